/*
 * Turns Alt plus one key into a desktop-wide X11 shortcut. The constructor resolves the keysym to
 * a keycode, grabs it on the root window and then installs the object as a native event filter; if
 * a step fails, the later ones are skipped and the object stays inert. The filter picks its key
 * out of the raw xcb events and tells a new press from an auto-repeat by the press state and the
 * last release time. The destructor removes the filter before it gives up the grab.
 */
#include "host/global_hotkey.h"

#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <array>
#include <cstdlib>
#include <memory>

namespace corvena::host {
namespace {

// Caps Lock and Num Lock must not stop the shortcut, so it is grabbed with
// each combination of them.
constexpr std::array<std::uint16_t, 4> kLockCombinations = {0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2,
                                                            XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};
// The modifiers that must match exactly. The lock bits are left out: Alt with Num Lock arrives as
// 0x18, and masked with 0x4D it is 0x08, plain Alt.
constexpr std::uint16_t kRelevant =
    XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;

// xcb allocates replies and errors with malloc and leaves them to the caller to free.
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

// Returns the first keycode whose row holds the keysym, or 0, which X assigns to no key. The reply
// is a flat table with perCode entries per key: with min_keycode 8 and 7 entries each, a match at
// index 210 is row 30, so keycode 38.
xcb_keycode_t keycodeOf(xcb_connection_t* connection, xcb_keysym_t keysym) {
    const xcb_setup_t* setup = xcb_get_setup(connection);
    const int count = setup->max_keycode - setup->min_keycode + 1;
    std::unique_ptr<xcb_get_keyboard_mapping_reply_t, FreeDeleter> mapping(xcb_get_keyboard_mapping_reply(
        connection, xcb_get_keyboard_mapping(connection, setup->min_keycode, count), nullptr));
    if (!mapping) {
        return 0;
    }
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(mapping.get());
    const int perCode = mapping->keysyms_per_keycode;
    for (int code = 0; code < count; ++code) {
        for (int i = 0; i < perCode; ++i) {
            if (syms[code * perCode + i] == keysym) {
                return static_cast<xcb_keycode_t>(setup->min_keycode + code);
            }
        }
    }
    return 0;
}

}  // namespace

GlobalHotkey::GlobalHotkey(std::uint32_t keysym, QObject* parent) : QObject(parent) {
    auto* x11 = qGuiApp == nullptr ? nullptr : qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (x11 == nullptr || x11->connection() == nullptr) {
        return;
    }
    auto* connection = x11->connection();
    _connection = connection;
    _root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    _keycode = keycodeOf(connection, keysym);
    if (_keycode == 0) {
        return;
    }
    grab();
    if (_registered) {
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
}

GlobalHotkey::~GlobalHotkey() {
    if (_registered) {
        QCoreApplication::instance()->removeNativeEventFilter(this);
        ungrab();
    }
}

void GlobalHotkey::grab() {
    auto* connection = static_cast<xcb_connection_t*>(_connection);
    bool all = true;
    for (std::uint16_t locks : kLockCombinations) {
        // The checked form lets a refusal be read right here; each check waits for the server's
        // answer.
        const xcb_void_cookie_t cookie = xcb_grab_key_checked(
            connection, 1, _root, XCB_MOD_MASK_1 | locks, _keycode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        // Another program holding the keys answers BadAccess.
        std::unique_ptr<xcb_generic_error_t, FreeDeleter> error(xcb_request_check(connection, cookie));
        all = all && error == nullptr;
    }
    _registered = all;
    // All or nothing: if one combination is refused, the granted ones are released too, or the
    // shortcut would depend on the state of the lock keys.
    if (!all) {
        ungrab();
    }
}

void GlobalHotkey::ungrab() {
    auto* connection = static_cast<xcb_connection_t*>(_connection);
    for (std::uint16_t locks : kLockCombinations) {
        xcb_ungrab_key(connection, _keycode, _root, XCB_MOD_MASK_1 | locks);
    }
    // Ungrab requests only sit in xcb's buffer until it is flushed.
    xcb_flush(connection);
}

bool GlobalHotkey::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (eventType != "xcb_generic_event_t") {
        return false;
    }
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The top bit marks events sent by another client and is not part of the type.
    const std::uint8_t type = event->response_type & 0x7F;
    if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE) {
        return false;
    }
    const auto* key = reinterpret_cast<const xcb_key_press_event_t*>(event);
    if (key->detail != _keycode || key->event != _root) {
        return false;
    }
    // Alt may be let go first, so any release of the letter ends the press.
    if (type == XCB_KEY_RELEASE) {
        _down = false;
        _lastRelease = key->time;
        return true;
    }
    if ((key->state & kRelevant) != XCB_MOD_MASK_1) {
        return false;
    }
    // The server repeats a held key as release and press with one time stamp.
    const bool repeat = _down || key->time == _lastRelease;
    // A release at 5000 followed by a press at 5000 is a repeat, while a press at 5120 fires.
    // _down covers repeats that come without a release in between.
    _down = true;
    if (!repeat) {
        emit activated();
    }
    return true;
}

}  // namespace corvena::host

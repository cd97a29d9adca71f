/*
 * Lists the screens and windows of an X display and turns a chosen one into the text of a
 * GStreamer capture pipeline. getSources opens a connection for one call, asks through the two
 * helpers for atoms and window properties, and closes it on return. The ids it hands out are plain
 * strings which captureDescription parses again later without contacting the X server. The two
 * share only the display name, so an id has meaning just for the display it was listed on.
 */
#include "core/calls/gst_desktop_capturer.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

#include "core/base/errors.h"

namespace corvena::calls {

namespace {

using Connection = std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)>;

// The 0 for only-if-exists makes the server create an unknown atom, so XCB_ATOM_NONE comes back
// only when the request itself fails.
xcb_atom_t atom(xcb_connection_t* connection, const char* name) {
    auto cookie = xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name);
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(connection, cookie, nullptr), &std::free);
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

QByteArray property(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t name, xcb_atom_t type) {
    // The length counts 32-bit units: 1 << 16 of them is 256 KiB, and a longer value is cut there.
    auto cookie = xcb_get_property(connection, 0, window, name, type, 0, 1 << 16);
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
        xcb_get_property_reply(connection, cookie, nullptr), &std::free);
    // A property the window lacks comes back with type NONE. One stored under another type than
    // asked for has a zero length, so it also ends as an empty array.
    if (!reply || reply->type == XCB_ATOM_NONE) {
        return {};
    }
    const auto* data = static_cast<const char*>(xcb_get_property_value(reply.get()));
    const int length = xcb_get_property_value_length(reply.get());
    return QByteArray(data, length);
}

}  // namespace

X11DesktopCapturer::X11DesktopCapturer(QString display) : _display(std::move(display)) {}

QCoro::Task<std::vector<livekit::DesktopCapturerSource>> X11DesktopCapturer::getSources(
    std::vector<livekit::DesktopSourceKind> kinds) {
    using livekit::DesktopSourceKind;
    const QByteArray name = _display.toLocal8Bit();
    // A null name makes xcb read $DISPLAY. xcb_connect returns an object even on failure, which
    // must still be disconnected, so it is owned before the error check.
    Connection connection(xcb_connect(name.isEmpty() ? nullptr : name.constData(), nullptr), &xcb_disconnect);
    if (xcb_connection_has_error(connection.get()) != 0) {
        throw PlatformException("no_display", "the X display cannot be opened");
    }
    const bool screens = std::find(kinds.begin(), kinds.end(), DesktopSourceKind::screen) != kinds.end();
    const bool windows = std::find(kinds.begin(), kinds.end(), DesktopSourceKind::window) != kinds.end();
    std::vector<livekit::DesktopCapturerSource> sources;
    const xcb_atom_t clientList = atom(connection.get(), "_NET_CLIENT_LIST");
    const xcb_atom_t wmName = atom(connection.get(), "_NET_WM_NAME");
    const xcb_atom_t utf8 = atom(connection.get(), "UTF8_STRING");
    int number = 0;
    // The number advances in the loop header, so the `continue` below cannot make ids drift from
    // the X screen numbers.
    for (auto it = xcb_setup_roots_iterator(xcb_get_setup(connection.get())); it.rem > 0;
         xcb_screen_next(&it), ++number) {
        if (screens) {
            // The id counts from 0 and the label from 1: the first screen is "screen:0", shown as
            // 屏幕 1.
            sources.push_back({QStringLiteral("screen:%1").arg(number),
                               QStringLiteral("屏幕 %1").arg(number + 1), DesktopSourceKind::screen});
        }
        if (!windows) {
            continue;
        }
        const QByteArray list = property(connection.get(), it.data->root, clientList, XCB_ATOM_WINDOW);
        const auto* ids = reinterpret_cast<const xcb_window_t*>(list.constData());
        for (qsizetype i = 0; i < list.size() / qsizetype(sizeof(xcb_window_t)); ++i) {
            QByteArray title = property(connection.get(), ids[i], wmName, utf8);
            // Windows that set no UTF-8 title are asked for the older WM_NAME; one with neither is
            // still listed, with an empty title.
            if (title.isEmpty()) {
                title = property(connection.get(), ids[i], XCB_ATOM_WM_NAME, XCB_ATOM_STRING);
            }
            sources.push_back({QStringLiteral("window:%1").arg(ids[i]), QString::fromUtf8(title),
                               DesktopSourceKind::window});
        }
    }
    co_return sources;
}

QString X11DesktopCapturer::captureDescription(const QString& sourceId, double frameRate) const {
    const QString display = _display.isEmpty() ? qEnvironmentVariable("DISPLAY") : _display;
    // The rate is written as a whole fraction of at least 1: 29.97 becomes 30/1, and 0.2 becomes
    // 1/1 rather than 0/1.
    const QString rate =
        QStringLiteral(" ! videorate ! video/x-raw,framerate=%1/1").arg(qMax(1, qRound(frameRate)));
    bool ok = false;
    if (sourceId.startsWith(u"screen:")) {
        const int screen = sourceId.mid(7).toInt(&ok);
        // ximagesrc takes no screen number: the screen is the display name's ".N".
        QString host = display;
        // Only a dot after the last colon is a screen suffix: ":0.1" is cut to ":0" before the new
        // number is added, while the dots of a host name stay.
        if (const qsizetype dot = host.lastIndexOf(QLatin1Char('.'));
            dot > host.lastIndexOf(QLatin1Char(':'))) {
            host.truncate(dot);
        }
        return ok ? QStringLiteral("ximagesrc display-name=%1.%2 use-damage=false").arg(host).arg(screen) +
                        rate
                  : QString();
    }
    if (sourceId.startsWith(u"window:")) {
        const qulonglong xid = sourceId.mid(7).toULongLong(&ok);
        return ok ? QStringLiteral("ximagesrc display-name=%1 xid=%2 use-damage=false")
                            .arg(display)
                            .arg(xid) +
                        rate
                  : QString();
    }
    return {};
}

}  // namespace corvena::calls

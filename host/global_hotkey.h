#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <cstdint>

namespace corvena::host {

// Alt with one letter as a desktop-wide shortcut, grabbed on the X11 root
// window. Elsewhere, or while another program holds the keys, it is not
// registered and never fires.
class GlobalHotkey final : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT

public:
    // `keysym` is the X keysym of the letter, lower case ('a' is 0x61).
    explicit GlobalHotkey(std::uint32_t keysym, QObject* parent = nullptr);
    ~GlobalHotkey() override;

    bool isRegistered() const { return _registered; }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

signals:
    // A first press; auto-repeats are left out.
    void activated();

private:
    void grab();
    void ungrab();

    void* _connection = nullptr;  // xcb_connection_t
    std::uint32_t _root = 0;
    std::uint8_t _keycode = 0;
    bool _registered = false;
    std::uint32_t _lastRelease = 0;
    bool _down = false;
};

}  // namespace corvena::host

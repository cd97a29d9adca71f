#pragma once

#include <QObject>
#include <QString>
#include <optional>

namespace corvena::session {

// Holds in-app links that a host delivers while the app runs, one slot per
// kind, each taken once. The desktop host delivers none, so on this platform
// the slots stay empty; the inbox exists so the views that drain it need no
// special case.
class AppLinkInbox : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // Registers for delivered links; the desktop host has no link channel.
    void start() {}
    void dispose() { _disposed = true; }
    bool isDisposed() const { return _disposed; }

    std::optional<QString> take() { return takeSlot(_groupInvite); }
    std::optional<QString> takePost() { return takeSlot(_postId); }
    std::optional<QString> takeGroup() { return takeSlot(_group); }
    std::optional<QString> takeHandle() { return takeSlot(_handle); }
    std::optional<QString> takeSticker() { return takeSlot(_stickerPack); }
    std::optional<QString> takeQrLogin() { return takeSlot(_qrLogin); }
    bool takeSecurityDevices() { return std::exchange(_securityDevices, false); }
    bool takePaymentReturn() { return std::exchange(_paymentReturn, false); }

signals:
    void changed();

private:
    static std::optional<QString> takeSlot(std::optional<QString>& slot) {
        return std::exchange(slot, std::nullopt);
    }

    std::optional<QString> _groupInvite;
    std::optional<QString> _postId;
    std::optional<QString> _group;
    std::optional<QString> _handle;
    std::optional<QString> _stickerPack;
    std::optional<QString> _qrLogin;
    bool _securityDevices = false;
    bool _paymentReturn = false;
    bool _disposed = false;
};

}  // namespace corvena::session

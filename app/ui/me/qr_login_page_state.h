#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <QDateTime>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "core/api/records/client_records.h"
#include "core/api/timer_source.h"
#include "core/base/clock.h"
#include "ui/kit/owned_task.h"

namespace corvena::api {
class RuvexApiClient;
}

namespace corvena::ui {

// Signs this desktop in without a password: shows a server challenge as a QR
// code and polls it until a signed-in phone approves or refuses it. The QR
// code carries the scan token; the poll token never leaves this object.
class QrLoginPageState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the connection page with its client")
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(QString status READ status NOTIFY changed)
    Q_PROPERTY(QString payload READ payload NOTIFY changed)
    Q_PROPERTY(QString message READ message NOTIFY changed)
    Q_PROPERTY(bool signingIn READ signingIn NOTIFY changed)
    Q_PROPERTY(bool showsCode READ showsCode NOTIFY changed)
    Q_PROPERTY(QString placeholderIcon READ placeholderIcon NOTIFY changed)
    Q_PROPERTY(QString placeholderText READ placeholderText NOTIFY changed)
    Q_PROPERTY(QString statusIcon READ statusIcon NOTIFY changed)
    Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
    Q_PROPERTY(QString statusTone READ statusTone NOTIFY changed)

public:
    // Signs the approved session in; a failure is shown on the page.
    using SessionCallback = std::function<QCoro::Task<void>(api::ApiSession)>;

    static constexpr std::chrono::milliseconds kPollInterval{1500};
    static constexpr const char* kInvalidAnswer = "扫码登录响应无效";
    static constexpr const char* kInvalidLink = "扫码登录链接无效";
    static constexpr const char* kStartFailed = "无法生成扫码登录二维码";
    static constexpr const char* kLoginFailed = "登录未完成，请刷新二维码后重试";

    QrLoginPageState(std::shared_ptr<api::RuvexApiClient> client, QString deviceName,
                     SessionCallback sessionCallback = {},
                     std::shared_ptr<const Clock> clock = Clock::system(),
                     std::shared_ptr<api::TimerSource> timers = api::TimerSource::qt(),
                     QObject* parent = nullptr);
    ~QrLoginPageState() override;

    bool loading() const { return _loading; }
    // "pending", "approved", "denied", "expired", "consumed" or what else the server said.
    QString status() const { return _status; }
    // The text of the QR code; empty while there is none.
    QString payload() const { return _payload; }
    QString message() const { return _message; }
    bool signingIn() const { return _signingIn; }
    bool pollInFlight() const { return _pollInFlight; }
    bool polling() const { return _pollTimer != nullptr; }
    bool isClosed() const { return _closed; }
    QString challengeId() const { return _challengeId; }
    std::optional<QDateTime> expiry() const { return _expiry; }

    // The QR code is shown; otherwise the box shows a spinner (loading) or the placeholder.
    bool showsCode() const;
    // Material icon ligatures and texts of the placeholder and the status line.
    QString placeholderIcon() const;
    QString placeholderText() const;
    QString statusIcon() const;
    QString statusText() const;
    // "primary", "error" or "muted".
    QString statusTone() const;

    // Starts the first challenge.
    void open();
    // The page is gone: later answers are dropped and polling stops.
    void close();
    // "刷新二维码".
    Q_INVOKABLE void refresh();

    OwnedTask<void> _createChallenge();
    // One tick of the poll timer.
    OwnedTask<void> _poll();

signals:
    void changed();
    // Without a session callback: the phone approved and the page closed with this session.
    void sessionReady(const corvena::api::ApiSession& session);

private:
    struct Challenge {
        QString id;
        QString pollToken;
        QString payload;
        QDateTime expiry;
    };
    Challenge _readChallenge(const api::Json& answer) const;
    void _loginFailed(const QString& text);
    void _startPolling();
    void _stopPolling();
    void _setStatus(const QString& status);

    std::shared_ptr<api::RuvexApiClient> _client;
    QString _deviceName;
    SessionCallback _sessionCallback;
    std::shared_ptr<const Clock> _clock;
    std::shared_ptr<api::TimerSource> _timers;

    std::unique_ptr<api::TimerHandle> _pollTimer;
    bool _loading = true;
    QString _challengeId;
    QString _pollToken;
    QString _payload;
    std::optional<QDateTime> _expiry;
    QString _status = QStringLiteral("pending");
    QString _message;
    bool _signingIn = false;
    bool _pollInFlight = false;
    quint64 _generation = 0;
    bool _closed = false;
};

}  // namespace corvena::ui

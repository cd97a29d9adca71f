#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

#include "core/api/timer_source.h"
#include "core/base/clock.h"
#include "core/payments/json_text.h"
#include "ui/kit/owned_task.h"

namespace corvena {
class PreferencesStore;
}

namespace corvena::api {
class RuvexApiClient;
}

namespace corvena::ui {

// The one-line advertisement of a placement: it loads the placement's ad
// unless the user turned ads off or closed that ad before, confirms a paid
// exposure once the card has been at least half visible for 2 continuous
// seconds (sampled every 250 ms, at most 3 requests), and carries feedback
// and clicks back to the server.
class AdvertisingBannerState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the screen that shows the banner")
    Q_PROPERTY(bool shown READ shown NOTIFY changed)
    Q_PROPERTY(bool compact READ compact CONSTANT)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString body READ body NOTIFY changed)
    Q_PROPERTY(QUrl coverUrl READ coverUrl NOTIFY changed)
    Q_PROPERTY(bool confirmed READ confirmed NOTIFY changed)
    // The card whose share on screen is sampled.
    Q_PROPERTY(QQuickItem* card READ card WRITE setCard NOTIFY changed)

public:
    static constexpr std::chrono::milliseconds kSampleEvery{250};
    static constexpr std::chrono::milliseconds kExposure{2000};
    static constexpr int kMaxAttempts = 3;
    static constexpr int kClosedLimit = 1000;

    struct Services {
        std::shared_ptr<api::RuvexApiClient> client;  // none: the banner shows nothing
        PreferencesStore* preferences = nullptr;
        QString cacheNamespace;
        std::shared_ptr<const Clock> clock = Clock::system();
        std::shared_ptr<api::TimerSource> timers = api::TimerSource::qt();
        // Opens an https link in the system's browser.
        std::function<void(const QUrl&)> openUrl;
        std::function<void(const QString&)> notice;
    };

    AdvertisingBannerState(QString placement, std::optional<QString> chatId, bool compact, Services services,
                           QObject* parent = nullptr);
    ~AdvertisingBannerState() override;

    // "advertising_closed_v1:" + namespace.
    static QString closedKey(const QString& cacheNamespace);
    // The share of the item's area inside the window and inside every clipping ancestor.
    static qreal visibleFraction(const QQuickItem* item);
    // A link the banner may open: https, no user information.
    static bool openableLink(const QString& target, const QString& cover);

    OwnedTask<void> load();
    // Runs every 250 ms while an advertiser's ad waits for its exposure.
    void observeVisibility();
    OwnedTask<void> feedback(QString action);

    Q_INVOKABLE void close() { _runFeedback(QStringLiteral("dismiss")); }
    Q_INVOKABLE void chooseFeedback(const QString& action) { _runFeedback(action); }
    Q_INVOKABLE void open();
    Q_INVOKABLE void setCoverShown();
    // The application left or returned to the foreground, or another page covered the banner's.
    Q_INVOKABLE void setForeground(bool foreground);
    Q_INVOKABLE void setPageCurrent(bool current);

    // Tests measure without a window; the card's share on screen by default.
    void setMeasure(std::function<qreal()> measure) { _measure = std::move(measure); }

    bool shown() const { return !_hidden && _ad.has_value(); }
    bool compact() const { return _compact; }
    QString title() const;
    QString body() const;
    QUrl coverUrl() const;
    bool pageCurrent() const { return _pageCurrent; }
    bool confirmed() const { return _confirmed; }
    int attempts() const { return _attempts; }
    bool confirming() const { return _confirming; }
    bool sampling() const { return _sampler != nullptr; }
    QQuickItem* card() const { return _card; }
    void setCard(QQuickItem* card);

signals:
    void changed();

private:
    OwnedTask<void> _confirmExposure();
    void _runFeedback(const QString& action);
    void _resetExposure();
    QStringList _closedIds() const;
    bool _visibleEnough();

    QString _placement;
    std::optional<QString> _chatId;
    bool _compact;
    Services _services;
    std::optional<payments::Json> _ad;
    bool _hidden = false;
    quint64 _generation = 0;
    std::unique_ptr<api::TimerHandle> _sampler;
    std::optional<std::chrono::milliseconds> _visibleSince;
    bool _coverShown = false;
    bool _confirmed = false;
    bool _confirming = false;
    int _attempts = 0;
    bool _foreground = true;
    bool _pageCurrent = true;
    QPointer<QQuickItem> _card;
    std::function<qreal()> _measure;
};

}  // namespace corvena::ui

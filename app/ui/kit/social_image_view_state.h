#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QQuickItem>
#include <functional>
#include <memory>

#include "core/api/timer_source.h"
#include "core/media/image_address.h"
#include "core/media/network_image_source.h"
#include "core/media/quiet_media_retry.h"
#include "core/repository/social_repository.h"
#include "platform/app_lifecycle.h"
#include "ui/kit/image_byte_source.h"
#include "ui/kit/owned_task.h"

namespace corvena::ui {

// The controller behind SocialImageView.qml: one remote picture (avatar,
// group picture, profile background, post or message image, video poster)
// in a box. It decides where the bytes come from, decodes them at the size
// shown, and after a failure retries quietly (QuietMediaRetry: 2 s growing
// to 60 s, only while the view is on screen and the app in the foreground).
// No failure is ever shown as text: the view shows its fallback.
//
// Where the bytes come from (media::routeImageAddress):
// - the service's image route ("/v1/media/images/<id>/content", also on a
//   full address of any host) and pictures on a storage media host: the repository
//   (avatarImageBytes / socialImageBytes), which alone adds the account's
//   credentials and rebases onto the service's own origin; its in-memory
//   copy (cached...ImageBytes) is shown at once;
// - any other https address, or http on loopback: a plain fetch without
//   credentials or cookies;
// - anything else (empty, user information, other schemes, remote http):
//   nothing; phase Unavailable, never retried;
// - with a byteSource (a message's image attachment) the address is not
//   used: the source's memory is shown at once, then its fetch.
//
// QML use (SocialImageView.qml wraps this; use that, not this type):
//
//   SocialImageView {
//       width: 160; height: 120            // the box; `edge` defaults to the longer side
//       source: imageAddress               // string, see above (not for message images)
//       repository: theRepository          // SocialRepository of the account (SocialScope.repository)
//       avatar: false                      // true: avatar loader, 20 s limit, "?" fallback
//       byteSource: rowImageSource         // optional ImageByteSource (a message's image
//                                          // attachment: AttachmentImageSource); wins over source
//       fit: FittedImage.Cover             // or FittedImage.Contain
//       radius: 12                         // corner rounding of the picture and placeholder
//       fallback: Component { ... }        // optional; shown while nothing can be drawn
//       lifecycle: appLifecycle            // optional; else follows the view's own window
//   }
//   read-only: phase (SocialImageViewState.Loading/Shown/Waiting/Unavailable),
//   shown (a picture is on screen), controller (this object).
//
// Reloads when the repository's imageReloadEpoch moves (every view) and,
// for avatar views, when avatarRevision moves and the picture failed or is
// not in the avatar memory. UI thread only.
class SocialImageViewState : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(QString source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(corvena::repository::SocialRepository* repository READ repository WRITE setRepository NOTIFY
                   repositoryChanged)
    Q_PROPERTY(bool avatar READ avatar WRITE setAvatar NOTIFY avatarChanged)
    Q_PROPERTY(
        corvena::ui::ImageByteSource* byteSource READ byteSource WRITE setByteSource NOTIFY byteSourceChanged)
    Q_PROPERTY(qreal edge READ edge WRITE setEdge NOTIFY decodeWidthChanged)
    Q_PROPERTY(
        qreal devicePixelRatio READ devicePixelRatio WRITE setDevicePixelRatio NOTIFY decodeWidthChanged)
    Q_PROPERTY(int decodeWidth READ decodeWidth NOTIFY decodeWidthChanged)
    Q_PROPERTY(QQuickItem* view READ view WRITE setView NOTIFY viewChanged)
    Q_PROPERTY(corvena::AppLifecycle* lifecycle READ lifecycle WRITE setLifecycle NOTIFY lifecycleChanged)
    Q_PROPERTY(Phase phase READ phase NOTIFY phaseChanged)
    Q_PROPERTY(QImage image READ image NOTIFY imageChanged)
    Q_PROPERTY(int loadSerial READ loadSerial NOTIFY loadSerialChanged)

public:
    enum class Phase {
        Loading,      // bytes on their way (the previous picture of the same address stays)
        Shown,        // a picture is drawn
        Waiting,      // the load or the decode failed; a quiet retry is owed
        Unavailable,  // the address cannot be loaded (or no repository for it); no retries
    };
    Q_ENUM(Phase)

    static constexpr std::chrono::seconds kAvatarLimit{20};

    explicit SocialImageViewState(QObject* parent = nullptr);
    ~SocialImageViewState() override;

    QString source() const { return _source; }
    void setSource(const QString& source);
    repository::SocialRepository* repository() const { return _repository; }
    void setRepository(repository::SocialRepository* repository);
    bool avatar() const { return _avatar; }
    void setAvatar(bool avatar);
    ImageByteSource* byteSource() const { return _byteSource; }
    void setByteSource(ImageByteSource* byteSource);
    qreal edge() const { return _edge; }
    void setEdge(qreal edge);
    qreal devicePixelRatio() const { return _devicePixelRatio; }
    void setDevicePixelRatio(qreal ratio);
    int decodeWidth() const;
    QQuickItem* view() const { return _view; }
    void setView(QQuickItem* view);
    AppLifecycle* lifecycle() const { return _lifecycle; }
    void setLifecycle(AppLifecycle* lifecycle);

    Phase phase() const { return _phase; }
    QImage image() const { return _image; }
    int loadSerial() const { return _serial; }
    media::ImageRoute route() const { return _route; }
    // The scheduler, once a failure created it.
    const media::QuietMediaRetry* retry() const { return _retry.get(); }

    // Seams for tests and embedders; set before the first load.
    void setTimerSource(std::shared_ptr<api::TimerSource> timers);
    void setNetworkSource(std::shared_ptr<media::NetworkImageSource> network);
    // Replaces the on-screen test of the view.
    void setVisibilityProbe(std::function<bool()> probe);
    // Whether the view is on screen now (the probe, else its item's place).
    bool isOnScreen() const;

    void classBegin() override;
    void componentComplete() override;

public slots:
    void didChangeAppLifecycleState(corvena::AppLifecycle::State state);
    // A scroll or a visibility change around the view.
    void viewportMoved();

signals:
    void sourceChanged();
    void repositoryChanged();
    void avatarChanged();
    void byteSourceChanged();
    void decodeWidthChanged();
    void viewChanged();
    void lifecycleChanged();
    void phaseChanged();
    void imageChanged();
    void loadSerialChanged();

private:
    void parametersChanged(bool addressChanged);
    void reload();
    OwnedTask<void> loadManaged(int serial);
    OwnedTask<void> loadNetwork(int serial);
    OwnedTask<void> present(QByteArray bytes, int serial);
    OwnedTask<void> retryNow();
    void loadFailed(int serial);
    void enterWaiting();
    void setPhase(Phase phase);
    void setImage(const QImage& image);
    void onRepositoryNotified();
    void bindRepository();
    void bindViewport();
    void followLifecycle();
    media::QuietMediaRetry& retryScheduler();
    std::optional<QByteArray> cachedBytes() const;

    QString _source;
    QPointer<repository::SocialRepository> _repository;
    bool _avatar = false;
    QPointer<ImageByteSource> _byteSource;
    qreal _edge = 0;
    qreal _devicePixelRatio = 1;
    QPointer<QQuickItem> _view;
    QPointer<AppLifecycle> _lifecycle;
    std::unique_ptr<AppLifecycle> _ownLifecycle;  // follows the view's window when none is given
    bool _complete = true;

    Phase _phase = Phase::Unavailable;
    QImage _image;
    QByteArray _bytes;  // of the shown picture, for a decode at a new width
    media::ImageRoute _route = media::ImageRoute::none;
    int _serial = 0;
    bool _settled = false;  // the current load ended (bytes, failure or time limit)
    qint64 _seenReloadToken = 0;
    qint64 _seenAvatarRevision = 0;
    bool _decodeFailed = false;
    bool _loadFailed = false;
    bool _foreground = true;

    std::shared_ptr<api::TimerSource> _timers;
    std::shared_ptr<media::NetworkImageSource> _network;
    std::function<bool()> _visibilityProbe;
    std::unique_ptr<media::QuietMediaRetry> _retry;
    std::unique_ptr<api::TimerHandle> _limit;
    QList<QMetaObject::Connection> _repositoryConnections;
    QList<QMetaObject::Connection> _viewportConnections;
    QList<QMetaObject::Connection> _lifecycleConnections;
};

}  // namespace corvena::ui

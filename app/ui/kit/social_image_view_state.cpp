/*
 * Fetches the bytes of one picture, decodes them to the box's width and tracks the result as a
 * phase. A changed parameter leads to reload(), which picks the route and starts loadManaged() or
 * loadNetwork(). These end in present(), or in loadFailed() and enterWaiting(), where the retry
 * scheduler takes over and comes back through retryNow(). Each reload raises _serial, and a
 * coroutine that resumes with an older number changes nothing. Between classBegin() and
 * componentComplete() the setters start no load.
 */
#include "ui/kit/social_image_view_state.h"

#include <QMetaMethod>
#include <QMetaProperty>
#include <QQuickWindow>
#include <exception>

#include "ui/kit/image_decoding.h"

namespace corvena::ui {

namespace {

// Keeps a started task alive until it ends; its failures are its own business.
void detach(QObject* context, QCoro::Task<void> task) {
    QCoro::connect(std::move(task), context, [] {});
}

// The nearest enclosing scrolling view (a Flickable or a list built on one).
QQuickItem* enclosingScroller(QQuickItem* item) {
    // The search starts at the parent, so an item that scrolls by itself is not its own scroller.
    // Matching by property names needs no C++ type of the view.
    for (QQuickItem* parent = item ? item->parentItem() : nullptr; parent; parent = parent->parentItem()) {
        const QMetaObject* meta = parent->metaObject();
        if (meta->indexOfProperty("contentY") >= 0 && meta->indexOfProperty("flicking") >= 0) {
            return parent;
        }
    }
    return nullptr;
}

QRectF sceneRect(const QQuickItem* item) {
    return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
}

void disconnectAll(QList<QMetaObject::Connection>& connections) {
    for (const auto& connection : connections) {
        QObject::disconnect(connection);
    }
    connections.clear();
}

}  // namespace

SocialImageViewState::SocialImageViewState(QObject* parent) : QObject(parent) {}

SocialImageViewState::~SocialImageViewState() {
    // The scheduler's hooks capture this object, so it is disposed before the members they use are
    // destroyed.
    if (_retry) {
        _retry->dispose();
    }
}

// _complete starts out true, so an object made in C++ loads as soon as a parameter is set. QML
// calls this before it assigns properties, which holds loading back until componentComplete().
void SocialImageViewState::classBegin() {
    _complete = false;
}

void SocialImageViewState::componentComplete() {
    _complete = true;
    bindRepository();
    bindViewport();
    // Reading the lifecycle before the load lets a scheduler created by that load start with the
    // current foreground state.
    followLifecycle();
    reload();
}

// ---- parameters ----

void SocialImageViewState::setSource(const QString& source) {
    if (source == _source) {
        return;
    }
    _source = source;
    emit sourceChanged();
    parametersChanged(true);
}

void SocialImageViewState::setRepository(repository::SocialRepository* repository) {
    if (repository == _repository) {
        return;
    }
    _repository = repository;
    emit repositoryChanged();
    // The address is the same, so the old picture may stay up while reload() runs.
    parametersChanged(false);
}

void SocialImageViewState::setAvatar(bool avatar) {
    if (avatar == _avatar) {
        return;
    }
    _avatar = avatar;
    emit avatarChanged();
    parametersChanged(false);
}

void SocialImageViewState::setByteSource(ImageByteSource* byteSource) {
    if (byteSource == _byteSource) {
        return;
    }
    _byteSource = byteSource;
    emit byteSourceChanged();
    parametersChanged(true);
}

void SocialImageViewState::setEdge(qreal edge) {
    if (qFuzzyCompare(edge, _edge)) {
        return;
    }
    // The width is compared before and after because it, not the edge, decides whether the picture
    // must be decoded again.
    const int before = decodeWidth();
    _edge = edge;
    if (decodeWidth() != before) {
        emit decodeWidthChanged();
        // A bigger box gets a sharper decode of the bytes already here.
        if (_complete && _phase == Phase::Shown && !_bytes.isEmpty() && decodeWidth() > _image.width()) {
            detach(this, present(_bytes, _serial));
        }
    }
}

void SocialImageViewState::setDevicePixelRatio(qreal ratio) {
    if (qFuzzyCompare(ratio, _devicePixelRatio) || ratio <= 0) {
        return;
    }
    _devicePixelRatio = ratio;
    emit decodeWidthChanged();
}

int SocialImageViewState::decodeWidth() const {
    return imageDecodeWidth(_edge, _devicePixelRatio);
}

void SocialImageViewState::setView(QQuickItem* view) {
    if (view == _view) {
        return;
    }
    if (_view) {
        // Drops everything the old view sends here, including the visibility connection made in
        // bindViewport().
        disconnect(_view, nullptr, this, nullptr);
    }
    _view = view;
    if (_view) {
        // A new parent can put the view inside another scroller, and a new window can also bring
        // another lifecycle, so the bindings are made anew.
        connect(_view, &QQuickItem::parentChanged, this, [this] { bindViewport(); });
        connect(_view, &QQuickItem::windowChanged, this, [this] {
            bindViewport();
            followLifecycle();
        });
    }
    emit viewChanged();
    if (_complete) {
        bindViewport();
        followLifecycle();
    }
}

void SocialImageViewState::setLifecycle(AppLifecycle* lifecycle) {
    if (lifecycle == _lifecycle) {
        return;
    }
    _lifecycle = lifecycle;
    emit lifecycleChanged();
    if (_complete) {
        followLifecycle();
    }
}

void SocialImageViewState::setTimerSource(std::shared_ptr<api::TimerSource> timers) {
    _timers = std::move(timers);
}

void SocialImageViewState::setNetworkSource(std::shared_ptr<media::NetworkImageSource> network) {
    _network = std::move(network);
}

void SocialImageViewState::setVisibilityProbe(std::function<bool()> probe) {
    _visibilityProbe = std::move(probe);
}

// Common end of the parameter setters. Before completion it does nothing, because
// componentComplete() binds and loads once with the final values.
void SocialImageViewState::parametersChanged(bool addressChanged) {
    if (!_complete) {
        return;
    }
    bindRepository();
    if (_retry) {
        _retry->succeeded();  // what was owed belonged to the old picture
    }
    // Without this the picture of the old address would stay up while the new one loads.
    if (addressChanged) {
        _bytes.clear();
        setImage({});
    }
    reload();
}

// ---- loading ----

std::optional<QByteArray> SocialImageViewState::cachedBytes() const {
    // A byte source hides the repository even when its own memory holds nothing. Empty bytes count
    // as no copy, so callers never get an empty array to decode.
    std::optional<QByteArray> bytes;
    if (_byteSource) {
        bytes = _byteSource->cached();
    } else if (_repository) {
        bytes = _avatar ? _repository->cachedAvatarImageBytes(_source)
                        : _repository->cachedSocialImageBytes(_source);
    }
    if (bytes && bytes->isEmpty()) {
        return std::nullopt;
    }
    return bytes;
}

void SocialImageViewState::reload() {
    // The new number disowns loads and decodes still running: if load 4 finishes after this made
    // _serial 5, its result is dropped.
    ++_serial;
    emit loadSerialChanged();
    _decodeFailed = false;
    _loadFailed = false;
    _settled = false;
    _limit.reset();
    if (_repository) {
        // Remembers which repository state this load answers, so onRepositoryNotified() reacts
        // only to later moves.
        _seenReloadToken = _repository->imageReloadEpoch();
        _seenAvatarRevision = _repository->avatarRevision();
    }
    const model::MediaHostRules hosts = _repository ? _repository->mediaHostRules() : model::MediaHostRules();
    // A source of bytes is managed whatever the address says.
    _route = _byteSource ? media::ImageRoute::repository : media::routeImageAddress(_source, hosts);
    const int serial = _serial;
    switch (_route) {
        case media::ImageRoute::none:
            _settled = true;
            _bytes.clear();
            setImage({});
            setPhase(Phase::Unavailable);
            return;
        case media::ImageRoute::repository: {
            if (!_repository && !_byteSource) {
                _settled = true;
                setPhase(Phase::Unavailable);
                return;
            }
            // Shown is kept during a reload, so a picture on screen does not fall back to the
            // placeholder; Waiting and Unavailable turn into Loading.
            if (_phase != Phase::Shown) {
                setPhase(Phase::Loading);
            }
            // The repository's memory is shown at once, without a placeholder.
            if (const std::optional<QByteArray> cached = cachedBytes()) {
                // This decode runs right here, so the picture is set before reload() returns. It
                // does not settle the load: the fetch below still runs and replaces the picture. A
                // cached copy that cannot be decoded is passed over.
                const QImage image = decodeImageAtWidth(*cached, decodeWidth());
                if (!image.isNull()) {
                    _bytes = *cached;
                    setImage(image);
                    setPhase(Phase::Shown);
                    retryScheduler().succeeded();
                }
            }
            if (_avatar) {
                if (!_timers) {
                    _timers = api::TimerSource::qt();
                }
                // An avatar load that is still open after 20 seconds counts as failed. Bytes
                // arriving at 21 seconds then find _settled true and are dropped, while the retry
                // stays owed.
                _limit = _timers->start(std::chrono::duration_cast<std::chrono::milliseconds>(kAvatarLimit),
                                        false, [this, serial] {
                                            _limit.reset();
                                            if (serial == _serial && !_settled) {
                                                loadFailed(serial);
                                            }
                                        });
            }
            detach(this, loadManaged(serial));
            return;
        }
        case media::ImageRoute::network:
            if (_phase != Phase::Shown) {
                setPhase(Phase::Loading);
            }
            detach(this, loadNetwork(serial));
            return;
    }
}

OwnedTask<void> SocialImageViewState::loadManaged(int serial) {
    // This object may be destroyed while the coroutine is suspended, so after a co_await members
    // are reached only through this pointer, once it has been tested. The other coroutines here
    // follow the same rule.
    const QPointer<SocialImageViewState> self(this);
    const QPointer<repository::SocialRepository> repository(_repository);
    const QString source = _source;
    QByteArray bytes;
    try {
        // reload() has checked that a byte source or a repository exists. Starting the fetch
        // inside the try makes an exception thrown at once count as a failed load too.
        auto loading = _byteSource ? _byteSource->fetch()
                       : _avatar   ? repository->avatarImageBytes(source)
                                   : repository->socialImageBytes(source);
        bytes = co_await std::move(loading);
    } catch (const std::exception&) {
        if (self && serial == self->_serial && !self->_settled) {
            self->loadFailed(serial);
        }
        co_return;
    }
    if (!self || serial != self->_serial || self->_settled) {
        co_return;  // an older load, or the time limit ended this one
    }
    // Settling before the decode means the avatar time limit covers the fetch alone, so a slow
    // decode cannot turn a finished load into a failure.
    self->_settled = true;
    self->_limit.reset();
    co_await self->present(std::move(bytes), serial);
}

OwnedTask<void> SocialImageViewState::loadNetwork(int serial) {
    const QPointer<SocialImageViewState> self(this);
    if (!_network) {
        _network = media::NetworkImageSource::plain();
    }
    const std::shared_ptr<media::NetworkImageSource> network = _network;  // outlives this view's fetch
    QByteArray bytes;
    try {
        bytes = co_await network->fetch(QUrl(_source.trimmed()));
    } catch (const std::exception&) {
        // No time limit is started on this route, so the serial alone tells whether the load is
        // still current.
        if (self && serial == self->_serial) {
            self->loadFailed(serial);
        }
        co_return;
    }
    if (!self || serial != self->_serial) {
        co_return;
    }
    self->_settled = true;
    co_await self->present(std::move(bytes), serial);
}

// Also called by setEdge() with bytes already held. The width is read before suspending, and the
// serial is tested again afterwards because a reload may have begun during the decode.
OwnedTask<void> SocialImageViewState::present(QByteArray bytes, int serial) {
    const QPointer<SocialImageViewState> self(this);
    const QImage image = co_await decodeImageOffThread(bytes, decodeWidth());
    if (!self || serial != self->_serial) {
        co_return;
    }
    if (image.isNull()) {
        // Tells retryNow() that the bytes themselves were bad and must be discarded before
        // fetching again.
        self->_decodeFailed = true;
        self->enterWaiting();
        co_return;
    }
    self->_bytes = std::move(bytes);
    self->setImage(image);
    self->setPhase(Phase::Shown);
    self->retryScheduler().succeeded();
}

void SocialImageViewState::loadFailed(int serial) {
    if (serial != _serial) {
        return;
    }
    _settled = true;
    _limit.reset();
    _loadFailed = true;
    enterWaiting();
}

// Shared end of failed loads and failed decodes. It leaves _image alone, so an earlier picture of
// the same address is still held.
void SocialImageViewState::enterWaiting() {
    setPhase(Phase::Waiting);
    retryScheduler().failed();
}

OwnedTask<void> SocialImageViewState::retryNow() {
    const QPointer<SocialImageViewState> self(this);
    // These copies let the code after the co_await see whether the parameters changed in the
    // meantime.
    const QString source = _source;
    const QPointer<repository::SocialRepository> repository(_repository);
    const QPointer<ImageByteSource> byteSource(_byteSource);
    // Only a failed decode discards anything: after a failed load there are no bad bytes to
    // remove, and the network route does not use these stores.
    if (_route == media::ImageRoute::repository && _decodeFailed && (repository || byteSource)) {
        // Corrupt bytes leave the caches so the retry fetches them anew.
        try {
            auto discarding = byteSource ? byteSource->discard()
                              : _avatar  ? repository->discardAvatarImage(source)
                                         : repository->discardSocialImage(source);
            co_await std::move(discarding);
        } catch (const std::exception&) {
            if (self) {
                // A failed discard is reported like a failed load, so another retry is owed
                // instead of the picture being given up.
                self->retryScheduler().failed();
            }
            co_return;
        }
    }
    // If a parameter changed while discarding, its setter has already reloaded, and a second
    // reload here would throw that newer load away.
    if (!self || self->_source != source || self->_repository != repository ||
        self->_byteSource != byteSource) {
        co_return;
    }
    self->_decodeFailed = false;
    self->reload();
}

// ---- retry scheduling ----

media::QuietMediaRetry& SocialImageViewState::retryScheduler() {
    // Made on first use, by a success as well as by a failure.
    if (!_retry) {
        if (!_timers) {
            _timers = api::TimerSource::qt();
        }
        media::QuietMediaRetry::Hooks hooks;
        hooks.isVisible = [this] { return isOnScreen(); };
        hooks.retry = [this] { detach(this, retryNow()); };
        hooks.timers = _timers;
        _retry = std::make_unique<media::QuietMediaRetry>(std::move(hooks));
        // The app may have changed state before the scheduler existed, so it is given the last
        // state recorded.
        _retry->setForeground(_foreground);
    }
    return *_retry;
}

void SocialImageViewState::didChangeAppLifecycleState(AppLifecycle::State state) {
    _foreground = media::QuietMediaRetry::isForeground(state);
    if (_retry) {
        _retry->setForeground(_foreground);
    }
}

void SocialImageViewState::viewportMoved() {
    if (_retry) {
        _retry->viewportMoved();
    }
}

bool SocialImageViewState::isOnScreen() const {
    if (_visibilityProbe) {
        return _visibilityProbe();
    }
    QQuickItem* item = _view;
    // An unexposed window or a box without size counts as off screen, even if the item itself is
    // marked visible.
    if (item == nullptr || !item->isVisible() || item->window() == nullptr || !item->window()->isExposed() ||
        item->width() <= 0 || item->height() <= 0) {
        return false;
    }
    // The visible area is the window, cut by the nearest scroller if there is one. In a window 600
    // high, a view at y 590 overlaps by 10 and is on screen, while one at y 600 only touches the
    // edge and is not.
    QRectF area(QPointF(0, 0), QSizeF(item->window()->size()));
    if (QQuickItem* scroller = enclosingScroller(item)) {
        area &= sceneRect(scroller);
    }
    const QRectF overlap = sceneRect(item) & area;
    return overlap.width() > 0 && overlap.height() > 0;
}

void SocialImageViewState::bindViewport() {
    // Old connections go first, so repeated calls neither double the notifications nor keep
    // following a scroller the view has left.
    disconnectAll(_viewportConnections);
    if (!_view) {
        return;
    }
    // The scroller's signals are known only by name at run time, so they are connected through
    // meta methods. This needs viewportMoved() to remain a slot with exactly this signature.
    const QMetaMethod moved = metaObject()->method(metaObject()->indexOfSlot("viewportMoved()"));
    _viewportConnections.append(
        connect(_view, &QQuickItem::visibleChanged, this, [this] { viewportMoved(); }));
    if (QQuickItem* scroller = enclosingScroller(_view)) {
        const QMetaObject* meta = scroller->metaObject();
        for (const char* name : {"contentX", "contentY"}) {
            const QMetaProperty property = meta->property(meta->indexOfProperty(name));
            // Only contentY was checked when the scroller was found; a missing contentX gives an
            // invalid property, which is skipped here.
            if (property.hasNotifySignal()) {
                _viewportConnections.append(connect(scroller, property.notifySignal(), this, moved));
            }
        }
    }
}

// A lifecycle that was set wins over one made here for the view's window. With neither, the last
// known foreground state stays in force.
void SocialImageViewState::followLifecycle() {
    disconnectAll(_lifecycleConnections);
    AppLifecycle* lifecycle = _lifecycle;
    if (lifecycle == nullptr) {
        QQuickWindow* window = _view ? _view->window() : nullptr;
        if (window == nullptr) {
            _ownLifecycle.reset();
            return;
        }
        if (!_ownLifecycle) {
            _ownLifecycle = std::make_unique<AppLifecycle>();
        }
        _ownLifecycle->setWindow(window);
        lifecycle = _ownLifecycle.get();
    } else {
        _ownLifecycle.reset();
    }
    _lifecycleConnections.append(connect(lifecycle, &AppLifecycle::stateChanged, this,
                                         &SocialImageViewState::didChangeAppLifecycleState));
    // stateChanged reports only later changes, so the present state is taken over by hand.
    didChangeAppLifecycleState(lifecycle->state());
}

// ---- repository notifications ----

void SocialImageViewState::bindRepository() {
    // This runs on each parameter change, so the earlier connections must go or one notification
    // would arrive several times.
    disconnectAll(_repositoryConnections);
    if (!_repository) {
        return;
    }
    _repositoryConnections.append(connect(_repository, &repository::SocialRepository::changed, this,
                                          &SocialImageViewState::onRepositoryNotified));
    if (_avatar) {
        _repositoryConnections.append(connect(_repository,
                                              &repository::SocialRepository::avatarRevisionChanged, this,
                                              &SocialImageViewState::onRepositoryNotified));
    }
}

void SocialImageViewState::onRepositoryNotified() {
    if (!_repository) {
        return;
    }
    // The changed signal does not say what moved, so the counters seen at the last load decide. A
    // moved epoch reloads in any case.
    if (_repository->imageReloadEpoch() != _seenReloadToken) {
        reload();
        return;
    }
    if (!_avatar) {
        return;
    }
    const qint64 revision = _repository->avatarRevision();
    if (revision == _seenAvatarRevision) {
        return;
    }
    // Recorded here because the return below skips reload(), which would otherwise store it.
    _seenAvatarRevision = revision;
    const bool healthy = !_loadFailed && !_decodeFailed;
    // A healthy picture is fetched again only if it comes from the repository route and its memory
    // no longer has it.
    if (healthy && (_route != media::ImageRoute::repository || cachedBytes().has_value())) {
        return;  // still in the avatar memory: nothing to fetch
    }
    reload();
}

// ---- state ----

void SocialImageViewState::setPhase(Phase phase) {
    if (phase != _phase) {
        _phase = phase;
        emit phaseChanged();
    }
}

void SocialImageViewState::setImage(const QImage& image) {
    // The key identifies the pixel data, not its content: a second decode of the same bytes still
    // signals. Null images share one key, so clearing an empty picture emits nothing.
    if (image.cacheKey() == _image.cacheKey()) {
        return;
    }
    _image = image;
    emit imageChanged();
}

}  // namespace corvena::ui

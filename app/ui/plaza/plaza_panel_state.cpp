/*
 * Connects the plaza view, the shell and the social repository. A new shell or a changed account
 * goes through rebind, which swaps the repository and its connections and ends in refresh.
 * Repository signals also lead to refresh, which copies the paging state, emits feedChanged and
 * plans the next boost expiry. User actions start repository tasks without waiting for them, so
 * the view learns of a result when a later signal reaches refresh. Timer and queued callbacks hold
 * a QPointer to the panel and do nothing once it is gone.
 */
#include "ui/plaza/plaza_panel_state.h"

#include <QTimer>
#include <algorithm>
#include <limits>

#include "core/api/records/client_records.h"
#include "core/desktop/video_edit_channel.h"
#include "core/media/post_publish_queue.h"
#include "core/repository/social_repository.h"
#include "ui/app_root.h"
#include "ui/groups/group_admissions_opener.h"
#include "ui/kit/navigator.h"
#include "ui/kit/quiet_task.h"
#include "ui/plaza/post_composer_state.h"

namespace corvena::ui {

namespace {

// Finds the filter by comparing its JSON name, so the accepted names are those the model itself
// writes. Another name gives nullopt, and selectFilter then does nothing.
std::optional<model::FeedFilter> filterFromName(const QString& name) {
    for (const model::FeedFilter filter :
         {model::FeedFilter::recommended, model::FeedFilter::following, model::FeedFilter::all}) {
        if (model::jsonName(filter) == name) {
            return filter;
        }
    }
    return std::nullopt;
}

// The longest delay a timer takes; a later expiry is waited for in steps.
constexpr qint64 kLongestWait = std::numeric_limits<int>::max();

}  // namespace

PlazaPanelState::PlazaPanelState(QObject* parent)
    : QObject(parent), _feed(new PlazaFeedModel(this)), _timers(api::TimerSource::qt()) {
    // There is no shell yet, so this first key is made with the system clock. setShell makes a new
    // one with the shell's clock.
    renewPassKey();
    // bannerShown is computed from the search text and the post count and has no setter, so its
    // signal is passed on from the signals that announce those two.
    connect(this, &PlazaPanelState::searchChanged, this, &PlazaPanelState::bannerShownChanged);
    connect(this, &PlazaPanelState::feedChanged, this, &PlazaPanelState::bannerShownChanged);
    connect(_feed, &PlazaFeedModel::countChanged, this, &PlazaPanelState::bannerShownChanged);
}

PlazaPanelState::~PlazaPanelState() {
    // The directory is closed and deleted here directly. release then finds none, so the
    // destructor neither emits directoryChanged nor leaves a deleteLater for the event loop.
    if (_directory) {
        _directory->close();
        _directory.reset();
    }
    release();
}

void PlazaPanelState::release() {
    dropDirectory();
    _debounce.reset();
    _boostTimer.reset();
    if (_shell) {
        _shell->setPlazaChromeCollapsed(false);
        _shell->setActivePlazaMode(feedMode);
    }
}

void PlazaPanelState::setShell(AppShellState* shell) {
    if (_shell == shell) {
        return;
    }
    if (_shell) {
        disconnect(_shell, nullptr, this, nullptr);
    }
    _shell = shell;
    _feed->setShell(shell);
    if (_shell) {
        connect(_shell, &AppShellState::accountChanged, this, &PlazaPanelState::rebind);
        renewPassKey();
    }
    rebind();
    emit shellChanged();
}

void PlazaPanelState::setCompact(bool compact) {
    if (_compact == compact) {
        return;
    }
    _compact = compact;
    // onFeedScroll changes the header only in the compact layout. A header still hidden when the
    // layout becomes wide would not come back by scrolling, so it is shown here.
    if (!_compact) {
        setChromeHidden(false);
    }
    emit layoutChanged();
}

// Gives the repository only while it can be used: the QPointer covers one already deleted,
// isDisposed one that still exists but has been shut down. Callers treat null as "no account" and
// fall back to defaults or do nothing.
repository::SocialRepository* PlazaPanelState::liveRepository() const {
    if (!_repository || _repository->isDisposed()) {
        return nullptr;
    }
    return _repository;
}

void PlazaPanelState::rebind() {
    repository::SocialRepository* current = _shell ? _shell->repository() : nullptr;
    // The same repository needs only a refresh. A null one that still has connections on record
    // means the earlier repository was deleted and cleared the QPointer by itself, so the full
    // reset below must run to drop the old search text and directory.
    if (current == _repository && (current != nullptr || _connections.isEmpty())) {
        refresh();
        return;
    }
    for (const QMetaObject::Connection& connection : _connections) {
        disconnect(connection);
    }
    _connections.clear();
    _debounce.reset();
    // The directory was built on the old repository, so it goes before the new one is taken over.
    // It is opened again below if the groups mode is showing.
    dropDirectory();
    _repository = current;
    // With no filter seen yet, the refresh at the end treats the repository's filter as changed
    // and has the list jump to that filter's offset.
    _lastSeenFilter.reset();
    _searchText = current ? current->feedSearch().value_or(QString()) : QString();
    _searchOpen = !_searchText.isEmpty();
    _feed->setLocalQuery(_searchText.trimmed().toLower());
    emit searchChanged();
    emit searchFieldTextRequested(_searchText);
    if (current) {
        _connections << connect(current, &repository::SocialRepository::plazaRevisionChanged, this,
                                &PlazaPanelState::refresh);
        _connections << connect(current, &repository::SocialRepository::entityRevisionChanged, this,
                                &PlazaPanelState::refresh);
        if (current->isLocalMode()) {
            _connections << connect(current, &repository::SocialRepository::changed, this,
                                    &PlazaPanelState::refresh);
        }
    }
    if (_mode == groupsMode) {
        openDirectory();
    }
    emit shellChanged();
    refresh();
}

void PlazaPanelState::refresh() {
    repository::SocialRepository* repository = liveRepository();
    // The paging state is copied before feedChanged because loading, hasMore, errorText and
    // footerKind read this copy when the view reacts. Without a repository they read a default
    // status.
    _paging = repository ? repository->paginationFor(model::SocialCollection::posts)
                         : repository::PaginationStatus{};
    emit feedChanged();
    if (repository == nullptr) {
        return;
    }
    const model::FeedFilter filter = repository->feedFilter();
    // An empty optional differs from every filter, so the first refresh after a rebind restores
    // the scroll too. Later refreshes with the same filter leave the list where the user has it.
    if (_lastSeenFilter != filter) {
        _lastSeenFilter = filter;
        restoreScroll();
    }
    scheduleBoostExpiry();
}

// --- What the view shows ------------------------------------------------------

QString PlazaPanelState::searchHint() const {
    return serverFeed() ? QStringLiteral("搜索动态或作者") : QStringLiteral("搜索已加载动态");
}

QString PlazaPanelState::filterName() const {
    repository::SocialRepository* repository = liveRepository();
    return repository ? model::jsonName(repository->feedFilter()) : model::jsonName(model::FeedFilter::all);
}

bool PlazaPanelState::serverFeed() const {
    repository::SocialRepository* repository = liveRepository();
    return repository && repository->supportsServerFeed();
}

bool PlazaPanelState::followingFeed() const {
    repository::SocialRepository* repository = liveRepository();
    return repository && repository->supportsFollowingFeed();
}

bool PlazaPanelState::userDirectory() const {
    repository::SocialRepository* repository = liveRepository();
    return repository && repository->supportsUserDirectory();
}

QString PlazaPanelState::primaryLabel() const {
    if (!serverFeed()) {
        return QStringLiteral("最新");
    }
    // The following filter also gets the recommended label, which matches tapPrimary: a tap from
    // there switches to the recommended feed.
    return filterName() == model::jsonName(model::FeedFilter::all) ? QStringLiteral("最新发布")
                                                                   : QStringLiteral("为你推荐");
}

QString PlazaPanelState::primaryKey() const {
    // The key depends only on whether there is a server feed, not on the chosen filter, so it
    // stays "feed-filter-recommended" while the label changes to the latest posts.
    return QStringLiteral("feed-filter-") +
           (serverFeed() ? QStringLiteral("recommended") : QStringLiteral("all"));
}

QString PlazaPanelState::emptyKind() const {
    // Loading and errors have their own display, so a feed counts as empty only when neither
    // applies. A search text of spaces alone is not taken as a search, just as the local query is
    // trimmed.
    if (hasPosts() || loading() || _paging.error) {
        return {};
    }
    if (!_searchText.trimmed().isEmpty()) {
        return QStringLiteral("search");
    }
    return filterName() == model::jsonName(model::FeedFilter::following) ? QStringLiteral("following")
                                                                         : QStringLiteral("start");
}

QString PlazaPanelState::footerKind() const {
    // An error comes before loading and before a further page, so the message and its retry button
    // stay visible even when hasMore is still true.
    if (_paging.error) {
        return QStringLiteral("error");
    }
    if (loading()) {
        return {};
    }
    if (hasMore()) {
        return QStringLiteral("more");
    }
    return hasPosts() ? QStringLiteral("done") : QString();
}

QString PlazaPanelState::retryLabel() const {
    // The label follows the same test as retry: with a further page the button loads it, otherwise
    // it fetches the feed again.
    return hasMore() ? QStringLiteral("重试加载") : QStringLiteral("刷新动态");
}

QString PlazaPanelState::doneText() const {
    return filterName() == model::jsonName(model::FeedFilter::recommended)
               ? QStringLiteral("本轮推荐已看完，切换“最新”继续浏览")
               : QStringLiteral("你已经看到这里的全部动态");
}

bool PlazaPanelState::hasQueue() const {
    repository::SocialRepository* repository = liveRepository();
    return repository && repository->postPublishQueue() != nullptr;
}

QString PlazaPanelState::accountId() const {
    repository::SocialRepository* repository = liveRepository();
    return repository ? repository->accountId().value_or(QString()) : QString();
}

QString PlazaPanelState::accountName() const {
    repository::SocialRepository* repository = liveRepository();
    return repository ? repository->accountName() : QString();
}

QString PlazaPanelState::accountHandle() const {
    repository::SocialRepository* repository = liveRepository();
    // Brings the handle to one form with a single leading "@": " @mia " is trimmed to "@mia",
    // loses its sign and gets it back, and "mia" also ends as "@mia". A lone "@" leaves nothing
    // and gives an empty string.
    QString handle = repository ? repository->accountHandle().value_or(QString()).trimmed() : QString();
    if (handle.startsWith(QLatin1Char('@'))) {
        handle.remove(0, 1);
    }
    return handle.isEmpty() ? QString() : QStringLiteral("@") + handle;
}

bool PlazaPanelState::profileAvailable() const {
    repository::SocialRepository* repository = liveRepository();
    return repository && repository->supportsPublicProfiles() && repository->accountId().has_value();
}

std::optional<double> PlazaPanelState::storedOffset(model::FeedFilter filter) const {
    const auto found = _offsets.constFind(static_cast<int>(filter));
    return found == _offsets.constEnd() ? std::nullopt : std::optional<double>(*found);
}

// --- Modes, filters and the header ---------------------------------------------

void PlazaPanelState::selectMode(int mode) {
    if (mode < feedMode || mode > groupsMode || mode == _mode) {
        return;
    }
    setChromeHidden(false);
    _mode = mode;
    emit modeChanged();
    // searchVisible depends on the mode as well as on the search, and searchChanged is its notify
    // signal. Without this the search field would keep its old visibility after a switch.
    emit searchChanged();
    if (_shell) {
        _shell->setActivePlazaMode(mode);
    }
    if (mode == feedMode) {
        restoreScroll();
    } else {
        emit focusReleaseRequested();
    }
    if (mode == groupsMode) {
        openDirectory();
    }
}

void PlazaPanelState::openDirectory() {
    repository::SocialRepository* repository = liveRepository();
    // An existing directory is kept, so going to another mode and back shows it as it was. It
    // lasts until a new repository is bound or the panel is released.
    if (_directory || repository == nullptr) {
        return;
    }
    GroupDiscoveryState::Services services;
    services.timers = _timers;
    if (_shell) {
        const auto preview = admissionServices(_shell).openGroupPreview;
        const QPointer<PlazaPanelState> self(this);
        // The directory keeps this callback, so it must not rely on the panel being alive. The
        // preview function is captured by value and may be empty, hence both checks.
        services.openGroupPreview = [self, preview](QString groupId) {
            if (self && preview) {
                detachQuietly(self.data(), preview(std::move(groupId), std::nullopt), "group preview");
            }
        };
    }
    _directory = std::make_unique<GroupDiscoveryState>(repository, std::move(services));
    _directory->start();
    emit directoryChanged();
}

void PlazaPanelState::dropDirectory() {
    if (!_directory) {
        return;
    }
    // The view lets go of the old directory before it is deleted.
    std::unique_ptr<GroupDiscoveryState> old = std::move(_directory);
    // The member was emptied by the move above, so directory() already returns null when
    // directoryChanged makes the view read it again. deleteLater then leaves the deletion to the
    // event loop.
    old->close();
    emit directoryChanged();
    old.release()->deleteLater();
}

void PlazaPanelState::selectFilter(const QString& name) {
    repository::SocialRepository* repository = liveRepository();
    const std::optional<model::FeedFilter> filter = filterFromName(name);
    if (repository == nullptr || !filter) {
        return;
    }
    detachQuietly(this, repository->selectFeedFilter(*filter), "plaza filter");
}

void PlazaPanelState::tapPrimary() {
    repository::SocialRepository* repository = liveRepository();
    if (repository == nullptr) {
        return;
    }
    // The primary tab acts in three ways. Without a server feed it selects "all"; from the
    // following feed it returns to "recommended"; on either primary filter it asks the view to
    // open the picker between them.
    if (!repository->supportsServerFeed()) {
        selectFilter(model::jsonName(model::FeedFilter::all));
    } else if (repository->feedFilter() == model::FeedFilter::following) {
        selectFilter(model::jsonName(model::FeedFilter::recommended));
    } else {
        emit primaryPickerRequested();
    }
}

void PlazaPanelState::tapFollowing() {
    selectFilter(model::jsonName(model::FeedFilter::following));
}

void PlazaPanelState::setChromeHidden(bool hidden) {
    // The scroll distance is cleared even when the state does not change, so the next hide or show
    // is measured from this moment.
    _accumulatedDelta = 0;
    if (hidden == _chromeHidden) {
        return;
    }
    _chromeHidden = hidden;
    emit chromeChanged();
    if (_shell) {
        _shell->setPlazaChromeCollapsed(hidden);
    }
}

// --- Scrolling --------------------------------------------------------------------

void PlazaPanelState::scrolled(double offset, double maxExtent) {
    _maxExtent = maxExtent;
    nearBottom(offset, maxExtent);
    onFeedScroll(offset);
}

void PlazaPanelState::nearBottom(double offset, double maxExtent) {
    if (_mode != feedMode) {
        return;
    }
    // The offset is stored under the filter last handled by refresh, not the one the repository
    // holds now. While a switch is still on its way, scroll events thus belong to the posts they
    // came from.
    if (_lastSeenFilter) {
        _offsets.insert(static_cast<int>(*_lastSeenFilter), offset);
    }
    // With 2000 to scroll, offset 1300 leaves 700 and stops here, while 1350 leaves 650 and goes
    // on to paging. Overscroll past the end counts as a distance of 0.
    if (std::max(0.0, maxExtent - offset) > kPagingDistance) {
        return;
    }
    repository::SocialRepository* repository = liveRepository();
    if (repository == nullptr) {
        return;
    }
    // Asks the repository rather than the copy in _paging, which is only as new as the last
    // refresh. Scroll events come in quick succession, so a running load must block another, and
    // after an error only the retry button tries again.
    const repository::PaginationStatus paging = repository->paginationFor(model::SocialCollection::posts);
    if (paging.hasMore && !paging.loading && !paging.error) {
        loadMore();
    }
}

void PlazaPanelState::onFeedScroll(double offset) {
    if (_mode != feedMode || _searchOpen || !_searchText.isEmpty()) {
        return;
    }
    const double delta = offset - _lastOffset;
    // The offset is recorded before the layout check, so a switch to the compact layout does not
    // start with one large delta built up in the wide layout.
    _lastOffset = offset;
    if (!_compact) {
        return;
    }
    // A change of direction starts the count anew, so earlier travel one way does not have to be
    // undone before travel the other way counts.
    if ((delta > 0 && _accumulatedDelta < 0) || (delta < 0 && _accumulatedDelta > 0)) {
        _accumulatedDelta = 0;
    }
    _accumulatedDelta += delta;
    // From a count of 0 at offset 30, moves to 38 and 46 add up to 16, which is over 14, and 46 is
    // over 40, so the header hides and the count restarts. Scrolling back to 40 and 31 gives -15
    // and shows it. At offset 8 or less it shows whatever the count.
    if (!_chromeHidden && _accumulatedDelta > kHideDelta && offset > kHideOffset) {
        setChromeHidden(true);
    } else if (_chromeHidden && (_accumulatedDelta < -kHideDelta || offset <= kShowOffset)) {
        setChromeHidden(false);
    }
}

void PlazaPanelState::restoreScroll() {
    const QPointer<PlazaPanelState> self(this);
    // After the list has laid out the filter's posts.
    QTimer::singleShot(0, this, [self] {
        if (!self || self->_mode != feedMode) {
            return;
        }
        // The filter is read when the callback runs, not when it was queued, so after quick
        // switches each pending jump goes to the filter then shown. A filter without a stored
        // offset starts at the top.
        const double offset =
            self->_lastSeenFilter ? self->storedOffset(*self->_lastSeenFilter).value_or(0) : 0;
        emit self->jumpRequested(std::max(0.0, offset));
    });
}

void PlazaPanelState::loadMore() {
    repository::SocialRepository* repository = liveRepository();
    if (repository == nullptr) {
        return;
    }
    detachQuietly(this, repository->loadMore(model::SocialCollection::posts), "plaza feed page");
}

void PlazaPanelState::retry() {
    repository::SocialRepository* repository = liveRepository();
    if (repository == nullptr) {
        return;
    }
    if (repository->paginationFor(model::SocialCollection::posts).hasMore) {
        loadMore();
    } else {
        detachQuietly(this, repository->refreshFeed(), "plaza feed refresh");
    }
}

// --- Search ---------------------------------------------------------------------

void PlazaPanelState::changeSearch(const QString& text) {
    const QString limited = text.left(kSearchLimit);
    // Typing works at two speeds: the local query narrows the loaded posts at once, while the
    // repository search waits until 350 ms have passed without another keystroke. The callback
    // submits the text as it was when its pause began.
    _searchText = limited;
    _feed->setLocalQuery(limited.trimmed().toLower());
    emit searchChanged();
    emit feedChanged();
    _debounce.reset();
    const QPointer<PlazaPanelState> self(this);
    _debounce = _timers->start(kSearchPause, false, [self, limited] {
        if (self) {
            self->submitSearch(limited);
        }
    });
}

void PlazaPanelState::submitSearch(const QString& text) {
    // The search key can arrive during the pause, so the pending timer is dropped to keep the same
    // search from being sent twice. The stored offsets belong to the earlier results and are
    // cleared for all filters.
    _debounce.reset();
    _offsets.clear();
    emit jumpRequested(0);
    repository::SocialRepository* repository = liveRepository();
    if (repository != nullptr && repository->supportsServerFeed()) {
        detachQuietly(this, repository->searchFeed(text), "plaza search");
    }
}

void PlazaPanelState::clearSearch() {
    emit searchFieldTextRequested(QString());
    // changeSearch starts a pause that submitSearch ends at once, so clearing takes effect without
    // delay. The open flag is untouched, so a field that was opened stays visible and empty.
    changeSearch(QString());
    submitSearch(QString());
}

void PlazaPanelState::openSearch() {
    if (_searchOpen) {
        return;
    }
    setChromeHidden(false);
    _searchOpen = true;
    emit searchChanged();
}

void PlazaPanelState::searchTopic(const QString& topic) {
    QString text = topic.trimmed();
    if (text.startsWith(QLatin1Char('#'))) {
        text.remove(0, 1);
    }
    if (text.isEmpty()) {
        return;
    }
    // Sets the state directly instead of calling changeSearch, because a tapped topic is complete
    // and needs no typing pause. "#cats" becomes "cats"; a bare "#" has already returned above and
    // leaves the current search alone.
    _searchOpen = true;
    _searchText = text;
    _feed->setLocalQuery(text.trimmed().toLower());
    setChromeHidden(false);
    emit searchChanged();
    emit searchFieldTextRequested(text);
    submitSearch(text);
}

void PlazaPanelState::publish() {
    // Emitted before the checks, so the view hears of the request even when no page can be opened.
    // The check for "post-composer" keeps a second tap from stacking another composer.
    emit composeRequested();
    repository::SocialRepository* repository = liveRepository();
    const QPointer<Navigator> navigator = _shell ? _shell->navigator() : nullptr;
    if (repository == nullptr || !navigator || navigator->contains(QStringLiteral("post-composer"))) {
        return;
    }
    auto composer = std::make_unique<PostComposerState>();
    PostComposerState* page = composer.get();
    connect(page, &PostComposerState::closeRequested, page, [navigator, page](bool) {
        if (navigator) {
            navigator->close(page);
        }
    });
    if (embedding::BinaryMessenger* messenger = _shell->messenger()) {
        page->setVideoEdit(std::make_shared<desktop::VideoEditChannel>(*messenger));
    }
    page->setRepository(repository);
    // The navigator takes over the page here. Until this call the unique_ptr owns it, so an
    // exception during the setup above would still delete it.
    navigator->push(QStringLiteral("post-composer"),
                    AppRoot::viewUrl(QStringLiteral("plaza/PostComposerPage.qml")), composer.release());
}

// --- Refresh and passes ------------------------------------------------------------

void PlazaPanelState::renewPassKey() {
    const std::shared_ptr<const Clock> clock = _shell ? _shell->clock() : Clock::system();
    _passKey = api::createIdempotencyKey(QStringLiteral("feed-pass"), clock ? *clock : *Clock::system());
    // Impression ids belong to one pass. Clearing them with the new key lets a post seen again
    // after a refresh be recorded under a new id.
    _impressionIds.clear();
    _feed->setPassKey(_passKey);
    emit passKeyChanged();
}

QString PlazaPanelState::impressionIdFor(const QString& interactionId) {
    // The first request for a post creates its id and later ones return the same id, so a card
    // scrolled in and out of view within a pass keeps one impression id.
    auto found = _impressionIds.find(interactionId);
    if (found == _impressionIds.end()) {
        const std::shared_ptr<const Clock> clock = _shell ? _shell->clock() : Clock::system();
        found = _impressionIds.insert(interactionId,
                                      api::createIdempotencyKey(QStringLiteral("post-view"), *clock));
    }
    return *found;
}

void PlazaPanelState::refreshVisible() {
    detachQuietly(this, refreshVisibleFeed(), "plaza visible refresh");
}

OwnedTask<void> PlazaPanelState::refreshVisibleFeed() {
    const QPointer<repository::SocialRepository> repository = liveRepository();
    if (!repository) {
        co_return;
    }
    const QPointer<PlazaPanelState> self(this);
    auto refreshing = repository->refreshFeed();
    // The pass is renewed also when the load ended with an error text.
    std::exception_ptr failure;
    try {
        co_await std::move(refreshing);
    } catch (...) {
        failure = std::current_exception();
    }
    // The panel may have been destroyed while the load was suspended, so no member is touched
    // before this check. The error is rethrown afterwards for whoever awaits the task.
    if (self) {
        self->renewPassKey();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

// --- Boost expiry -------------------------------------------------------------------

void PlazaPanelState::scheduleBoostExpiry() {
    repository::SocialRepository* repository = liveRepository();
    if (repository == nullptr || !_shell) {
        return;
    }
    const QDateTime now = _shell->clock()->now();
    std::optional<QDateTime> earliest;
    const QStringList& shown = _feed->ids();
    for (const model::FeedPost& post : repository->posts()) {
        if (!post.boost() || !shown.contains(post.id())) {
            continue;
        }
        const QDateTime expiry = post.boost()->expiresAt().toUtc();
        // Expired boosts are skipped; counting them would fire the timer at once and reload again
        // and again for as long as the repository still held the post.
        if (expiry > now && (!earliest || expiry < *earliest)) {
            earliest = expiry;
        }
    }
    // refresh runs on each repository revision, so an unchanged expiry keeps the running timer. If
    // no boost is left, the values differ once and the old timer is dropped.
    if (earliest == _scheduledExpiry) {
        return;
    }
    _scheduledExpiry = earliest;
    _boostTimer.reset();
    if (earliest) {
        armBoostTimer();
    }
}

void PlazaPanelState::armBoostTimer() {
    // An expiry 2 seconds away waits 2000 + 100 = 2100 ms, and one well in the past is raised to
    // 0. One 30 days away needs 2592000100 ms, over the limit of 2147483647, so the timer fires
    // after about 24.8 days and boostTimerFired arms it for the rest.
    const qint64 wait = _shell->clock()->now().msecsTo(*_scheduledExpiry) + kBoostGrace.count();
    const qint64 delay = std::clamp<qint64>(wait, 0, kLongestWait);
    const QPointer<PlazaPanelState> self(this);
    _boostTimer = _timers->start(std::chrono::milliseconds(delay), false, [self] {
        if (self) {
            self->boostTimerFired();
        }
    });
}

void PlazaPanelState::boostTimerFired() {
    if (!_scheduledExpiry || !_shell) {
        return;
    }
    // A clamped or early timer waits again for what is left.
    if (_shell->clock()->now() < *_scheduledExpiry) {
        armBoostTimer();
        return;
    }
    // Cleared before refresh, because refresh may plan the next boost and set both members again.
    // Clearing them afterwards would throw that new timer away.
    _scheduledExpiry.reset();
    _boostTimer.reset();
    refresh();
    repository::SocialRepository* repository = liveRepository();
    if (repository != nullptr) {
        detachQuietly(this, repository->refreshFeed(), "plaza boost reload");
    }
}

}  // namespace corvena::ui

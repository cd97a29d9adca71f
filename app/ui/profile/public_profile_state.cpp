/*
 * Loads one user's profile with its posts and turns them into what the page shows. load() starts a
 * new generation, fetches the profile and then the first posts through loadPosts(), while
 * loadMore() continues from the stored cursor. Answers of these loads are applied only if
 * current() still accepts their generation, so a newer load or close() makes them void. State
 * changes end in publish(), which refreshes the row model and signals the view. User actions run
 * one at a time through action().
 */
#include "ui/profile/public_profile_state.h"

#include <QDateTime>
#include <algorithm>

#include "core/api/api_exceptions.h"
#include "core/api/api_failure_status.h"
#include "core/base/iso_time.h"
#include "core/model/formatters.h"
#include "core/repository/social_repository.h"
#include "ui/kit/quiet_task.h"
#include "ui/kit/user_avatar_state.h"
#include "ui/plaza/feed_post_card_state.h"
#include "ui/profile/cursor_page.h"

namespace corvena::ui {

// The pointer must hold an exception, since rethrowing a null one is undefined. Statuses 404, 401
// and 403 have their own texts; a 500, for example, gets the general one.
QString profileErrorText(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const api::ApiException& error) {
        switch (error.statusCode()) {
            case 404:
                return QString::fromUtf8(kProfileNotFound);
            case 401:
                return QString::fromUtf8(kProfileSignedOut);
            case 403:
                return QString::fromUtf8(kProfileForbidden);
            default:
                return QString::fromUtf8(kProfileFailed);
        }
    } catch (const api::ApiTransportException& error) {
        // Transport failures bring their own message, which is shown unchanged.
        return error.message();
    } catch (...) {
        return QString::fromUtf8(kProfileFailed);
    }
}

namespace {

// True for the statuses after which an already shown profile must not stay on the page. A 500 or a
// failure without a status is not fatal, so a quiet refresh keeps its content.
bool isFatal(const std::exception_ptr& failure) {
    const std::optional<int> status = api::failureStatus(failure);
    return status && (*status == 401 || *status == 403 || *status == 404);
}

}  // namespace

QVariant ProfilePostsModel::data(const QModelIndex& index, int role) const {
    const ProfilePostRow* row = rowAt(index);
    if (row == nullptr) {
        return {};
    }
    // A row carries only the id, the pin flag and the serial; the post itself reaches its card
    // through bindCard().
    switch (role) {
        case PostIdRole:
            return row->key;
        case PinnedRole:
            return row->pinned;
        case SerialRole:
            return row->serial;
        default:
            return {};
    }
}

QHash<int, QByteArray> ProfilePostsModel::roleNames() const {
    return {{PostIdRole, "postId"}, {PinnedRole, "pinned"}, {SerialRole, "serial"}};
}

// _userActions copies _window.notice, so _window has to be initialised first. Members are
// initialised in the order of their declaration, which must therefore keep this sequence.
PublicProfileState::PublicProfileState(repository::SocialRepository* repository, QString user,
                                       QString groupId, ProfileWindow window, QObject* parent)
    : QObject(parent),
      _repository(repository),
      _user(std::move(user)),
      _groupId(std::move(groupId)),
      _window(std::move(window)),
      _model(new ProfilePostsModel(this)),
      _userActions(new ProfileUserActions(repository, _window.notice, this)) {
    // Set only if the window can open reports, because the panel offers its report entry as soon
    // as an opener exists.
    if (_window.openReport) {
        const QPointer<PublicProfileState> self(this);
        _userActions->setReportOpener([self](const QString& userId, const QString& label) {
            if (self && self->_window.openReport) {
                detachQuietly(self, self->_window.openReport(userId, label, QStringLiteral("user")),
                              "report of a user");
            }
        });
    }
    if (_repository) {
        // Both revisions are recorded before connecting, so the first change signal is compared
        // with the present state and does not cause a needless reload.
        _relationRevision = _repository->relationRevisionFor(_user);
        _pinRevision = _repository->postPinRevision();
        connect(_repository, &repository::SocialRepository::changed, this,
                &PublicProfileState::repositoryChanged);
    }
    detach(load(false));
}

PublicProfileState::~PublicProfileState() {
    close();
}

void PublicProfileState::close() {
    // Raising the generation makes pending answers stale. Calling close() again, as the destructor
    // does, is harmless: it only raises the number once more.
    ++_generation;
    if (_repository) {
        disconnect(_repository, nullptr, this, nullptr);
    }
}

void PublicProfileState::detach(QCoro::Task<void> task) {
    detachQuietly(this, std::move(task), "public profile");
}

// --- What the page shows -------------------------------------------------------

QString PublicProfileState::displayName() const {
    // Resolved on each read, so a changed remark or name shows after a changed signal without
    // loading the profile again.
    return _profile ? displayUserName(_repository, _profile->id(), _profile->displayName()) : QString();
}

QString PublicProfileState::avatarUrl() const {
    return _profile ? _profile->avatarUrl().value_or(QString()) : QString();
}

QString PublicProfileState::backgroundUrl() const {
    return _profile ? _profile->backgroundUrl().value_or(QString()) : QString();
}

QString PublicProfileState::joinedText() const {
    // The parse only checks that the text is a valid time; its result is not used. A missing or
    // malformed value gives an empty text.
    if (!_profile || !_profile->joinedAt() || !IsoTime::parse(_profile->joinedAt()->toStdString())) {
        return {};
    }
    // Year and month as written, without moving to the local zone.
    const QString text = *_profile->joinedAt();
    // The year is the first four characters and the month the two after the first dash. A month
    // written 03 becomes the number 3, so the text reads 3月 without the zero.
    const int year = text.left(4).toInt();
    const int month = text.mid(5, 2).toInt();
    return QString::number(year) + QStringLiteral("年") + QString::number(month) + QStringLiteral("月 加入");
}

QString PublicProfileState::followingCountText() const {
    return _profile ? model::compactCount(_profile->followingCount()) : QString();
}

QString PublicProfileState::followersCountText() const {
    return _profile ? model::compactCount(_profile->followersCount()) : QString();
}

QString PublicProfileState::followLabel() const {
    if (!_profile) {
        return {};
    }
    const model::RelationshipState& relation = _profile->relationship();
    // Following is tested first, so friends who follow each other see 取消关注; 回关 appears only when
    // the other side alone follows.
    if (relation.following()) {
        return QStringLiteral("取消关注");
    }
    return relation.followedBy() ? QStringLiteral("回关") : QStringLiteral("关注");
}

void PublicProfileState::setTab(int tab) {
    // Repeating the current tab is ignored, which spares a rebuild of the rows.
    if (tab < 0 || tab > 2 || tab == _tab) {
        return;
    }
    _tab = tab;
    publish();
}

std::vector<model::FeedPost> PublicProfileState::visiblePosts() const {
    std::vector<model::FeedPost> shown;
    // Tab 0 shows everything, tab 1 posts whose type is not original, tab 2 posts with images. The
    // tabs overlap: a post that is not original and has images appears in both 1 and 2. Only posts
    // already loaded are filtered; nothing is requested.
    for (const model::FeedPost& post : _posts) {
        if (_tab == 0 || (_tab == 1 && post.postType() != u"original") ||
            (_tab == 2 && !post.images().empty())) {
            shown.push_back(post);
        }
    }
    return shown;
}

QString PublicProfileState::emptyText() const {
    // No empty text while posts are loading or after they failed, as the page cannot yet know that
    // there are none.
    if (!visiblePosts().empty() || _postsLoading || _postsError) {
        return {};
    }
    // Separates a profile without any loaded posts from a tab whose filter leaves none.
    return _posts.empty() ? QStringLiteral("暂无可见动态") : QStringLiteral("这个标签下还没有内容");
}

bool PublicProfileState::useWide(double width) const {
    // The wide layout needs a loaded profile; while loading or on an error page the width makes no
    // difference.
    return !_loading && !_pageError && _profile && width >= kWideWidth;
}

void PublicProfileState::setScrollOffset(double offset) {
    // Signals only when the threshold is crossed, not for every scroll step.
    const bool scrolled = offset > kScrolledOffset;
    if (scrolled != _scrolled) {
        _scrolled = scrolled;
        emit changed();
    }
}

void PublicProfileState::bindCard(FeedPostCardState* card, const QString& postId) const {
    if (card == nullptr) {
        return;
    }
    // Searches all loaded posts, not just those of the current tab. An unknown id leaves the card
    // as it was.
    for (const model::FeedPost& post : _posts) {
        if (post.id() == postId) {
            card->setPost(post);
            return;
        }
    }
}

void PublicProfileState::publish() {
    std::vector<ProfilePostRow> rows;
    for (const model::FeedPost& post : visiblePosts()) {
        rows.push_back({post.id(), post.pinned(), _serial});
    }
    // The model is updated before the signal, so a handler of changed finds rows that match the
    // other properties.
    _model->update(std::move(rows));
    emit changed();
}

// --- Loading ---------------------------------------------------------------------

void PublicProfileState::clearProfile(const QString& error) {
    // Profile, posts and cursor go together, so nothing of the old page remains beside the error.
    // Callers publish afterwards.
    _profile.reset();
    _posts.clear();
    _nextCursor.reset();
    _pageError = error;
}

OwnedTask<void> PublicProfileState::load(bool hard) {
    const QPointer<PublicProfileState> self(this);
    const QPointer<repository::SocialRepository> repo = _repository;
    // From here on, answers to earlier loads count as stale, also those of a loadMore() still
    // under way.
    const qint64 generation = ++_generation;
    if (!repo) {
        co_return;
    }
    if (!hard && !_profile) {
        // The cache is used only for a soft load with nothing held yet, so it cannot replace a
        // profile already on the page.
        _profile = repo->cachedPublicProfile(_user);
    }
    // A page opened by handle never refreshes quietly: what it held is dropped.
    const bool quiet = !hard && _profile && _profile->id() == _user;
    // A quiet refresh leaves the old profile and posts in place and shows no loading state.
    _loading = !quiet;
    // A superseded request skips its own reset because its generation is no longer current. The
    // flags are cleared here instead; left set, they would make loadPosts() return without
    // fetching.
    _loadingMore = false;
    _pageError.reset();
    _postsError.reset();
    _actionNotice.reset();
    _postsLoading = false;
    if (!quiet) {
        _nextCursor.reset();
        _usedCursors.clear();
        _profile.reset();
        _posts.clear();
    }
    publish();
    std::optional<QString> group;
    if (!_groupId.isEmpty()) {
        group = _groupId;
    }
    std::optional<model::PublicUserProfile> answer;
    std::exception_ptr failure;
    try {
        auto request = repo->publicProfile(_user, group);
        answer = co_await std::move(request);
    } catch (...) {
        failure = std::current_exception();
    }
    // Must come before any member is touched, because the object may have been destroyed during
    // the request.
    if (!current(self, generation)) {
        co_return;
    }
    _loading = false;
    if (failure) {
        // With old content on show, a 500 only adds a notice; a 404, or any failure of a load that
        // is not quiet, replaces the page with the error.
        if (quiet && !isFatal(failure)) {
            _actionNotice = profileErrorText(failure);
        } else {
            clearProfile(profileErrorText(failure));
        }
        publish();
        co_return;
    }
    _profile = answer;
    publish();
    // The posts run under the generation of this profile, so one newer load voids both parts.
    auto posts = loadPosts(*answer, generation, quiet);
    co_await std::move(posts);
}

OwnedTask<void> PublicProfileState::loadPosts(model::PublicUserProfile profile, qint64 generation,
                                              bool quiet) {
    const QPointer<PublicProfileState> self(this);
    const QPointer<repository::SocialRepository> repo = _repository;
    // Does nothing if a newer load has begun or posts are already being fetched, so two requests
    // cannot both write the list.
    if (!current(self, generation) || _postsLoading || _loadingMore || !repo) {
        co_return;
    }
    _postsLoading = !quiet;
    _postsError.reset();
    publish();
    std::optional<QString> group;
    if (!_groupId.isEmpty()) {
        group = _groupId;
    }
    std::exception_ptr failure;
    try {
        auto request = repo->profilePosts(profile.id(), group, std::nullopt);
        repository::ProfilePage<model::FeedPost> page = co_await std::move(request);
        if (current(self, generation)) {
            // The first page replaces the list, so the cursors used for the old one are forgotten.
            // The raised serial marks every row as holding new data.
            _posts = std::move(page.items);
            _nextCursor = page.nextCursor;
            _usedCursors.clear();
            ++_serial;
        }
    } catch (...) {
        // Handling the failure needs another await, which C++ does not allow inside a catch
        // handler, so the exception is kept and dealt with below.
        failure = std::current_exception();
    }
    // A page closed meanwhile handles nothing (a member call would read it).
    if (failure && current(self, generation)) {
        auto handling = postsFailed(failure, profile, generation);
        co_await std::move(handling);
    }
    // Checked anew because postsFailed() may itself have waited for a request.
    if (current(self, generation)) {
        _postsLoading = false;
        publish();
    }
}

OwnedTask<void> PublicProfileState::postsFailed(std::exception_ptr failure, model::PublicUserProfile profile,
                                                qint64 generation) {
    const QPointer<PublicProfileState> self(this);
    const QPointer<repository::SocialRepository> repo = _repository;
    if (!current(self, generation)) {
        co_return;
    }
    const std::optional<int> status = api::failureStatus(failure);
    // An empty status equals none of these numbers, so a failure without a status falls through to
    // the retryable posts error.
    if (status == 401) {
        clearProfile(QString::fromUtf8(kProfileSignedOut));
        publish();
        co_return;
    }
    // A refusal of the posts can mean that the profile itself is no longer open to the viewer. The
    // profile is asked for again: if that fails too, the page is cleared with that error; if it
    // succeeds, only the posts count as failed.
    if ((status == 403 || status == 404) && repo) {
        std::optional<QString> group;
        if (!_groupId.isEmpty()) {
            group = _groupId;
        }
        try {
            auto request = repo->publicProfile(profile.id(), group);
            model::PublicUserProfile again = co_await std::move(request);
            if (!current(self, generation)) {
                co_return;
            }
            _profile = std::move(again);
        } catch (...) {
            if (current(self, generation)) {
                clearProfile(profileErrorText(std::current_exception()));
                publish();
            }
            co_return;
        }
    }
    // The posts already loaded stay in the list, and retryPosts() can try again.
    _postsError = QString::fromUtf8(kProfilePostsFailed);
    publish();
}

OwnedTask<void> PublicProfileState::loadMore() {
    const QPointer<PublicProfileState> self(this);
    const QPointer<repository::SocialRepository> repo = _repository;
    // Only one request for posts runs at a time, and without a cursor there is no further page.
    if (_loadingMore || _loading || _postsLoading || !_profile || !_nextCursor || !repo) {
        co_return;
    }
    // Reads the generation without raising it: a further page belongs to the current load, and a
    // reload in the meantime voids it.
    const qint64 generation = _generation;
    // Cursor and profile are copied because a reload during the request may replace or clear the
    // members.
    const QString cursor = *_nextCursor;
    const model::PublicUserProfile profile = *_profile;
    _loadingMore = true;
    _actionNotice.reset();
    _postsError.reset();
    publish();
    std::optional<QString> group;
    if (!_groupId.isEmpty()) {
        group = _groupId;
    }
    std::exception_ptr failure;
    try {
        auto request = repo->profilePosts(profile.id(), group, cursor);
        repository::ProfilePage<model::FeedPost> page = co_await std::move(request);
        if (current(self, generation)) {
            // The existing rows are kept, so unlike a fresh first page this does not raise the
            // serial.
            appendCursorPage(_posts, _nextCursor, _usedCursors, cursor, std::move(page));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // A page closed meanwhile handles nothing (a member call would read it).
    if (failure && current(self, generation)) {
        auto handling = postsFailed(failure, profile, generation);
        co_await std::move(handling);
    }
    if (current(self, generation)) {
        _loadingMore = false;
        publish();
    }
}

void PublicProfileState::retryPosts() {
    if (!_profile) {
        return;
    }
    // Without a cursor the first page is fetched again; with one, loading goes on from where it
    // stopped and the loaded posts stay.
    if (!_nextCursor) {
        detach(loadPosts(*_profile, _generation, false));
    } else {
        detach(loadMore());
    }
}

// --- Repository changes ------------------------------------------------------------

void PublicProfileState::repositoryChanged() {
    if (!_repository) {
        return;
    }
    const qint64 pins = _repository->postPinRevision();
    // Pins are handled before relations because a changed relation ends in a reload and returns
    // early. The revision is stored even if the change concerns another user, so it is looked at
    // only once.
    if (pins != _pinRevision) {
        _pinRevision = pins;
        const std::optional<repository::PostPinChange> change = _repository->lastPostPinChange();
        if (change && _profile && change->userId == _profile->id()) {
            setPostPinnedLocally(change->postId, change->pinned);
        }
    }
    const qint64 relation = _repository->relationRevisionFor(_user);
    if (relation != _relationRevision) {
        // Stored before the reload starts, so further change signals during the request do not
        // start another one for the same revision.
        _relationRevision = relation;
        detach(load(false));
        return;
    }
    // Names, remarks and avatars follow the repository.
    emit changed();
}

void PublicProfileState::setPostPinnedLocally(const QString& postId, bool pinned) {
    // Applies the change to the loaded posts without a request. Pinning also unpins the profile's
    // other pinned post; unpinning touches only the named one.
    for (model::FeedPost& post : _posts) {
        if (post.id() == postId) {
            post = post.withInteractions({.pin = pinned});
        } else if (pinned && post.pinned() && _profile && post.authorId() == _profile->id()) {
            // A profile has at most one pinned post.
            post = post.withInteractions({.pin = false});
        }
    }
    const auto created = [](const model::FeedPost& post) {
        // A post without a creation time counts as 0 and so comes after those with later times.
        return post.createdAt() ? post.createdAt()->utcMicros() : 0;
    };
    // Pinned posts come first, then newer before older: a pinned post of time 100 precedes
    // unpinned ones of 300 and 200. Posts that compare equal keep their order.
    std::stable_sort(_posts.begin(), _posts.end(), [&](const model::FeedPost& a, const model::FeedPost& b) {
        if (a.pinned() != b.pinned()) {
            return a.pinned();
        }
        return created(a) > created(b);
    });
    // The posts were edited in place under the same ids, and the new serial makes their rows
    // differ from the old ones.
    ++_serial;
    publish();
}

// --- Actions -------------------------------------------------------------------------

OwnedTask<void> PublicProfileState::action(OwnedStep<PublicProfileState> work) {
    // A second action is dropped, not queued, while one is running.
    if (_busy) {
        co_return;
    }
    const QPointer<PublicProfileState> self(this);
    _busy = true;
    _actionNotice.reset();
    publish();
    try {
        auto running = runStep(self, std::move(work));
        co_await std::move(running);
    } catch (...) {
        // The step may have outlived the page, so the notice and the busy flag are written only if
        // the page still exists.
        if (self) {
            _actionNotice = profileErrorText(std::current_exception());
        }
    }
    if (self) {
        _busy = false;
        publish();
    }
}

OwnedTask<void> PublicProfileState::toggleFollowAsync() {
    // Also refused while the unfollow question is open, for the viewer's own profile and for a
    // blocked user.
    if (_busy || _confirmOpen || !_profile || _profile->isSelf() || _profile->relationship().blocked()) {
        co_return;
    }
    const model::RelationshipState relation = _profile->relationship();
    if (relation.mutual()) {
        // Unfollowing a friend ends the friendship: asked first.
        _confirmOpen = true;
        publish();
        co_return;
    }
    // Reached only when the two are not friends, so this follows or unfollows without asking.
    auto changing = changeFollowing(!relation.following());
    co_await std::move(changing);
}

void PublicProfileState::answerConfirm(bool yes) {
    if (!_confirmOpen) {
        return;
    }
    // Closed before the change starts, so a second answer is ignored.
    _confirmOpen = false;
    publish();
    if (yes) {
        detach(changeFollowing(false));
    }
}

OwnedTask<void> PublicProfileState::changeFollowing(bool follow) {
    // The step captures this, so after each await it must test self before using a member; before
    // the first await the page is still there.
    OwnedStep<PublicProfileState> work = [this,
                                          follow](QPointer<PublicProfileState> self) -> OwnedTask<void> {
        const QPointer<repository::SocialRepository> repo = _repository;
        if (!repo) {
            co_return;
        }
        auto change = repo->setFollowing(_user, follow);
        co_await std::move(change);
        // The new relation and counts are read from the repository again, not worked out here. The
        // page stays busy until this reload has ended.
        if (self) {
            auto reloading = load(false);
            co_await std::move(reloading);
        }
    };
    auto running = action(std::move(work));
    co_await std::move(running);
}

OwnedTask<void> PublicProfileState::messageAsync() {
    if (!_profile || !_profile->canMessage()) {
        co_return;
    }
    OwnedStep<PublicProfileState> work = [this](QPointer<PublicProfileState> self) -> OwnedTask<void> {
        const QPointer<repository::SocialRepository> repo = _repository;
        if (!repo || !_profile) {
            co_return;
        }
        // Uses the id of the loaded profile, since the page may have been opened by handle.
        auto creating = repo->createDirectChat(_profile->id());
        model::ChatPreview chat = co_await std::move(creating);
        // The chat has been created even if the page closed in the meantime; it is then just not
        // opened.
        if (self && _window.openChat) {
            auto opening = _window.openChat(std::move(chat));
            co_await std::move(opening);
        }
    };
    auto running = action(std::move(work));
    co_await std::move(running);
}

OwnedTask<void> PublicProfileState::editProfileAsync() {
    if (!isSelf()) {
        co_return;
    }
    OwnedStep<PublicProfileState> work = [this](QPointer<PublicProfileState> self) -> OwnedTask<void> {
        // Completes when the editor closes, so the page counts as busy and takes no other action
        // until then.
        if (_window.openEditor) {
            auto editing = _window.openEditor();
            co_await std::move(editing);
        }
        // Reloads whether or not anything was saved, because closing the editor does not tell
        // which.
        if (self) {
            auto reloading = load(false);
            co_await std::move(reloading);
        }
    };
    auto running = action(std::move(work));
    co_await std::move(running);
}

void PublicProfileState::openActions() {
    // The viewer's own profile has no such panel, and it does not open during a running action.
    if (!_busy && _profile && !_profile->isSelf()) {
        _userActions->open(*_profile);
    }
}

OwnedTask<void> PublicProfileState::openListAsync(model::RelationshipList list) {
    if (!_profile || !_window.openRelationships) {
        co_return;
    }
    // Every list other than following is governed by the flag that hides followers.
    const bool hidden = list == model::RelationshipList::following ? _profile->followingHidden()
                                                                   : _profile->followersHidden();
    if (hidden) {
        co_return;
    }
    // Left empty for the viewer's own profile, which asks for the account's own lists.
    std::optional<QString> userId;
    if (!_profile->isSelf()) {
        userId = _profile->id();
    }
    // Not run through action(), so the profile does not stay busy while the list is open.
    auto opening = _window.openRelationships(list, userId);
    co_await std::move(opening);
}

void PublicProfileState::shareProfile() {
    if (!_profile) {
        return;
    }
    try {
        const QString link = _window.links.userLink(_profile->handle());
        copySocialLink(this, link, _window.clipboard, _window.notice);
    } catch (const std::exception&) {
        // An exception while making the link gives the user the notice for a failed copy instead
        // of no reaction.
        if (_window.notice) {
            _window.notice(QString::fromUtf8(kLinkCopyFailed));
        }
    }
}

void PublicProfileState::copyHandle() {
    if (!_profile) {
        return;
    }
    try {
        const QString link = _window.links.userLink(_profile->handle());
        if (_window.clipboard && _window.clipboard(link) && _window.notice) {
            _window.notice(QStringLiteral("用户名已复制"));
            return;
        }
    } catch (const std::exception&) {
    }
    // Reached when making the link threw, or when the clipboard step is empty or reports failure.
    if (_window.notice) {
        _window.notice(QString::fromUtf8(kLinkCopyFailed));
    }
}

}  // namespace corvena::ui

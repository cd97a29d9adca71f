/*
 * Drives the search page: a discover part with history, trending terms and suggested users, and a
 * results part for posts, users and groups. Text reaches search through a debounce, or at once
 * from submit, useTerm and retry. Search results are kept whole in the _...Results members, and
 * publishUsers cuts them to rows for the current tab. Work resumed after a wait checks that the
 * page still exists and is not closed before touching it, and search also checks that its term
 * still equals _query.
 */
#include "ui/search/search_page_state.h"

#include <QDebug>
#include <cmath>
#include <exception>

#include "core/model/formatters.h"
#include "core/model/record_fields.h"
#include "core/storage/preferences_store.h"
#include "ui/kit/quiet_task.h"
#include "ui/kit/user_avatar_state.h"

namespace corvena::ui {

namespace {

// Applies both when stored history is read and when a new term is added.
constexpr int kHistoryLimit = 10;
constexpr int kSuggestions = 3;
// A tab of its own shows up to this many rows of its kind; the kAll limits below are for tab 0,
// where the three kinds share the page.
constexpr int kSingleTabRows = 40;
constexpr int kAllUsers = 3;
constexpr int kAllGroups = 2;
constexpr int kAllPosts = 4;

// A missing key and a value that is not a string both give an empty string, so callers need one
// test for either.
QString jsonText(const model::Json& object, const char* key) {
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? QString::fromStdString(found->get<std::string>())
                                                       : QString();
}

}  // namespace

// A null clock or timer source falls back to the system clock and Qt timers. _users and _suggested
// list the same fields because userRow fills the rows of both.
SearchPageState::SearchPageState(repository::SocialRepository* repository, PreferencesStore* preferences,
                                 SearchWindow window, std::shared_ptr<const Clock> clock,
                                 std::shared_ptr<api::TimerSource> timers, QObject* parent)
    : QObject(parent),
      _repository(repository),
      _preferences(preferences),
      _window(std::move(window)),
      _clock(clock ? std::move(clock) : Clock::system()),
      _timers(timers ? std::move(timers) : api::TimerSource::qt()),
      _users(new SearchRowsModel(
          {"userId", "displayName", "handle", "avatarUrl", "showFollow", "followed", "followBusy"}, this)),
      _groups(new SearchRowsModel({"groupId", "name", "subtitle", "avatarUrl"}, this)),
      _posts(new SearchRowsModel({"postId", "authorId", "authorName", "avatarUrl", "time", "body", "counts"},
                                 this)),
      _trending(new SearchRowsModel({"rank", "term", "hits", "hot"}, this)),
      _suggested(new SearchRowsModel(
          {"userId", "displayName", "handle", "avatarUrl", "showFollow", "followed", "followBusy"}, this)) {}

SearchPageState::~SearchPageState() {
    close();
}

// The repository's cache namespace is part of the key, so repositories with different namespaces
// keep separate histories.
QString SearchPageState::historyKey(const repository::SocialRepository& repository) {
    return QString::fromLatin1(kHistoryKey) + u':' + repository.cacheNamespace();
}

// Requests already sent are not cancelled; their coroutines see _closed when they resume and leave
// the page as it is. Calling this again from the destructor does no harm.
void SearchPageState::close() {
    _closed = true;
    cancelDebounce();
}

void SearchPageState::detach(QCoro::Task<void> task, const char* what) {
    detachQuietly(this, std::move(task), what);
}

void SearchPageState::cancelDebounce() {
    _debounce.reset();
}

// ---- discover ----

OwnedTask<void> SearchPageState::loadDiscover() {
    const QPointer<SearchPageState> self(this);
    const QPointer<repository::SocialRepository> repo(_repository);
    if (repo == nullptr) {
        co_return;
    }
    if (_preferences != nullptr) {
        QStringList stored;
        if (const auto value = _preferences->value(historyKey(*repo).toStdString());
            value && value->is_array()) {
            for (const auto& entry : *value) {
                // Entries that are not strings are skipped and do not count towards the limit. A
                // stored value that is not an array leaves the history empty.
                if (entry.is_string() && stored.size() < kHistoryLimit) {
                    stored << QString::fromStdString(entry.get<std::string>());
                }
            }
        }
        _history = stored;
        // History is shown before the requests start, so it does not wait for the network.
        publish();
    }
    // Trending terms and suggestions are extras: a failure leaves their sections out.
    auto trendingTask = repo->trendingSearches();
    // Both requests are started before the first await, so they overlap. Each has its own try
    // block, so a failure of the first still lets the second be awaited.
    auto suggestTask = repo->suggestUsers();
    std::vector<model::Json> terms;
    std::vector<model::DirectoryUser> people;
    bool failed = false;
    try {
        terms = co_await std::move(trendingTask);
    } catch (const std::exception& failure) {
        failed = true;
        qDebug().noquote() << "Corvena trending searches not loaded:" << failure.what();
    }
    try {
        people = co_await std::move(suggestTask);
    } catch (const std::exception& failure) {
        failed = true;
        qDebug().noquote() << "Corvena suggested users not loaded:" << failure.what();
    }
    // One failure is enough to leave both sections as they were, even if the other request
    // succeeded.
    if (!self || self->_closed || failed) {
        co_return;
    }
    std::vector<SearchRow> rows;
    for (std::size_t at = 0; at < terms.size(); ++at) {
        const model::Json& term = terms[at];
        const auto hits = term.find("hits");
        const std::int64_t count = hits != term.end() ? model::clampedIntegerOf(&*hits).value_or(0) : 0;
        // Rank is the position counted from 1 and also serves as the row key. The first two terms
        // are marked hot; a term without a usable hit count shows 0.
        const int rank = static_cast<int>(at) + 1;
        rows.push_back({QString::number(rank),
                        {{QStringLiteral("rank"), rank},
                         {QStringLiteral("term"), jsonText(term, "term")},
                         {QStringLiteral("hits"), model::compactCount(count) + QStringLiteral(" 次搜索")},
                         {QStringLiteral("hot"), rank <= 2}}});
    }
    self->_hasTrending = !rows.empty();
    self->_trending->update(std::move(rows));
    if (people.size() > static_cast<std::size_t>(kSuggestions)) {
        people.erase(people.begin() + kSuggestions, people.end());
    }
    self->_suggestedUsers = std::move(people);
    self->publishUsers();
    self->publish();
}

bool SearchPageState::discoverEmpty() const {
    return _history.isEmpty() && !_hasTrending && _suggestedUsers.empty();
}

// ---- typing and searching ----

void SearchPageState::changeText(const QString& text) {
    if (_closed) {
        return;
    }
    // _query changes at once, before the debounce ends, so a search still running for the old text
    // finds its term outdated and drops its results.
    _query = text.trimmed();
    cancelDebounce();
    if (!_query.isEmpty()) {
        const QPointer<SearchPageState> self(this);
        // The term is copied for the callback; a later keystroke replaces this timer with one for
        // the new text.
        const QString term = _query;
        _debounce = _timers->start(kDebounce, false, [self, term] {
            if (self) {
                self->_debounce.reset();
                self->detach(self->search(term), "search");
            }
        });
    } else {
        // An emptied field also resets the loading flag, since a search in flight will return at
        // its term check without clearing it.
        _postResults.clear();
        _userResults.clear();
        _groupResults.clear();
        _loading = false;
        _error.clear();
    }
    publishUsers();
    publish();
}

void SearchPageState::submit(const QString& text) {
    const QString term = text.trimmed();
    if (_closed || term.isEmpty()) {
        return;
    }
    cancelDebounce();
    // Must be set before search runs, because search compares its term with _query after the waits
    // and discards results that do not match.
    _query = term;
    detach(search(term), "search");
}

void SearchPageState::clear() {
    // Sets the page state directly, so the reset does not depend on the view reporting the emptied
    // field back.
    emit fieldTextRequested(QString());
    changeText(QString());
}

void SearchPageState::retry() {
    if (!_loading && !_query.isEmpty()) {
        detach(search(_query), "search");
    }
}

void SearchPageState::selectTab(int tab) {
    // Tabs are 0 for everything, 1 for posts, 2 for users and 3 for groups. Switching sends no
    // request; the stored results are cut again with other limits.
    if (tab < 0 || tab > 3 || tab == _tab) {
        return;
    }
    _tab = tab;
    publishUsers();
    publish();
}

void SearchPageState::useTerm(const QString& term) {
    if (_closed) {
        return;
    }
    emit fieldTextRequested(term);
    // Cancelled after the signal, so that a changeText call made in response to it leaves no
    // debounced search behind to repeat the one started below.
    cancelDebounce();
    _query = term.trimmed();
    emit fieldFocusDropped();
    publish();
    if (!_query.isEmpty()) {
        detach(search(_query), "search");
    }
}

// The term is taken by value because the coroutine needs it after its waits, when the caller's
// string or _query may have changed.
OwnedTask<void> SearchPageState::search(QString term) {
    const QPointer<SearchPageState> self(this);
    const QPointer<repository::SocialRepository> repo(_repository);
    if (repo == nullptr || _closed) {
        co_return;
    }
    _loading = true;
    _error.clear();
    publish();

    // The three run together; each is awaited so that none is left behind.
    auto postsTask = repo->searchPosts(term);
    auto usersTask = repo->searchUsers(term, std::nullopt);
    auto groupsTask = repo->groupDiscovery(term, std::nullopt);
    QList<model::FeedPost> posts;
    repository::DirectoryPage users;
    model::Json groups;
    bool failed = false;
    try {
        posts = co_await std::move(postsTask);
    } catch (const std::exception& failure) {
        failed = true;
        qDebug().noquote() << "Corvena post search failed:" << failure.what();
    }
    try {
        users = co_await std::move(usersTask);
    } catch (const std::exception& failure) {
        failed = true;
        qDebug().noquote() << "Corvena user search failed:" << failure.what();
    }
    try {
        groups = co_await std::move(groupsTask);
    } catch (const std::exception& failure) {
        failed = true;
        qDebug().noquote() << "Corvena group search failed:" << failure.what();
    }
    // A newer search or an emptied field owns the page now.
    if (!self || self->_closed || term != self->_query) {
        co_return;
    }
    self->_loading = false;
    // A failure of any of the three shows the error, even if the others brought results. The
    // stored results are not replaced, and the term is not added to the history.
    if (failed) {
        self->_error = QString::fromUtf8(kFailed);
        self->publish();
        co_return;
    }
    self->_postResults = std::move(posts);
    self->_userResults = std::move(users.items);
    self->_groupResults.clear();
    // A reply that is not an object, or has no items array, counts as no groups and not as an
    // error.
    if (groups.is_object()) {
        const auto items = groups.find("items");
        if (items != groups.end() && items->is_array()) {
            for (const auto& item : *items) {
                if (item.is_object()) {
                    self->_groupResults.push_back(item);
                }
            }
        }
    }
    self->publishUsers();
    self->publish();
    // Tested again, since the signals sent just above can run other code. The hit is recorded
    // without waiting, so its outcome does not hold up the page.
    if (repo) {
        detachQuietly(repo, repo->recordSearchHit(term), "search hit");
    }
    self->remember(term);
}

// ---- history ----

void SearchPageState::remember(const QString& term) {
    const QString trimmed = term.trimmed();
    // Counts code points, not UTF-16 units: a single emoji stored as a surrogate pair counts as 1
    // and is not remembered, while two Chinese characters are.
    if (trimmed.toUcs4().size() < 2) {
        return;
    }
    // The newest term goes first and an older copy of it is left out. Remembering b in the list a,
    // b, c gives b, a, c. With 10 other terms stored, the last one falls off.
    QStringList next{trimmed};
    for (const QString& old : _history) {
        if (old != trimmed && next.size() < kHistoryLimit) {
            next << old;
        }
    }
    _history = next;
    publish();
    writeHistory();
}

void SearchPageState::writeHistory() {
    if (_preferences == nullptr || _repository == nullptr) {
        return;
    }
    const std::string key = historyKey(*_repository).toStdString();
    bool written = false;
    // An empty history removes the key instead of storing an empty array. If saving fails, the
    // list in memory stays as shown and the failure is just logged.
    if (_history.isEmpty()) {
        written = _preferences->remove(key);
    } else {
        model::Json list = model::Json::array();
        for (const QString& term : _history) {
            list.push_back(term.toStdString());
        }
        written = _preferences->set(key, std::move(list));
    }
    if (!written) {
        qDebug() << "Corvena search history not saved";
    }
}

void SearchPageState::removeHistory(const QString& term) {
    // Matches the whole term exactly; without a match nothing is signalled or written.
    if (_history.removeAll(term) > 0) {
        publish();
        writeHistory();
    }
}

void SearchPageState::clearHistory() {
    _history.clear();
    publish();
    writeHistory();
}

// ---- following ----

std::optional<bool> SearchPageState::followingOf(const model::DirectoryUser& user) const {
    // A follow change made on this page wins over the loaded user record, which keeps the state it
    // arrived with. The result is empty when neither knows the relationship.
    const auto found = _followOverrides.constFind(user.id());
    if (found != _followOverrides.constEnd()) {
        return *found;
    }
    return user.following();
}

// The pointer refers into one of the two lists and is valid until that list changes, so it must
// not be kept across a co_await. Search results are looked through before suggestions.
const model::DirectoryUser* SearchPageState::findUser(const QString& userId) const {
    for (const auto* list : {&_userResults, &_suggestedUsers}) {
        for (const model::DirectoryUser& user : *list) {
            if (user.id() == userId) {
                return &user;
            }
        }
    }
    return nullptr;
}

void SearchPageState::toggleFollow(const QString& userId) {
    detach(setFollow(userId), "search follow");
}

OwnedTask<void> SearchPageState::setFollow(QString userId) {
    const QPointer<SearchPageState> self(this);
    const QPointer<repository::SocialRepository> repo(_repository);
    const model::DirectoryUser* user = findUser(userId);
    // A second toggle for the same user is ignored until the first has finished; other users can
    // be changed meanwhile.
    if (repo == nullptr || _closed || _followInFlight.contains(userId)) {
        co_return;
    }
    const bool current =
        user != nullptr ? followingOf(*user).value_or(false) : _followOverrides.value(userId, false);
    _followInFlight.insert(userId);
    // The new state is shown before the server answers. Starting from not following, the override
    // becomes true at once, then takes the state the server returns, or goes back to false if the
    // request fails.
    _followOverrides.insert(userId, !current);
    publishUsers();
    try {
        auto changing = repo->setFollowing(userId, !current);
        const model::RelationshipState state = co_await std::move(changing);
        if (self && !self->_closed) {
            self->_followOverrides.insert(userId, state.following());
        }
    } catch (const std::exception& failure) {
        qDebug().noquote() << "Corvena follow from search failed:" << failure.what();
        if (self && !self->_closed) {
            self->_followOverrides.insert(userId, current);
            if (self->_window.notice) {
                // current is the state before the toggle, so true means that an unfollow has
                // failed.
                self->_window.notice(QString::fromUtf8(current ? kUnfollowFailed : kFollowFailed));
            }
        }
    }
    if (self && !self->_closed) {
        // Reached after success and failure alike, so the row stops being busy in both cases.
        self->_followInFlight.remove(userId);
        self->publishUsers();
    }
}

// ---- opening ----

void SearchPageState::openPost(const QString& postId) {
    // The window's callback needs the whole post, not its id, so an id that is no longer among the
    // results opens nothing.
    for (const model::FeedPost& post : _postResults) {
        if (post.id() == postId && _window.openPost) {
            detach(_window.openPost(post), "post from search");
            return;
        }
    }
}

void SearchPageState::openProfile(const QString& userId) {
    if (!userId.isEmpty() && _window.openProfile) {
        detach(_window.openProfile(userId), "profile from search");
    }
}

void SearchPageState::openGroup(const QString& groupId) {
    if (!groupId.isEmpty() && _window.openGroupPreview) {
        detach(_window.openGroupPreview(groupId), "group from search");
    }
}

// ---- what the view shows ----

int SearchPageState::limitFor(int tab, int allLimit) const {
    // For users, limitFor(2, 3) gives 3 on tab 0, 40 on tab 2 and 0 on the other tabs, which
    // empties the list there.
    if (_tab == 0) {
        return allLimit;
    }
    return _tab == tab ? kSingleTabRows : 0;
}

bool SearchPageState::moreUsers() const {
    // True when tab 0 hides some results: with a limit of 3, a fourth user is enough. Tests the
    // stored results, since the row list is already cut.
    return _tab == 0 && _userResults.size() > static_cast<std::size_t>(kAllUsers);
}

bool SearchPageState::moreGroups() const {
    return _tab == 0 && _groupResults.size() > static_cast<std::size_t>(kAllGroups);
}

bool SearchPageState::morePosts() const {
    return _tab == 0 && _postResults.size() > kAllPosts;
}

QString SearchPageState::resultsHint() const {
    // A visible section or an error takes the place of the hint, so "nothing found" is not shown
    // beside either.
    if (showUsers() || showGroups() || showPosts() || !_error.isEmpty()) {
        return {};
    }
    return QString::fromUtf8(_loading ? kSearching : kNothing);
}

SearchRow SearchPageState::userRow(const model::DirectoryUser& user) const {
    const std::optional<bool> following = followingOf(user);
    const std::optional<QString> self = _repository ? _repository->accountId() : std::nullopt;
    // Uses the loaded relationship and not the override, so the button is hidden where the server
    // gave no state, and on the account's own row.
    const bool showFollow = user.following().has_value() && user.id() != self.value_or(QString());
    return {user.id(),
            {{QStringLiteral("userId"), user.id()},
             {QStringLiteral("displayName"), displayUserName(_repository, user.id(), user.displayName())},
             {QStringLiteral("handle"), user.handle()},
             {QStringLiteral("avatarUrl"), user.avatarUrl().value_or(QString())},
             {QStringLiteral("showFollow"), showFollow},
             {QStringLiteral("followed"), following.value_or(false)},
             {QStringLiteral("followBusy"), _followInFlight.contains(user.id())}}};
}

// Rebuilds all four row lists, not just the users. With an empty query the three result lists get
// a limit of 0, while the suggestions are filled whatever the tab.
void SearchPageState::publishUsers() {
    std::vector<SearchRow> users;
    const int userLimit = _query.isEmpty() ? 0 : limitFor(2, kAllUsers);
    for (const model::DirectoryUser& user : _userResults) {
        if (static_cast<int>(users.size()) >= userLimit) {
            break;
        }
        users.push_back(userRow(user));
    }
    _users->update(std::move(users));

    std::vector<SearchRow> suggested;
    for (const model::DirectoryUser& user : _suggestedUsers) {
        suggested.push_back(userRow(user));
    }
    _suggested->update(std::move(suggested));

    std::vector<SearchRow> groups;
    const int groupLimit = _query.isEmpty() ? 0 : limitFor(3, kAllGroups);
    for (const model::Json& group : _groupResults) {
        if (static_cast<int>(groups.size()) >= groupLimit) {
            break;
        }
        QStringList parts;
        const QString handle = jsonText(group, "handle");
        if (!handle.isEmpty()) {
            parts << u'@' + handle;
        }
        const auto members = group.find("memberCount");
        if (const auto count = members != group.end() ? model::clampedIntegerOf(&*members) : std::nullopt) {
            parts << QString::number(*count) + QStringLiteral(" 位成员");
        }
        const QString name = jsonText(group, "name");
        const QString id = jsonText(group, "id");
        // A group without an id gets its position as the row key, such as #0 for the first, to
        // keep keys apart. Its groupId stays empty, so openGroup ignores it.
        groups.push_back({id.isEmpty() ? QStringLiteral("#%1").arg(groups.size()) : id,
                          {{QStringLiteral("groupId"), id},
                           {QStringLiteral("name"), name.isEmpty() ? QStringLiteral("群组") : name},
                           {QStringLiteral("subtitle"), parts.join(QStringLiteral(" · "))},
                           {QStringLiteral("avatarUrl"), jsonText(group, "avatarUrl").trimmed()}}});
    }
    _groups->update(std::move(groups));

    std::vector<SearchRow> posts;
    const int postLimit = _query.isEmpty() ? 0 : limitFor(1, kAllPosts);
    for (const model::FeedPost& post : _postResults) {
        if (static_cast<int>(posts.size()) >= postLimit) {
            break;
        }
        // Relative times are worked out here and stay fixed until the rows are next rebuilt. Posts
        // without a creation time show the text they came with.
        const QString time = post.createdAt() ? model::relativeTime(*post.createdAt(), *_clock) : post.time();
        posts.push_back({post.id(),
                         {{QStringLiteral("postId"), post.id()},
                          {QStringLiteral("authorId"), post.authorId()},
                          {QStringLiteral("authorName"), post.displayName()},
                          {QStringLiteral("avatarUrl"), post.avatarUrl().value_or(QString())},
                          {QStringLiteral("time"), time},
                          {QStringLiteral("body"), post.body()},
                          {QStringLiteral("counts"),
                           model::compactCount(post.likesCount()) + QStringLiteral(" 赞 · ") +
                               model::compactCount(post.commentsCount()) + QStringLiteral(" 评论")}}});
    }
    _posts->update(std::move(posts));
}

// Does not touch the row lists; callers that change those as well run publishUsers first, so
// listeners find the new rows.
void SearchPageState::publish() {
    emit changed();
}

}  // namespace corvena::ui

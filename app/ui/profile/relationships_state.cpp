/*
 * Shows one of four user lists a page at a time and mirrors the held users into a row model.
 * load() empties the list and fetches its first page, loadMore() appends the next one by cursor,
 * and both hand their result to the view through publish(). Each load and close() raise a
 * generation number, and an answer is applied only if that number is unchanged since its request.
 * A moved relationship revision in the repository starts a load as well.
 */
#include "ui/profile/relationships_state.h"

#include <QVariantMap>
#include <stdexcept>

#include "core/api/api_exceptions.h"
#include "ui/kit/quiet_task.h"
#include "ui/profile/cursor_page.h"

namespace corvena::ui {

namespace {

// An exception_ptr can be examined only by throwing it again. Just an ApiException with status 403
// counts as refused; a lost connection or any other exception gives false.
bool refused(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const api::ApiException& error) {
        return error.statusCode() == 403;
    } catch (...) {
        return false;
    }
}

}  // namespace

QVariant RelationshipUsersModel::data(const QModelIndex& index, int role) const {
    const RelationshipUserRow* row = rowAt(index);
    if (row == nullptr) {
        return {};
    }
    switch (role) {
        case UserIdRole:
            return row->key;
        case HandleRole:
            return row->handle;
        case DisplayNameRole:
            return row->displayName;
        case AvatarUrlRole:
            return row->avatarUrl;
        default:
            return {};
    }
}

QHash<int, QByteArray> RelationshipUsersModel::roleNames() const {
    return {{UserIdRole, "userId"},
            {HandleRole, "handle"},
            {DisplayNameRole, "displayName"},
            {AvatarUrlRole, "avatarUrl"}};
}

// These numbers are the kinds used by segments() and choose(), and must match the order of kLists
// in listAt(): blocked is 3 here and the fourth entry there.
int RelationshipsState::listIndex(model::RelationshipList list) {
    switch (list) {
        case model::RelationshipList::following:
            return 0;
        case model::RelationshipList::followers:
            return 1;
        case model::RelationshipList::friends:
            return 2;
        case model::RelationshipList::blocked:
            return 3;
    }
    return 0;
}

model::RelationshipList RelationshipsState::listAt(int index) {
    static constexpr model::RelationshipList kLists[] = {
        model::RelationshipList::following, model::RelationshipList::followers,
        model::RelationshipList::friends, model::RelationshipList::blocked};
    // The range is tested before the array is read, so -1 or 4 gives following.
    return index >= 0 && index < 4 ? kLists[index] : model::RelationshipList::following;
}

// The starting kind is worked out from the member _userId, because the parameter has been moved
// from by then. With a user id, friends (2) becomes following, while followers (1) stays.
RelationshipsState::RelationshipsState(repository::SocialRepository* repository,
                                       model::RelationshipList first, std::optional<QString> userId,
                                       ProfileWindow window, QObject* parent)
    : QObject(parent),
      _repository(repository),
      _userId(std::move(userId)),
      _window(std::move(window)),
      // Another user shows only whom they follow and who follows them.
      _kind(_userId && listIndex(first) > 1 ? model::RelationshipList::following : first),
      _model(new RelationshipUsersModel(this)) {
    if (_repository) {
        // Taken before connecting, so a later signal reloads only if the revision has moved since
        // construction.
        _seenRevision = _repository->relationshipRevision();
        connect(_repository, &repository::SocialRepository::changed, this,
                &RelationshipsState::repositoryChanged);
    }
    detach(load());
}

RelationshipsState::~RelationshipsState() {
    close();
}

void RelationshipsState::close() {
    // Outdates every request still waiting, so its answer is dropped. A second call, as when the
    // destructor follows an explicit close, only raises the number again.
    ++_generation;
    if (_repository) {
        disconnect(_repository, nullptr, this, nullptr);
    }
}

void RelationshipsState::detach(QCoro::Task<void> task) {
    detachQuietly(this, std::move(task), "relationships");
}

QVariantList RelationshipsState::segments() const {
    const auto segment = [](int kind, const char* label, const char* icon) {
        return QVariantMap{{QStringLiteral("kind"), kind},
                           {QStringLiteral("label"), QString::fromUtf8(label)},
                           {QStringLiteral("icon"), QString::fromUtf8(icon)}};
    };
    QVariantList list{segment(0, "关注", "person_add"), segment(1, "粉丝", "people")};
    if (!_userId) {
        list << segment(2, "好友", "handshake") << segment(3, "拉黑", "block");
    }
    return list;
}

QString RelationshipsState::errorDetail() const {
    if (!_error) {
        return {};
    }
    // A failed first load leaves no users, while a failed further page keeps the earlier ones, so
    // the held list picks the text.
    return _users.empty() ? QStringLiteral("检查网络后再试一次。") : QStringLiteral("已加载的内容仍可查看。");
}

QString RelationshipsState::emptyIcon() const {
    switch (_kind) {
        case model::RelationshipList::following:
            return QStringLiteral("person_add");
        case model::RelationshipList::followers:
            return QStringLiteral("people");
        case model::RelationshipList::friends:
            return QStringLiteral("handshake");
        case model::RelationshipList::blocked:
            return QStringLiteral("block");
    }
    return {};
}

QString RelationshipsState::emptyHint() const {
    switch (_kind) {
        case model::RelationshipList::following:
            return QStringLiteral("关注感兴趣的人，他们的动态会出现在这里。");
        case model::RelationshipList::followers:
            return QStringLiteral("还没有人关注你，分享更多内容吸引大家吧。");
        case model::RelationshipList::blocked:
            return QStringLiteral("被拉黑的人会显示在这里，你随时可以解除。");
        case model::RelationshipList::friends:
            return QStringLiteral("互相关注后，就会成为好友出现在这里。");
    }
    return {};
}

// Rebuilds all rows from _users, keyed by user id, and updates the model before changed() so that
// handlers find rows matching the other properties.
void RelationshipsState::publish() {
    std::vector<RelationshipUserRow> rows;
    rows.reserve(_users.size());
    for (const model::DirectoryUser& user : _users) {
        rows.push_back({user.id(), user.handle(), user.displayName(), user.avatarUrl().value_or(QString())});
    }
    _model->update(std::move(rows));
    emit changed();
}

void RelationshipsState::choose(int kind) {
    // Choosing the current kind again does not refetch, and with a user id the kinds 2 and 3 are
    // ignored.
    if (kind < 0 || kind > 3 || (_userId && kind > 1) || kind == listIndex(_kind)) {
        return;
    }
    _kind = listAt(kind);
    detach(load());
}

void RelationshipsState::retry() {
    // With users on screen the failed step was a further page, so only that page is asked for
    // again; otherwise the list starts over.
    if (_users.empty()) {
        detach(load());
    } else {
        detach(loadMore());
    }
}

void RelationshipsState::openUser(const QString& userId) {
    if (!userId.isEmpty() && _window.openProfile) {
        detach(_window.openProfile(userId, QString()));
    }
}

void RelationshipsState::repositoryChanged() {
    if (!_repository) {
        return;
    }
    const qint64 revision = _repository->relationshipRevision();
    // The signal does not say what changed, so the revision is compared. It is stored before
    // loading, so another signal with the same revision starts nothing.
    if (revision != _seenRevision) {
        _seenRevision = revision;
        detach(load());
    }
}

OwnedTask<void> RelationshipsState::load() {
    const QPointer<RelationshipsState> self(this);
    const QPointer<repository::SocialRepository> repo = _repository;
    // Makes this the newest request. If one load holds 5 and choose() starts another with 6, the
    // answer to the first no longer matches and is dropped.
    const qint64 generation = ++_generation;
    const model::RelationshipList list = _kind;
    _loading = true;
    // A loadMore() still waiting is now outdated and returns before it clears this flag itself.
    // Left set, it would block all further paging.
    _loadingMore = false;
    _users.clear();
    _nextCursor.reset();
    _error.reset();
    _usedCursors.clear();
    publish();
    if (!repo) {
        co_return;
    }
    std::optional<repository::DirectoryPage> page;
    std::exception_ptr failure;
    try {
        auto reading = repo->relations(list, _userId, std::nullopt);
        page = co_await std::move(reading);
    } catch (...) {
        failure = std::current_exception();
    }
    // Comes before any member is touched, for failures too, since the page may be gone or showing
    // another list.
    if (!current(self, generation)) {
        co_return;
    }
    _loading = false;
    if (failure) {
        _error = QString::fromUtf8(refused(failure) ? kHidden : kLoadFailed);
    } else {
        _users = std::move(page->items);
        _nextCursor = page->nextCursor;
    }
    publish();
}

OwnedTask<void> RelationshipsState::loadMore() {
    const QPointer<RelationshipsState> self(this);
    const QPointer<repository::SocialRepository> repo = _repository;
    // One page at a time: a second call while one is running would request the same cursor. An
    // earlier error does not block, which lets retry() come through here.
    if (!_nextCursor || _loadingMore || _loading || !repo) {
        co_return;
    }
    // Read but not raised, since a further page belongs to the load that began the list.
    const qint64 generation = _generation;
    const QString cursor = *_nextCursor;
    const model::RelationshipList list = _kind;
    _loadingMore = true;
    _error.reset();
    publish();
    std::exception_ptr failure;
    try {
        auto reading = repo->relations(list, _userId, cursor);
        repository::DirectoryPage page = co_await std::move(reading);
        if (current(self, generation)) {
            // Inside the try, so an exception thrown while appending is handled like a failed
            // request.
            appendCursorPage(_users, _nextCursor, _usedCursors, cursor, std::move(page));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!current(self, generation)) {
        co_return;
    }
    if (failure) {
        // A refusal part way withdraws the users already shown, and without a cursor no further
        // page can be requested. Another request failure keeps users and cursor, so retry() can
        // ask for the same page.
        if (refused(failure)) {
            _users.clear();
            _nextCursor.reset();
            _error = QString::fromUtf8(kHidden);
        } else {
            _error = QString::fromUtf8(kMoreFailed);
        }
    }
    _loadingMore = false;
    publish();
}

}  // namespace corvena::ui

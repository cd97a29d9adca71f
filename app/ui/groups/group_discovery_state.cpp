/*
 * Runs the public group directory: it searches, pages through results and turns the server's JSON
 * into cards for QML. Typing restarts a debounce timer, while submitting, clearing, refreshing and
 * asking for more call load directly. The raw items stay in _items, and showCards rebuilds the
 * card model from them. Each load takes a new generation number, and an answer is applied only if
 * its number is still the latest and the page is open. The column layout is fetched separately and
 * doesn't take part in that numbering.
 */
#include "ui/groups/group_discovery_state.h"

#include <QDebug>
#include <cmath>
#include <map>

#include "core/api/api_exceptions.h"
#include "core/base/errors.h"
#include "core/repository/social_repository.h"

namespace corvena::ui {

namespace {

// A missing, null or non-string member gives an empty string, so one malformed field doesn't lose
// the whole card.
QString textMember(const model::Json& item, const char* key) {
    const auto found = item.find(key);
    return found != item.end() && found->is_string() ? QString::fromStdString(found->get<std::string>())
                                                     : QString();
}

DiscoveryCard cardOf(const model::Json& item) {
    DiscoveryCard card;
    card.key = textMember(item, "id");
    const auto name = item.find("name");
    // The fallback covers a missing or non-string name; an empty string from the server is kept as
    // it is.
    card.name = name != item.end() && name->is_string() ? QString::fromStdString(name->get<std::string>())
                                                        : QStringLiteral("群组");
    card.handle = textMember(item, "handle");
    card.description = textMember(item, "description").trimmed();
    // Without a numeric count the text stays empty instead of claiming zero members; 12 becomes
    // "12 位成员".
    if (const auto count = item.find("memberCount"); count != item.end() && count->is_number()) {
        card.members = QString::number(std::llround(count->get<double>())) + QStringLiteral(" 位成员");
    }
    const QString avatar = textMember(item, "avatarUrl");
    card.avatarUrl = avatar.trimmed().isEmpty() ? QString() : avatar;
    return card;
}

}  // namespace

QVariant DiscoveryCardsModel::data(const QModelIndex& index, int role) const {
    const DiscoveryCard* card = rowAt(index);
    if (card == nullptr) {
        return {};
    }
    switch (role) {
        case IdRole:
            return card->key;
        case NameRole:
            return card->name;
        case HandleRole:
            return card->handle;
        case DescriptionRole:
            return card->description;
        case MembersRole:
            return card->members;
        case AvatarRole:
            return card->avatarUrl;
        default:
            return {};
    }
}

// The id is exposed as "groupId" because id is a reserved word in QML.
QHash<int, QByteArray> DiscoveryCardsModel::roleNames() const {
    return {{IdRole, "groupId"},      {NameRole, "name"},
            {HandleRole, "handle"},   {DescriptionRole, "description"},
            {MembersRole, "members"}, {AvatarRole, "avatarUrl"}};
}

GroupDiscoveryState::GroupDiscoveryState(repository::SocialRepository* repository, Services services,
                                         QObject* parent)
    : QObject(parent),
      _repository(repository),
      _services(std::move(services)),
      _cards(std::make_unique<DiscoveryCardsModel>()) {
    // Callers may supply their own timers; otherwise Qt's are used, so setQuery can rely on a
    // source being there.
    if (!_services.timers) {
        _services.timers = api::TimerSource::qt();
    }
}

GroupDiscoveryState::~GroupDiscoveryState() {
    _open = false;
    ++_generation;
}

QObject* GroupDiscoveryState::repositoryObject() const {
    return _repository.data();
}

void GroupDiscoveryState::start() {
    runQuietly(load());
    runQuietly(loadLayout());
}

// Clearing _open and raising the generation each make current() false in a running load, so its
// answer is dropped; resetting the debounce gives up a search still waiting.
void GroupDiscoveryState::close() {
    _open = false;
    ++_generation;
    _debounce.reset();
}

void GroupDiscoveryState::runQuietly(QCoro::Task<void> task) {
    // The task is passed as a parameter, not captured, so it lives in the coroutine's frame after
    // this temporary lambda is gone. Standard exceptions end in the log, since nobody awaits the
    // result.
    QCoro::connect(
        [](QCoro::Task<void> inner) -> QCoro::Task<void> {
            try {
                co_await std::move(inner);
            } catch (const std::exception& failure) {
                qDebug().noquote() << "Corvena: group directory step failed:" << failure.what();
            }
        }(std::move(task)),
        this, [] {});
}

void GroupDiscoveryState::setQuery(const QString& text) {
    if (text == _query) {
        return;
    }
    _query = text;
    emit queryChanged();
    emit changed();
    // Each edit drops the previous timer, so a burst of typing leads to one search, kSearchDelay
    // after the last change.
    _debounce.reset();
    const QPointer<GroupDiscoveryState> self(this);
    _debounce = _services.timers->start(kSearchDelay, false, [self] {
        if (self && self->_open) {
            self->runQuietly(self->load());
        }
    });
}

void GroupDiscoveryState::setTextScale(qreal scale) {
    // Zero and negative scales are ignored, and an unchanged one emits nothing.
    if (scale > 0 && scale != _textScale) {
        _textScale = scale;
        emit changed();
    }
}

int GroupDiscoveryState::cardHeight() const {
    const int base = _columns == 1 ? 172 : 266;
    // Extra height for enlarged text: at scale 1.5 the term is 14 * 1.5 - 14 = 7, which adds 70
    // and makes a single-column card 242 high. Scales of 1 or less add nothing.
    return base + int(std::lround(10 * std::max(0.0, 14 * _textScale - 14)));
}

QString GroupDiscoveryState::headerTitle() const {
    // Trimmed like the text that load sends, so a query of spaces counts as no search.
    return _query.trimmed().isEmpty() ? QStringLiteral("公开群组") : QStringLiteral("搜索结果");
}

QString GroupDiscoveryState::countText() const {
    // Counts the items loaded so far, not a total from the server; it grows as further pages
    // arrive.
    return QString::number(_items.size()) + QStringLiteral(" 个");
}

QString GroupDiscoveryState::messageKind() const {
    // Loaded items win over an error, so a failed request for more leaves the cards in view
    // without a message. Nothing is shown before the first load ends either.
    if (!_items.empty() || (_initial && _items.empty())) {
        return {};
    }
    if (_error) {
        return QStringLiteral("error");
    }
    return _query.trimmed().isEmpty() ? QStringLiteral("empty") : QStringLiteral("noMatch");
}

QString GroupDiscoveryState::messageTitle() const {
    const QString kind = messageKind();
    if (kind == u"error") {
        // Safe to dereference: messageKind answers "error" only when _error is set.
        return *_error;
    }
    if (kind == u"noMatch") {
        return QStringLiteral("没有找到匹配的群组");
    }
    return kind.isEmpty() ? QString() : QStringLiteral("还没有公开群组");
}

QString GroupDiscoveryState::messageText() const {
    const QString kind = messageKind();
    if (kind == u"error") {
        return QStringLiteral("检查网络后重试，或稍后再来看看。");
    }
    if (kind == u"noMatch") {
        return QStringLiteral("试试群名、简介里的关键词，或直接搜索 @用户名。");
    }
    return kind.isEmpty() ? QString() : QStringLiteral("公域群组会出现在这里，换个时间再来逛逛。");
}

void GroupDiscoveryState::showCards() {
    std::vector<DiscoveryCard> cards;
    cards.reserve(_items.size());
    for (const model::Json& item : _items) {
        cards.push_back(cardOf(item));
    }
    _cards->update(std::move(cards));
}

void GroupDiscoveryState::submit() {
    // Drops the waiting timer so the same text isn't searched a second time shortly after.
    _debounce.reset();
    runQuietly(load());
}

void GroupDiscoveryState::clearQuery() {
    _debounce.reset();
    if (!_query.isEmpty()) {
        _query.clear();
        emit queryChanged();
    }
    runQuietly(load());
}

void GroupDiscoveryState::more() {
    runQuietly(load(true));
}

void GroupDiscoveryState::refresh() {
    runQuietly(refreshAsync());
}

void GroupDiscoveryState::open(const QString& groupId) {
    if (!groupId.isEmpty() && _services.openGroupPreview) {
        _services.openGroupPreview(groupId);
    }
}

OwnedTask<void> GroupDiscoveryState::load(bool more) {
    // A further page needs a cursor and no load in progress. A fresh load has no such limit and
    // simply supersedes the running one.
    if (more && (_loading || !_nextCursor)) {
        co_return;
    }
    const QPointer<GroupDiscoveryState> self(this);
    // Makes earlier loads stale: if load 4 is waiting when load 5 starts, the answer to 4 is
    // ignored whenever it arrives.
    const int g = ++_generation;
    _loading = true;
    _error.reset();
    emit changed();
    // self must be tested first: the other two are members, and reading them after the object is
    // destroyed would be invalid. It is called after the co_await and again in each handler.
    const auto current = [&] { return self && _open && _generation == g; };
    try {
        if (_repository == nullptr) {
            throw StateException("Repository is disposed");
        }
        std::optional<QString> cursor;
        if (more) {
            cursor = _nextCursor;
        }
        auto reading = _repository->groupDiscovery(_query.trimmed(), cursor);
        const model::Json answer = co_await std::move(reading);
        if (current()) {
            std::vector<model::Json> fresh;
            // A missing or null list counts as an empty page, any other non-array is an error, and
            // entries that aren't objects are skipped.
            if (const auto items = answer.find("items"); items != answer.end() && !items->is_null()) {
                if (!items->is_array()) {
                    throw FormatException("Invalid group directory");
                }
                for (const model::Json& item : *items) {
                    if (item.is_object()) {
                        fresh.push_back(item);
                    }
                }
            }
            std::optional<QString> next;
            if (const auto found = answer.find("nextCursor"); found != answer.end() && !found->is_null()) {
                if (!found->is_string()) {
                    throw FormatException("Invalid group directory cursor");
                }
                next = QString::fromStdString(found->get<std::string>());
            }
            // A further page is appended to the items already held; a fresh load starts from
            // nothing and so replaces them.
            std::vector<model::Json> all = more ? _items : std::vector<model::Json>();
            all.insert(all.end(), fresh.begin(), fresh.end());
            // A repeated id keeps its first place and its last data.
            std::vector<model::Json> merged;
            std::map<std::string, std::size_t> places;
            for (const model::Json& item : all) {
                const auto id = item.find("id");
                // Items without a string id are keyed by their whole JSON text, so only identical
                // ones merge. With A, B held and B, C arriving, the result is A, B, C with the
                // newer B in second place.
                const std::string key =
                    id != item.end() && id->is_string() ? id->get<std::string>() : item.dump();
                if (const auto known = places.find(key); known != places.end()) {
                    merged[known->second] = item;
                } else {
                    places.emplace(key, merged.size());
                    merged.push_back(item);
                }
            }
            // Assigned only after the whole answer has been checked, so a malformed one throws
            // with the old items and cursor still in place.
            _items = std::move(merged);
            _nextCursor = next;
            _initial = false;
            showCards();
        }
    } catch (const api::ApiException& failure) {
        if (current()) {
            _error = failure.message();
        }
    } catch (const std::exception& failure) {
        if (current()) {
            qDebug().noquote() << "Corvena: group directory failed:" << failure.what();
            // Other failures show a general text and keep the details in the log, whereas an
            // ApiException's own message is shown above.
            _error = QString::fromUtf8(kLoadFailed);
        }
    }
    // A superseded load must leave _loading alone, because the newer load is still running and
    // clears it itself.
    if (current()) {
        _loading = false;
        _initial = false;
        emit changed();
    }
}

OwnedTask<void> GroupDiscoveryState::loadLayout() {
    const QPointer<GroupDiscoveryState> self(this);
    try {
        if (_repository == nullptr) {
            co_return;
        }
        auto reading = _repository->fetchAppContent(true);
        const model::AppContent content = co_await std::move(reading);
        // The page may have closed or gone during the wait, so self is tested before any member is
        // touched. An unchanged column count emits nothing.
        if (self && _open && content.publicGroupColumns() != _columns) {
            _columns = content.publicGroupColumns();
            emit changed();
        }
    } catch (const std::exception&) {
        // The columns stay as they were.
    }
}

OwnedTask<void> GroupDiscoveryState::refreshAsync() {
    const QPointer<GroupDiscoveryState> self(this);
    _refreshing = true;
    emit changed();
    // Both tasks are created before either is awaited. Each handles its own standard exceptions,
    // so a failed request doesn't keep _refreshing from being cleared below.
    auto loading = load();
    auto layout = loadLayout();
    co_await std::move(loading);
    co_await std::move(layout);
    // Checked again because the state may have been destroyed while the two tasks were awaited.
    if (self) {
        _refreshing = false;
        emit changed();
    }
}

}  // namespace corvena::ui

/*
 * Keeps the friend list as a chain of derived data: load() merges pages into _friends, syncNames()
 * turns them into named entries sorted in _sorted, rebuild() filters those into _visible, and
 * rebuildLines() cuts that into the headings and card rows of the model. A change at one stage has
 * to be followed by the later ones, in that order. Search, letter and size changes enter further
 * down the chain and reload no friends. An account change raises _generation, which makes a load
 * still waiting on the old account drop its answer.
 */
#include "ui/contact_directory/contact_directory_state.h"

#include <algorithm>

#include "core/base/errors.h"
#include "core/base/text_length.h"
#include "core/repository/social_scope.h"
#include "ui/contact_directory/friend_lookup.h"
#include "ui/shell/app_shell_state.h"

namespace corvena::ui {

namespace {

const QString kAll = QStringLiteral("全");

// Each card becomes a map because QML can read the entries of a QVariantMap by name, which it
// cannot do with a plain struct.
QVariantList cardsVariant(const std::vector<ContactCard>& cards) {
    QVariantList list;
    list.reserve(static_cast<qsizetype>(cards.size()));
    for (const ContactCard& card : cards) {
        list.push_back(QVariantMap{{QStringLiteral("userId"), card.userId},
                                   {QStringLiteral("name"), card.name},
                                   {QStringLiteral("handle"), card.handle},
                                   {QStringLiteral("initial"), card.initial},
                                   {QStringLiteral("online"), card.online}});
    }
    return list;
}

// The parameters are taken by value so that they live in the coroutine frame while the request
// runs. The repository is used without a null check, so the caller has to make it, as rowShown()
// does.
QCoro::Task<void> refreshPresence(QPointer<repository::SocialRepository> repository, QString userId) {
    try {
        auto refreshing = repository->refreshUserPresence(std::move(userId));
        co_await std::move(refreshing);
    } catch (const std::exception&) {
        // The row keeps the presence it knows.
    }
}

}  // namespace

QVariant ContactLinesModel::data(const QModelIndex& index, int role) const {
    const ContactLine* line = rowAt(index);
    if (line == nullptr) {
        return {};
    }
    switch (role) {
        case KeyRole:
            return line->key;
        case HeadingRole:
            return line->heading;
        case LetterRole:
            return line->letter;
        case CountRole:
            return line->count;
        case CardsRole:
            return cardsVariant(line->cards);
        default:
            return {};
    }
}

QHash<int, QByteArray> ContactLinesModel::roleNames() const {
    return {{KeyRole, "key"},
            {HeadingRole, "heading"},
            {LetterRole, "letter"},
            {CountRole, "count"},
            {CardsRole, "cards"}};
}

ContactDirectoryState::ContactDirectoryState(QObject* parent)
    : ContactDirectoryState(nullptr, api::TimerSource::qt(), parent) {}

// The lookup is given _timers because the parameter has been moved from by then; this relies on
// _timers being declared before _lookup.
ContactDirectoryState::ContactDirectoryState(repository::SocialScope* scope,
                                             std::shared_ptr<api::TimerSource> timers, QObject* parent)
    : QObject(parent),
      _timers(std::move(timers)),
      _lines(new ContactLinesModel(this)),
      _lookup(new FriendLookup(scope, _timers, this)) {
    _lookup->setFriendCheck([this](const QString& userId) { return _friendIndex.contains(userId); });
    if (scope != nullptr) {
        attach(scope);
    }
}

ContactDirectoryState::~ContactDirectoryState() {
    // The lookup is a child object, deleted only in the QObject destructor, when _friendIndex is
    // already gone. Cancelling here keeps a late search from calling the friend check, which reads
    // that map.
    _lookup->cancel();
}

void ContactDirectoryState::setShell(AppShellState* shell) {
    if (_shell == shell) {
        return;
    }
    _shell = shell;
    emit shellChanged();
    // Attaches only while no scope is held, so a second shell does not connect the signal again.
    // The lookup needs the scope as well, since the QML constructor made it with none.
    if (shell != nullptr && shell->scope() != nullptr && _scope == nullptr) {
        _lookup->setScope(shell->scope());
        attach(shell->scope());
    }
}

void ContactDirectoryState::attach(repository::SocialScope* scope) {
    _scope = scope;
    connect(scope, &repository::SocialScope::changed, this, &ContactDirectoryState::repositoryNotified);
    _repository = repository::SocialScope::maybeRead(scope);
    QCoro::connect(load(), this, [] {});
}

void ContactDirectoryState::repositoryNotified() {
    repository::SocialRepository* current = repository::SocialScope::maybeRead(_scope);
    if (current != _repository) {
        // Another account: a new list and a new load; the old load's answers are dropped.
        ++_generation;
        _repository = current;
        _friends.clear();
        _friendIndex.clear();
        _entries.clear();
        _sorted.clear();
        _nextCursor.reset();
        _seenCursors.clear();
        // The outdated load returns without touching the flags, so this has to be cleared here;
        // otherwise the load() below would see one running and return at once.
        _loading = false;
        _incomplete = false;
        _selectedLetter.reset();
        _lookup->setText(QString());
        rebuild();
        QCoro::connect(load(), this, [] {});
        return;
    }
    // Same account: names may have changed, which syncNames() picks up. The rebuild is needed even
    // when no name did, because online states are read anew while the lines are built.
    syncNames();
    rebuild();
}

OwnedTask<void> ContactDirectoryState::load(bool retry) {
    const QPointer<repository::SocialRepository> repository = _repository;
    // The signed-out demo has no friend list.
    if (_loading || repository == nullptr || !repository->accountId()) {
        co_return;
    }
    const QPointer<ContactDirectoryState> self(this);
    // Both are compared after every wait: self tells whether this object still exists, the
    // generation whether the answer still belongs to the current account.
    const int generation = _generation;
    _loading = true;
    _incomplete = false;
    if (!retry) {
        _nextCursor.reset();
        _seenCursors.clear();
    }
    emit changed();
    const bool fromFirst = !_nextCursor.has_value();
    bool firstPage = true;
    bool failed = false;
    try {
        do {
            auto reading = repository->relations(model::RelationshipList::friends, std::nullopt, _nextCursor);
            repository::DirectoryPage page = co_await std::move(reading);
            // Has to come before any member is touched, and self has to be tested first, since
            // reading _generation needs a living object.
            if (!self || generation != _generation || repository == nullptr) {
                co_return;
            }
            if (page.nextCursor) {
                // A cursor seen before would send the loop round the same pages without end. If
                // the pages answer c1, c2 and then c1 again, the third answer is treated as a
                // failed load and its users are not merged.
                if (_seenCursors.contains(*page.nextCursor)) {
                    throw FormatException("Repeated friends cursor");
                }
                _seenCursors.insert(*page.nextCursor);
            }
            if (fromFirst && firstPage) {
                // The old list stays on screen until the first new page is here.
                _friends.clear();
                _friendIndex.clear();
                _entries.clear();
            }
            firstPage = false;
            for (auto& user : page.items) {
                // A user who turns up on two pages is replaced in place, so _friends holds each id
                // once and the positions stored in _friendIndex stay right.
                const auto found = _friendIndex.find(user.id());
                if (found != _friendIndex.end()) {
                    _friends[found->second] = std::move(user);
                } else {
                    _friendIndex.emplace(user.id(), _friends.size());
                    _friends.push_back(std::move(user));
                }
            }
            // Moved on only after the page is merged. When the next request fails, this still
            // names the page that failed, and a retry resumes there with the friends loaded so
            // far.
            _nextCursor = page.nextCursor;
            syncNames();
            rebuild();
        } while (_nextCursor);
    } catch (const std::exception&) {
        failed = true;
    }
    // Repeated after the loop because a request that throws skips the check inside it.
    if (!self || generation != _generation) {
        co_return;
    }
    _incomplete = failed;
    _loading = false;
    emit changed();
}

void ContactDirectoryState::refresh() {
    QCoro::connect(load(false), this, [] {});
}

void ContactDirectoryState::retry() {
    QCoro::connect(load(true), this, [] {});
}

void ContactDirectoryState::syncNames() {
    // Comparing sizes catches what the loop below cannot: when a reload brings an empty list there
    // is no user to visit, yet the old _sorted still has to be emptied.
    bool changedAny = _sorted.size() != _friends.size();
    for (const model::DirectoryUser& user : _friends) {
        QString name = _repository ? text::trimmed(_repository->userName(user.id(), user.displayName()))
                                   : text::trimmed(user.displayName());
        if (name.isEmpty()) {
            name = user.handle();
        }
        const auto found = _entries.find(user.id());
        if (found != _entries.end() && found->second.user() == user && found->second.name() == name) {
            continue;
        }
        _entries.insert_or_assign(user.id(), chat::ContactIndexEntry(user, name));
        changedAny = true;
    }
    if (!changedAny) {
        return;
    }
    _sorted.clear();
    _sorted.reserve(_entries.size());
    for (const auto& [id, entry] : _entries) {
        _sorted.push_back(entry);
    }
    std::sort(_sorted.begin(), _sorted.end(),
              [](const auto& a, const auto& b) { return chat::ContactIndexEntry::compare(a, b) < 0; });
    // A letter that no friend has any more would filter out everybody while missing from the index
    // itself, so the selection is dropped.
    if (_selectedLetter && std::none_of(_sorted.begin(), _sorted.end(), [&](const auto& entry) {
            return entry.letter() == *_selectedLetter;
        })) {
        _selectedLetter.reset();
    }
}

void ContactDirectoryState::rebuild() {
    // The letters come from _sorted, not _visible, so choosing a letter or typing a query does not
    // shrink the index.
    _letters.clear();
    for (const auto& entry : _sorted) {
        if (_letters.isEmpty() || _letters.back() != entry.letter()) {
            if (!_letters.contains(entry.letter())) {
                _letters.push_back(entry.letter());
            }
        }
    }
    _visible.clear();
    for (const auto& entry : _sorted) {
        if (_selectedLetter && entry.letter() != *_selectedLetter) {
            continue;
        }
        if (!_query.isEmpty() && !entry.matches(_query)) {
            continue;
        }
        _visible.push_back(entry);
    }
    rebuildLines();
    emit changed();
}

// Headings appear only in the plain list, without search or selected letter; otherwise all of
// _visible forms one block. With 3 columns, five friends under A give a heading with count 5, a
// row of 3 and a row of 2. Rows do not run across letters, and each takes its key from its first
// friend. The step is never zero, as columns() returns at least 1.
void ContactDirectoryState::rebuildLines() {
    const bool grouped = !_searching && !_selectedLetter;
    const std::size_t perLine = static_cast<std::size_t>(columns());
    std::vector<ContactLine> lines;
    const auto cardOf = [&](const chat::ContactIndexEntry& entry) {
        return ContactCard{entry.user().id(), entry.name(), entry.user().handle(), entry.name().left(1),
                           _repository != nullptr && _repository->userOnline(entry.user().id())};
    };
    std::size_t i = 0;
    while (i < _visible.size()) {
        std::size_t end = _visible.size();
        if (grouped) {
            const QString& letter = _visible[i].letter();
            end = i;
            while (end < _visible.size() && _visible[end].letter() == letter) {
                ++end;
            }
            lines.push_back({QStringLiteral("h:") + letter, true, letter, static_cast<int>(end - i), {}});
        }
        for (std::size_t start = i; start < end; start += perLine) {
            ContactLine line;
            line.key = QStringLiteral("r:") + _visible[start].user().id();
            line.letter = _visible[start].letter();
            for (std::size_t k = start; k < std::min(end, start + perLine); ++k) {
                line.cards.push_back(cardOf(_visible[k]));
            }
            line.count = static_cast<int>(line.cards.size());
            lines.push_back(std::move(line));
        }
        i = end;
    }
    _lines->update(std::move(lines));
}

int ContactDirectoryState::columns() const {
    if (!wide()) {
        return 1;
    }
    return _width >= 1220 ? 4 : _width >= 900 ? 3 : 2;
}

bool ContactDirectoryState::showLetterBar() const {
    // A narrow layout gets the bar only when it is both low and has many letters: at height 339,
    // 13 letters use the bar and 12 use the rail.
    return !_searching && !_letters.isEmpty() && (wide() || (_height < 340 && _letters.size() > 12));
}

bool ContactDirectoryState::showRail() const {
    return !_searching && !_letters.isEmpty() && !showLetterBar();
}

void ContactDirectoryState::setAvailableWidth(qreal width) {
    // qFuzzyCompare compares relatively and is no use when one value is 0, which is the initial
    // width; adding 1 to both sides avoids that.
    if (qFuzzyCompare(width + 1, _width + 1)) {
        return;
    }
    const int before = columns();
    _width = width;
    emit layoutChanged();
    // Going from 700 to 800 keeps 2 columns and the same lines; going from 800 to 900 makes it 3,
    // and the rows have to be cut again.
    if (before != columns()) {
        rebuildLines();
    }
    // The letter bar and the rail depend on the size but are announced through this signal, so
    // layoutChanged alone would leave their bindings stale.
    emit changed();
}

void ContactDirectoryState::setAvailableHeight(qreal height) {
    if (qFuzzyCompare(height + 1, _height + 1)) {
        return;
    }
    _height = height;
    emit layoutChanged();
    emit changed();
}

void ContactDirectoryState::setSearching(bool searching) {
    if (_searching == searching) {
        return;
    }
    _searching = searching;
    _searchText.clear();
    _query.clear();
    _selectedLetter.reset();
    _lookup->setText(QString());
    emit searchingChanged();
    jumpToTop();
    rebuild();
}

void ContactDirectoryState::setSearchText(const QString& text) {
    if (text == _searchText) {
        return;
    }
    _searchText = text;
    jumpToTop();
    _query = chat::contactQuery(text);
    // Outside an open search, or without a signed-in account, the text only filters the loaded
    // friends and no user lookup is started.
    if (canLookUp()) {
        _lookup->setText(text);
    }
    rebuild();
}

void ContactDirectoryState::clearSearch() {
    setSearchText(QString());
}

void ContactDirectoryState::filter(const QString& letter) {
    std::optional<QString> wanted;
    // The empty string and the "all" label both become no selection, so switching between them
    // counts as no change.
    if (!letter.isEmpty() && letter != kAll) {
        wanted = letter;
    }
    if (wanted == _selectedLetter) {
        return;
    }
    jumpToTop();
    _selectedLetter = wanted;
    rebuild();
}

void ContactDirectoryState::jumpToTop() {
    emit toTop();
}

QString ContactDirectoryState::header() const {
    const QString count = QString::number(_visible.size());
    // A selected letter wins over a query in the heading, although both narrow the counted list.
    if (_selectedLetter) {
        return *_selectedLetter + QStringLiteral(" · ") + count + QStringLiteral(" 位联系人");
    }
    if (!_query.isEmpty()) {
        return QStringLiteral("搜索结果 · ") + count;
    }
    return QStringLiteral("全部联系人 · ") + count;
}

QString ContactDirectoryState::emptyText() const {
    // No verdict is given while the list may still be partial, since an empty result could be due
    // to friends not loaded yet.
    if (!_visible.empty() || _loading || _incomplete) {
        return {};
    }
    return QString::fromUtf8(_query.isEmpty() ? kNoFriends : kNoMatch);
}

bool ContactDirectoryState::canLookUp() const {
    return _searching && _repository != nullptr && _repository->accountId().has_value();
}

void ContactDirectoryState::open(const QString& userId) {
    if (_friendIndex.contains(userId)) {
        emit openPerson(userId);
    }
}

void ContactDirectoryState::openFound(const QString& userId, bool isFriend) {
    if (isFriend) {
        emit openPerson(userId);
    } else {
        emit notice(QString::fromUtf8(kProfileLater));
    }
}

void ContactDirectoryState::rowShown(const QString& userId) {
    // Rows of unknown users are ignored; the null check also covers refreshPresence(), which uses
    // the repository directly.
    if (_repository == nullptr || !_friendIndex.contains(userId)) {
        return;
    }
    // Not awaited: the answer comes back through the repository's notification.
    QCoro::connect(refreshPresence(_repository, userId), this, [] {});
}

}  // namespace corvena::ui

/*
 * Looks up users for the typed text and keeps the outcome as rows plus a few flags, from which
 * status() picks the message. An edit waits for the timer, while submit() asks directly; both go
 * through search(). Each of them raises _generation first, so a search started earlier finds its
 * number outdated and leaves the newer state alone.
 */
#include "ui/contact_directory/friend_lookup.h"

#include <qcoro/qcorotask.h>

#include "core/base/text_length.h"
#include "core/repository/social_scope.h"

namespace corvena::ui {

QVariant FoundUsersModel::data(const QModelIndex& index, int role) const {
    const FoundUser* user = rowAt(index);
    if (user == nullptr) {
        return {};
    }
    switch (role) {
        case UserIdRole:
            return user->key;
        case NameRole:
            return user->name;
        case HandleRole:
            return user->handle;
        case InitialRole:
            return user->initial;
        case IsFriendRole:
            return user->isFriend;
        default:
            return {};
    }
}

QHash<int, QByteArray> FoundUsersModel::roleNames() const {
    return {{UserIdRole, "userId"},
            {NameRole, "name"},
            {HandleRole, "handle"},
            {InitialRole, "initial"},
            {IsFriendRole, "isFriend"}};
}

FriendLookup::FriendLookup(repository::SocialScope* scope, std::shared_ptr<api::TimerSource> timers,
                           QObject* parent)
    : QObject(parent), _scope(scope), _timers(std::move(timers)), _results(new FoundUsersModel(this)) {}

FriendLookup::~FriendLookup() = default;

// Trimming comes first so that an "@" after leading blanks is still found: " @Ann " becomes "ann",
// while "@@ann" keeps one sign.
QString FriendLookup::normalized(const QString& text) {
    QString result = text::trimmed(text);
    if (result.startsWith(u'@')) {
        result.remove(0, 1);
    }
    return result.toLower();
}

bool FriendLookup::isValid(const QString& text) {
    // The length is taken after normalising, so "@a" counts as 1 and is refused.
    const qsizetype length = normalized(text).size();
    return length >= 2 && length <= 80;
}

QString FriendLookup::status() const {
    if (_searching) {
        return {};
    }
    // The error is tested before _searched because a failed search sets both; the other way round
    // it would read as nobody found.
    if (!_error.isEmpty()) {
        return _error;
    }
    if (_searched) {
        return _results->rowCount() > 0 ? QString() : QString::fromUtf8(kNobody);
    }
    const qsizetype length = normalized(_text).size();
    if (length < 2) {
        return QString::fromUtf8(kTooShort);
    }
    if (length > 80) {
        return QString::fromUtf8(kTooLong);
    }
    return QString::fromUtf8(kWaiting);
}

// Emits nothing itself; the callers announce the change once their own state is set.
void FriendLookup::reset() {
    _results->update({});
    _searching = false;
    _searched = false;
    _error.clear();
}

void FriendLookup::setText(const QString& text) {
    if (text == _text) {
        return;
    }
    _text = text;
    _timer.reset();
    ++_generation;
    reset();
    if (isValid(text)) {
        const int generation = _generation;
        _timer = _timers->start(kPause, false, [this, text, generation] {
            // Destroying the handle from its own callback is allowed.
            _timer.reset();
            QCoro::connect(search(text, generation), this, [] {});
        });
    }
    emit changed();
}

void FriendLookup::submit() {
    // Drops the pending pause so that the same text is not asked a second time when it ends.
    _timer.reset();
    ++_generation;
    reset();
    emit changed();
    if (isValid(_text)) {
        QCoro::connect(search(_text, _generation), this, [] {});
    }
}

void FriendLookup::cancel() {
    _timer.reset();
    ++_generation;
}

OwnedTask<void> FriendLookup::search(QString text, int generation) {
    repository::SocialRepository* repository = repository::SocialScope::maybeRead(_scope);
    if (repository == nullptr || generation != _generation || !isValid(text)) {
        co_return;
    }
    const QPointer<FriendLookup> self(this);
    const QPointer<repository::SocialRepository> asked(repository);
    _searching = true;
    emit changed();
    std::optional<repository::DirectoryPage> page;
    try {
        auto looking = repository->lookupUser(text);
        page.emplace(co_await std::move(looking));
    } catch (const std::exception&) {
        page.reset();
    }
    // A newer edit or submit has already reset the flags, so an outdated search must not clear
    // _searching or replace the rows.
    if (!self || generation != _generation) {
        co_return;
    }
    std::vector<FoundUser> found;
    if (page) {
        for (const auto& user : page->items) {
            // The repository may have gone during the wait; the user's own display name then
            // serves, and a blank name gives way to the handle.
            const QString name = asked ? asked->userName(user.id(), user.displayName()) : user.displayName();
            const QString shown = text::trimmed(name).isEmpty() ? user.handle() : text::trimmed(name);
            found.push_back(
                {user.id(), shown, user.handle(), shown.left(1), _isFriend && _isFriend(user.id())});
        }
    } else {
        _error = QString::fromUtf8(kFailed);
    }
    // After a failure found is empty, so no rows stand beside the error.
    _results->update(std::move(found));
    _searching = false;
    _searched = true;
    emit changed();
}

}  // namespace corvena::ui

/*
 * Turns repository chats into flat display rows and keeps a Qt list model in step with them. A
 * caller orders the chats, drops those that fail the search text, builds a row from each remaining
 * one and hands the whole wanted list to the model. The model compares that list with the rows it
 * holds, by chat id, and announces just the differences to its views. Rows are plain snapshots
 * with no link to the repository, so a later change there shows up only after a new list is built
 * and handed over.
 */
#include "ui/shell/chat_list_model.h"

#include <QHash>
#include <algorithm>

#include "core/repository/social_repository.h"

namespace corvena::ui {

ChatListRow ChatListRow::of(repository::SocialRepository& repository, const model::ChatPreview& chat) {
    ChatListRow row;
    row.id = chat.id();
    row.assistant = chat.isNotificationAssistant();
    row.peerId = chat.peerId().value_or(QString());
    row.name = row.assistant
                   ? QStringLiteral("服务通知")
                   : (chat.peerId() ? repository.userName(*chat.peerId(), chat.title()) : chat.title());
    row.initials = chat.initials();
    row.preview = chat.preview();
    row.time = chat.time();
    row.sender = chat.senderDisplayName().value_or(QString()).trimmed();
    // Trimmed, so a draft of blanks alone counts as no draft, and typing spaces at its end leaves
    // the row equal to the old one.
    row.draft = repository.draftFor(chat.id()).trimmed();
    if (chat.avatarUrl()) {
        row.avatarUrl = *chat.avatarUrl();
    } else if (const auto policy = repository.directPolicyFor(chat.id())) {
        row.avatarUrl = policy->avatarUrl().value_or(QString());
    }
    row.kind = chat.kind();
    row.unread = chat.unreadCount();
    row.mentions = chat.unreadMentionCount();
    row.color = chat.color();
    row.muted = repository.isChatMuted(chat.id());
    row.pinned = repository.isChatPinned(chat.id());
    // Outside local mode the presence comes from the repository, and an unknown presence shows as
    // offline.
    row.online =
        repository.isLocalMode() ? chat.online() : repository.directOnline(chat.id()).value_or(false);
    row.lastIsMine = chat.lastIsMine();
    row.lastReadByPeer = chat.lastReadByPeer();
    // The outbox: a failed text outweighs one still on its way.
    for (const model::Message& pending : repository.pendingTextsFor(chat.id())) {
        if (pending.sendFailed()) {
            row.outbox = Outbox::failed;
            break;
        }
        // The loop goes on here because a later text may have failed: [sending, failed] ends as
        // failed.
        row.outbox = Outbox::sending;
    }
    return row;
}

namespace chat_list {

QList<model::ChatPreview> orderedChats(const repository::SocialRepository& repository) {
    // Reordered in place: a copy of each preview would touch every one of its texts, and
    // for thousands of chats those touches, not the instructions, set the time.
    QList<model::ChatPreview> chats = repository.chats();
    std::stable_partition(chats.begin(), chats.end(), [&repository](const model::ChatPreview& chat) {
        return repository.isChatPinned(chat.id());
    });
    return chats;
}

bool matches(const repository::SocialRepository& repository, const model::ChatPreview& chat,
             const QString& query) {
    if (query.isEmpty()) {
        return true;
    }
    QString text;
    if (chat.isNotificationAssistant()) {
        text = QStringLiteral("服务通知 通知助手 ");
    }
    // The parts are joined by spaces into one text, so a query can match across two of them: title
    // "Ann", name "Lee" and preview "hi" give "ann lee hi", which contains "lee h".
    text += chat.title() + u' ' + repository.userName(chat.peerId().value_or(QString()), chat.title()) +
            u' ' + chat.preview();
    return text.toLower().contains(query.toLower());
}

QString countText(qint64 count) {
    if (count <= 0) {
        return {};
    }
    return count >= 100 ? QStringLiteral("99+") : QString::number(count);
}

}  // namespace chat_list

ChatListModel::ChatListModel(QObject* parent) : QAbstractListModel(parent) {}

int ChatListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : count();
}

QVariant ChatListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= count()) {
        return {};
    }
    const ChatListRow& row = _rows[static_cast<size_t>(index.row())];
    switch (role) {
        case IdRole:
            return row.id;
        case Qt::DisplayRole:
        case NameRole:
            return row.name;
        case InitialsRole:
            return row.initials;
        case PreviewRole:
            return row.preview;
        case TimeRole:
            return row.time;
        case SenderRole:
            return row.sender;
        case DraftRole:
            return row.draft;
        case AvatarUrlRole:
            return row.avatarUrl;
        case PeerIdRole:
            return row.peerId;
        case KindRole:
            return row.kind;
        case UnreadRole:
            return row.unread;
        case BadgeTextRole:
            // The number is the unread count even with mentions: 5 unread with 2 mentions gives "@
            // 5". The assistant's row has no badge text whatever its count.
            if (row.unread <= 0 || row.assistant) {
                return QString();
            }
            return row.mentions > 0 ? QStringLiteral("@ ") + QString::number(row.unread)
                                    : QString::number(row.unread);
        case MutedRole:
            return row.muted;
        case PinnedRole:
            return row.pinned;
        case OnlineRole:
            return row.online;
        case LastIsMineRole:
            return row.lastIsMine;
        case LastReadByPeerRole:
            return row.lastReadByPeer;
        case AssistantRole:
            return row.assistant;
        case OutboxRole:
            switch (row.outbox) {
                case ChatListRow::Outbox::sending:
                    return QStringLiteral("sending");
                case ChatListRow::Outbox::failed:
                    return QStringLiteral("failed");
                case ChatListRow::Outbox::none:
                    break;
            }
            return QString();
        case ColorRole:
            return row.color;
        default:
            return {};
    }
}

QHash<int, QByteArray> ChatListModel::roleNames() const {
    return {{IdRole, "chatId"},
            {NameRole, "name"},
            {InitialsRole, "initials"},
            {PreviewRole, "preview"},
            {TimeRole, "time"},
            {SenderRole, "sender"},
            {DraftRole, "draft"},
            {AvatarUrlRole, "avatarUrl"},
            {PeerIdRole, "peerId"},
            {KindRole, "kind"},
            {UnreadRole, "unread"},
            {BadgeTextRole, "badgeText"},
            {MutedRole, "muted"},
            {PinnedRole, "pinned"},
            {OnlineRole, "online"},
            {LastIsMineRole, "lastIsMine"},
            {LastReadByPeerRole, "lastReadByPeer"},
            {AssistantRole, "assistant"},
            {OutboxRole, "outbox"},
            {ColorRole, "avatarColor"}};
}

// Works in two passes: first it removes the rows whose id is no longer wanted, then it walks the
// wanted rows from the top, so that after step i the rows 0 to i are final. Each insert, removal
// or move of _rows sits between its begin and end call, as Qt requires.
void ChatListModel::update(std::vector<ChatListRow> rows) {
    const int before = count();
    _rows.reserve(rows.size());
    QHash<QString, int> target;
    target.reserve(static_cast<qsizetype>(rows.size()));
    for (size_t i = 0; i < rows.size(); ++i) {
        target.insert(rows[i].id, static_cast<int>(i));
    }

    // Rows that left, in runs from the end so the indexes ahead stay put.
    for (int end = count() - 1; end >= 0;) {
        if (target.contains(_rows[static_cast<size_t>(end)].id)) {
            --end;
            continue;
        }
        // From A B C D with A and D wanted, the run found is 1 to 2, and B and C leave in one
        // removal.
        int first = end;
        while (first > 0 && !target.contains(_rows[static_cast<size_t>(first - 1)].id)) {
            --first;
        }
        beginRemoveRows({}, first, end);
        _rows.erase(_rows.begin() + first, _rows.begin() + end + 1);
        endRemoveRows();
        end = first - 1;
    }

    // The wanted rows are moved into place, never copied: a copy would touch each of their texts.
    for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
        ChatListRow& wanted = rows[static_cast<size_t>(i)];
        // Set once wanted has been moved from, so the comparison after the loop doesn't read an
        // emptied row.
        bool inserted = false;
        for (;;) {
            int found = -1;
            for (int j = i; j < count(); ++j) {
                if (_rows[static_cast<size_t>(j)].id == wanted.id) {
                    found = j;
                    break;
                }
            }
            if (found < 0) {
                beginInsertRows({}, i, i);
                _rows.insert(_rows.begin() + i, std::move(wanted));
                endInsertRows();
                inserted = true;
                break;
            }
            if (found == i) {
                break;
            }
            // Either the wanted row comes up, or the row in its place goes
            // down to where it belongs, whichever travels further: a row
            // that moved up and one that moved down both cost one move.
            const int home = target.value(_rows[static_cast<size_t>(i)].id);
            // Old A B C D, wanted B C D A: at i = 0, B is found at 1 while A belongs at 3, so A
            // goes down in one move. Wanted D A B C instead: D is found at 3 and A belongs at 1,
            // so D comes up.
            if (home > found) {
                // Rows still to be inserted can put home beyond the present end, so it is held to
                // the last row.
                const int destination = std::min(home, count() - 1);
                // Qt counts the destination as the index before which the row lands, in the
                // numbering before the move, hence the + 1.
                beginMoveRows({}, i, i, {}, destination + 1);
                std::rotate(_rows.begin() + i, _rows.begin() + i + 1, _rows.begin() + destination + 1);
                endMoveRows();
                // The row moved down passed the wanted one, which is now one place nearer to i, so
                // the loop ends.
                continue;
            }
            beginMoveRows({}, found, found, {}, i);
            std::rotate(_rows.begin() + i, _rows.begin() + found, _rows.begin() + found + 1);
            endMoveRows();
            break;
        }
        // Only a row whose content differs is announced; dataChanged without a role list means
        // that all its roles may have changed.
        if (!inserted && _rows[static_cast<size_t>(i)] != wanted) {
            _rows[static_cast<size_t>(i)] = std::move(wanted);
            const QModelIndex changed = index(i);
            emit dataChanged(changed, changed);
        }
    }
    if (count() != before) {
        emit countChanged();
    }
}

}  // namespace corvena::ui

#pragma once

#include <QtQml/qqmlregistration.h>

#include <QAbstractListModel>
#include <QString>
#include <vector>

#include "core/model/chat_models.h"

namespace corvena::repository {
class SocialRepository;
}

namespace corvena::ui {

// One row of the chat list as the view draws it, read from the repository.
struct ChatListRow {
    enum class Outbox { none, sending, failed };

    QString id;
    QString name;  // the viewer's remark, the known name or the title
    QString initials;
    QString preview;
    QString time;
    QString sender;  // the last sender's name, blank when none
    QString draft;   // the unsent text of the chat's composer
    QString avatarUrl;
    QString peerId;
    QString kind;
    qint64 unread = 0;
    qint64 mentions = 0;
    quint32 color = 0;
    bool muted = false;
    bool pinned = false;
    bool online = false;
    bool lastIsMine = false;
    bool lastReadByPeer = false;
    bool assistant = false;  // the service's notification assistant
    Outbox outbox = Outbox::none;

    bool operator==(const ChatListRow&) const = default;

    static ChatListRow of(repository::SocialRepository& repository, const model::ChatPreview& chat);
};

// The rules of the chat list, apart from any view.
namespace chat_list {

// The repository's chats, pinned ones first; each part keeps the
// repository's order.
QList<model::ChatPreview> orderedChats(const repository::SocialRepository& repository);
// The chat's searched text contains the query, compared lower-cased and
// untrimmed; an empty query matches every chat.
bool matches(const repository::SocialRepository& repository, const model::ChatPreview& chat,
             const QString& query);
// "" for none, the count, or "99+" from 100 on.
QString countText(qint64 count);

}  // namespace chat_list

// The visible chat rows. `update` turns the current rows into the new ones
// with row moves, inserts, removals and changes of single rows, so a new
// message moves one row and the view keeps its scroll and delegates; the
// model is never reset.
class ChatListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the chat list")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        NameRole,
        InitialsRole,
        PreviewRole,
        TimeRole,
        SenderRole,
        DraftRole,
        AvatarUrlRole,
        PeerIdRole,
        KindRole,
        UnreadRole,
        BadgeTextRole,
        MutedRole,
        PinnedRole,
        OnlineRole,
        LastIsMineRole,
        LastReadByPeerRole,
        AssistantRole,
        OutboxRole,  // "", "sending" or "failed"
        ColorRole,
    };

    explicit ChatListModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return static_cast<int>(_rows.size()); }
    const std::vector<ChatListRow>& rows() const { return _rows; }
    void update(std::vector<ChatListRow> rows);

signals:
    void countChanged();

private:
    std::vector<ChatListRow> _rows;
};

}  // namespace corvena::ui

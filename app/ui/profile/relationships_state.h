#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QVariantList>
#include <optional>
#include <vector>

#include "core/model/social_models.h"
#include "core/repository/social_repository.h"
#include "ui/kit/keyed_rows.h"
#include "ui/kit/owned_task.h"
#include "ui/profile/profile_window.h"

namespace corvena::ui {

struct RelationshipUserRow {
    QString key;  // the user's id
    QString handle;
    QString displayName;
    QString avatarUrl;
    bool operator==(const RelationshipUserRow&) const = default;
};

class RelationshipUsersModel : public KeyedRowsModel<RelationshipUserRow> {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the relationships page")

public:
    enum Role { UserIdRole = Qt::UserRole + 1, HandleRole, DisplayNameRole, AvatarUrlRole };
    using KeyedRowsModel::KeyedRowsModel;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
};

// The people around an account, one list at a time: whom it follows, its
// followers and, for the own account, friends and blocked users. Pages come
// only when asked for; a next cursor seen before ends in a failure rather
// than a circle. Every full load (and closing) moves the generation, and an
// answer is applied only while the generation is the one it started with.
class RelationshipsState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("opened through ProfilePages")
    Q_PROPERTY(int kind READ kind NOTIFY changed)
    Q_PROPERTY(QVariantList segments READ segments CONSTANT)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(bool loadingMore READ loadingMore NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(QString errorDetail READ errorDetail NOTIFY changed)
    Q_PROPERTY(bool empty READ empty NOTIFY changed)
    Q_PROPERTY(QString emptyIcon READ emptyIcon NOTIFY changed)
    Q_PROPERTY(QString emptyHint READ emptyHint NOTIFY changed)
    Q_PROPERTY(bool hasMore READ hasMore NOTIFY changed)
    Q_PROPERTY(corvena::ui::RelationshipUsersModel* users READ users CONSTANT)
    Q_PROPERTY(corvena::repository::SocialRepository* repository READ repository CONSTANT)

public:
    static constexpr const char* kHidden = "对方已设置隐私，无法查看此列表";
    static constexpr const char* kLoadFailed = "关系列表加载失败，请重试。";
    static constexpr const char* kMoreFailed = "加载更多失败，可以重试。";

    // Lists as the page numbers them: 0 following, 1 followers, 2 friends, 3 blocked.
    static int listIndex(model::RelationshipList list);
    static model::RelationshipList listAt(int index);

    // Without a user id: the signed-in account's own four lists.
    RelationshipsState(repository::SocialRepository* repository, model::RelationshipList first,
                       std::optional<QString> userId, ProfileWindow window, QObject* parent = nullptr);
    ~RelationshipsState() override;

    int kind() const { return listIndex(_kind); }
    QVariantList segments() const;
    bool loading() const { return _loading; }
    bool loadingMore() const { return _loadingMore; }
    QString error() const { return _error.value_or(QString()); }
    QString errorDetail() const;
    bool empty() const { return !_loading && _users.empty() && !_error; }
    QString emptyIcon() const;
    QString emptyHint() const;
    bool hasMore() const { return !_loading && _nextCursor.has_value(); }
    RelationshipUsersModel* users() const { return _model; }
    repository::SocialRepository* repository() const { return _repository; }
    const std::vector<model::DirectoryUser>& heldUsers() const { return _users; }

    // Another segment: loads its first page.
    Q_INVOKABLE void choose(int kind);
    // Pull to refresh.
    Q_INVOKABLE void reload() { detach(load()); }
    Q_INVOKABLE void more() { detach(loadMore()); }
    // "重试": the same next page while users are shown, else the first page.
    Q_INVOKABLE void retry();
    Q_INVOKABLE void openUser(const QString& userId);
    Q_INVOKABLE void leave() { emit closeRequested(); }

    // The awaitable forms, for tests.
    OwnedTask<void> load();
    OwnedTask<void> loadMore();

    // The page is closing: nothing pending is applied any more.
    void close();

signals:
    void changed();
    void closeRequested();

private:
    void repositoryChanged();
    void publish();
    void detach(QCoro::Task<void> task);
    // Static: after an await `this` may be gone, so nothing is called on it before the check.
    static bool current(const QPointer<RelationshipsState>& self, qint64 generation) {
        return self && self->_generation == generation;
    }

    QPointer<repository::SocialRepository> _repository;
    const std::optional<QString> _userId;
    ProfileWindow _window;
    model::RelationshipList _kind;
    std::vector<model::DirectoryUser> _users;
    std::optional<QString> _nextCursor;
    std::optional<QString> _error;
    QSet<QString> _usedCursors;
    bool _loading = true;
    bool _loadingMore = false;
    qint64 _generation = 0;
    qint64 _seenRevision = 0;
    RelationshipUsersModel* _model;
};

}  // namespace corvena::ui

#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <optional>
#include <vector>

#include "core/model/social_models.h"
#include "core/repository/social_repository.h"
#include "ui/kit/keyed_rows.h"
#include "ui/kit/owned_task.h"
#include "ui/profile/profile_user_actions.h"
#include "ui/profile/profile_window.h"

namespace corvena::ui {

class FeedPostCardState;

// The posts a profile tab shows, keyed by post id so a card keeps its place
// when the list is re-sorted or reloaded.
struct ProfilePostRow {
    QString key;
    bool pinned = false;
    qint64 serial = 0;  // moves when the held post was replaced
    bool operator==(const ProfilePostRow&) const = default;
};

class ProfilePostsModel : public KeyedRowsModel<ProfilePostRow> {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the profile page")

public:
    enum Role { PostIdRole = Qt::UserRole + 1, PinnedRole, SerialRole };
    using KeyedRowsModel::KeyedRowsModel;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
};

// One user's public profile page: the profile by id (the cached copy at once,
// refreshed quietly) or by handle, the posts paged with cursor checks, the
// three tabs, the follow row with the mutual-follow question, the message
// action and the own profile's editor and link. Every result is applied only
// while the page's generation is the one its request started with.
class PublicProfileState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("opened through ProfilePages")
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(QString pageError READ pageError NOTIFY changed)
    Q_PROPERTY(QString actionNotice READ actionNotice NOTIFY changed)
    Q_PROPERTY(QString postsError READ postsError NOTIFY changed)
    Q_PROPERTY(bool postsLoading READ postsLoading NOTIFY changed)
    Q_PROPERTY(bool loadingMore READ loadingMore NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(bool hasProfile READ hasProfile NOTIFY changed)
    Q_PROPERTY(bool isSelf READ isSelf NOTIFY changed)
    Q_PROPERTY(QString profileId READ profileId NOTIFY changed)
    Q_PROPERTY(QString displayName READ displayName NOTIFY changed)
    Q_PROPERTY(QString handle READ handle NOTIFY changed)
    Q_PROPERTY(QString bio READ bio NOTIFY changed)
    Q_PROPERTY(QString avatarUrl READ avatarUrl NOTIFY changed)
    Q_PROPERTY(QString backgroundUrl READ backgroundUrl NOTIFY changed)
    Q_PROPERTY(QString joinedText READ joinedText NOTIFY changed)
    Q_PROPERTY(QString followingCountText READ followingCountText NOTIFY changed)
    Q_PROPERTY(QString followersCountText READ followersCountText NOTIFY changed)
    Q_PROPERTY(bool followingTappable READ followingTappable NOTIFY changed)
    Q_PROPERTY(bool followersTappable READ followersTappable NOTIFY changed)
    Q_PROPERTY(bool showFollow READ showFollow NOTIFY changed)
    Q_PROPERTY(QString followLabel READ followLabel NOTIFY changed)
    Q_PROPERTY(bool following READ following NOTIFY changed)
    Q_PROPERTY(bool canMessage READ canMessage NOTIFY changed)
    Q_PROPERTY(QString postCountText READ postCountText NOTIFY changed)
    Q_PROPERTY(bool hasMore READ hasMore NOTIFY changed)
    Q_PROPERTY(int tab READ tab WRITE setTab NOTIFY changed)
    Q_PROPERTY(QString emptyText READ emptyText NOTIFY changed)
    Q_PROPERTY(bool scrolled READ scrolled NOTIFY changed)
    // The question before unfollowing a mutual friend.
    Q_PROPERTY(bool confirmOpen READ confirmOpen NOTIFY changed)
    Q_PROPERTY(corvena::ui::ProfilePostsModel* posts READ postsModel CONSTANT)
    Q_PROPERTY(corvena::repository::SocialRepository* repository READ repository CONSTANT)
    Q_PROPERTY(corvena::ui::ProfileUserActions* userActions READ userActions CONSTANT)

public:
    static constexpr double kWideWidth = 860;
    static constexpr double kScrolledOffset = 92;

    PublicProfileState(repository::SocialRepository* repository, QString user, QString groupId,
                       ProfileWindow window, QObject* parent = nullptr);
    ~PublicProfileState() override;

    bool loading() const { return _loading; }
    QString pageError() const { return _pageError.value_or(QString()); }
    QString actionNotice() const { return _actionNotice.value_or(QString()); }
    QString postsError() const { return _postsError.value_or(QString()); }
    bool postsLoading() const { return _postsLoading; }
    bool loadingMore() const { return _loadingMore; }
    bool busy() const { return _busy; }
    bool hasProfile() const { return _profile.has_value(); }
    bool isSelf() const { return _profile && _profile->isSelf(); }
    QString profileId() const { return _profile ? _profile->id() : QString(); }
    QString displayName() const;
    QString handle() const { return _profile ? _profile->handle() : QString(); }
    QString bio() const { return _profile ? _profile->bio() : QString(); }
    QString avatarUrl() const;
    QString backgroundUrl() const;
    QString joinedText() const;
    QString followingCountText() const;
    QString followersCountText() const;
    bool followingTappable() const { return _profile && !_profile->followingHidden(); }
    bool followersTappable() const { return _profile && !_profile->followersHidden(); }
    bool showFollow() const { return _profile && !_profile->isSelf() && !_profile->relationship().blocked(); }
    QString followLabel() const;
    bool following() const { return _profile && _profile->relationship().following(); }
    bool canMessage() const { return _profile && _profile->canMessage(); }
    QString postCountText() const { return QString::number(_posts.size()) + QStringLiteral(" 条动态"); }
    bool hasMore() const { return _nextCursor.has_value() && !_postsError && !_postsLoading; }
    int tab() const { return _tab; }
    void setTab(int tab);
    QString emptyText() const;
    bool scrolled() const { return _scrolled; }
    bool confirmOpen() const { return _confirmOpen; }
    ProfilePostsModel* postsModel() const { return _model; }
    repository::SocialRepository* repository() const { return _repository; }
    ProfileUserActions* userActions() const { return _userActions; }

    const QString& user() const { return _user; }
    const std::optional<model::PublicUserProfile>& profile() const { return _profile; }
    const std::vector<model::FeedPost>& heldPosts() const { return _posts; }
    std::vector<model::FeedPost> visiblePosts() const;
    const std::optional<QString>& nextCursor() const { return _nextCursor; }

    // The wide two-column layout at this window width.
    Q_INVOKABLE bool useWide(double width) const;
    Q_INVOKABLE void setScrollOffset(double offset);
    // Gives the card its post from the held list.
    Q_INVOKABLE void bindCard(corvena::ui::FeedPostCardState* card, const QString& postId) const;

    // Loads the profile again (pull, "重试", the own refresh button).
    Q_INVOKABLE void reload() { detach(load(false)); }
    Q_INVOKABLE void retryPosts();
    Q_INVOKABLE void more() { detach(loadMore()); }
    Q_INVOKABLE void toggleFollow() { detach(toggleFollowAsync()); }
    Q_INVOKABLE void message() { detach(messageAsync()); }
    Q_INVOKABLE void editProfile() { detach(editProfileAsync()); }
    // "更多": the remark, report and block panel.
    Q_INVOKABLE void openActions();
    Q_INVOKABLE void openFollowing() { detach(openListAsync(model::RelationshipList::following)); }
    Q_INVOKABLE void openFollowers() { detach(openListAsync(model::RelationshipList::followers)); }
    // "取消关注" (yes) or "保持好友" and dismissing (no).
    Q_INVOKABLE void answerConfirm(bool yes);
    Q_INVOKABLE void shareProfile();
    // The back control: the opener closes the page.
    Q_INVOKABLE void leave() { emit closeRequested(); }
    Q_INVOKABLE void copyHandle();

    // The awaitable forms, for tests.
    OwnedTask<void> load(bool hard);
    OwnedTask<void> loadMore();
    OwnedTask<void> toggleFollowAsync();
    OwnedTask<void> messageAsync();
    OwnedTask<void> editProfileAsync();
    OwnedTask<void> openListAsync(model::RelationshipList list);

    // The page is closing: nothing pending is applied any more.
    void close();

signals:
    void changed();
    void closeRequested();

private:
    OwnedTask<void> loadPosts(model::PublicUserProfile profile, qint64 generation, bool quiet);
    OwnedTask<void> postsFailed(std::exception_ptr failure, model::PublicUserProfile profile,
                                qint64 generation);
    OwnedTask<void> action(OwnedStep<PublicProfileState> work);
    OwnedTask<void> changeFollowing(bool follow);
    void repositoryChanged();
    void setPostPinnedLocally(const QString& postId, bool pinned);
    void clearProfile(const QString& error);
    void publish();
    void detach(QCoro::Task<void> task);
    // Static on purpose: after an await `this` may be gone, and even a member
    // call on it reads the object (the sanitizers' type check does).
    static bool current(const QPointer<PublicProfileState>& self, qint64 generation) {
        return self && self->_generation == generation;
    }

    QPointer<repository::SocialRepository> _repository;
    const QString _user;
    const QString _groupId;
    ProfileWindow _window;
    std::optional<model::PublicUserProfile> _profile;
    std::vector<model::FeedPost> _posts;
    std::optional<QString> _nextCursor;
    QSet<QString> _usedCursors;
    std::optional<QString> _pageError;
    std::optional<QString> _actionNotice;
    std::optional<QString> _postsError;
    bool _loading = true;
    bool _postsLoading = false;
    bool _loadingMore = false;
    bool _busy = false;
    bool _scrolled = false;
    bool _confirmOpen = false;
    qint64 _generation = 0;
    qint64 _relationRevision = 0;
    qint64 _pinRevision = 0;
    qint64 _serial = 0;
    int _tab = 0;
    ProfilePostsModel* _model;
    ProfileUserActions* _userActions;
};

}  // namespace corvena::ui

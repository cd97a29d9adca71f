#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

#include "core/api/timer_source.h"
#include "core/base/clock.h"
#include "core/model/social_models.h"
#include "core/repository/social_repository.h"
#include "ui/kit/owned_task.h"
#include "ui/search/search_rows.h"

namespace corvena {
class PreferencesStore;
}

namespace corvena::ui {

// What the search page opens and shows outside itself. An empty step does nothing.
struct SearchWindow {
    std::function<QCoro::Task<void>(model::FeedPost post)> openPost;
    std::function<QCoro::Task<void>(QString userId)> openProfile;
    std::function<QCoro::Task<void>(QString groupId)> openGroupPreview;
    std::function<void(const QString&)> notice;
};

// The app-wide search over posts, people and public groups. An empty query
// shows the discover view (history, trending terms, suggested people); typing
// waits 320 ms, then the three searches run together, and an answer is
// applied only while its term is still the query. The history of the last
// ten terms is kept per account in the device preferences.
class SearchPageState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("opened by the shell")
    Q_PROPERTY(QString query READ query NOTIFY changed)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(int selectedTab READ selectedTab NOTIFY changed)
    Q_PROPERTY(QStringList history READ history NOTIFY changed)
    Q_PROPERTY(bool discoverEmpty READ discoverEmpty NOTIFY changed)
    Q_PROPERTY(bool hasTrending READ hasTrending NOTIFY changed)
    Q_PROPERTY(bool hasSuggestions READ hasSuggestions NOTIFY changed)
    Q_PROPERTY(bool showUsers READ showUsers NOTIFY changed)
    Q_PROPERTY(bool showGroups READ showGroups NOTIFY changed)
    Q_PROPERTY(bool showPosts READ showPosts NOTIFY changed)
    Q_PROPERTY(bool moreUsers READ moreUsers NOTIFY changed)
    Q_PROPERTY(bool moreGroups READ moreGroups NOTIFY changed)
    Q_PROPERTY(bool morePosts READ morePosts NOTIFY changed)
    Q_PROPERTY(bool sectionHeads READ sectionHeads NOTIFY changed)
    Q_PROPERTY(QString resultsHint READ resultsHint NOTIFY changed)
    Q_PROPERTY(corvena::ui::SearchRowsModel* users READ users CONSTANT)
    Q_PROPERTY(corvena::ui::SearchRowsModel* groups READ groups CONSTANT)
    Q_PROPERTY(corvena::ui::SearchRowsModel* posts READ posts CONSTANT)
    Q_PROPERTY(corvena::ui::SearchRowsModel* trending READ trending CONSTANT)
    Q_PROPERTY(corvena::ui::SearchRowsModel* suggested READ suggested CONSTANT)
    Q_PROPERTY(corvena::repository::SocialRepository* repository READ repository CONSTANT)

public:
    static constexpr const char* kHistoryKey = "search_history_v2";
    static constexpr const char* kFailed = "搜索失败，请稍后重试";
    static constexpr const char* kSearching = "正在搜索…";
    static constexpr const char* kNothing = "没有找到相关内容";
    static constexpr const char* kFollowFailed = "关注失败，请重试";
    static constexpr const char* kUnfollowFailed = "取消关注失败，请重试";
    static constexpr std::chrono::milliseconds kDebounce{320};

    SearchPageState(repository::SocialRepository* repository, PreferencesStore* preferences,
                    SearchWindow window, std::shared_ptr<const Clock> clock,
                    std::shared_ptr<api::TimerSource> timers = api::TimerSource::qt(),
                    QObject* parent = nullptr);
    ~SearchPageState() override;

    // The preference of one account's history: the key under the account's namespace.
    static QString historyKey(const repository::SocialRepository& repository);

    QString query() const { return _query; }
    bool loading() const { return _loading; }
    QString error() const { return _error; }
    int selectedTab() const { return _tab; }
    QStringList history() const { return _history; }
    bool discoverEmpty() const;
    bool hasTrending() const { return _hasTrending; }
    bool hasSuggestions() const { return !_suggestedUsers.empty(); }
    bool showUsers() const { return _users->rowCount() > 0; }
    bool showGroups() const { return _groups->rowCount() > 0; }
    bool showPosts() const { return _posts->rowCount() > 0; }
    bool moreUsers() const;
    bool moreGroups() const;
    bool morePosts() const;
    bool sectionHeads() const { return _tab == 0; }
    QString resultsHint() const;
    SearchRowsModel* users() const { return _users; }
    SearchRowsModel* groups() const { return _groups; }
    SearchRowsModel* posts() const { return _posts; }
    SearchRowsModel* trending() const { return _trending; }
    SearchRowsModel* suggested() const { return _suggested; }
    repository::SocialRepository* repository() const { return _repository; }
    const QList<model::FeedPost>& heldPosts() const { return _postResults; }
    const std::vector<model::DirectoryUser>& heldUsers() const { return _userResults; }
    bool debouncing() const { return _debounce != nullptr; }

    // Every change of the field's text.
    Q_INVOKABLE void changeText(const QString& text);
    // The Enter key.
    Q_INVOKABLE void submit(const QString& text);
    // The clear button: the empty text, as typing would.
    Q_INVOKABLE void clear();
    Q_INVOKABLE void retry();
    Q_INVOKABLE void selectTab(int tab);
    // A history chip or a trending row.
    Q_INVOKABLE void useTerm(const QString& term);
    Q_INVOKABLE void removeHistory(const QString& term);
    Q_INVOKABLE void clearHistory();
    Q_INVOKABLE void toggleFollow(const QString& userId);
    Q_INVOKABLE void openPost(const QString& postId);
    Q_INVOKABLE void openProfile(const QString& userId);
    Q_INVOKABLE void openGroup(const QString& groupId);
    Q_INVOKABLE void leave() { emit closeRequested(); }

    // The awaitable forms, for tests.
    OwnedTask<void> loadDiscover();
    OwnedTask<void> search(QString term);
    OwnedTask<void> setFollow(QString userId);

    // The page is closing: the timer stops and nothing pending touches the page.
    void close();

signals:
    void changed();
    void closeRequested();
    // The field shows this text (a used term), with the cursor at its end.
    void fieldTextRequested(const QString& text);
    void fieldFocusDropped();

private:
    void remember(const QString& term);
    void writeHistory();
    void cancelDebounce();
    void publish();
    void publishUsers();
    void detach(QCoro::Task<void> task, const char* what);
    std::optional<bool> followingOf(const model::DirectoryUser& user) const;
    SearchRow userRow(const model::DirectoryUser& user) const;
    const model::DirectoryUser* findUser(const QString& userId) const;
    int limitFor(int tab, int allLimit) const;

    QPointer<repository::SocialRepository> _repository;
    PreferencesStore* _preferences;
    SearchWindow _window;
    std::shared_ptr<const Clock> _clock;
    std::shared_ptr<api::TimerSource> _timers;
    std::unique_ptr<api::TimerHandle> _debounce;
    bool _closed = false;

    QString _query;
    bool _loading = false;
    QString _error;
    int _tab = 0;
    QStringList _history;
    QList<model::FeedPost> _postResults;
    std::vector<model::DirectoryUser> _userResults;
    std::vector<model::Json> _groupResults;
    std::vector<model::DirectoryUser> _suggestedUsers;
    bool _hasTrending = false;
    QHash<QString, bool> _followOverrides;
    QSet<QString> _followInFlight;

    SearchRowsModel* _users;
    SearchRowsModel* _groups;
    SearchRowsModel* _posts;
    SearchRowsModel* _trending;
    SearchRowsModel* _suggested;
};

}  // namespace corvena::ui

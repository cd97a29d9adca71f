#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <memory>
#include <optional>
#include <vector>

#include "core/api/timer_source.h"
#include "core/chat/chat_folders.h"
#include "core/model/repository_records.h"
#include "core/model/social_models.h"
#include "ui/kit/owned_task.h"
#include "ui/shell/app_shell_state.h"
#include "ui/shell/chat_list_model.h"

namespace corvena::repository {
class SocialRepository;
class SocialScope;
}  // namespace corvena::repository

namespace corvena::ui {

// The chats section: the visible rows (pinned first, filtered by the
// selected folder, the search text and the unread filter), the filter chips,
// the directory search behind the search field, the paging row and the
// keyboard shortcuts. It watches the shell's repository and opens chats
// through the shell, which keeps the search text across layouts.
class ChatListPanelState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(corvena::ui::AppShellState* shell READ shell WRITE setShell NOTIFY shellChanged)
    Q_PROPERTY(corvena::ui::ChatListModel* model READ model CONSTANT)
    Q_PROPERTY(QString query READ query NOTIFY queryChanged)
    Q_PROPERTY(QString selectedChatId READ selectedChatId NOTIFY selectedChatChanged)
    Q_PROPERTY(bool unreadOnly READ unreadOnly NOTIFY filterChanged)
    Q_PROPERTY(QString selectedFolderId READ selectedFolderId NOTIFY filterChanged)
    Q_PROPERTY(QVariantList folders READ folders NOTIFY foldersChanged)
    Q_PROPERTY(int unreadChats READ unreadChats NOTIFY listChanged)
    Q_PROPERTY(bool showEmpty READ showEmpty NOTIFY listChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY listChanged)
    // The rows' badges ask through it.
    Q_PROPERTY(corvena::repository::SocialRepository* repository READ repository NOTIFY listChanged)
    Q_PROPERTY(bool connectionIssue READ connectionIssue NOTIFY listChanged)
    Q_PROPERTY(QString persistenceError READ persistenceError NOTIFY listChanged)
    Q_PROPERTY(bool pagingVisible READ pagingVisible NOTIFY listChanged)
    Q_PROPERTY(bool pagingBusy READ pagingBusy NOTIFY listChanged)
    Q_PROPERTY(QString pagingError READ pagingError NOTIFY listChanged)
    Q_PROPERTY(bool directoryVisible READ directoryVisible NOTIFY directoryChanged)
    Q_PROPERTY(bool directorySearching READ directorySearching NOTIFY directoryChanged)
    Q_PROPERTY(QVariantList directoryUsers READ directoryUsers NOTIFY directoryChanged)
    Q_PROPERTY(QVariantList directoryGroups READ directoryGroups NOTIFY directoryChanged)

public:
    static constexpr std::chrono::milliseconds kDirectoryPause{320};
    static constexpr int kDirectoryLimit = 6;
    static constexpr const char* kUserOpenFailed = "暂时无法打开用户聊天";
    static constexpr const char* kGroupOpenFailed = "暂时无法打开群组";
    static constexpr const char* kNoDirectory = "请先连接本地 API，才能按用户名新建私聊。";
    static constexpr const char* kLoadMoreFailed = "加载失败，请刷新数据或重新登录。";

    explicit ChatListPanelState(QObject* parent = nullptr);
    ~ChatListPanelState() override;

    // Tests fire the directory timer by hand.
    void setTimerSource(std::shared_ptr<api::TimerSource> timers) { _timers = std::move(timers); }

    AppShellState* shell() const { return _shell; }
    void setShell(AppShellState* shell);
    ChatListModel* model() const { return _model; }
    QString query() const;
    QString selectedChatId() const;
    bool unreadOnly() const { return _unreadOnly; }
    QString selectedFolderId() const { return _selectedFolderId.value_or(QString()); }
    QVariantList folders() const;
    const std::vector<chat::ChatFolder>& folderList() const { return _folders; }
    int unreadChats() const { return _unreadChats; }
    bool showEmpty() const { return _showEmpty; }
    bool loading() const { return _loading; }
    bool connectionIssue() const { return _connectionIssue; }
    QString persistenceError() const { return _persistenceError; }
    bool pagingVisible() const { return _paging.hasMore || _paging.loading || _paging.error.has_value(); }
    bool pagingBusy() const { return _paging.loading || _loading; }
    QString pagingError() const { return _paging.error.value_or(QString()); }
    bool directoryVisible() const;
    bool directorySearching() const { return _directorySearching; }
    QVariantList directoryUsers() const;
    QVariantList directoryGroups() const;
    const std::vector<model::DirectoryUser>& directoryUserList() const { return _directoryUsers; }

    // Every edit of the search field: the shell keeps the text, the
    // directory search waits for a pause.
    Q_INVOKABLE void setQuery(const QString& text);
    Q_INVOKABLE void clearQuery();
    Q_INVOKABLE void showAll();
    Q_INVOKABLE void showUnread();
    // Selecting a folder sets the status filter back to all.
    Q_INVOKABLE void selectFolder(const QString& folderId);
    // Reads the folders again; a selected folder that is gone is dropped.
    Q_INVOKABLE void reloadFolders();
    Q_INVOKABLE void openChat(const QString& chatId);
    Q_INVOKABLE void openDirectoryUser(const QString& userId);
    Q_INVOKABLE void openDirectoryGroup(const QString& groupId);
    // The row menu: the states the menu showed when it opened.
    Q_INVOKABLE void setPinned(const QString& chatId, bool pinned);
    Q_INVOKABLE void setMuted(const QString& chatId, bool muted);
    Q_INVOKABLE void loadMore();
    // The add menu and Ctrl+Shift+N: asks the view for the new-chat dialog
    // while none is open.
    Q_INVOKABLE void newChat();
    Q_INVOKABLE void newChatClosed() { _openingNewChat = false; }
    // The add menu's "扫一扫": the scanner page for the current repository.
    Q_INVOKABLE void openScanner();
    Q_INVOKABLE void manageFolders() { emit foldersPageRequested(); }
    // Ctrl+F (with Shift, or with no chat open) and Ctrl+Shift+N; answers
    // whether the key was used.
    Q_INVOKABLE bool shortcut(int key, int modifiers);

    // The rows now visible, for tests.
    QStringList visibleIds() const;
    // The shell's current repository; null without one or once disposed.
    repository::SocialRepository* repository() const;

signals:
    void shellChanged();
    void queryChanged();
    void selectedChatChanged();
    void filterChanged();
    void foldersChanged();
    void listChanged();
    void directoryChanged();
    void focusSearchRequested();
    void newChatRequested();
    void foldersPageRequested();

private:
    void rebuild();
    void searchDirectory(const QString& text);
    void runDirectorySearch(QString text, int generation);
    OwnedTask<void> fetchDirectory(QString text, int generation);
    OwnedTask<void> createDirect(QString userId);
    OwnedTask<void> openGroup(QString groupId);
    OwnedTask<void> requestMore();
    void notice(const QString& text);

    QPointer<AppShellState> _shell;
    ChatListModel* _model;
    std::shared_ptr<api::TimerSource> _timers = api::TimerSource::qt();
    std::unique_ptr<chat::ChatFolderStore> _folderStore;
    std::vector<chat::ChatFolder> _folders;
    std::optional<QString> _selectedFolderId;
    bool _unreadOnly = false;
    int _unreadChats = 0;
    bool _showEmpty = false;
    bool _loading = false;
    bool _connectionIssue = false;
    QString _persistenceError;
    repository::PaginationStatus _paging;
    bool _openingNewChat = false;
    std::unique_ptr<api::TimerHandle> _directoryTimer;
    int _directoryGeneration = 0;
    bool _directorySearching = false;
    std::vector<model::DirectoryUser> _directoryUsers;
    std::vector<model::Json> _directoryGroups;
};

}  // namespace corvena::ui

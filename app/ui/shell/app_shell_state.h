#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <QAbstractListModel>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "core/base/clock.h"
#include "core/links/link_origins.h"
#include "core/model/chat_models.h"
#include "platform/app_lifecycle.h"
#include "ui/calls/call_shell_binding.h"
#include "ui/kit/owned_task.h"
#include "ui/plaza/post_services.h"
#include "ui/plaza/post_window_steps.h"
#include "ui/shell/chat_navigation.h"

namespace corvena {
class PreferencesStore;
}
namespace corvena::embedding {
class BinaryMessenger;
}
namespace corvena::repository {
class SocialRepository;
class SocialScope;
}  // namespace corvena::repository
namespace corvena::session {
class ThemeController;
}
namespace corvena::calls {
class CallController;
class RtcEngineGate;
}  // namespace corvena::calls

namespace corvena::ui {

class AppNotice;
class FloatingActionPanelHost;
class Navigator;
class AppShellState;
class ProfilePages;
class CallStarter;
class SearchPages;
struct PreviewWindow;
class ReportPages;
class SharePages;

// The four entries of the shell's navigation, rebuilt from the repository
// on every change; a changed badge or avatar updates its row only.
class ShellSectionsModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the shell")

public:
    enum Role { LabelRole = Qt::UserRole + 1, IconRole, AvatarRole, BadgeRole, BadgeTextRole };

    struct Section {
        QString label;
        QString icon;
        bool avatar = false;  // the account's avatar instead of the icon
        qint64 badge = 0;
        bool operator==(const Section&) const = default;
    };

    explicit ShellSectionsModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The entries of a repository: chats with the sum of unread counts,
    // contacts, plaza, and me with the avatar when the account has one.
    static std::vector<Section> sectionsFor(const repository::SocialRepository* repository);
    // "" for none, the count, or "99+" from 100 on.
    static QString badgeText(qint64 badge);

    void update(std::vector<Section> sections);
    const std::vector<Section>& sections() const { return _sections; }

private:
    std::vector<Section> _sections;
};

// What the shell uses of the rest of the app; everything outlives it.
struct AppShellServices {
    repository::SocialScope* scope = nullptr;
    // The window's page stack; routes above the shell are popped when a chat
    // is opened from outside.
    Navigator* navigator = nullptr;
    std::shared_ptr<const Clock> clock = Clock::system();
    // Where the app's own links point, so message texts can tell them apart.
    links::LinkOrigins linkOrigins;
    AppLifecycle* lifecycle = nullptr;
    // The host's channels, for the installed version; may be absent.
    embedding::BinaryMessenger* messenger = nullptr;
    // Desktop notifications of the account (may be empty): activation with
    // the repository, its scope, the user's id and handle, and the opener of
    // a clicked notification; closing of an earlier repository.
    using OpenChat = std::function<QCoro::Task<void>(QString chatId, std::optional<QString> messageId)>;
    std::function<void(repository::SocialRepository*, const QString& scope, const QString& userId,
                       const std::optional<QString>& handle, OpenChat open)>
        activateNotifications;
    std::function<void(repository::SocialRepository*)> closeNotifications;
    // A page that shows a chat of the account (the account's scope, the chat
    // and whether the page is seen now), and its end (both may be empty).
    std::function<void(QObject* page, const QString& scope, const QString& chatId,
                       std::function<bool()> seen)>
        observeChat;
    std::function<void(QObject* page)> unobserveChat;
    // Rings for an incoming call of the account on the desktop (may be empty).
    std::function<void(const QString& callId, const QString& chatId, const QString& title,
                       const QString& body)>
        notifyIncomingCall;
    // The desktop's sound, foreground check and notification for meeting alerts (may be empty).
    RaisedHandAlertServices meetingAlerts;
    // The Windows update page, after the prompt was accepted (may be empty).
    std::function<void()> openWindowsUpdate;
    // The settings hub of the me section (may be empty).
    std::function<void()> openSettings;
    // A page behind the hub by its row key, and whether this build has it (may be empty).
    std::function<bool(const QString&)> openSettingsPage;
    std::function<bool(const QString&)> offersSettingsPage;
    // The app's light and dark choice, which the wide me tab offers; may be absent.
    session::ThemeController* theme = nullptr;
    // The operating system's version text, whose Windows build a release may
    // require; this machine's own when empty.
    std::function<QString()> osVersion;
    // The device's preferences (the chat folders live there); may be absent.
    PreferencesStore* preferences = nullptr;
    // The window's toast, for controllers that show notices with an action; may be absent.
    AppNotice* notices = nullptr;
    // The window's floating action panels (the post menus open there); may be absent.
    FloatingActionPanelHost* panels = nullptr;
    // Where call pages start and stop their media engines; without it the
    // shell starts no calls and shows no call overlay.
    calls::RtcEngineGate* rtcGate = nullptr;
    // The only host a checkout link may name (AppConfig::paymentGatewayHost()), and
    // what opens such a link in the browser (empty: the desktop's URL opener).
    QString paymentGatewayHost;
    std::function<bool(const QUrl&)> openUrl;
};

// The home of a signed-in account: the selected section, the open chat, the
// chat list's search text, the in-chat search requests, the account-wide
// bindings (notifications, calls), the resume rules and the once-per-shell
// update prompt. One per account generation; the view draws it wide or
// compact.
class AppShellState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the root view")
    Q_PROPERTY(int section READ section NOTIFY sectionChanged)
    Q_PROPERTY(corvena::ui::ShellSectionsModel* sections READ sections CONSTANT)
    Q_PROPERTY(bool chatOpen READ chatOpen NOTIFY chatChanged)
    Q_PROPERTY(QString chatId READ chatId NOTIFY chatChanged)
    Q_PROPERTY(QString chatTitle READ chatTitle NOTIFY chatChanged)
    Q_PROPERTY(QString chatSubtitle READ chatSubtitle NOTIFY chatChanged)
    Q_PROPERTY(QString chatInitials READ chatInitials NOTIFY chatChanged)
    Q_PROPERTY(QString focusMessageId READ focusMessageId NOTIFY chatChanged)
    Q_PROPERTY(QString chatQuery READ chatQuery WRITE setChatQuery NOTIFY chatQueryChanged)
    Q_PROPERTY(corvena::ui::ChatNavigation* navigation READ navigation CONSTANT)
    // What the post cards and menus of the account use, and the dialogs they open.
    Q_PROPERTY(corvena::ui::PostActionServices* postActions READ postActions CONSTANT)
    Q_PROPERTY(corvena::ui::PostWindowSteps* postWindow READ postWindow CONSTANT)
    Q_PROPERTY(QObject* sharePages READ sharePageObject CONSTANT)
    // Opens profiles, the profile editor, relationship lists and their privacy.
    Q_PROPERTY(corvena::ui::ProfilePages* profiles READ profiles CONSTANT)
    Q_PROPERTY(corvena::ui::CallShellBinding* calls READ calls CONSTANT)
    // Opens the app-wide search (Ctrl+K).
    Q_PROPERTY(corvena::ui::SearchPages* search READ search CONSTANT)
    // The report page and the block question of a post's author.
    Q_PROPERTY(corvena::ui::ReportPages* reports READ reports CONSTANT)
    Q_PROPERTY(bool localMode READ localMode NOTIFY accountChanged)
    Q_PROPERTY(QString accountName READ accountName NOTIFY accountChanged)
    Q_PROPERTY(QString accountHandle READ accountHandle NOTIFY accountChanged)
    Q_PROPERTY(QString accountInitial READ accountInitial NOTIFY accountChanged)
    Q_PROPERTY(QImage accountAvatar READ accountAvatar NOTIFY accountChanged)
    Q_PROPERTY(bool hasAccountAvatar READ hasAccountAvatar NOTIFY accountChanged)
    // The update prompt while it is shown.
    Q_PROPERTY(bool updatePromptVisible READ updatePromptVisible NOTIFY updatePromptChanged)
    Q_PROPERTY(QString updatePromptTitle READ updatePromptTitle NOTIFY updatePromptChanged)
    Q_PROPERTY(QString updatePromptText READ updatePromptText NOTIFY updatePromptChanged)
    Q_PROPERTY(bool updateRequired READ updateRequired NOTIFY updatePromptChanged)
    // The plaza tells the compact navigation that its header is hidden.
    Q_PROPERTY(bool plazaChromeCollapsed READ plazaChromeCollapsed NOTIFY plazaChromeChanged)
    Q_PROPERTY(int activePlazaMode READ activePlazaMode NOTIFY plazaChromeChanged)

public:
    static constexpr const char* kBackSentinelId = "__back__";
    static constexpr std::chrono::seconds kCallSignalGap{45};
    static constexpr std::chrono::seconds kRefreshGap{600};
    static constexpr const char* kChatExpired = "会话已失效，请刷新后重试";
    static constexpr const char* kChatSyncPending = "会话同步暂未完成，请稍后重试";
    static constexpr const char* kAccountSwitched = "账号已切换，请重新打开通知";
    static constexpr const char* kUpdateFallbackText = "发现新的 Windows 版本，是否现在更新？";

    // The transient handler of the chat page shown: with `apply` false it
    // answers whether the page has a transient state; with true it also
    // closes it.
    using TransientHandler = std::function<bool(bool apply)>;

    explicit AppShellState(AppShellServices services, QObject* parent = nullptr);
    ~AppShellState() override;

    int section() const { return _section; }
    ShellSectionsModel* sections() const { return _sections; }
    bool chatOpen() const;
    QString chatId() const;
    QString chatTitle() const;
    QString chatSubtitle() const;
    QString chatInitials() const;
    QString focusMessageId() const { return _focusMessageId.value_or(QString()); }
    const std::optional<model::ChatPreview>& selectedChat() const { return _selectedChat; }
    QString chatQuery() const { return _chatQuery; }
    void setChatQuery(const QString& query);
    ChatNavigation* navigation() const { return _navigation; }
    PostActionServices* postActions() const { return _postActions; }
    PostWindowSteps* postWindow() const { return _postWindow; }
    ProfilePages* profiles() const { return _profiles; }
    // The call overlay and notices; null without an engine gate.
    CallShellBinding* calls() const { return _calls.get(); }
    // Where the chat page's call menu starts calls; null without an engine gate.
    CallStarter* callStarter() const { return _callStarter.get(); }
    SearchPages* search() const { return _search; }
    ReportPages* reports() const { return _reports; }
    SharePages* sharePages() const { return _share; }
    QObject* sharePageObject() const;
    // The scope the shell watches and the device's settings; the section
    // panels read their repository and their folders from them.
    repository::SocialScope* scope() const { return _services.scope; }
    PreferencesStore* devicePreferences() const { return _services.preferences; }
    AppNotice* notices() const { return _services.notices; }
    FloatingActionPanelHost* panels() const { return _services.panels; }
    embedding::BinaryMessenger* messenger() const { return _services.messenger; }
    bool localMode() const;
    QString accountName() const;
    QString accountHandle() const;
    QString accountInitial() const;
    QImage accountAvatar() const { return _avatar; }
    bool hasAccountAvatar() const { return !_avatar.isNull(); }
    bool updatePromptVisible() const { return _updatePrompt.has_value(); }
    QString updatePromptTitle() const { return _updatePrompt ? _updatePrompt->title : QString(); }
    QString updatePromptText() const { return _updatePrompt ? _updatePrompt->text : QString(); }
    bool updateRequired() const { return _updatePrompt && _updatePrompt->required; }

    // Alt+1..4 and the navigation entries.
    Q_INVOKABLE void selectSection(int index);
    // Opens a chat of the repository's list by id; unknown ids are ignored.
    Q_INVOKABLE void selectChatById(const QString& chatId);
    void selectChat(const model::ChatPreview& chat);
    // The back control of an open chat: the chat slides away, the chats
    // section stays.
    Q_INVOKABLE void closeChat();
    // Escape: the chat page's transient state first, then the open chat.
    // Answers whether the key did something.
    Q_INVOKABLE bool escape();
    // Calls the transient handler, false without one.
    Q_INVOKABLE bool transient(bool apply) const;
    // The chat page installs its handler while it is shown.
    void setTransientHandler(const QObject* owner, TransientHandler handler);
    void removeTransientHandler(const QObject* owner);

    // What the chat page reads: the current repository (may be null), the
    // clock and the link origins.
    repository::SocialRepository* repository() const { return currentRepository(); }
    const std::shared_ptr<const Clock>& clock() const { return _services.clock; }
    const links::LinkOrigins& linkOrigins() const { return _services.linkOrigins; }
    // The window's page stack, for pages the chat page opens; may be null.
    Navigator* navigator() const { return _services.navigator; }

    // A chat page of this account shows the chat (see ChatViewer).
    void observeChat(QObject* page, const QString& chatId, std::function<bool()> seen);
    void unobserveChat(QObject* page);

    // Resolves the chat through the repository and opens it at the message.
    // Fails with the repository's error, or StateException(kAccountSwitched)
    // when the account changed meanwhile.
    OwnedTask<void> openChatById(QString chatId, std::optional<QString> messageId = std::nullopt);
    // Opens the chat over every page (a preview's way into a conversation);
    // failures go to the caller.
    OwnedTask<void> showChatById(QString chatId);
    // Where the previews of people and groups show in this window.
    PreviewWindow previewWindow();
    // ChatNavigation: opens the chat with its in-chat search requested, and
    // goes home; both pop every page above the shell.
    void searchChat(const model::ChatPreview& chat);
    void goHome();

    // The lifecycle handler.
    void didChangeAppLifecycleState(AppLifecycle::State state);
    // The update prompt's answer.
    Q_INVOKABLE void answerUpdatePrompt(bool update);
    // Starts the once-per-shell update check (the view calls it after its
    // first frame); later calls do nothing.
    Q_INVOKABLE void scheduleWindowsUpdateCheck();
    // The me section's settings entry.
    Q_INVOKABLE void openSettings();
    bool openSettingsPage(const QString& key);
    bool offersSettingsPage(const QString& key) const;
    AppLifecycle* lifecycle() const { return _services.lifecycle; }
    session::ThemeController* theme() const { return _services.theme; }

    // Lets go of the scope, the lifecycle and the account's notifications;
    // nothing changes the shell afterwards. The destructor does it too.
    void dispose();

    // For tests: the times of the last resume refresh and call signal.
    std::optional<std::chrono::milliseconds> lastRefresh() const { return _lastRefresh; }
    std::optional<std::chrono::milliseconds> lastCallSignal() const { return _lastCallSignal; }

    bool plazaChromeCollapsed() const { return _plazaChromeCollapsed; }
    void setPlazaChromeCollapsed(bool collapsed);
    int activePlazaMode() const { return _activePlazaMode; }
    void setActivePlazaMode(int mode);

signals:
    void plazaChromeChanged();
    void sectionChanged();
    void chatChanged();
    void chatQueryChanged();
    void accountChanged();
    void updatePromptChanged();
    // A short message for the user.
    void notice(const QString& text);
    // A short message with one action, such as "重试".
    void actionNotice(const QString& text, const QString& actionLabel, std::function<void()> action);

private:
    struct UpdatePrompt {
        QString title;
        QString text;
        bool required = false;
    };

    void rebuild();
    void bindCalls(repository::SocialRepository* repository);
    void bindNotifications(repository::SocialRepository* repository);
    void setSelection(int section, std::optional<model::ChatPreview> chat, std::optional<QString> focus,
                      bool clearSearch);
    OwnedTask<void> resolveRestoredChat(QString chatId);
    OwnedTask<void> openFromNotification(QString chatId, std::optional<QString> messageId);
    OwnedTask<void> checkWindowsUpdate();
    OwnedTask<void> loadAvatar(QString url);
    bool realtimeDown() const;
    void popAboveShell();
    repository::SocialRepository* currentRepository() const;

    AppShellServices _services;
    bool _disposed = false;
    ShellSectionsModel* _sections;
    ChatNavigation* _navigation;
    PostWindowSteps* _postWindow = nullptr;
    PostActionServices* _postActions = nullptr;
    ProfilePages* _profiles = nullptr;
    SearchPages* _search = nullptr;
    ReportPages* _reports = nullptr;
    SharePages* _share = nullptr;
    QPointer<repository::SocialRepository> _repository;
    QPointer<repository::SocialRepository> _notifiedRepository;
    QPointer<calls::CallController> _callController;
    std::unique_ptr<CallShellBinding> _calls;
    std::unique_ptr<CallStarter> _callStarter;
    int _section = 0;
    bool _plazaChromeCollapsed = false;
    int _activePlazaMode = 0;
    std::optional<model::ChatPreview> _selectedChat;
    std::optional<QString> _focusMessageId;
    QString _chatQuery;
    std::optional<std::chrono::milliseconds> _lastRefresh;
    std::optional<std::chrono::milliseconds> _lastCallSignal;
    bool _updateCheckScheduled = false;
    std::optional<UpdatePrompt> _updatePrompt;
    const QObject* _transientOwner = nullptr;
    TransientHandler _transientHandler;
    QString _avatarUrl;
    QImage _avatar;
    QString _accountSignature;
};

}  // namespace corvena::ui

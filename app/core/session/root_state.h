#pragma once

#include <qcoro/qcorotask.h>

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/base/app_config.h"
#include "core/base/clock.h"
#include "core/base/json_reader.h"
#include "core/session/app_link_inbox.h"
#include "core/session/connection_scope.h"
#include "core/session/saved_account.h"
#include "platform/app_lifecycle.h"

namespace corvena {
class PreferencesStore;
class SecureStore;
}  // namespace corvena
namespace corvena::repository {
class SocialRepository;
}
namespace corvena::repository::server {
class ApiSocialRepository;
}

namespace corvena::session {

class GuardDecision;
class SessionVault;
class ThemeController;

// Builds the signed-in repository of a client and its user with the app's
// options (secure store, timers, lifecycle).
using ServerRepositoryFactory = std::function<std::unique_ptr<repository::server::ApiSocialRepository>(
    std::shared_ptr<api::RuvexApiClient> client, api::ApiUser user)>;

// What the root needs from the rest of the app; everything outlives it.
struct RootServices {
    ThemeController* theme = nullptr;  // the preferences are read from here
    SessionVault* vault = nullptr;
    ApiClientFactory createApiClient;
    ServerRepositoryFactory createServerRepository;
    // Where signing out forgets the account's queued texts; may be absent.
    SecureStore* secureStore = nullptr;
    std::shared_ptr<const Clock> clock = Clock::system();
    // The app's hosts.
    AppConfig config;
};

// The app's root: owns the current repository (the signed-out local one, or
// a signed-in one after a restore or switch), restores the active account at
// start, decides what the home shows, swaps accounts one at a time, drops an
// expired session at once and holds an account whose deletion is pending
// behind the pending-deletion view. The only place that installs or disposes
// a repository.
class RootState : public QObject {
    Q_OBJECT
    Q_PROPERTY(Home home READ home NOTIFY changed)
    Q_PROPERTY(QString startupError READ startupError NOTIFY changed)
    Q_PROPERTY(int accountGeneration READ accountGeneration NOTIFY changed)
    Q_PROPERTY(bool deletionPending READ deletionPending NOTIFY changed)
    Q_PROPERTY(corvena::repository::SocialRepository* repository READ repositoryPointer NOTIFY changed)

public:
    enum class Home { progress, error, shell, welcome };
    Q_ENUM(Home)

    static constexpr const char* kRestrictionPrefix = "ruvex_account_restriction_v1:";
    static constexpr const char* kStartupFailed =
        "暂时无法恢复登录。已保存的账号不会被删除，请检查网络后重试。";
    static constexpr const char* kSwitchInProgress = "Data source switch already in progress";
    static constexpr const char* kFlushFailedNotice = "部分本地缓存未能保存，会话已安全退出。";
    static constexpr const char* kLogoutUnconfirmedNotice =
        "本机会话已丢弃，但服务端撤销未确认；旧会话会按有效期过期。";
    static constexpr std::chrono::seconds kRecheckGap{300};

    RootState(RootServices services, QObject* parent = nullptr);
    ~RootState() override;

    // Starts the restore of the active account; the home shows progress until
    // it ends. Call once.
    void start();
    // Follows the app's lifecycle: a resume re-checks the account's deletion
    // status at most every five minutes.
    void observe(AppLifecycle* lifecycle);

    Home home() const;
    QString startupError() const { return _startupError.value_or(QString()); }
    int accountGeneration() const { return _accountGeneration; }
    repository::SocialRepository& repository() const { return *_repository; }
    repository::SocialRepository* repositoryPointer() const { return _repository.get(); }
    PreferencesStore& preferences() const;
    SessionVault& vault() const { return *_services.vault; }
    const ApiClientFactory& apiClientFactory() const { return _services.createApiClient; }
    const ServerRepositoryFactory& serverRepositoryFactory() const {
        return _services.createServerRepository;
    }
    const AppConfig& config() const { return _services.config; }
    AppLinkInbox& linkInbox() { return _linkInbox; }
    bool isBootstrapping() const { return _bootstrapping; }
    bool isSwitching() const { return _switching; }
    bool isRechecking() const { return _rechecking; }

    // The pending-deletion view's client and status while it waits for the user.
    bool deletionPending() const { return _guardClient && _guardStatus; }
    std::shared_ptr<api::RuvexApiClient> guardClient() const { return _guardClient; }
    const std::optional<json::Json>& guardStatus() const { return _guardStatus; }
    // The view's answer: true after the deletion was withdrawn, false to leave.
    Q_INVOKABLE void decideGuard(bool useAccount);

    // The error view's two actions.
    Q_INVOKABLE void retryStartup();
    Q_INVOKABLE void useOtherAccount();

    QCoro::Task<void> bootstrap();
    // Installs a saved account: at start-up (`restore`) without asking the
    // server, else after checking it and loading it first.
    QCoro::Task<void> switchAccount(SavedAccount account, bool restore = false);
    // Installs `next` (or the local repository to sign out) and returns a
    // notice for the user when something could not be completed.
    QCoro::Task<std::optional<QString>> replaceRepository(std::unique_ptr<repository::SocialRepository> next);
    QCoro::Task<void> recheckAccount(std::optional<json::Json> status = std::nullopt);
    void didChangeAppLifecycleState(AppLifecycle::State state);

    // The cached deletion status of an account, or none.
    std::optional<json::Json> cachedAccountRestriction(const QString& key) const;

signals:
    void changed();
    // A short message for the user (a toast).
    void notice(const QString& text);

private:
    using RepositoryPointer = std::unique_ptr<repository::SocialRepository>;

    repository::server::ApiSocialRepository* serverRepository() const;
    RepositoryPointer signedOutRepository() const;
    void install(RepositoryPointer next);
    // Disposes a replaced repository one turn later, so views still see it live.
    void retire(RepositoryPointer old);

public:
    // Ends a repository that was never installed (or was taken out): its
    // services stop now, the object goes on a later turn.
    static void disposeNow(RepositoryPointer repository);

private:
    void bindSession(repository::SocialRepository& repository);
    void expireSessionImmediately(repository::SocialRepository* expired);
    QCoro::Task<bool> guardAccount(std::shared_ptr<api::RuvexApiClient> client,
                                   std::optional<json::Json> status, QString key);
    void cacheAccountRestriction(const QString& key, const json::Json& status);
    void forgetAccountData(const QString& key);

    RootServices _services;
    RepositoryPointer _repository;
    // Replaced repositories, disposed on the next turn.
    std::vector<RepositoryPointer> _retiring;
    int _accountGeneration = 0;
    bool _switching = false;
    bool _bootstrapping = false;
    bool _rechecking = false;
    std::optional<QString> _startupError;
    std::shared_ptr<api::RuvexApiClient> _guardClient;
    std::optional<json::Json> _guardStatus;
    std::shared_ptr<GuardDecision> _guardDecision;
    std::optional<std::chrono::milliseconds> _lastAccountCheck;
    AppLinkInbox _linkInbox;
    QPointer<AppLifecycle> _lifecycle;
};

}  // namespace corvena::session

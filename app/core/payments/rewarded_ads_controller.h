#pragma once

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <QString>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "core/api/async_result.h"
#include "core/api/timer_source.h"
#include "core/base/json_reader.h"

namespace corvena {
class PreferencesStore;
}
namespace corvena::api {
class RuvexApiClient;
}

namespace corvena::payments {

class ZerraSdk;
class ZerraRewardAd;

enum class RewardWatchState { idle, loading, watching, verifying, credited, incomplete, failed };

// "RewardWatchState." and the value's name.
QString rewardWatchStateText(RewardWatchState state);

struct RewardedAdsServices {
    std::shared_ptr<api::RuvexApiClient> client;
    // The storage origin, a colon and the user id.
    QString cacheNamespace;
    PreferencesStore* preferences = nullptr;
    // The app's ad SDK; none where no host plays rewarded videos.
    ZerraSdk* sdk = nullptr;
    std::shared_ptr<api::TimerSource> timers = api::TimerSource::qt();
    // Whether the host plays rewarded videos: false on the desktop host.
    bool supported = false;
};

// The rewarded brand video behind the coin hub's card: the server's reward
// configuration and overview, at most one watch at a time, and the claim
// that turns a watched video into coins. The pending session is kept in the
// preferences, so a claim cut short by closing the app goes on next time;
// sessions the server still reports as pending, or credited but not yet
// celebrated, are adopted and claimed. Every change is announced by
// changed(). Without ad host `watch` does nothing, and everything else works
// the same. UI thread only.
class RewardedAdsController : public QObject {
    Q_OBJECT

public:
    using Json = json::Json;

    static constexpr const char* kPendingPrefix = "ruvex_reward_pending_v2:";
    static constexpr const char* kCelebratedPrefix = "reward_celebrated_v1:";
    static constexpr std::chrono::milliseconds kLoadLimit{35000};
    static constexpr std::chrono::milliseconds kInitLimit{20000};
    static constexpr std::chrono::milliseconds kClaimRetry{15000};
    static constexpr int kClaimAttempts = 8;

    explicit RewardedAdsController(RewardedAdsServices services, QObject* parent = nullptr);
    ~RewardedAdsController() override;

    bool isSupported() const { return _services.supported; }
    const std::optional<Json>& config() const { return _config; }
    const std::optional<Json>& overview() const { return _overview; }
    const std::optional<Json>& session() const { return _session; }
    RewardWatchState state() const { return _state; }
    const std::optional<QString>& statusMessage() const { return _statusMessage; }
    bool adShowing() const { return _adShowing; }
    bool disposed() const { return _disposed; }
    const QString& cacheNamespace() const { return _services.cacheNamespace; }
    // The session's id when it is a text.
    std::optional<QString> sessionId() const;

    QCoro::Task<void> refresh();
    QCoro::Task<void> checkReward();
    QCoro::Task<void> watch();
    QCoro::Task<void> cancelPending();
    void resetCompleted();
    QCoro::Task<void> acknowledgeCredit(QString sessionId);
    void update();
    void dispose();

signals:
    void changed();

private:
    std::string pendingKey() const;
    std::vector<QString> celebrated() const;
    void restoreOnce();
    void persistSession(bool clear = false);
    QCoro::Task<void> claimLoop();
    QCoro::Task<void> hintState(QString phase);
    void hint(QString method, std::optional<Json> arguments = std::nullopt);
    QCoro::Task<void> disposeAd();
    QCoro::Task<void> startWatch(std::uint64_t generation);
    QCoro::Task<void> onLoaded(std::uint64_t generation);
    void videoOver(std::uint64_t generation, bool finished);
    void fail(const QString& message);
    // Waits, unless the controller is disposed first.
    QCoro::Task<bool> pause(std::chrono::milliseconds delay);
    QCoro::Task<void> initializeWithin(QString appId, QString appKey);
    void runDetached(QCoro::Task<void> task, const char* what);
    bool current(std::uint64_t generation) const { return !_disposed && _generation == generation; }

    RewardedAdsServices _services;
    std::optional<Json> _config;
    std::optional<Json> _overview;
    std::optional<Json> _session;
    RewardWatchState _state = RewardWatchState::idle;
    std::optional<QString> _statusMessage;
    bool _adShowing = false;
    bool _restored = false;
    bool _disposed = false;
    bool _checking = false;
    bool _starting = false;
    std::uint64_t _generation = 0;
    std::shared_ptr<ZerraRewardAd> _ad;
    std::unique_ptr<api::TimerHandle> _loadTimer;
    std::unique_ptr<api::TimerHandle> _retryTimer;
    // Waits that dispose ends at once, so no coroutine outlives the controller.
    std::vector<std::shared_ptr<api::AsyncResult<bool>>> _waits;
};

}  // namespace corvena::payments

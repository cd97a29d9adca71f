#pragma once

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QString>
#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/api/async_result.h"
#include "core/api/timer_source.h"
#include "core/base/big_int.h"
#include "core/base/iso_time.h"
#include "core/e2ee/olm_models.h"
#include "core/model/chat_models.h"
#include "core/repository/olm_identity_change.h"

namespace corvena::repository::server {

// The user-facing texts of the encryption part.
namespace e2ee_text {
inline constexpr const char* kDirectOnly = "仅私聊支持端到端加密";
inline constexpr const char* kSwitchMismatch = "加密状态响应不匹配";
inline constexpr const char* kSwitchUnconfirmed = "加密模式尚未确认";
inline constexpr const char* kBadSignature = "设备公钥签名校验失败，消息已停止发送";
inline constexpr const char* kNoOneTimeKey = "对方暂无可用的一次性密钥，请稍后重试";
inline constexpr const char* kPeerChanged = "私聊对端已变化，请重新打开会话";
inline constexpr const char* kChangedAgain = "设备安全密钥已再次变化，请重新核实";
inline constexpr const char* kEchoMismatch = "加密消息发送响应不匹配";
inline constexpr const char* kForwardMedia = "无法转发端到端加密媒体";
inline constexpr const char* kForwardEncrypted = "端到端加密消息暂不支持转发";
inline constexpr const char* kForwardChatMismatch = "会话响应不匹配";
inline constexpr const char* kForwardMismatch = "转发响应与目标会话不匹配";
// Reasons shown in place of a message that cannot be read.
inline constexpr const char* kDeviceKeyMissing = "此设备的加密密钥不可用";
inline constexpr const char* kIdentityChanged = "设备安全密钥已变化，此消息无法解密";
inline constexpr const char* kMalformed = "加密消息或附件格式异常";
inline constexpr const char* kSessionUnverified = "此消息的加密会话无法验证";
inline constexpr const char* kSessionNotReady = "加密会话尚未就绪，点击重试";
inline constexpr const char* kNetwork = "网络连接失败，点击重试解密";
inline constexpr const char* kOther = "暂时无法解密此消息";
}  // namespace e2ee_text

// Message ids to their decrypted or sent payloads, the newest last; the
// oldest goes once more than `kLimit` are held.
class PrivatePayloadCache {
public:
    static constexpr std::size_t kLimit = 512;

    void put(const QString& messageId, e2ee::OlmPrivatePayload payload);
    std::optional<e2ee::OlmPrivatePayload> get(const QString& messageId) const;
    void remove(const QString& messageId);
    void clear();
    std::size_t size() const { return _order.size(); }

private:
    std::deque<QString> _order;
    QHash<QString, e2ee::OlmPrivatePayload> _items;
};

// What the encryption part of one repository keeps in memory.
struct E2eeState {
    // Device registration.
    std::optional<IsoTime> deviceIdentityTime;
    std::exception_ptr registrationError;
    // Peer device row id to its changed key, in the order they were met.
    std::vector<OlmPendingIdentityChange> pendingChanges;

    // Decryption.
    QHash<QString, std::shared_ptr<api::AsyncResult<std::string>>> decryptFlights;
    QHash<QString, int> retryCounts;
    QHash<QString, std::shared_ptr<api::TimerHandle>> retryTimers;
    std::minstd_rand jitter{std::random_device{}()};

    // The visible decrypt queue.
    std::unique_ptr<api::TimerHandle> visibleTimer;
    bool draining = false;
    QHash<QString, model::Message> attempts;
    // Chats with encrypted history list their loaded messages from here on.
    QHash<QString, BigInt> lazyBoundaries;
    // Chats whose encrypted history had its first latest-page load.
    QSet<QString> lazyLoadedChats;

    // Sending.
    QHash<QString, int> olmSends;
    // Encrypted attachments being downloaded and opened into files, by chat
    // id, attachment id and digest.
    QHash<QString, std::shared_ptr<api::AsyncResult<QString>>> fileFlights;
    // Uploaded attachments whose encrypted message is being sent.
    QSet<QString> privateAttachmentIds;
    PrivatePayloadCache payloads;

    // Memory drafts notify once after a burst of keystrokes.
    std::unique_ptr<api::TimerHandle> draftTimer;
    // Moves with every local remark change, so a slower server refresh loses.
    qint64 remarksRevision = 0;
};

// The receive-retry delays before jitter: fast ones while a fresh message's
// envelope is on its way, normal ones for failures that may pass.
std::chrono::milliseconds receiveRetryDelay(int attempt, bool fast);

// A message whose failure no retry can mend: a changed identity or a
// malformed payload.
bool isTerminalE2eeFailure(const model::Message& message);
// Counts as readable without decryption.
bool isReadableE2ee(const model::Message& message);

}  // namespace corvena::repository::server

#include <algorithm>

#include "server_state.h"
#include "server_state_meetings.h"

namespace corvena::testserver {

namespace {

using ActRefusal = std::optional<std::pair<int, QString>>;

ActRefusal refuse(int status, const char* text) {
    return std::pair{status, QString::fromUtf8(text)};
}

QString textOf(const Json& body, const char* key) {
    const auto found = body.find(key);
    if (found == body.end()) {
        return {};
    }
    return found->is_string() ? QString::fromStdString(found->get<std::string>())
                              : QString::fromStdString(found->dump());
}

void lowerHand(ServerMeeting& meeting, const QString& userId) {
    std::erase(meeting.raisedHands, userId);
}

}  // namespace

Json MeetingDesk::qualityTiers() {
    return Json::array({{{"id", "sd"},
                         {"label", "标清（省流）"},
                         {"quotaMultiplier", 1},
                         {"description", "适合多人讨论，流量和时长消耗最低"},
                         {"camera", {{"height", 360}}},
                         {"screen", {{"height", 720}}}},
                        {{"id", "hd"},
                         {"label", "高清"},
                         {"quotaMultiplier", 1.5},
                         {"description", "人像和投屏更清晰"},
                         {"maxParticipants", 50},
                         {"camera", {{"height", 720}}},
                         {"screen", {{"height", 1080}}}},
                        {{"id", "fhd"},
                         {"label", "超清"},
                         {"quotaMultiplier", 2},
                         {"badge", "小班"},
                         {"maxParticipants", 20},
                         {"camera", {{"height", 1080}}},
                         {"screen", {{"height", 1440}}}}});
}

ActRefusal MeetingDesk::act(ServerMeeting& meeting, const QString& userId, const QString& action,
                            const Json& body) {
    if (!meeting.running() || !meeting.joined(userId)) {
        return refuse(409, "你不在会议中");
    }
    const bool host = userId == meeting.hostId;
    const bool speaks = host || meeting.speakers.contains(userId);
    const QString target = textOf(body, "targetUserId");
    // The member's own hand and screen.
    if (action == u"raise_hand") {
        if (std::find(meeting.raisedHands.begin(), meeting.raisedHands.end(), userId) ==
            meeting.raisedHands.end()) {
            meeting.raisedHands.push_back(userId);
        }
    } else if (action == u"lower_hand" && target.isEmpty()) {
        lowerHand(meeting, userId);
    } else if (action == u"screen_start") {
        if (!speaks || (!host && !meeting.participantCameraAllowed)) {
            return refuse(403, "主持人已关闭上麦成员的摄像头和投屏权限");
        }
        meeting.screenShares.try_emplace(userId, QStringLiteral("live"));
    } else if (action == u"screen_stop") {
        meeting.screenShares.erase(userId);
    } else if (action == u"screen_pause" || action == u"screen_resume") {
        const auto share = meeting.screenShares.find(userId);
        if (share == meeting.screenShares.end()) {
            return refuse(409, "当前没有进行中的投屏");
        }
        share->second = action == u"screen_pause" ? QStringLiteral("paused") : QStringLiteral("live");
    } else if (!host) {
        return refuse(403, "只有主持人可以管理会议");
    } else if (action == u"lower_hand") {
        lowerHand(meeting, target);
    } else if (action == u"approve_hand") {
        if (!meeting.joined(target)) {
            return refuse(404, "该成员不在会议中");
        }
        lowerHand(meeting, target);
        meeting.speakers.insert(target);
    } else if (action == u"lower_all_hands") {
        meeting.raisedHands.clear();
    } else if (action == u"invite_speak") {
        const auto ids = body.find("userIds");
        if (ids == body.end() || !ids->is_array() || ids->empty()) {
            return refuse(400, "请选择要邀请的成员");
        }
        for (const auto& id : *ids) {
            const QString member = id.is_string() ? QString::fromStdString(id.get<std::string>())
                                                  : QString::fromStdString(id.dump());
            if (meeting.joined(member) && !meeting.speakers.contains(member)) {
                meeting.speakInvitations.insert(member);
            }
        }
    } else if (action == u"force_mute") {
        if (target == meeting.hostId) {
            return refuse(403, "不能对主持人执行此操作");
        }
        meeting.speakers.erase(target);
        meeting.speakInvitations.erase(target);
        lowerHand(meeting, target);
        if (auto reported = meeting.reportedMedia.find(target); reported != meeting.reportedMedia.end()) {
            reported->second = {false, false};
        }
        meeting.screenShares.erase(target);
    } else if (action == u"mute_all") {
        meeting.allMutedAt = QDateTime::currentDateTimeUtc();
        for (auto& [member, media] : meeting.reportedMedia) {
            if (member != meeting.hostId) {
                media.second = false;
            }
        }
    } else if (action == u"disable_all_mics" || action == u"enable_all_mics") {
        meeting.allMicrophonesDisabled = action == u"disable_all_mics";
    } else if (action == u"lock" || action == u"unlock") {
        meeting.locked = action == u"lock";
    } else if (action == u"set_camera_policy") {
        const auto enabled = body.find("enabled");
        if (enabled == body.end() || !enabled->is_boolean()) {
            return refuse(400, "缺少摄像头权限设置");
        }
        meeting.participantCameraAllowed = enabled->get<bool>();
        if (!meeting.participantCameraAllowed) {
            std::erase_if(meeting.screenShares,
                          [&meeting](const auto& share) { return share.first != meeting.hostId; });
        }
    } else if (action == u"set_video_quality") {
        const QString tier = textOf(body, "qualityTierId");
        const Json tiers = qualityTiers();
        const bool known = std::any_of(tiers.begin(), tiers.end(), [&tier](const Json& entry) {
            return entry["id"] == tier.toStdString();
        });
        if (!known) {
            return refuse(400, "画质档位不存在");
        }
        meeting.qualityTier = tier;
    } else if (action == u"transfer_host" || action == u"kick") {
        if (target.isEmpty() || target == userId || !meeting.joined(target)) {
            return refuse(404, "该成员不在会议中");
        }
        if (action == u"transfer_host") {
            meeting.hostId = target;
            meeting.speakers.insert(target);
            lowerHand(meeting, target);
        } else {
            meeting.kicked.insert(target);
            leave(meeting, target);
            meeting.speakers.erase(target);
        }
    } else {
        return refuse(400, "不支持的会议操作");
    }
    ++meeting.revision;
    return std::nullopt;
}

ActRefusal MeetingDesk::answerInvitation(ServerMeeting& meeting, const QString& userId,
                                         const QString& decision) {
    if (!meeting.running() || !meeting.joined(userId)) {
        return refuse(409, "你不在会议中");
    }
    if (!meeting.speakInvitations.contains(userId)) {
        return refuse(409, "上麦邀请已失效");
    }
    meeting.speakInvitations.erase(userId);
    if (decision == u"accept") {
        meeting.speakers.insert(userId);
        lowerHand(meeting, userId);
    }
    ++meeting.revision;
    return std::nullopt;
}

}  // namespace corvena::testserver

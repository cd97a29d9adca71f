/*
 * Applies member and host actions to a running meeting and answers with a refusal or nothing.
 * act() first handles what members may do for themselves, then turns away anyone but the host,
 * then handles the host's actions. Speaking rights come from approval, from an accepted invitation
 * or from the host opening the microphones. A successful change raises the revision last, so
 * clients can tell that the state moved.
 */
#include <algorithm>

#include "server_state_meetings.h"

// What the host and the members do to a running meeting. The call map and the
// room service read the same state, so a change here reaches every member's
// call (through the revision) and every room (through the grants and tracks).
namespace corvena::testserver {

namespace {

MeetingRefusal refused(int status, const char* message) {
    return MeetingRefusal{status, QString::fromUtf8(message)};
}

// Missing, non-string and empty values count alike as absent. The lower case lets ids be compared
// directly with the stored ones.
std::optional<QString> textOf(const Json& body, const char* key) {
    const auto found = body.find(key);
    if (found == body.end() || !found->is_string() || found->get<std::string>().empty()) {
        return std::nullopt;
    }
    return QString::fromStdString(found->get<std::string>()).toLower();
}

// Entries that are not strings are skipped, and a missing list gives an empty result, which the
// caller refuses.
std::vector<QString> idsOf(const Json& body) {
    std::vector<QString> ids;
    if (const auto list = body.find("userIds"); list != body.end() && list->is_array()) {
        for (const auto& id : *list) {
            if (id.is_string()) {
                ids.push_back(QString::fromStdString(id.get<std::string>()).toLower());
            }
        }
    }
    return ids;
}

bool isOneOf(const QString& action, std::initializer_list<const char*> names) {
    return std::any_of(names.begin(), names.end(),
                       [&](const char* name) { return action == QLatin1String(name); });
}

}  // namespace

void MeetingDesk::muteTrack(ServerMeeting& meeting, const QString& userId, const QString& source) {
    auto& people = room(meeting.id);
    if (const auto in = people.find(userId); in != people.end()) {
        // Changes a track that is already there; a member without that track gets no new entry.
        if (const auto track = in->second.tracks.find(source); track != in->second.tracks.end()) {
            track->second = true;
        }
    }
}

std::optional<MeetingRefusal> MeetingDesk::act(ServerMeeting& meeting, const QString& userId,
                                               const QString& action, const Json& body) {
    if (!meeting.running()) {
        return refused(409, "会议已结束");
    }
    if (!meeting.joined(userId)) {
        return refused(403, "你不在会议中");
    }
    const bool host = userId == meeting.hostId;
    const std::optional<QString> target = textOf(body, "targetUserId");

    // The member's own hand and screen.
    if (action == u"raise_hand") {
        // Someone who may already speak has nothing to ask for. A hand raised twice is listed
        // once, so it keeps its place.
        if (meeting.maySpeak(userId)) {
            return refused(409, "你已在麦上");
        }
        if (!meeting.handRaised(userId)) {
            meeting.raisedHands.push_back(userId);
        }
    } else if (action == u"lower_hand" && (!target || *target == userId)) {
        // Comes before the host test so that members can lower their own hand, with or without
        // naming themselves. Naming someone else falls through to the host's branch.
        std::erase(meeting.raisedHands, userId);
    } else if (isOneOf(action, {"screen_start", "screen_stop", "screen_pause", "screen_resume"})) {
        // The host may share regardless; others need both the right to speak and the camera
        // permission.
        if (action == u"screen_start" && !host && (!meeting.maySpeak(userId) || !meeting.camerasAllowed)) {
            return refused(403, "没有屏幕共享权限");
        }
        if (action == u"screen_stop") {
            meeting.screenShares.erase(userId);
        } else if (action == u"screen_start" || meeting.screenShares.contains(userId)) {
            // Pause and resume reach this only with a share present, so a resume cannot start one
            // and pass by the permission test above.
            meeting.screenShares[userId] =
                action == u"screen_pause" ? QStringLiteral("paused") : QStringLiteral("live");
        }
    } else if (!host) {
        // All branches below are for the host. An unknown action therefore gives a member 403 and
        // the host 400.
        return refused(403, "只有主持人可以管理会议");
    } else if (isOneOf(action, {"lower_hand", "approve_hand", "force_mute", "kick", "transfer_host"})) {
        // Host actions on one member.
        if (!target || !meeting.joined(*target)) {
            return refused(404, "该成员不在会议中");
        }
        if (*target == userId && action != u"lower_hand") {
            return refused(400, "不能对自己执行该操作");
        }
        if (action == u"lower_hand") {
            std::erase(meeting.raisedHands, *target);
        } else if (action == u"approve_hand") {
            // Approval settles the request, so the raised hand and any pending invitation are
            // dropped along with it.
            std::erase(meeting.raisedHands, *target);
            meeting.speakers.insert(*target);
            meeting.invitations.erase(*target);
        } else if (action == u"force_mute") {
            // Takes the speaking right as well as the sound. The invitation has to go too, or
            // accepting it would make the member a speaker again.
            meeting.speakers.erase(*target);
            meeting.invitations.erase(*target);
            meeting.screenShares.erase(*target);
            for (const char* source : {"microphone", "camera"}) {
                muteTrack(meeting, *target, QString::fromLatin1(source));
            }
        } else if (action == u"kick") {
            // Out of the room too: its socket hears it is no longer present.
            meeting.removed.insert(*target);
            leave(meeting, *target);
        } else {
            // The next action is judged against the new host. The new host joins the speakers and
            // no longer needs a raised hand.
            meeting.hostId = *target;
            meeting.speakers.insert(*target);
            std::erase(meeting.raisedHands, *target);
        }
    } else if (action == u"invite_speak") {
        const std::vector<QString> ids = idsOf(body);
        if (ids.empty()) {
            return refused(400, "请选择要邀请的成员");
        }
        // Checks the whole list before inviting anyone, so one absent member leaves no invitations
        // half sent.
        for (const QString& id : ids) {
            if (!meeting.joined(id)) {
                return refused(404, "该成员不在会议中");
            }
        }
        const QDateTime expires = QDateTime::currentDateTimeUtc().addSecs(kInvitationSeconds);
        for (const QString& id : ids) {
            if (!meeting.maySpeak(id)) {
                meeting.invitations[id] = expires;
                // Clears the answer to an earlier invitation, or an old "rejected" would stand
                // beside the new one.
                meeting.invitationAnswers.erase(id);
            }
        }
    } else if (action == u"lower_all_hands") {
        meeting.raisedHands.clear();
    } else if (action == u"mute_all") {
        // Mutes the tracks but leaves the speakers as they are, unlike disable_all_mics below,
        // which takes the right away.
        meeting.allMutedAt = QDateTime::currentDateTimeUtc();
        for (const QString& id : meeting.participantIds) {
            if (id != meeting.hostId) {
                muteTrack(meeting, id, QStringLiteral("microphone"));
            }
        }
    } else if (action == u"disable_all_mics" || action == u"enable_all_mics") {
        meeting.microphonesDisabled = action == u"disable_all_mics";
        for (const QString& id : meeting.participantIds) {
            if (id == meeting.hostId) {
                continue;
            }
            if (meeting.microphonesDisabled) {
                meeting.speakers.erase(id);
                muteTrack(meeting, id, QStringLiteral("microphone"));
                muteTrack(meeting, id, QStringLiteral("camera"));
            } else {
                // Makes each participant a speaker, not just those who were before. With one
                // speaker among three members, disabling and then enabling leaves all three as
                // speakers.
                meeting.speakers.insert(id);
            }
        }
    } else if (action == u"lock" || action == u"unlock") {
        meeting.locked = action == u"lock";
    } else if (action == u"set_camera_policy") {
        const auto enabled = body.find("enabled");
        if (enabled == body.end() || !enabled->is_boolean()) {
            return refused(400, "缺少摄像头设置");
        }
        meeting.camerasAllowed = enabled->get<bool>();
        // Switching cameras off also ends the other members' screen shares. Switching them on
        // again restores neither.
        if (!meeting.camerasAllowed) {
            for (const QString& id : meeting.participantIds) {
                if (id != meeting.hostId) {
                    muteTrack(meeting, id, QStringLiteral("camera"));
                    meeting.screenShares.erase(id);
                }
            }
        }
    } else if (action == u"set_video_quality") {
        const auto tier = textOf(body, "qualityTierId");
        const Json tiers = qualityTiers();
        // The id arrives in lower case from textOf() and must match a known tier exactly.
        if (!tier || std::none_of(tiers.begin(), tiers.end(), [&](const Json& known) {
                return known.value("id", "") == tier->toStdString();
            })) {
            return refused(400, "不支持的画质");
        }
        meeting.qualityTier = *tier;
    } else {
        return refused(400, "不支持的会议操作");
    }
    // Refusals have returned by now, so they leave the revision alone. An accepted action raises
    // it even if nothing changed, such as lowering a hand that was not raised.
    ++meeting.revision;
    return std::nullopt;
}

std::optional<MeetingRefusal> MeetingDesk::answerInvitation(ServerMeeting& meeting, const QString& userId,
                                                            const QString& decision) {
    if (!meeting.running() || !meeting.joined(userId)) {
        return refused(403, "你不在会议中");
    }
    if (decision != u"accept" && decision != u"reject") {
        return refused(400, "不支持的回应");
    }
    const auto invited = meeting.invitations.find(userId);
    if (invited == meeting.invitations.end() || invited->second <= QDateTime::currentDateTimeUtc()) {
        // An expired invitation is removed on the way out. That changes the meeting, so the
        // revision rises although the answer is a refusal.
        if (invited != meeting.invitations.end()) {
            meeting.invitations.erase(invited);
            ++meeting.revision;
        }
        return refused(409, "上麦邀请已失效");
    }
    meeting.invitations.erase(invited);
    // The answer is kept after the invitation is gone, until the member is invited again.
    meeting.invitationAnswers[userId] =
        decision == u"accept" ? QStringLiteral("accepted") : QStringLiteral("rejected");
    // Accepting gives the right to speak and drops the raised hand; rejecting leaves the hand up.
    if (decision == u"accept") {
        meeting.speakers.insert(userId);
        std::erase(meeting.raisedHands, userId);
    }
    ++meeting.revision;
    return std::nullopt;
}

// Records what the member says is on, and does not touch the tracks themselves.
std::optional<MeetingRefusal> MeetingDesk::reportMedia(ServerMeeting& meeting, const QString& userId,
                                                       bool microphone, bool camera) {
    if (!meeting.running() || !meeting.joined(userId)) {
        return refused(403, "你不在会议中");
    }
    // Reporting both as off needs no right, so a member who has just lost it can still report
    // silence.
    if ((microphone || camera) && !meeting.maySpeak(userId)) {
        return refused(403, "你当前没有发言权限");
    }
    if (camera && userId != meeting.hostId && !meeting.camerasAllowed) {
        return refused(403, "主持人已关闭成员摄像头");
    }
    // Replaces the member's earlier report: with the microphone on and camera off it holds true
    // and false.
    meeting.reportedMedia[userId] = {microphone, camera};
    ++meeting.revision;
    return std::nullopt;
}

}  // namespace corvena::testserver

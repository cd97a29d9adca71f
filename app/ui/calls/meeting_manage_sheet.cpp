// The host's management sheet (switches, mute all, ending the meeting) and
// the sheet of the whole meeting's quality tiers.
#include <algorithm>
#include <cmath>
#include <utility>

#include "core/calls/call_controller.h"
#include "core/calls/call_map.h"
#include "core/calls/meeting_policy.h"
#include "core/calls/meeting_values.h"
#include "core/model/record_fields.h"
#include "ui/calls/meeting_controls_state.h"
#include "ui/calls/meeting_grid.h"

namespace corvena::ui {

using api::Json;
namespace values = calls::meeting;

namespace {

// Any JSON value as text: strings as they are, other values as written.
QString anyText(const Json& map, const char* key) {
    // A missing key and a JSON null both give an empty string. rebuildQualityCards() builds on
    // that: an empty badge is replaced by the multiplier text.
    const auto found = map.find(key);
    if (found == map.end() || found->is_null()) {
        return {};
    }
    // Strings leave here first because dump() would wrap them in quotes.
    if (found->is_string()) {
        return QString::fromStdString(found->get<std::string>());
    }
    return QString::fromStdString(found->dump());
}

// Gives the fallback when the key is absent, the value is not a JSON number or it is not finite. A
// multiplier sent as the text "2" therefore counts as the fallback, not as 2.
double number(const Json& map, const char* key, double fallback) {
    const auto found = map.find(key);
    return found != map.end() && found->is_number() && std::isfinite(found->get<double>())
               ? found->get<double>()
               : fallback;
}

// Reads the nested height, so {"camera": {"height": 720}} with the key camera gives 720. The
// fallback covers a missing key, a value that is no object, a missing height and a height that
// clampedIntegerOf() can't read.
qint64 height(const Json& tier, const char* key, qint64 fallback) {
    const auto found = tier.find(key);
    if (found == tier.end() || !found->is_object()) {
        return fallback;
    }
    const auto given = found->find("height");
    return given != found->end() ? model::clampedIntegerOf(&*given).value_or(fallback) : fallback;
}

}  // namespace

QString MeetingControlsState::formatMultiplier(double x) {
    const double r = std::round(x);
    if (std::abs(x - r) < 0.01) {
        return QString::number(model::truncateTowardZero(r)) + QStringLiteral("×");
    }
    return QString::number(x, 'f', 1) + QStringLiteral("×");
}

// Uses the same condition as openQuality(), which refuses to open its sheet for an empty tier
// list.
bool MeetingControlsState::qualityRowShown() const {
    return _controller && !values::qualityTiers(*_controller).empty();
}

// With a quality label of 高清 and a multiplier of 1.5 this reads "当前：高清（1.5× 时长消耗）".
QString MeetingControlsState::qualityRowSubtitle() const {
    if (!_controller) {
        return {};
    }
    return QStringLiteral("当前：") + values::videoQualityLabel(*_controller) + QStringLiteral("（") +
           formatMultiplier(values::videoQualityMultiplier(*_controller)) + QStringLiteral(" 时长消耗）");
}

// Like the two getters below, this asks the controller on every call and gives false without one.
// No copy is kept here, so a switch follows the call's values and not the last request.
bool MeetingControlsState::allMicrophonesDisabled() const {
    return _controller && values::allMicrophonesDisabled(*_controller);
}

bool MeetingControlsState::participantCameraAllowed() const {
    return _controller && values::participantCameraAllowed(*_controller);
}

bool MeetingControlsState::locked() const {
    return _controller && values::locked(*_controller);
}

// Only someone who may manage the meeting gets the sheet, and only while no other sheet is open. A
// refused call does nothing and gives no notice.
void MeetingControlsState::openManage() {
    if (!_controller || !_controller->canManageGroupMeeting() || !_sheet.isEmpty() || !alive()) {
        return;
    }
    openSheet(QStringLiteral("manage"));
}

// Only passes the call's id on as a signal; without an id nothing is emitted.
void MeetingControlsState::openEntitlements() {
    if (_controller && _controller->id()) {
        emit entitlementsRequested(*_controller->id());
    }
}

void MeetingControlsState::openQualityFromManage() {
    if (_sheet != u"manage") {
        return;
    }
    // openQuality() returns early while _sheet is not empty, so the manage sheet has to be closed
    // before the call.
    closeSheet();
    openQuality();
}

// Each direction is an action name of its own and carries no options. While busy() holds, the
// request is dropped, not queued.
void MeetingControlsState::setAllMicrophonesDisabled(bool disabled) {
    if (busy()) {
        return;
    }
    if (disabled) {
        action(QStringLiteral("disable_all_mics"), QStringLiteral("已开启全员禁麦"));
    } else {
        action(QStringLiteral("enable_all_mics"), QStringLiteral("已解除全员禁麦"));
    }
}

void MeetingControlsState::setParticipantCameraAllowed(bool allowed) {
    if (busy()) {
        return;
    }
    // One action name serves both directions here; the wanted state travels in options.enabled.
    calls::MeetingActionOptions options;
    options.enabled = allowed;
    action(QStringLiteral("set_camera_policy"),
           allowed ? QStringLiteral("已允许上麦成员开启摄像头和投屏")
                   : QStringLiteral("已关闭上麦成员的摄像头和投屏"),
           std::move(options));
}

void MeetingControlsState::setLocked(bool lock) {
    if (busy()) {
        return;
    }
    if (lock) {
        action(QStringLiteral("lock"), QStringLiteral("会议已锁定"));
    } else {
        action(QStringLiteral("unlock"), QStringLiteral("会议已解锁"));
    }
}

// Routes a switch by its key and ignores unknown keys. Mind the differing sense of on: for mics it
// means forbidden, for camera it means allowed.
void MeetingControlsState::setSwitch(const QString& key, bool on) {
    if (key == u"mics") {
        setAllMicrophonesDisabled(on);
    } else if (key == u"camera") {
        setParticipantCameraAllowed(on);
    } else if (key == u"lock") {
        setLocked(on);
    }
}

// A single mute_all request, separate from the disable_all_mics switch above.
void MeetingControlsState::muteAll() {
    if (!busy()) {
        action(QStringLiteral("mute_all"), QStringLiteral("已全体静音"));
    }
}

// Starts the invitation: this fills the picker, toggleInvitee() collects the choice and
// answerInvite() closes the picker and sends. A picker that is already open is left alone, so its
// choice is not wiped.
void MeetingControlsState::inviteSpeakers() {
    if (busy() || _inviteOpen || !_controller || !_controller->canManageGroupMeeting()) {
        return;
    }
    // The members as they are now; the list does not follow later changes.
    _inviteCandidates.clear();
    // _inviteStatus runs parallel to _inviteCandidates and inviteCandidates() pairs them by index,
    // so both must be cleared and filled together.
    _inviteStatus.clear();
    _invitees.clear();
    for (const auto& entry : values::participants(*_controller)) {
        if (calls::map::flag(entry, "isHost")) {
            continue;
        }
        // The substitute name is used both for a missing display name and for one that is present
        // but empty.
        const QString name = calls::map::text(entry, "displayName").value_or(QString());
        _inviteCandidates.emplace_back(calls::map::text(entry, "userId").value_or(QString()),
                                       name.isEmpty() ? QStringLiteral("群成员") : name);
        _inviteStatus.push_back(meeting::memberStatusLabel(entry));
    }
    // Returning before _inviteOpen is set means that an empty list leads to a notice and never to
    // an empty picker.
    if (_inviteCandidates.empty()) {
        notice(QStringLiteral("当前没有可邀请的参会成员"));
        return;
    }
    _inviteOpen = true;
    emit changed();
}

// Works out checked from _invitees on each call, so a toggle needs only the changed signal and no
// update of the stored candidates.
QVariantList MeetingControlsState::inviteCandidates() const {
    QVariantList rows;
    for (std::size_t i = 0; i < _inviteCandidates.size(); ++i) {
        const auto& [userId, name] = _inviteCandidates[i];
        rows.push_back(QVariantMap{{QStringLiteral("userId"), userId},
                                   {QStringLiteral("name"), name},
                                   {QStringLiteral("status"), _inviteStatus[i]},
                                   {QStringLiteral("checked"), std::find(_invitees.begin(), _invitees.end(),
                                                                         userId) != _invitees.end()}});
    }
    return rows;
}

// A first tap adds the id and a second one removes it, so an id stands in _invitees at most once
// and the order of choosing is kept.
void MeetingControlsState::toggleInvitee(const QString& userId) {
    if (!_inviteOpen || userId.isEmpty()) {
        return;
    }
    if (const auto found = std::find(_invitees.begin(), _invitees.end(), userId); found != _invitees.end()) {
        _invitees.erase(found);
    } else {
        _invitees.push_back(userId);
    }
    emit changed();
}

void MeetingControlsState::answerInvite(bool send) {
    if (!_inviteOpen) {
        return;
    }
    // The picker is closed and the choice taken out before changed is emitted. Listeners thus see
    // the finished state, and a second answer stops at the check above.
    _inviteOpen = false;
    std::vector<QString> chosen = std::exchange(_invitees, {});
    emit changed();
    // Confirming with nobody chosen only closes the picker.
    if (send && !chosen.empty() && alive()) {
        calls::MeetingActionOptions options;
        options.userIds = std::move(chosen);
        action(QStringLiteral("invite_speak"), QStringLiteral("已发送上麦邀请"), std::move(options));
    }
}

// First of two steps: it raises the question, only from the open manage sheet, and
// answerEndMeeting() acts on the reply.
void MeetingControlsState::askEndMeeting() {
    if (!busy() && _sheet == u"manage" && !_endConfirmOpen) {
        _endConfirmOpen = true;
        emit changed();
    }
}

void MeetingControlsState::answerEndMeeting(bool end) {
    if (!_endConfirmOpen) {
        return;
    }
    // Cleared before the signal, so one question can be answered only once.
    _endConfirmOpen = false;
    emit changed();
    if (end && alive()) {
        closeSheet();
        // Ending goes through the onHangup callback and not through action(). Without a callback,
        // only the sheet closes.
        if (_services.onHangup) {
            _services.onHangup();
        }
    }
}

void MeetingControlsState::openQuality() {
    if (!alive() || !_controller->canManageGroupMeeting() || !_sheet.isEmpty()) {
        return;
    }
    // The tiers and the current tier are stored at opening; rebuildQualityCards() works from these
    // stored values, not from a fresh query.
    _qualityTiers = values::qualityTiers(*_controller);
    if (_qualityTiers.empty()) {
        notice(QStringLiteral("暂无可选画质档位"));
        return;
    }
    // Must be set before the cards are built, because each card compares its id with it to fill
    // current.
    _qualityCurrent = values::videoQualityTier(*_controller);
    rebuildQualityCards();
    openSheet(QStringLiteral("quality"));
}

// Makes one card per stored tier in the same order, so that the index given to chooseTier() picks
// the matching card.
void MeetingControlsState::rebuildQualityCards() {
    // With a custom plan label no tier is marked tooSmall, whatever its limit; the detail text can
    // still name that limit.
    const bool customPlan = values::customPlanLabel(*_controller).has_value();
    const int n = participantCount();
    _qualityCards.clear();
    for (const auto& tier : _qualityTiers) {
        const QString id = anyText(tier, "id");
        const QString label =
            tier.contains("label") && !tier["label"].is_null() ? anyText(tier, "label") : id;
        const double multiplier = number(tier, "quotaMultiplier", 1.0);
        // Trimmed first, so a badge of blanks also counts as empty. With a multiplier of 2 the
        // card then shows "2× 时长".
        QString badge = anyText(tier, "badge").trimmed();
        if (badge.isEmpty()) {
            badge = formatMultiplier(multiplier) + QStringLiteral(" 时长");
        }
        // A missing or unreadable maxParticipants counts as 100000, and the detail text names a
        // limit only when it is below that.
        const auto limitAt = tier.find("maxParticipants");
        const qint64 limit =
            limitAt != tier.end() ? model::clampedIntegerOf(&*limitAt).value_or(100000) : 100000;
        // The limit itself still fits: with a limit of 50, 50 participants pass and 51 make the
        // tier too small.
        const bool tooSmall = !customPlan && limit < n;
        QString detail = QStringLiteral("人像 ") + QString::number(height(tier, "camera", 480)) +
                         QStringLiteral("P · 投屏 ") + QString::number(height(tier, "screen", 720)) +
                         QStringLiteral("P");
        if (limit < 100000) {
            detail += QStringLiteral(" · 限 ") + QString::number(limit) + QStringLiteral(" 人内");
        }
        // Replaces the resolution text instead of adding to it, so the card gives the reason why
        // it can't be chosen.
        if (tooSmall) {
            detail = QStringLiteral("当前参会 ") + QString::number(n) + QStringLiteral(" 人，超出该档位 ") +
                     QString::number(limit) + QStringLiteral(" 人上限");
        }
        _qualityCards.push_back(
            QVariantMap{{QStringLiteral("id"), id},
                        {QStringLiteral("label"), label},
                        {QStringLiteral("badge"), badge},
                        {QStringLiteral("badgeAmber"), multiplier > 1},
                        {QStringLiteral("description"), anyText(tier, "description").trimmed()},
                        {QStringLiteral("detail"), detail},
                        {QStringLiteral("tooSmall"), tooSmall},
                        {QStringLiteral("current"), _qualityCurrent == id}});
    }
}

void MeetingControlsState::chooseTier(int index) {
    if (_sheet != u"quality" || index < 0 || index >= _qualityCards.size() || busy()) {
        return;
    }
    // toMap() gives a copy, so the id and label stay readable after closeSheet(), whatever happens
    // to the cards.
    const auto card = _qualityCards[index].toMap();
    if (card.value(QStringLiteral("tooSmall")).toBool()) {
        return;
    }
    closeSheet();
    const QString id = card.value(QStringLiteral("id")).toString();
    // Choosing the tier already in use closes the sheet and sends nothing.
    if (!alive() || id.isEmpty() || id == _qualityCurrent) {
        return;
    }
    calls::MeetingActionOptions options;
    options.qualityTierId = id;
    action(QStringLiteral("set_video_quality"),
           QStringLiteral("已切换整场会议画质为「") + card.value(QStringLiteral("label")).toString() +
               QStringLiteral("」"),
           std::move(options));
}

}  // namespace corvena::ui

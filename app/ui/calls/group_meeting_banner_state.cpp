/*
 * Finds out whether group chats have a running meeting by asking the server, for one open chat's
 * banner and for the watched chats of a list. Timer ticks, binds and the app coming into view
 * start coroutine reads, whose answers update the state and emit changed. A read can outlive its
 * object or its binding, so both classes hold an _alive token and a _generation number; after a
 * wait the token must be checked first, then the number, before any member is touched. The banner
 * prefers the user's own call to the polled answer, while the indicators slow down after a 429.
 */
#include "ui/calls/group_meeting_banner_state.h"

#include <algorithm>

#include "core/api/api_client.h"
#include "core/api/api_exceptions.h"
#include "core/calls/call_controller.h"
#include "core/calls/call_map.h"
#include "ui/calls/group_meeting_entry.h"
#include "ui/kit/quiet_task.h"

namespace corvena::ui {

namespace {

// An answer whose call is missing or null means that no meeting runs; it is not an error.
std::optional<api::Json> callOf(const api::Json& answer) {
    if (const auto found = answer.find("call"); found != answer.end() && found->is_object()) {
        return *found;
    }
    return std::nullopt;
}

}  // namespace

// --- Banner --------------------------------------------------------------------------------

GroupMeetingBannerState::GroupMeetingBannerState(std::shared_ptr<api::TimerSource> timers,
                                                 GroupMeetingEntry* entry, QObject* parent)
    : QObject(parent), _timers(timers ? std::move(timers) : api::TimerSource::qt()), _entry(entry) {}

GroupMeetingBannerState::~GroupMeetingBannerState() {
    stop();
}

void GroupMeetingBannerState::stop() {
    disconnect(_controllerLink);
    _timer.reset();
}

void GroupMeetingBannerState::bind(calls::CallController* calls, const QString& chatId, bool canManage) {
    stop();
    // A read still waiting sees the new number and drops its answer, so the old chat's meeting
    // cannot appear here. It also returns without clearing _loading, which is why that is reset
    // below.
    ++_generation;
    _calls = calls;
    _chatId = chatId;
    _canManage = canManage;
    _polled.reset();
    _loading = false;
    _reloadPending = false;
    if (_calls && !_chatId.isEmpty()) {
        // A change of the user's own call redraws; one of this chat's meeting reads too.
        _controllerLink = connect(_calls, &calls::CallController::changed, this, [this] {
            emit changed();
            if (_calls && _calls->chatId() == _chatId) {
                requestRead();
            }
        });
        _timer = _timers->start(kPoll, true, [this] { requestRead(); });
        requestRead();
    }
    emit changed();
}

void GroupMeetingBannerState::setAppVisible(bool visible) {
    if (_visible == visible) {
        return;
    }
    _visible = visible;
    if (visible) {
        requestRead();
    }
}

void GroupMeetingBannerState::requestRead() {
    // Dropped, not queued, while the app is out of view; setAppVisible reads on return.
    if (!_visible || !_calls || _chatId.isEmpty()) {
        return;
    }
    // Requests during a read merge: three of them set the same flag, and one more read follows.
    if (_loading) {
        _reloadPending = true;
        return;
    }
    detachQuietly(this, read(), "group meeting banner read");
}

OwnedTask<void> GroupMeetingBannerState::read() {
    // The shared pointer keeps the client alive through the wait, even if the controller goes.
    const std::shared_ptr<api::RuvexApiClient> client = _calls ? _calls->client() : nullptr;
    if (!client) {
        co_return;
    }
    const std::weak_ptr<bool> alive = _alive;
    const int generation = _generation;
    _loading = true;
    try {
        auto reading = client->groupCall(_chatId);
        const api::Json answer = co_await std::move(reading);
        // The order matters: once alive has expired, _generation is gone too.
        if (alive.expired() || generation != _generation) {
            co_return;
        }
        _polled = callOf(answer);
    } catch (const api::ApiException& refused) {
        if (alive.expired() || generation != _generation) {
            co_return;
        }
        const int status = refused.statusCode();
        // These statuses take the shown meeting down. Any other refusal, such as a 500, leaves it
        // until a later read.
        if (status == 401 || status == 403 || status == 404) {
            _polled.reset();
        }
    } catch (const std::exception&) {
        // Offline: keep what was shown.
    }
    // Checked again because an exception swallowed above also ends a wait, during which the object
    // may have gone.
    if (alive.expired() || generation != _generation) {
        co_return;
    }
    _loading = false;
    emit changed();
    // _loading is already false here; otherwise requestRead would only set the flag again.
    if (_reloadPending) {
        _reloadPending = false;
        requestRead();
    }
}

bool GroupMeetingBannerState::inMeeting() const {
    return _calls && _calls->isGroup() && _calls->accepted() && _calls->chatId() == _chatId;
}

std::optional<api::Json> GroupMeetingBannerState::shownCall() const {
    // The controller's own call is followed by signal, while the polled one can be a whole
    // interval behind.
    if (inMeeting()) {
        return _calls->call();
    }
    return _polled;
}

bool GroupMeetingBannerState::video() const {
    const auto call = shownCall();
    return call && calls::map::text(*call, "kind") == u"video";
}

bool GroupMeetingBannerState::locked() const {
    const auto call = shownCall();
    // Someone already in the meeting can go back to it, so the lock does not count for them.
    return call && calls::map::flag(*call, "locked") && !inMeeting();
}

QString GroupMeetingBannerState::subtitle() const {
    const auto call = shownCall();
    if (!call) {
        return {};
    }
    if (locked()) {
        return QStringLiteral("会议已锁定 · 暂不可加入");
    }
    qint64 count = 0;
    // The given count wins, then the length of the participants list, then 0. Three listed
    // participants and no count read "3 人参与 · 点击加入会议" to someone outside the meeting.
    if (const auto given = calls::map::integer(*call, "participantCount")) {
        count = *given;
    } else if (const auto list = call->find("participants"); list != call->end() && list->is_array()) {
        count = static_cast<qint64>(list->size());
    }
    return QString::number(count) + QStringLiteral(" 人参与 · ") +
           (inMeeting() ? QStringLiteral("点击返回会议") : QStringLiteral("点击加入会议"));
}

QString GroupMeetingBannerState::actionText() const {
    if (_opening) {
        return QStringLiteral("请稍候");
    }
    if (locked()) {
        return {};
    }
    return inMeeting() ? QStringLiteral("返回") : QStringLiteral("加入");
}

void GroupMeetingBannerState::tap() {
    if (_opening || !_calls || _calls->busy() || !_entry) {
        return;
    }
    detachQuietly(this, runEntry(), "group meeting entry");
}

OwnedTask<void> GroupMeetingBannerState::runEntry() {
    const std::weak_ptr<bool> alive = _alive;
    _opening = true;
    emit changed();
    auto entering = _entry->open(this, _calls, _chatId, _canManage);
    co_await std::move(entering);
    if (alive.expired()) {
        co_return;
    }
    _opening = false;
    emit changed();
    // The entry may have changed the meeting, so the banner does not wait for the next tick.
    requestRead();
}

// --- Chat list indicators ------------------------------------------------------------------

GroupMeetingIndicators::GroupMeetingIndicators(std::shared_ptr<api::TimerSource> timers, QObject* parent)
    : QObject(parent), _timers(timers ? std::move(timers) : api::TimerSource::qt()) {}

GroupMeetingIndicators::~GroupMeetingIndicators() = default;

void GroupMeetingIndicators::bind(calls::CallController* calls) {
    if (_calls == calls) {
        return;
    }
    _calls = calls;
    ++_generation;
    _skip = 0;
    _backoffTicks = 0;
    // The tile counts stay, since the tiles still exist. reading is cleared here because reads of
    // the old generation return without touching it.
    for (auto it = _watched.begin(); it != _watched.end(); ++it) {
        it->shown = false;
        it->reading = false;
    }
    ++_revision;
    emit changed();
    // The timer is kept across binds; with a null controller it ticks on, and read returns at
    // once.
    if (!_timer) {
        _timer = _timers->start(kPoll, true, [this] { tick(); });
    }
    for (const QString& chatId : _watched.keys()) {
        detachQuietly(this, read(chatId), "group meeting indicator read");
    }
}

void GroupMeetingIndicators::setAppVisible(bool visible) {
    if (_visible == visible) {
        return;
    }
    _visible = visible;
    // A tick during a backoff would use up one of the skipped ticks, so hiding and showing the app
    // would shorten the wait.
    if (visible && _skip == 0) {
        tick();
    }
}

void GroupMeetingIndicators::watch(const QString& chatId) {
    if (chatId.isEmpty()) {
        return;
    }
    Watch& entry = _watched[chatId];
    // Only a chat's first tile starts a read; later ones share its result.
    if (++entry.tiles == 1) {
        if (!_timer) {
            _timer = _timers->start(kPoll, true, [this] { tick(); });
        }
        if (_visible && _skip == 0) {
            detachQuietly(this, read(chatId), "group meeting indicator read");
        }
    }
}

void GroupMeetingIndicators::unwatch(const QString& chatId) {
    const auto found = _watched.find(chatId);
    // The condition also counts down: with two tiles the first call leaves 1 and returns, and the
    // second removes the chat.
    if (found == _watched.end() || --found->tiles > 0) {
        return;
    }
    const bool wasShown = found->shown;
    _watched.erase(found);
    if (wasShown) {
        ++_revision;
        emit changed();
    }
}

bool GroupMeetingIndicators::running(const QString& chatId) const {
    const auto found = _watched.constFind(chatId);
    return found != _watched.constEnd() && found->shown;
}

void GroupMeetingIndicators::tick() {
    if (!_visible) {
        return;
    }
    // With _skip at 2 the next two ticks only count down and the third one reads. Ticks while
    // hidden return earlier and do not count.
    if (_skip > 0) {
        --_skip;
        return;
    }
    // keys() returns a copy, so the loop holds even if _watched changes meanwhile.
    for (const QString& chatId : _watched.keys()) {
        detachQuietly(this, read(chatId), "group meeting indicator read");
    }
}

void GroupMeetingIndicators::set(const QString& chatId, bool shown) {
    const auto found = _watched.find(chatId);
    // A chat unwatched during its read is not added again by the late answer.
    if (found == _watched.end() || found->shown == shown) {
        return;
    }
    found->shown = shown;
    ++_revision;
    emit changed();
}

OwnedTask<void> GroupMeetingIndicators::read(QString chatId) {
    const std::shared_ptr<api::RuvexApiClient> client = _calls ? _calls->client() : nullptr;
    const auto found = _watched.find(chatId);
    if (!client || found == _watched.end() || found->reading) {
        co_return;
    }
    // Keeps a slow read from overlapping with the next tick's read of the same chat.
    found->reading = true;
    const std::weak_ptr<bool> alive = _alive;
    const int generation = _generation;
    std::optional<bool> shown;
    std::optional<int> retryAfter;
    bool limited = false;
    try {
        auto reading = client->groupCall(chatId);
        const api::Json answer = co_await std::move(reading);
        shown = callOf(answer).has_value();
    } catch (const api::ApiException& refused) {
        if (refused.statusCode() == 429) {
            limited = true;
            retryAfter = refused.retryAfter();
        } else {
            shown = false;
        }
    } catch (const std::exception&) {
        // Offline: keep what was shown.
    }
    // This also keeps a 429 given to the old controller from slowing down the new one.
    if (alive.expired() || generation != _generation) {
        co_return;
    }
    // Looked up again because the hash may have changed during the wait, which would make the
    // earlier iterator invalid.
    if (const auto still = _watched.find(chatId); still != _watched.end()) {
        still->reading = false;
    }
    if (limited) {
        // Wait at least as long as the server asked, longer after each further refusal.
        _backoffTicks = std::min(kMaxSkippedTicks, std::max(1, _backoffTicks * 2));
        // Seconds become ticks, rounded up: 20 s gives 34999 / 15000 = 2. _backoffTicks goes 1, 2,
        // 4, 8 and stays at 8 over repeated refusals.
        const int asked =
            retryAfter ? static_cast<int>((*retryAfter * 1000 + kPoll.count() - 1) / kPoll.count()) : 0;
        // The longest wait wins, so a later refusal does not shorten one already set. Both parts
        // are capped at kMaxSkippedTicks, 8 ticks or two minutes.
        _skip = std::max(_skip, std::max(_backoffTicks, std::min(asked, kMaxSkippedTicks)));
        co_return;
    }
    // Empty after a failure that was not a refusal, and then the indicator and the backoff both
    // stay. An answer, or a refusal other than 429, ends the doubling, though ticks already in
    // _skip still run out.
    if (shown) {
        _backoffTicks = 0;
        set(chatId, *shown);
    }
}

}  // namespace corvena::ui

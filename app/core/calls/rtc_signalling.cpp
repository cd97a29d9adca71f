/*
 * Passes join, leave and mute news between members of one process through the hub's seat table,
 * which is keyed by user id. A member writes its own seat on join and scans the others for the
 * same channel. Leaving, joining again, being dropped and destruction all go through vacate. The
 * hub must outlive its members, since a seated member's destructor still edits the table.
 */
#include "core/calls/rtc_signalling.h"

#include <QTimer>

#include "core/calls/rtc_engine.h"

namespace corvena::calls {

class LocalRtcChannels::Member final : public RtcSignalling {
public:
    explicit Member(LocalRtcChannels& hub) : _hub(hub) {}
    ~Member() override { vacate(true); }

    QCoro::Task<> join(QString channel, QString token, std::uint32_t uid, MediaEndpoint endpoint) override {
        if (token.isEmpty() || token == u"invalid") {
            throw RtcException(rtc_error::kInvalidToken, "the channel token was refused");
        }
        // A refused token throws before this point, so it leaves an earlier seat untouched.
        vacate(true);
        _uid = uid;
        _hub._seats[uid] = Seat{channel, endpoint, this};
        for (auto& [otherUid, seat] : _hub._seats) {
            if (otherUid != uid && seat.channel == channel && seat.member != nullptr) {
                // Both sides learn of each other: with user 1 seated, a join by user 2 tells 1 of
                // 2 and 2 of 1.
                tell(seat.member, [uid, endpoint](Member* other) { emit other->peerJoined(uid, endpoint); });
                tell(this, [otherUid, endpoint = seat.endpoint](Member* self) {
                    emit self->peerJoined(otherUid, endpoint);
                });
            }
        }
        co_return;
    }

    QCoro::Task<> renew(QString token) override {
        if (token.isEmpty() || token == u"invalid") {
            throw RtcException(rtc_error::kInvalidToken, "the renewed token was refused");
        }
        co_return;
    }

    QCoro::Task<> announceMute(bool audio, bool muted) override {
        // The captured id may be empty before a join, but forOthers then returns without calling
        // the event, so it is not dereferenced.
        forOthers([uid = _uid, audio, muted](Member* other) { emit other->peerMuted(*uid, audio, muted); });
        co_return;
    }

    QCoro::Task<> leave() override {
        vacate(true);
        co_return;
    }

    void vacate(bool quit) {
        if (!_uid) {
            return;
        }
        const std::uint32_t uid = *_uid;
        // Peers are told before the seat is erased, because forOthers reads the channel from it.
        // Resetting the id makes a second call do nothing, so leave followed by destruction
        // reports once.
        forOthers([uid, quit](Member* other) { emit other->peerLeft(uid, quit); });
        _hub._seats.erase(uid);
        _uid.reset();
    }

private:
    // Peers hear of each other on a later turn, as over a network.
    static void tell(Member* target, std::function<void(Member*)> event) {
        // The target is also the timer's context, so Qt discards the event if the member is
        // destroyed first.
        QTimer::singleShot(0, target, [target, event = std::move(event)] { event(target); });
    }

    void forOthers(const std::function<void(Member*)>& event) {
        if (!_uid) {
            return;
        }
        const auto mine = _hub._seats.find(*_uid);
        if (mine == _hub._seats.end()) {
            return;
        }
        for (auto& [otherUid, seat] : _hub._seats) {
            if (otherUid != *_uid && seat.channel == mine->second.channel && seat.member != nullptr) {
                tell(seat.member, event);
            }
        }
    }

    LocalRtcChannels& _hub;
    std::optional<std::uint32_t> _uid;
};

std::unique_ptr<RtcSignalling> LocalRtcChannels::member() {
    return std::make_unique<Member>(*this);
}

void LocalRtcChannels::drop(std::uint32_t uid) {
    const auto found = _seats.find(uid);
    if (found != _seats.end() && found->second.member != nullptr) {
        found->second.member->vacate(false);
    }
}

}  // namespace corvena::calls

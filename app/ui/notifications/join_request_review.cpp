/*
 * Gathers the pending join requests of the groups the user can manage into rows, and accepts or
 * declines them in place. A load asks the groups one by one, sorts what it found, adds profiles
 * and replaces the list; a review sends one decision and takes the request off the list when it
 * succeeds. Both hold guarded pointers and test them after waiting, since the object or the
 * repository may be gone by then. Changes to the list or its busy marks go through publish().
 */
#include "ui/notifications/join_request_review.h"

#include <algorithm>

#include "core/model/formatters.h"
#include "core/repository/social_repository.h"
#include "ui/kit/quiet_task.h"
#include "ui/kit/user_avatar_state.h"

namespace corvena::ui {

namespace {

// A profile fetch that never fails: a requester who cannot be read shows as a new member.
QCoro::Task<std::optional<model::PublicUserProfile>> profileOrNone(
    QPointer<repository::SocialRepository> repository, QString userId) {
    // Both parameters are taken by value, so they live in the coroutine and survive the wait
    // below.
    if (!repository) {
        co_return std::nullopt;
    }
    try {
        auto fetching = repository->publicProfile(userId);
        model::PublicUserProfile profile = co_await std::move(fetching);
        co_return profile;
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
}

}  // namespace

QVariant JoinRequestRowsModel::data(const QModelIndex& index, int role) const {
    const JoinRequestRow* row = rowAt(index);
    if (row == nullptr) {
        return {};
    }
    switch (role) {
        case RequestIdRole:
            return row->key;
        case RequesterIdRole:
            return row->requesterId;
        case ProfileUserIdRole:
            return row->profileUserId;
        case NameRole:
            return row->name;
        case HandleRole:
            return row->handle;
        case AvatarUrlRole:
            return row->avatarUrl;
        case DetailRole:
            return row->detail;
        case BusyRole:
            return row->busy;
        default:
            return {};
    }
}

QHash<int, QByteArray> JoinRequestRowsModel::roleNames() const {
    return {{RequestIdRole, "requestId"},
            {RequesterIdRole, "requesterId"},
            {ProfileUserIdRole, "profileUserId"},
            {NameRole, "name"},
            {HandleRole, "handle"},
            {AvatarUrlRole, "avatarUrl"},
            {DetailRole, "detail"},
            {BusyRole, "busy"}};
}

JoinRequestReview::JoinRequestReview(repository::SocialRepository* repository,
                                     std::shared_ptr<const Clock> clock, QTimeZone zone, Hooks hooks,
                                     QObject* parent)
    : QObject(parent),
      _repository(repository),
      _clock(std::move(clock)),
      _zone(std::move(zone)),
      _hooks(std::move(hooks)),
      _rows(new JoinRequestRowsModel(this)) {}

OwnedTask<void> JoinRequestReview::load() {
    const QPointer<JoinRequestReview> self(this);
    const QPointer<repository::SocialRepository> repository(_repository);
    if (!repository || !repository->supportsGroupAdmissions()) {
        co_return;
    }
    // Copies, so that the loop below does not depend on the repository's own list across its
    // waits.
    std::vector<model::GroupSummary> managed;
    for (const model::GroupSummary& group : repository->groups()) {
        if (group.canManage() && !group.id().isEmpty()) {
            managed.push_back(group);
        }
    }
    if (managed.empty()) {
        if (!_requests.empty()) {
            _requests.clear();
            publish();
        }
        co_return;
    }
    // Taken before the first wait. If a second load starts while the first one waits, _loads
    // becomes 2 and the first, still holding 1, fails the comparison at the end.
    const qint64 serial = ++_loads;
    // An overlapping load finds the flag already set and has nothing new to show.
    if (!_loading) {
        _loading = true;
        publish();
    }
    std::vector<Pending> collected;
    bool failed = false;
    for (const model::GroupSummary& group : managed) {
        // Ends the asking only: what was collected so far still goes through the sorting and is
        // published.
        if (!repository) {
            break;
        }
        try {
            auto asking = repository->groupJoinRequests(group.id());
            const auto page = co_await std::move(asking);
            for (const model::GroupJoinRequest& request : page.items) {
                if (request.status() == u"pending") {
                    collected.push_back({request, group.name(), std::nullopt});
                }
            }
        } catch (const std::exception&) {
            // Only noted, so that one unreadable group does not hide the requests of the others.
            failed = true;
        }
        // Tested after a failed wait as well as after a good one.
        if (!self) {
            co_return;
        }
    }
    // Stable, so requests of the same microsecond keep the order in which their groups were asked.
    // The order also decides whose profiles are fetched below.
    std::stable_sort(collected.begin(), collected.end(), [](const Pending& a, const Pending& b) {
        return a.request.createdAt().utcMicros() < b.request.createdAt().utcMicros();
    });
    if (repository && repository->supportsPublicProfiles()) {
        QStringList requesters;
        for (const Pending& pending : collected) {
            // One fetch per person: someone asking to join two groups takes one place of the
            // limit.
            if (!requesters.contains(pending.request.requesterId())) {
                requesters << pending.request.requesterId();
            }
        }
        // With 15 different requesters, the 12 whose requests are oldest get a profile; the other
        // three show as new members.
        requesters = requesters.mid(0, kProfileLimit);
        // All at once: each fetch runs from its start to its first wait here.
        std::vector<QCoro::Task<std::optional<model::PublicUserProfile>>> fetches;
        fetches.reserve(static_cast<std::size_t>(requesters.size()));
        for (const QString& userId : requesters) {
            fetches.push_back(profileOrNone(repository, userId));
        }
        QHash<QString, model::PublicUserProfile> profiles;
        for (qsizetype index = 0; index < requesters.size(); ++index) {
            // A fetch and its user id share the index, so both lists must keep the same order. The
            // results are awaited in turn, whichever arrives first.
            auto& fetch = fetches[static_cast<std::size_t>(index)];
            std::optional<model::PublicUserProfile> profile = co_await std::move(fetch);
            if (profile) {
                profiles.insert(requesters[index], std::move(*profile));
            }
        }
        // One test after the loop is enough, because the loop touches only local variables.
        if (!self) {
            co_return;
        }
        // Runs over the requests rather than the people, so one profile serves several requests of
        // the same person.
        for (Pending& pending : collected) {
            if (const auto found = profiles.constFind(pending.request.requesterId());
                found != profiles.cend()) {
                pending.profile = *found;
            }
        }
    }
    // A superseded load leaves here without touching the loading flag, the error or the list.
    if (!self || serial != _loads) {
        co_return;
    }
    _loading = false;
    // A partial failure stays silent: if two of three groups fail and the third gives one request,
    // the list appears without an error. Success also clears an earlier error. The test comes
    // before the handled requests are filtered out, so it looks at what the groups answered, not
    // at what remains to be shown.
    _error =
        failed && collected.empty() ? std::optional<QString>(QString::fromUtf8(kLoadFailed)) : std::nullopt;
    std::erase_if(collected,
                  [this](const Pending& pending) { return _handled.contains(pending.request.id()); });
    _requests = std::move(collected);
    publish();
}

OwnedTask<void> JoinRequestReview::review(QString requestId, bool accept) {
    // A second press while the first decision is under way is ignored, whether it accepts or
    // declines.
    if (_underReview.contains(requestId)) {
        co_return;
    }
    const auto found = std::find_if(_requests.begin(), _requests.end(), [&](const Pending& pending) {
        return pending.request.id() == requestId;
    });
    if (found == _requests.end() || !_repository) {
        co_return;
    }
    // Copied before the wait: a load that finishes meanwhile replaces _requests, and the iterator
    // would then point into freed memory.
    const QString groupId = found->request.groupId();
    const QPointer<JoinRequestReview> self(this);
    const QPointer<repository::SocialRepository> repository(_repository);
    // Published before the wait, so the row shows as busy while the decision is being sent.
    _underReview.insert(requestId);
    publish();
    bool done = false;
    try {
        auto reviewing = repository->reviewGroupJoinRequest(groupId, requestId, accept);
        co_await std::move(reviewing);
        done = true;
    } catch (const std::exception&) {
        done = false;
    }
    if (!self) {
        co_return;
    }
    // After a failure the request stays in the list and, once its id leaves _underReview below,
    // can be tried again. The erase searches by id, since the list may have been replaced during
    // the wait.
    if (done) {
        _handled.insert(requestId);
        std::erase_if(_requests, [&](const Pending& pending) { return pending.request.id() == requestId; });
    }
    if (_hooks.notice) {
        // Failure is tested first, so a decline that did not go through reports kReviewFailed and
        // not kDeclined.
        _hooks.notice(QString::fromUtf8(!done ? kReviewFailed : accept ? kAccepted : kDeclined));
    }
    _underReview.remove(requestId);
    publish();
}

void JoinRequestReview::toggle() {
    _collapsed = !_collapsed;
    emit changed();
}

void JoinRequestReview::manage() {
    if (_hooks.manage) {
        _hooks.manage();
    }
}

void JoinRequestReview::retry() {
    detachQuietly(this, load(), "join requests");
}

void JoinRequestReview::accept(const QString& requestId) {
    detachQuietly(this, review(requestId, true), "join request review");
}

void JoinRequestReview::decline(const QString& requestId) {
    detachQuietly(this, review(requestId, false), "join request review");
}

void JoinRequestReview::openProfile(const QString& userId) {
    // A row without a profile has an empty profileUserId, and opening that does nothing.
    if (_hooks.openProfile && !userId.isEmpty()) {
        _hooks.openProfile(userId);
    }
}

void JoinRequestReview::rebuild() {
    std::vector<JoinRequestRow> rows;
    rows.reserve(_requests.size());
    for (const Pending& pending : _requests) {
        JoinRequestRow row;
        row.key = pending.request.id();
        row.requesterId = pending.request.requesterId();
        if (pending.profile) {
            row.profileUserId = pending.profile->id();
            row.name = displayUserName(_repository, pending.profile->id(), pending.profile->displayName());
            row.handle = pending.profile->handle().isEmpty()
                             ? QString()
                             : QStringLiteral("@") + pending.profile->handle();
            row.avatarUrl = pending.profile->avatarUrl().value_or(QString());
        } else {
            row.name = QString::fromUtf8(kNewMember);
        }
        // The relative time is fixed as text here and does not advance until the rows are built
        // again.
        row.detail = QStringLiteral("申请加入「") + pending.groupName + QStringLiteral("」 · ") +
                     model::relativeTime(pending.request.createdAt(), *_clock, _zone);
        row.busy = _underReview.contains(row.key);
        rows.push_back(std::move(row));
    }
    _rows->update(std::move(rows));
}

void JoinRequestReview::publish() {
    // Rows before the signal, so that a listener reading count() and the rows finds them in step.
    rebuild();
    emit changed();
}

}  // namespace corvena::ui

// The join box of the personal admissions page: an invitation link previews
// the invited group and joins or asks to join it; a handle or a group link
// opens the group's preview.
#include <QRegularExpression>

#include "core/repository/social_repository.h"
#include "ui/groups/group_admissions_state.h"
#include "ui/groups/group_join.h"

namespace corvena::ui {

namespace {

// Accepts "@" and 3 to 32 ASCII letters, digits or underscores: "@abc" matches, "@ab" is too
// short. The static pattern is built on first use and shared afterwards.
const QRegularExpression& typedHandle() {
    static const QRegularExpression pattern(QStringLiteral("^@[A-Za-z0-9_]{3,32}$"));
    return pattern;
}

}  // namespace

void GroupAdmissionsState::setToken(const QString& text) {
    // Writing the same text back must not wipe a preview that still belongs to it.
    if (text == _token) {
        return;
    }
    _token = text;
    // Preview, error and notice all speak of the old text, so they go with it.
    _preview.reset();
    _previewToken.reset();
    _error.reset();
    _notice.reset();
    emit tokenChanged();
    emit changed();
}

void GroupAdmissionsState::checkToken() {
    runQuietly(checkTokenAsync());
}

OwnedTask<void> GroupAdmissionsState::checkTokenAsync() {
    if (manager()) {
        co_return;
    }
    OwnedStep<GroupAdmissionsState> action = [](QPointer<GroupAdmissionsState> self) -> OwnedTask<void> {
        const QString text = self->_token.trimmed();
        self->_preview.reset();
        self->_previewToken.reset();
        const std::optional<QString> token = self->_links.groupInviteToken(text);
        std::optional<QString> handle = self->_links.publicHandleFromLink(text);
        if (!handle && typedHandle().match(text).hasMatch()) {
            // The "@" is cut off and the rest lowered, so "@Team_1" is looked up as "team_1".
            handle = text.mid(1).toLower();
        }
        const std::optional<QString> groupId = self->_links.groupIdFromLink(text);
        // Guards each use of a reply: if the text was edited or the page closed during the wait,
        // the result is dropped.
        const auto unchanged = [&] { return self && self->_open && self->_token.trimmed() == text; };
        // An invitation token wins over a handle or group id found in the same text.
        if (token) {
            auto previewing = self->repo().previewGroupInvite(*token);
            const model::GroupInvitePreview preview = co_await std::move(previewing);
            if (unchanged()) {
                self->_preview = preview;
                self->_previewToken = token;
                emit self->changed();
            }
            co_return;
        }
        if (!handle && !groupId) {
            self->setError(QString::fromUtf8(kNotALink));
            co_return;
        }
        std::optional<model::GroupSummary> group;
        if (handle) {
            auto finding = self->repo().groupByHandle(*handle);
            group = co_await std::move(finding);
        }
        if (!unchanged() || !self->_services.openGroupPreview) {
            co_return;
        }
        // A handle gives the id of the group that was found; a plain group link passes its id with
        // no group loaded.
        const QString id = group ? group->id() : groupId.value_or(QString());
        auto previewing = self->_services.openGroupPreview(id, group);
        co_await std::move(previewing);
    };
    auto running = perform(std::move(action));
    co_await std::move(running);
}

void GroupAdmissionsState::join() {
    runQuietly(joinAsync());
}

OwnedTask<void> GroupAdmissionsState::joinAsync() {
    // blocked() is tested here as well as in perform(), because the mismatch branch below changes
    // the preview and the error before perform() is reached.
    if (manager() || blocked()) {
        co_return;
    }
    // The text is parsed again and must still give the previewed token, so the user joins the
    // group that was shown.
    if (!_preview || !_previewToken || _links.groupInviteToken(_token.trimmed()) != _previewToken) {
        _preview.reset();
        _previewToken.reset();
        setError(QString::fromUtf8(kLinkChanged));
        co_return;
    }
    // Copied, because a new token text or a repository change can reset both members while the
    // request runs.
    const model::GroupInvitePreview preview = *_preview;
    const QString token = *_previewToken;
    OwnedStep<GroupAdmissionsState> action = [preview,
                                              token](QPointer<GroupAdmissionsState> self) -> OwnedTask<void> {
        auto joining = joinOrRequestGroup(self->repo(), preview.invite().groupId(), token,
                                          preview.invite().requiresApproval());
        const GroupJoinOutcome outcome = co_await std::move(joining);
        if (self && self->_open) {
            self->_notice = QString::fromUtf8(outcome == GroupJoinOutcome::requested ? kRequested : kJoined);
        }
        if (!self || !self->_open) {
            co_return;
        }
        const QString notice = self->_notice.value_or(QString());
        // Reached after a successful join only. A failure throws past this point, so the typed
        // link stays for another try.
        self->_token.clear();
        self->_preview.reset();
        self->_previewToken.reset();
        emit self->tokenChanged();
        emit self->changed();
        auto loading = self->load();
        co_await std::move(loading);
        if (self && self->_open) {
            // Put back after the load, since setToken() may have cleared it in the meantime.
            self->_notice = notice;
            emit self->changed();
        }
    };
    auto running = perform(std::move(action));
    co_await std::move(running);
}

}  // namespace corvena::ui

/*
 * Drives an admissions page: a group's invitations and join requests for its managers, or the
 * user's own requests. A load() takes a new _generation, clears the lists and refills them, and a
 * read that resumes under an older generation or after close() drops its records. User actions run
 * through perform(), which marks the page busy, turns exceptions into page text and reloads after
 * a failure. Those that need consent first wait in ask() until answer() or close() emits
 * dialogAnswered. showRows() copies the records into the two row models.
 */
#include "ui/groups/group_admissions_state.h"

#include <qcoro/qcorosignal.h>

#include <QDebug>
#include <QRegularExpression>
#include <utility>

#include "core/api/api_exceptions.h"
#include "core/base/errors.h"
#include "core/repository/social_repository.h"
#include "ui/kit/owner_waits.h"

namespace corvena::ui {

namespace {

// Days an invitation lasts, indexed by _inviteDaysIndex. The 0 has to stay first, because
// inviteAction() takes index 0 as the long-lived link.
constexpr int kDayChoices[] = {0, 1, 7, 30};

// Appends the items whose id is not listed yet; an id twice in `items` is taken once.
template <typename Record>
void appendDistinct(std::vector<Record>& list, const std::vector<Record>& items) {
    // Starts from the ids already listed, so overlapping pages add no double rows and the record
    // listed first is kept. With a and b listed, the items b, c, c add a single c.
    QSet<QString> seen;
    for (const Record& record : list) {
        seen.insert(record.id());
    }
    for (const Record& record : items) {
        if (!seen.contains(record.id())) {
            seen.insert(record.id());
            list.push_back(record);
        }
    }
}

}  // namespace

// _links reads the member _services, not the moved-from parameter, so the class has to declare
// _services before _links: members are initialised in declaration order. An empty title gives way
// to kDefaultTitle.
GroupAdmissionsState::GroupAdmissionsState(repository::SocialRepository* repository, QString groupId,
                                           QString title, Services services, QObject* parent)
    : QObject(parent),
      _repository(repository),
      _groupId(std::move(groupId)),
      _title(title.isEmpty() ? QString::fromUtf8(kDefaultTitle) : std::move(title)),
      _services(std::move(services)),
      _links(_services.origins),
      _inviteModel(std::make_unique<AdmissionRowsModel>()),
      _requestModel(std::make_unique<AdmissionRowsModel>()) {}

GroupAdmissionsState::~GroupAdmissionsState() {
    // Work that resumes during teardown may still find its QPointer set, as that clears in
    // ~QObject; the closed flag and the new generation turn it away.
    _open = false;
    ++_generation;
}

void GroupAdmissionsState::start() {
    if (_repository == nullptr) {
        return;
    }
    // Noted before the first load, so a later changed signal reloads only when the number differs
    // from it.
    _groupRevision = _repository->groupRevision();
    connect(_repository, &repository::SocialRepository::changed, this,
            &GroupAdmissionsState::repositoryChanged);
    runQuietly(load());
}

void GroupAdmissionsState::close() {
    if (!_open) {
        return;
    }
    // Marked closed before any signal goes out, so a flow woken below finds the page closed and
    // stops.
    _open = false;
    ++_generation;
    if (_repository) {
        disconnect(_repository, nullptr, this, nullptr);
    }
    // A flow waiting in ask() would otherwise stay suspended; false counts as a refusal.
    if (!_dialog.isEmpty()) {
        emit dialogAnswered(false);
    }
    emit closeRequested();
}

// The task is passed as a parameter, which the wrapper coroutine keeps in its own frame. A capture
// would die with the temporary lambda while the task still waits.
void GroupAdmissionsState::runQuietly(QCoro::Task<void> task) {
    // Each flow reports its own failures; this only keeps a stray one from the event loop.
    QCoro::connect(
        [](QCoro::Task<void> inner) -> QCoro::Task<void> {
            try {
                co_await std::move(inner);
            } catch (const std::exception& failure) {
                qDebug().noquote() << "Corvena: admissions step failed:" << failure.what();
            }
        }(std::move(task)),
        this, [] {});
}

void GroupAdmissionsState::repositoryChanged() {
    if (!_open || _repository == nullptr) {
        return;
    }
    const qint64 revision = _repository->groupRevision();
    // A changed signal without a new group revision is ignored, as a reload would empty the lists
    // for nothing.
    if (revision == _groupRevision) {
        return;
    }
    _groupRevision = revision;
    // The link card and the preview belong to the earlier revision, so they go before the lists
    // are read again.
    _created.reset();
    _preview.reset();
    _previewToken.reset();
    runQuietly(load());
}

// Rethrows the stored exception to sort it by type. 403 and 404 give kGone and 409 gives
// kConflict; another status, such as 500, leaves the first handler without a return and ends at
// kUnconfirmed with the other exceptions.
QString GroupAdmissionsState::describe(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const api::ApiException& api) {
        if (api.statusCode() == 403 || api.statusCode() == 404) {
            return QString::fromUtf8(kGone);
        }
        if (api.statusCode() == 409) {
            return QString::fromUtf8(kConflict);
        }
    } catch (...) {
    }
    return QString::fromUtf8(kUnconfirmed);
}

// Throws instead of answering null, so an action whose repository has gone fails inside perform()
// and shows an error.
repository::SocialRepository& GroupAdmissionsState::repo() const {
    if (_repository == nullptr) {
        throw StateException("Repository is disposed");
    }
    return *_repository;
}

void GroupAdmissionsState::setError(std::optional<QString> error) {
    _error = std::move(error);
    emit changed();
}

// Rebuilds both lists in full. Call it after changing _invites or _requests, as the models hold
// rows made from them and not the records.
void GroupAdmissionsState::showRows() {
    std::vector<AdmissionRow> invites;
    for (const auto& invite : _invites) {
        invites.push_back(admission_text::inviteRow(invite));
    }
    _inviteModel->update(std::move(invites));
    std::vector<AdmissionRow> requests;
    for (const auto& request : _requests) {
        requests.push_back(admission_text::requestRow(request));
    }
    _requestModel->update(std::move(requests));
}

// --- Texts ---------------------------------------------------------------------

QString GroupAdmissionsState::tokenHint() const {
    return QStringLiteral("粘贴 ") + _services.origins.base() + QStringLiteral("/+… 或 @群用户名");
}

QString GroupAdmissionsState::previewName() const {
    return _preview ? _preview->name() : QString();
}

QString GroupAdmissionsState::previewDescription() const {
    if (!_preview || !_preview->description() || _preview->description()->trimmed().isEmpty()) {
        return {};
    }
    return *_preview->description();
}

// An unknown count gives an empty text rather than a zero; a count of 12 gives "12 位成员".
QString GroupAdmissionsState::previewMembers() const {
    if (!_preview || !_preview->memberCount()) {
        return {};
    }
    return QString::number(*_preview->memberCount()) + QStringLiteral(" 位成员");
}

bool GroupAdmissionsState::previewNeedsApproval() const {
    return _preview && _preview->invite().requiresApproval();
}

QString GroupAdmissionsState::createdLink() const {
    if (!_created) {
        return {};
    }
    // A token that can't be made into a link leaves the text empty, and copyCreatedLink() then
    // copies nothing.
    try {
        return _links.groupInviteLink(_created->token());
    } catch (const FormatException&) {
        return {};
    }
}

QString GroupAdmissionsState::createdNote() const {
    if (!_created) {
        return {};
    }
    // The card says what was made: a link for many, or one for one person.
    const bool single = _created->invite().expiresAt().has_value();
    return single ? QStringLiteral("分享链接仅本次显示，请及时复制（限一人使用）")
                  : QStringLiteral("分享链接仅本次显示，请及时复制（长期有效，可多人使用）");
}

// Labels follow the order of kDayChoices, so a label's position is the index for
// setInviteDaysIndex().
QStringList GroupAdmissionsState::inviteDayLabels() const {
    QStringList labels;
    for (const int days : kDayChoices) {
        labels.append(days == 0 ? QStringLiteral("长期有效，可多人使用")
                                : QString::number(days) + QStringLiteral(" 天"));
    }
    return labels;
}

QString GroupAdmissionsState::inviteAction() const {
    return _inviteDaysIndex == 0 ? QStringLiteral("创建长期邀请") : QStringLiteral("创建一次性邀请");
}

void GroupAdmissionsState::setInviteApproval(bool value) {
    if (_inviteApproval != value) {
        _inviteApproval = value;
        emit dialogChanged();
    }
}

void GroupAdmissionsState::setInviteDaysIndex(int index) {
    // Indexes below 0 or above 3 are dropped, since createInviteAsync() looks up kDayChoices with
    // the value and no further check.
    if (index >= 0 && index < int(std::size(kDayChoices)) && index != _inviteDaysIndex) {
        _inviteDaysIndex = index;
        emit dialogChanged();
    }
}

// --- Loading -------------------------------------------------------------------

void GroupAdmissionsState::reload() {
    runQuietly(load());
}

OwnedTask<void> GroupAdmissionsState::load() {
    // blocked() is not tested here, so perform() and its actions can reload while the page is
    // busy.
    if (_repository == nullptr || !_open) {
        co_return;
    }
    const QPointer<GroupAdmissionsState> self(this);
    // Lets a later load take over. If load 5 still waits when load 6 starts, _generation is 6 once
    // 5 resumes, so current() is false there and its records are dropped.
    const int g = ++_generation;
    _loading = true;
    _access.reset();
    _invites.clear();
    _requests.clear();
    _inviteCursor.reset();
    _requestCursor.reset();
    _usedInviteCursors.clear();
    _usedRequestCursors.clear();
    _error.reset();
    showRows();
    emit changed();
    // self is tested first, because the other operands are members and can't be read once the
    // state is gone.
    const auto current = [&] { return self && _open && _generation == g && _repository; };
    std::exception_ptr failure;
    try {
        if (!manager()) {
            auto reading = _repository->myGroupJoinRequests();
            const auto page = co_await std::move(reading);
            if (current()) {
                appendDistinct(_requests, page.items);
                _requestCursor = page.nextCursor;
            }
        } else {
            auto accessReading = _repository->groupAccess(_groupId);
            const model::GroupAccess access = co_await std::move(accessReading);
            if (!current()) {
                co_return;
            }
            if (!access.canManage()) {
                // Thrown as a 403 so that describe() words it like a refusal by the server, with
                // kGone.
                throw api::ApiException(403, QStringLiteral("manager required"));
            }
            auto inviteReading = _repository->groupInvites(_groupId);
            const auto invites = co_await std::move(inviteReading);
            if (!current()) {
                co_return;
            }
            auto requestReading = _repository->groupJoinRequests(_groupId);
            const auto requests = co_await std::move(requestReading);
            if (!current()) {
                co_return;
            }
            // Stored together after the third reply, so a failed read leaves access and both lists
            // empty instead of a half-filled page.
            _access = access;
            appendDistinct(_invites, invites.items);
            _inviteCursor = invites.nextCursor;
            appendDistinct(_requests, requests.items);
            _requestCursor = requests.nextCursor;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // An outdated load leaves _loading alone, because the newer one still needs it set.
    if (!current()) {
        co_return;
    }
    if (failure) {
        _error = describe(failure);
        _created.reset();
    }
    _loading = false;
    showRows();
    emit changed();
}

OwnedTask<void> GroupAdmissionsState::moreAsync(bool invitations) {
    std::optional<QString>& cursor = invitations ? _inviteCursor : _requestCursor;
    if (!cursor || _loadingMore || blocked() || _repository == nullptr) {
        co_return;
    }
    const QPointer<GroupAdmissionsState> self(this);
    // Copied, because cursor refers to a member that load() can reset during the wait.
    const QString used = *cursor;
    const int g = _generation;
    _loadingMore = true;
    emit changed();
    const auto current = [&] { return self && _open && _generation == g && _repository; };
    try {
        if (invitations) {
            auto reading = _repository->groupInvites(_groupId, used);
            const auto page = co_await std::move(reading);
            if (current()) {
                // A cursor seen before would page in circles: with a already used, a page read
                // with b that names a again is refused. The check comes before the append, so such
                // a page adds no rows and the cursor stays as it was.
                if (page.nextCursor &&
                    (*page.nextCursor == used || _usedInviteCursors.contains(*page.nextCursor))) {
                    throw FormatException("Repeated invitation cursor");
                }
                appendDistinct(_invites, page.items);
                _inviteCursor = page.nextCursor;
                _usedInviteCursors.insert(used);
            }
        } else {
            QCoro::Task<repository::ProfilePage<model::GroupJoinRequest>> reading =
                manager() ? _repository->groupJoinRequests(_groupId, used)
                          : _repository->myGroupJoinRequests(used);
            const auto page = co_await std::move(reading);
            if (current()) {
                if (page.nextCursor &&
                    (*page.nextCursor == used || _usedRequestCursors.contains(*page.nextCursor))) {
                    throw FormatException("Repeated request cursor");
                }
                appendDistinct(_requests, page.items);
                _requestCursor = page.nextCursor;
                _usedRequestCursors.insert(used);
            }
        }
    } catch (...) {
        if (current()) {
            _error = describe(std::current_exception());
        }
    }
    // The generation is left out on purpose of this test: load() doesn't clear _loadingMore, so
    // skipping this step after a reload would leave paging locked.
    if (self && _open) {
        _loadingMore = false;
        showRows();
        emit changed();
    }
}

void GroupAdmissionsState::moreInvites() {
    runQuietly(moreAsync(true));
}

void GroupAdmissionsState::moreRequests() {
    runQuietly(moreAsync(false));
}

// --- Actions -------------------------------------------------------------------

OwnedTask<bool> GroupAdmissionsState::ask(QVariantMap dialog) {
    const QPointer<GroupAdmissionsState> self(this);
    // _dialog is both the question shown and the mark that one is open. Callers make sure it is
    // empty first, as a single dialogAnswered would resume two waiting flows at once.
    _dialog = std::move(dialog);
    emit dialogChanged();
    const bool accepted = co_await ownSignal(this, &GroupAdmissionsState::dialogAnswered);
    if (self) {
        _dialog.clear();
        emit dialogChanged();
    }
    co_return accepted;
}

void GroupAdmissionsState::answer(bool accepted) {
    if (!_dialog.isEmpty()) {
        emit dialogAnswered(accepted);
    }
}

// Runs one step with the page marked busy and the last error and notice cleared. A step does its
// own reload on success; the reload here follows a failure, when the lists may no longer match the
// server.
OwnedTask<void> GroupAdmissionsState::perform(OwnedStep<GroupAdmissionsState> action) {
    if (blocked() || !_open) {
        co_return;
    }
    const QPointer<GroupAdmissionsState> self(this);
    _busy = true;
    _error.reset();
    _notice.reset();
    emit changed();
    std::exception_ptr failure;
    try {
        auto running = runStep(self, std::move(action));
        co_await std::move(running);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        co_return;
    }
    if (failure && _open) {
        _preview.reset();
        _previewToken.reset();
        setError(describe(failure));
        auto reloading = load();
        co_await std::move(reloading);
        if (!self) {
            co_return;
        }
        if (_open) {
            // Set a second time because load() clears _error when it starts. The action's failure
            // also replaces an error from the reload itself.
            setError(describe(failure));
        }
    }
    if (_open) {
        _busy = false;
        emit changed();
    }
}

void GroupAdmissionsState::createInvite() {
    runQuietly(createInviteAsync());
}

OwnedTask<void> GroupAdmissionsState::createInviteAsync() {
    if (!manager() || !canManage() || blocked() || !_dialog.isEmpty()) {
        co_return;
    }
    const QPointer<GroupAdmissionsState> self(this);
    const int g = _generation;
    // Every opening starts again from approval on and a long-lived link.
    _inviteApproval = true;
    _inviteDaysIndex = 0;
    QVariantMap question{{QStringLiteral("kind"), QStringLiteral("invite")},
                         {QStringLiteral("title"), QStringLiteral("创建邀请链接")},
                         {QStringLiteral("text"),
                          QStringLiteral("长期链接可重复使用；限时邀请仅接收一人。管理员可随时撤销。")},
                         {QStringLiteral("cancel"), QStringLiteral("取消")}};
    const bool accepted = co_await ask(std::move(question));
    // A reload during the question moves _generation on, and consent given for the older page then
    // no longer counts. The manager's rights are read again for the same reason.
    if (!accepted || !self || !_open || _generation != g || !canManage()) {
        co_return;
    }
    // Read after the answer, as the dialog's setters change the index while ask() waits. Index 2
    // gives 7 * 86400 = 604800 seconds; index 0 gives 0, the long-lived link.
    const std::int64_t seconds = std::int64_t(kDayChoices[_inviteDaysIndex]) * 86400;
    const bool approval = _inviteApproval;
    OwnedStep<GroupAdmissionsState> action =
        [seconds, approval](QPointer<GroupAdmissionsState> self) -> OwnedTask<void> {
        const int g2 = self->_generation;
        auto creating = self->repo().createGroupInvite(self->_groupId, seconds, approval);
        const model::CreatedGroupInvite created = co_await std::move(creating);
        if (!self || !self->_open || self->_generation != g2) {
            co_return;
        }
        auto loading = self->load();
        co_await std::move(loading);
        // The link is stored after the reload, since load() drops _created when it fails, and only
        // if the page still has manager rights.
        if (self && self->_open && self->canManage()) {
            self->_created = created;
            emit self->changed();
        }
    };
    auto running = perform(std::move(action));
    co_await std::move(running);
}

void GroupAdmissionsState::revoke(const QString& inviteId) {
    runQuietly(revokeAsync(inviteId));
}

OwnedTask<void> GroupAdmissionsState::revokeAsync(QString inviteId) {
    if (!canManage() || blocked() || !_dialog.isEmpty()) {
        co_return;
    }
    const QPointer<GroupAdmissionsState> self(this);
    const int g = _generation;
    QVariantMap question{
        {QStringLiteral("kind"), QStringLiteral("confirm")},
        {QStringLiteral("title"), QStringLiteral("撤回邀请")},
        {QStringLiteral("text"), QStringLiteral("邀请码立即失效，关联的待审核申请也将失效。")},
        {QStringLiteral("action"), QStringLiteral("确认撤回")},
        {QStringLiteral("cancel"), QStringLiteral("取消")}};
    const bool accepted = co_await ask(std::move(question));
    if (!accepted || !self || !_open || _generation != g || !canManage()) {
        co_return;
    }
    OwnedStep<GroupAdmissionsState> action =
        [inviteId](QPointer<GroupAdmissionsState> self) -> OwnedTask<void> {
        auto revoking = self->repo().revokeGroupInvite(self->_groupId, inviteId);
        co_await std::move(revoking);
        if (self && self->_open) {
            // Dropped whichever invitation was revoked, so the card can't go on showing a revoked
            // link.
            self->_created.reset();
            auto loading = self->load();
            co_await std::move(loading);
        }
    };
    auto running = perform(std::move(action));
    co_await std::move(running);
}

// Answers a copy, so a caller can hold the record across a wait while load() empties _requests.
std::optional<model::GroupJoinRequest> GroupAdmissionsState::requestById(const QString& id) const {
    for (const auto& request : _requests) {
        if (request.id() == id) {
            return request;
        }
    }
    return std::nullopt;
}

void GroupAdmissionsState::actOnRequest(const QString& requestId, const QString& decision) {
    runQuietly(requestActionAsync(requestId, decision));
}

OwnedTask<void> GroupAdmissionsState::requestActionAsync(QString requestId, QString decision) {
    const auto request = requestById(requestId);
    if (!request || blocked() || !_dialog.isEmpty() || (manager() && !canManage())) {
        co_return;
    }
    QString title;
    QString text = QStringLiteral("操作完成后，此次邀请不可再次使用。");
    // Accept and decline belong to a group's page, cancel to the user's own. Another pairing, such
    // as cancel on a group's page, ends without a question.
    if (decision == u"cancel" && !manager()) {
        title = QStringLiteral("取消入群申请");
    } else if (decision == u"accept" && manager()) {
        title = QStringLiteral("通过入群申请");
        text = QStringLiteral("通过后对方可读取群消息和附件。确认身份后再操作。");
    } else if (decision == u"decline" && manager()) {
        title = QStringLiteral("拒绝入群申请");
    } else {
        co_return;
    }
    const QPointer<GroupAdmissionsState> self(this);
    const int g = _generation;
    QVariantMap question{{QStringLiteral("kind"), QStringLiteral("confirm")},
                         {QStringLiteral("title"), title},
                         {QStringLiteral("text"), text},
                         {QStringLiteral("action"), QStringLiteral("确认")},
                         {QStringLiteral("cancel"), QStringLiteral("返回")}};
    const bool accepted = co_await ask(std::move(question));
    if (!accepted || !self || !_open || _generation != g || (manager() && !canManage())) {
        co_return;
    }
    const model::GroupJoinRequest target = *request;
    OwnedStep<GroupAdmissionsState> action =
        [target, decision](QPointer<GroupAdmissionsState> self) -> OwnedTask<void> {
        if (decision == u"cancel") {
            // The group id comes from the record, because the user's own page isn't tied to one
            // group.
            auto cancelling = self->repo().cancelGroupJoinRequest(target.groupId(), target.id());
            co_await std::move(cancelling);
        } else {
            // Only accept and decline get this far, so the comparison sends true for accept and
            // false for decline.
            auto reviewing =
                self->repo().reviewGroupJoinRequest(target.groupId(), target.id(), decision == u"accept");
            co_await std::move(reviewing);
        }
        if (self && self->_open) {
            auto loading = self->load();
            co_await std::move(loading);
        }
    };
    auto running = perform(std::move(action));
    co_await std::move(running);
}

void GroupAdmissionsState::copyCreatedLink() {
    const QString link = createdLink();
    if (!link.isEmpty() && _services.copyLink) {
        _services.copyLink(link);
    }
}

void GroupAdmissionsState::openRequester(const QString& requestId) {
    const auto request = requestById(requestId);
    // Nothing opens on the user's own page, or for an id that a reload has removed from the list.
    if (request && manager() && _services.openProfile) {
        _services.openProfile(request->requesterId());
    }
}

}  // namespace corvena::ui

/*
 * Keeps an editable copy of a group's profile beside the unchanged record it was opened with, and
 * saves by comparing the two. openGroupProfileEditor builds the state, pushes its page and calls
 * start(), which reads the user's access and the uncut description side by side. Setters change
 * the copy and emit changed(), and saveAsync sends the result and asks for the page to close on
 * success. _saving blocks edits and navigation while a save runs, and _open with a guarded self
 * pointer keeps late answers from changing a page that has gone.
 */
#include "ui/groups/group_profile_editor_state.h"

#include <qcoro/qcorotask.h>

#include <QDateTime>
#include <QDebug>
#include <QUrl>
#include <algorithm>

#include "core/api/api_exceptions.h"
#include "core/links/social_links.h"
#include "core/repository/social_repository.h"
#include "ui/groups/group_avatar_pick.h"
#include "ui/kit/navigator.h"

namespace corvena::ui {

namespace {

const QUrl kPage(QStringLiteral("qrc:/qt/qml/Corvena/Ui/groups/GroupProfileEditorPage.qml"));

}  // namespace

// The edit fields are filled from _group, not from the moved parameter, so _group must stay
// declared before them in the class.
GroupProfileEditorState::GroupProfileEditorState(repository::SocialRepository* repository,
                                                 model::GroupSummary group, Services services,
                                                 QObject* parent)
    : QObject(parent),
      _repository(repository),
      _group(std::move(group)),
      _services(std::move(services)),
      _name(_group.name()),
      _handle(_group.handle().value_or(QString())),
      _description(_group.description()),
      _storedDescription(_description),
      _joinRequiresApproval(_group.joinRequiresApproval()),
      _visibility(_group.visibility()) {}

GroupProfileEditorState::~GroupProfileEditorState() = default;

// The two reads do not wait for each other and may finish in either order; each fills its own
// fields.
void GroupProfileEditorState::start() {
    QCoro::connect(loadPrivacy(), this, [] {});
    QCoro::connect(loadDescription(), this, [] {});
}

// Only marks the page as gone. Asking for the page to close is the job of closeRequested, which
// cancel() and a successful save emit.
void GroupProfileEditorState::close() {
    _open = false;
}

QString GroupProfileEditorState::groupInitial() const {
    const QString name = _group.name().trimmed();
    return name.isEmpty() ? QStringLiteral("群") : name.left(1);
}

QString GroupProfileEditorState::avatarUrl() const {
    return _group.chat().avatarUrl().value_or(QString());
}

bool GroupProfileEditorState::supportsAdmissions() const {
    return _repository && _repository->supportsGroupAdmissions() && _services.openAdmissions;
}

void GroupProfileEditorState::setName(const QString& name) {
    // An equal value is ignored, so a bound text field writing back what it was just given starts
    // no further round of changed().
    if (name != _name && !_saving) {
        _name = name;
        emit changed();
    }
}

void GroupProfileEditorState::setHandle(const QString& handle) {
    if (handle != _handle && handleEditable()) {
        _handle = handle;
        emit changed();
    }
}

void GroupProfileEditorState::setDescription(const QString& description) {
    if (description != _description && !_saving) {
        _description = description;
        // Stays set even if the text is typed back to what it was; it keeps loadDescription from
        // replacing what the user entered.
        _descriptionEdited = true;
        emit changed();
    }
}

void GroupProfileEditorState::setJoinRequiresApproval(bool value) {
    if (value != _joinRequiresApproval && canManage() && !_saving) {
        _joinRequiresApproval = value;
        emit changed();
    }
}

void GroupProfileEditorState::setRestrictMemberProfiles(bool value) {
    // Until the access has been read the switch holds a default false, not the group's setting, so
    // it cannot be changed yet. The direct-message switch follows the same rule.
    if (value != _restrictMemberProfiles && canManage() && _privacyLoaded && !_saving) {
        _restrictMemberProfiles = value;
        emit changed();
    }
}

void GroupProfileEditorState::setRestrictMemberDirectMessages(bool value) {
    if (value != _restrictMemberDirectMessages && canManage() && _privacyLoaded && !_saving) {
        _restrictMemberDirectMessages = value;
        emit changed();
    }
}

QString GroupProfileEditorState::typeLabel() const {
    return _visibility == u"public" ? QStringLiteral("公开") : QStringLiteral("私有");
}

bool GroupProfileEditorState::isOwner() const {
    // Once loaded, the access read from the repository outranks the role in the record, which
    // dates from when the editor opened. canManage() chooses the same way.
    return _access ? _access->role() == u"owner" : _group.myRole() == u"owner";
}

bool GroupProfileEditorState::canManage() const {
    return _access ? _access->canManage() : _group.canManage();
}

bool GroupProfileEditorState::handleEditable() const {
    if (_saving || !canManage()) {
        return false;
    }
    const auto& next = _group.handleNextChangeAt();
    // Without a next-change time the handle is free to edit. With one at 12:00 UTC it is locked at
    // 11:59 and editable from 12:00 on; both sides are converted to UTC before comparing.
    return !next || next->toUtc() <= QDateTime::currentDateTimeUtc();
}

// Unknown values are dropped as well as unchanged ones, so _visibility can only move to one of the
// two known types.
void GroupProfileEditorState::chooseVisibility(const QString& value) {
    if (!isOwner() || _saving || (value != u"public" && value != u"private") || value == _visibility) {
        return;
    }
    _visibility = value;
    emit changed();
}

void GroupProfileEditorState::setError(std::optional<QString> error) {
    _error = std::move(error);
    emit changed();
}

OwnedTask<void> GroupProfileEditorState::loadPrivacy() {
    const QPointer<GroupProfileEditorState> self(this);
    const QPointer<repository::SocialRepository> repository = _repository;
    if (repository == nullptr) {
        co_return;
    }
    try {
        auto reading = repository->groupAccess(_group.id());
        const model::GroupAccess access = co_await std::move(reading);
        if (!self || !_open) {
            co_return;
        }
        _access = access;
        // Set together with the access and both switches before the single changed(), so the page
        // sees them as one update. If the read fails it stays false, the switches stay locked and
        // a save leaves them out.
        _privacyLoaded = true;
        _restrictMemberProfiles = access.restrictMemberProfiles();
        _restrictMemberDirectMessages = access.restrictMemberDirectMessages();
        emit changed();
    } catch (const std::exception& failure) {
        if (self && _open) {
            qWarning() << "group privacy read failed:" << failure.what();
            setError(QString::fromUtf8(kPrivacyFailed));
        }
    }
}

OwnedTask<void> GroupProfileEditorState::loadDescription() {
    if (!_services.fullDescription) {
        co_return;
    }
    const QPointer<GroupProfileEditorState> self(this);
    try {
        auto reading = _services.fullDescription(_group.id());
        const QString full = co_await std::move(reading);
        // The record's copy is cut for display; the field starts from the
        // stored text unless the user has typed already.
        if (self && _open) {
            // Updated even when the user has typed, because saveAsync compares the edit with this
            // text. If "xyz" was typed before "abcdef" arrives, the field keeps "xyz" and the
            // stored text becomes "abcdef".
            _storedDescription = full;
            if (!_descriptionEdited) {
                _description = full;
                emit changed();
            }
        }
    } catch (const std::exception& failure) {
        // The field keeps the record's text, which is sent only when edited.
        qWarning() << "group description read failed:" << failure.what();
    }
}

void GroupProfileEditorState::save() {
    QCoro::connect(saveAsync(), this, [] {});
}

OwnedTask<void> GroupProfileEditorState::saveAsync() {
    if (!canSave()) {
        co_return;
    }
    const QPointer<GroupProfileEditorState> self(this);
    const QPointer<repository::SocialRepository> repository = _repository;
    _saving = true;
    _error.reset();
    emit changed();

    repository::GroupProfileOptions options;
    // Compared in the form it is sent: " MyGroup " becomes "mygroup", which is left out if the
    // group already has that handle. Clearing an existing handle sends an empty one.
    const QString handle = _handle.trimmed().toLower();
    if (handle != _group.handle().value_or(QString())) {
        options.handle = handle;
    }
    if (_visibility != _group.visibility()) {
        options.visibility = _visibility;
    }
    // Without a successful read the switches are only defaults, and sending them would overwrite
    // the group's real settings with false.
    if (_privacyLoaded) {
        options.restrictMemberProfiles = _restrictMemberProfiles;
        options.restrictMemberDirectMessages = _restrictMemberDirectMessages;
    }
    options.joinRequiresApproval = _joinRequiresApproval;
    // An untouched description goes as a null text, which the repository does
    // not send, so a long stored one is never cut; a cleared one goes empty.
    QString description;
    // Both sides are trimmed, so an edit that was undone, or one that only adds outer spaces, does
    // not count as a change.
    if (_descriptionEdited && _description.trimmed() != _storedDescription.trimmed()) {
        description = _description.trimmed();
        if (description.isNull()) {
            description = QStringLiteral("");
        }
    }
    bool saved = false;
    try {
        if (repository == nullptr) {
            // Thrown inside the try so that a vanished repository ends like other failed saves,
            // with the general error text and _saving cleared.
            throw std::runtime_error("signed out");
        }
        auto saving =
            repository->updateGroupProfile(_group.id(), _avatar, _name.trimmed(), description, options);
        co_await std::move(saving);
        // Reached only when the update completed without throwing; it alone decides whether the
        // editor closes.
        saved = true;
    } catch (const api::ApiException& failure) {
        if (self && _open) {
            _error = failure.message();
        }
    } catch (const std::exception& failure) {
        if (self && _open) {
            qWarning() << "group profile save failed:" << failure.what();
            _error = QString::fromUtf8(kSaveFailed);
        }
    }
    if (!self || !_open) {
        co_return;
    }
    // Cleared on success and failure alike. After a failure the edits are still in the fields, so
    // the user can save again.
    _saving = false;
    emit changed();
    if (saved) {
        emit closeRequested();
    }
}

void GroupProfileEditorState::cancel() {
    if (!_saving) {
        emit closeRequested();
    }
}

// Shared by the management views. The texts are UTF-8 literals, hence fromUtf8 for the Chinese
// titles.
void GroupProfileEditorState::open(const char* mode, const char* title) {
    if (!_saving && _services.openManagement) {
        _services.openManagement(QString::fromUtf8(mode), QString::fromUtf8(title));
    }
}

void GroupProfileEditorState::openPermissions() {
    open("permissions", "成员权限");
}

void GroupProfileEditorState::openAdmins() {
    open("admins", "管理员");
}

void GroupProfileEditorState::openBanned() {
    if (canManage()) {
        open("banned", "已封禁成员");
    }
}

void GroupProfileEditorState::openAdmissions() {
    if (!_saving && supportsAdmissions() && _services.openAdmissions) {
        _services.openAdmissions();
    }
}

void GroupProfileEditorState::openListing() {
    if (!_saving && isOwner() && _services.openListing) {
        _services.openListing();
    }
}

void GroupProfileEditorState::openBenefits() {
    if (!_saving && canManage() && _services.openBenefits) {
        // Passes the name as it stands in the field, including an edit that has not been saved.
        _services.openBenefits(name(), canManage(), isOwner());
    }
}

void GroupProfileEditorState::pickFile(const QUrl& file) {
    if (_saving) {
        return;
    }
    try {
        // Reading may throw, while a readable file of the wrong kind is turned down in pick();
        // both end in the same message.
        pick(readGroupAvatar(file));
    } catch (const std::exception&) {
        setError(QString::fromUtf8(kPictureFailed));
    }
}

void GroupProfileEditorState::pick(repository::AttachmentDraft draft) {
    if (_saving) {
        return;
    }
    if (!isGroupAvatarImage(draft)) {
        setError(QString::fromUtf8(kPictureFailed));
        return;
    }
    // The picture is decoded before the draft is moved away in the next step. The draft itself
    // waits in _avatar until a save sends it.
    _avatarImage = avatarPicture(draft);
    _avatar = std::move(draft);
    emit changed();
}

void GroupProfileEditorState::share() {
    QCoro::connect(shareAsync(), this, [] {});
}

OwnedTask<void> GroupProfileEditorState::shareAsync() {
    if (!canShare()) {
        co_return;
    }
    const QPointer<GroupProfileEditorState> self(this);
    const QPointer<repository::SocialRepository> repository = _repository;
    const links::SocialLinks links(_services.origins);
    const QString groupId = _group.id();
    try {
        QString link;
        // Uses the handle of the record, not the one being typed, since an unsaved handle would
        // give a link that does not belong to the group yet. This path needs no repository.
        if (const auto handle = _group.handle(); handle && !handle->isEmpty()) {
            link = links.groupLink(QStringLiteral("@") + *handle);
        } else {
            if (repository == nullptr) {
                throw std::runtime_error("signed out");
            }
            // A long-lived link made earlier is shared again while it is still pending.
            std::optional<model::CreatedGroupInvite> known;
            if (_services.shareInvites) {
                if (const auto found = _services.shareInvites->find(groupId);
                    found != _services.shareInvites->end()) {
                    known = found->second;
                }
            }
            if (known) {
                auto reading = repository->groupInvites(groupId);
                const auto page = co_await std::move(reading);
                // Both id and status must match, so a remembered invitation that the returned page
                // does not list counts as no longer pending and a new one is made.
                const bool pending =
                    std::any_of(page.items.begin(), page.items.end(), [&](const auto& invite) {
                        return invite.id() == known->invite().id() && invite.status() == u"pending";
                    });
                if (!pending) {
                    known.reset();
                }
            }
            if (!known) {
                auto creating = repository->createGroupInvite(groupId, 0, true);
                known = co_await std::move(creating);
                if (self && _services.shareInvites) {
                    // Replaces an outdated entry for the group; a plain insert would keep the old
                    // invitation and the next share would find it again.
                    _services.shareInvites->insert_or_assign(groupId, *known);
                }
            }
            link = links.groupInviteLink(known->token());
        }
        if (self && _open && _services.copyLink) {
            _services.copyLink(link);
        }
    } catch (const std::exception& failure) {
        qWarning() << "group link share failed:" << failure.what();
        // Reported as a toast and not through _error, which leaves an error shown by a save or a
        // picture untouched.
        if (self && _open && _services.notify) {
            _services.notify(QString::fromUtf8(kShareFailed));
        }
    }
}

// Looks the group up by id and copies it into the state. The services are moved only in the
// matching branch, which returns, so the loop never reuses them.
GroupProfileEditorState* openGroupProfileEditor(repository::SocialRepository* repository,
                                                Navigator* navigator, const QString& groupId,
                                                GroupProfileEditorState::Services services) {
    if (repository == nullptr || navigator == nullptr) {
        return nullptr;
    }
    for (const model::GroupSummary& group : repository->groups()) {
        if (group.id() != groupId) {
            continue;
        }
        auto* state = new GroupProfileEditorState(repository, group, std::move(services));
        // The signal may come after the navigator is gone, so the handler holds a guarded pointer.
        // The state is the connection's context, which ends the connection with it.
        const QPointer<Navigator> stack(navigator);
        navigator->push(QStringLiteral("group-editor/") + groupId, kPage, state);
        QObject::connect(state, &GroupProfileEditorState::closeRequested, state, [state, stack] {
            if (stack) {
                stack->close(state);
            }
        });
        // Started after the page is pushed and the close handler is connected, so both are in
        // place before the reads can report anything.
        state->start();
        return state;
    }
    return nullptr;
}

}  // namespace corvena::ui

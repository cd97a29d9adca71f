/*
 * Runs the form for a new group, from typed fields to the finished group. The field setters,
 * pickFile() and pick() ignore input while _creating is set, so the values hold still during the
 * requests. createAsync() checks the name, creates the group, then sends a picked avatar in a
 * separate request whose failure doesn't undo the group. On success it emits created() and then
 * closeRequested(); if creation fails it unlocks the form with its values kept.
 * showCreateGroupDialog() wires those signals to the navigator and the caller.
 */
#include "ui/groups/create_group_state.h"

#include <QDebug>

#include "core/api/api_exceptions.h"
#include "core/repository/social_repository.h"
#include "ui/groups/group_avatar_pick.h"
#include "ui/kit/navigator.h"

namespace corvena::ui {

namespace {

const QUrl kPage(QStringLiteral("qrc:/qt/qml/Corvena/Ui/groups/CreateGroupPage.qml"));

}  // namespace

CreateGroupState::CreateGroupState(repository::SocialRepository* repository, Services services,
                                   QObject* parent)
    : QObject(parent), _repository(repository), _services(std::move(services)) {}

CreateGroupState::~CreateGroupState() {
    // A QPointer to this object is cleared only in ~QObject, so the flag marks the form closed
    // until then.
    _open = false;
}

void CreateGroupState::close() {
    if (_open && !_creating) {
        _open = false;
        emit closeRequested();
    }
}

void CreateGroupState::setName(const QString& name) {
    if (name != _name && !_creating) {
        _name = name;
        emit changed();
    }
}

void CreateGroupState::setDescription(const QString& description) {
    if (description != _description && !_creating) {
        _description = description;
        emit changed();
    }
}

void CreateGroupState::setVisibility(const QString& visibility) {
    // Anything but "private" becomes "public", so the value stays within the two that
    // visibilityIndex() tells apart.
    const QString value = visibility == u"private" ? QStringLiteral("private") : QStringLiteral("public");
    if (value != _visibility && !_creating) {
        _visibility = value;
        emit changed();
    }
}

void CreateGroupState::pickFile(const QUrl& file) {
    if (_creating) {
        return;
    }
    // Reading the file can throw; the failure becomes the form's error, and an avatar picked
    // earlier stays in place.
    try {
        pick(readGroupAvatar(file));
    } catch (const std::exception&) {
        _error = QString::fromUtf8(kPickFailed);
        emit changed();
    }
}

void CreateGroupState::pick(repository::AttachmentDraft draft) {
    if (_creating) {
        return;
    }
    if (!isGroupAvatarImage(draft)) {
        _error = QString::fromUtf8(kPickFailed);
        emit changed();
        return;
    }
    // The picture is made while draft is still whole, since the next line moves from it.
    _avatarImage = avatarPicture(draft);
    _avatar = std::move(draft);
    emit changed();
}

void CreateGroupState::create() {
    QCoro::connect(createAsync(), this, [] {});
}

OwnedTask<void> CreateGroupState::createAsync() {
    // A second press during a request must not start another creation.
    if (_creating || !_open) {
        co_return;
    }
    // The form checks its name only when asked to create.
    _nameError = _name.trimmed().isEmpty() ? QString::fromUtf8(kNameMissing) : QString();
    if (!_nameError.isEmpty()) {
        emit changed();
        co_return;
    }
    // The state may be deleted during a co_await, so self is tested before members are touched
    // again.
    const QPointer<CreateGroupState> self(this);
    const QPointer<repository::SocialRepository> repository = _repository;
    _creating = true;
    _error.reset();
    emit changed();
    const QString name = _name.trimmed();
    const QString description = _description.trimmed();
    // Stays empty when creation fails, whichever handler ran, and the check after the try goes by
    // that.
    std::optional<model::GroupSummary> group;
    try {
        // Lands in the second handler below, so a lost repository shows kFailed.
        if (repository == nullptr) {
            throw std::runtime_error("signed out");
        }
        auto creating = repository->createGroup(name, description, _visibility);
        group = co_await std::move(creating);
    } catch (const api::ApiException& failure) {
        // An API failure shows its own message; other failures go to the log and show the fixed
        // kFailed text.
        if (self && _open) {
            _error = failure.message();
        }
    } catch (const std::exception& failure) {
        qWarning() << "group creation failed:" << failure.what();
        if (self && _open) {
            _error = QString::fromUtf8(kFailed);
        }
    }
    if (!self) {
        co_return;
    }
    if (!group) {
        _creating = false;
        emit changed();
        co_return;
    }
    if (_avatar && !group->id().isEmpty() && repository != nullptr) {
        // The group stands whatever becomes of its avatar.
        try {
            // Name and description go along with the avatar, in the same trimmed form the group
            // was created with.
            auto setting = repository->updateGroupProfile(group->id(), _avatar, name, description);
            co_await std::move(setting);
        } catch (const std::exception& failure) {
            qWarning() << "new group's avatar failed:" << failure.what();
            if (self && _services.notify) {
                _services.notify(QString::fromUtf8(kAvatarFailed));
            }
        }
        if (!self) {
            co_return;
        }
    }
    // "创建中…" stays until the page is gone.
    _open = false;
    // created() goes out first, while the form has not yet been asked to close. _open is already
    // false, so a close() from a handler does nothing.
    emit created(*group);
    emit closeRequested();
}

CreateGroupState* showCreateGroupDialog(repository::SocialRepository* repository, Navigator* navigator,
                                        CreateGroupState::Services services,
                                        std::function<void(model::GroupSummary)> created) {
    // The null test comes first, so a missing repository and one without group creation both end
    // in the notice.
    if (repository == nullptr || !repository->supportsGroupCreation()) {
        if (services.notify) {
            services.notify(QString::fromUtf8(CreateGroupState::kLocalMode));
        }
        return nullptr;
    }
    if (navigator == nullptr) {
        return nullptr;
    }
    auto* state = new CreateGroupState(repository, std::move(services));
    const QPointer<Navigator> stack(navigator);
    navigator->push(QStringLiteral("group-create"), kPage, state);
    QObject::connect(state, &CreateGroupState::closeRequested, state, [state, stack] {
        if (stack) {
            stack->close(state);
        }
    });
    if (created) {
        // The navigator is the context here, so the callback's connection ends with the navigator
        // or the state, whichever goes first.
        QObject::connect(state, &CreateGroupState::created, navigator,
                         [created](const model::GroupSummary& group) { created(group); });
    }
    return state;
}

}  // namespace corvena::ui

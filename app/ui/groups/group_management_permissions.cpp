// Member permissions and slow mode of a group page: a working copy that a
// reload keeps while it is edited, saved in one request.
#include <QPointer>
#include <array>
#include <exception>

#include "core/repository/social_repository.h"
#include "ui/groups/group_management_state.h"

namespace corvena::ui {

namespace {

// The label is shown to the user, while seconds is what the server receives and returns.
struct SlowModeChoice {
    const char* label;
    std::int64_t seconds;
};

// The position in this table is the index exchanged with the page: slowModeLabels() lists it in
// this order, and slowModeIndex() and chooseSlowMode() translate to and from it. Index 3 means 60
// seconds.
constexpr std::array<SlowModeChoice, 7> kSlowModes{{{"关闭", 0},
                                                    {"10 秒", 10},
                                                    {"30 秒", 30},
                                                    {"1 分钟", 60},
                                                    {"5 分钟", 300},
                                                    {"15 分钟", 900},
                                                    {"1 小时", 3600}}};

using Fields = model::GroupMemberPermissions::Fields;

// Ties a key used by the page to the matching bool through a pointer to member, so reading and
// writing share one table instead of a branch per permission.
struct Flag {
    const char* key;
    bool Fields::*field;
};

// A new permission needs a row here, a larger array size and a value in fieldsOf(); without the
// row the page can neither see nor set it.
constexpr std::array<Flag, 13> kFlags{{{"sendMessages", &Fields::sendMessages},
                                       {"sendImages", &Fields::sendImages},
                                       {"sendVideos", &Fields::sendVideos},
                                       {"sendStickers", &Fields::sendStickers},
                                       {"sendMusic", &Fields::sendMusic},
                                       {"sendFiles", &Fields::sendFiles},
                                       {"sendVoice", &Fields::sendVoice},
                                       {"sendVideoMessages", &Fields::sendVideoMessages},
                                       {"linkPreviews", &Fields::linkPreviews},
                                       {"createPolls", &Fields::createPolls},
                                       {"addMembers", &Fields::addMembers},
                                       {"pinMessages", &Fields::pinMessages},
                                       {"editGroupInfo", &Fields::editGroupInfo}}};

// The values are matched by position. They are all bools, so two swapped lines would compile and
// silently exchange two permissions.
Fields fieldsOf(const model::GroupMemberPermissions& permissions) {
    return Fields{permissions.sendMessages(), permissions.sendImages(),        permissions.sendVideos(),
                  permissions.sendStickers(), permissions.sendMusic(),         permissions.sendFiles(),
                  permissions.sendVoice(),    permissions.sendVideoMessages(), permissions.linkPreviews(),
                  permissions.createPolls(),  permissions.addMembers(),        permissions.pinMessages(),
                  permissions.editGroupInfo()};
}

}  // namespace

// Stays empty until a load has delivered permissions, which lets the page tell "not known yet"
// from "everything off".
QVariantMap GroupManagementState::permissionsView() const {
    QVariantMap view;
    if (!_permissions) {
        return view;
    }
    const Fields fields = fieldsOf(*_permissions);
    for (const Flag& flag : kFlags) {
        view.insert(QString::fromUtf8(flag.key), fields.*flag.field);
    }
    return view;
}

// Compares the working copy with itself after switching all media on: equality means there was
// nothing left to switch on. One media flag that is off makes it false.
bool GroupManagementState::allMedia() const {
    return _permissions && *_permissions == _permissions->withAllMedia(true);
}

// A stored value outside the table, such as 120 seconds, gives -1 and no choice is selected; the
// value itself is kept and is sent unchanged on the next save.
int GroupManagementState::slowModeIndex() const {
    for (std::size_t i = 0; i < kSlowModes.size(); ++i) {
        if (kSlowModes[i].seconds == _slowModeSeconds) {
            return int(i);
        }
    }
    return -1;
}

QStringList GroupManagementState::slowModeLabels() const {
    QStringList labels;
    for (const SlowModeChoice& choice : kSlowModes) {
        labels.append(QString::fromUtf8(choice.label));
    }
    return labels;
}

// Changes the working copy and sends nothing. "allMedia" is no entry of kFlags but a shortcut that
// sets the whole media group through the model.
void GroupManagementState::setPermission(const QString& key, bool value) {
    if (!_permissions || !canManage()) {
        return;
    }
    if (key == u"allMedia") {
        _permissions = _permissions->withAllMedia(value);
    } else {
        Fields fields = fieldsOf(*_permissions);
        bool known = false;
        for (const Flag& flag : kFlags) {
            if (key == QLatin1String(flag.key)) {
                fields.*flag.field = value;
                known = true;
            }
        }
        // An unknown key leaves before the dirty mark, so it cannot make the page look edited.
        if (!known) {
            return;
        }
        _permissions = model::GroupMemberPermissions(fields);
    }
    // While this is set, load() still refreshes members and access but leaves the permissions and
    // slow mode alone, so a reload does not wipe unsaved edits.
    _permissionsDirty = true;
    emit changed();
}

// Refuses an index outside the table, including the -1 that slowModeIndex() gives for an unlisted
// value.
void GroupManagementState::chooseSlowMode(int index) {
    if (index < 0 || index >= int(kSlowModes.size())) {
        return;
    }
    _slowModeSeconds = kSlowModes[std::size_t(index)].seconds;
    _permissionsDirty = true;
    emit changed();
}

// Sends permissions and slow mode together and then adopts what the server answers. A second save
// is refused while _saving is set.
OwnedTask<void> GroupManagementState::savePermissionsAsync() {
    if (!_permissions || _saving || !canManage() || _repository == nullptr) {
        co_return;
    }
    const QPointer<GroupManagementState> self(this);
    _saving = true;
    emit changed();
    try {
        const QString groupId = _groupId;
        // A copy taken before the wait, since the page can replace _permissions while the request
        // is running.
        const model::GroupMemberPermissions permissions = *_permissions;
        const std::int64_t seconds = _slowModeSeconds;
        const model::GroupAccess access =
            co_await _repository->setGroupMemberPermissions(groupId, permissions, seconds);
        if (!self || !_open) {
            co_return;
        }
        // The server's answer replaces the working copy, so the page shows what was really stored.
        // Clearing the dirty mark lets later loads update these values again.
        _access = access;
        _permissions = access.memberPermissions();
        _slowModeSeconds = access.slowModeSeconds();
        _permissionsDirty = false;
        notify(QStringLiteral("成员权限已保存"));
    } catch (...) {
        const auto failure = std::current_exception();
        if (!self || !_open) {
            co_return;
        }
        // After a failure the working copy and its dirty mark are kept, so the edits remain and
        // can be saved again.
        notify(failureText(failure, QStringLiteral("权限保存失败，请稍后重试")));
    }
    _saving = false;
    emit changed();
}

}  // namespace corvena::ui

#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "core/links/link_origins.h"
#include "core/model/attachment_draft.h"
#include "core/model/group_models.h"
#include "ui/kit/owned_task.h"

namespace corvena::repository {
class SocialRepository;
}

namespace corvena::ui {

class Navigator;

// The group profile editor: name, handle, description, type, approval and the
// two member-privacy switches, and the rows into the group's settings views.
// Works on the group as it was when opened; a save sends what changed and
// closes the editor.
class GroupProfileEditorState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("opened through openGroupProfileEditor")
    Q_PROPERTY(QString groupInitial READ groupInitial CONSTANT)
    Q_PROPERTY(QString avatarUrl READ avatarUrl CONSTANT)
    // The picked picture, decoded; null until one is picked.
    Q_PROPERTY(QImage avatarImage READ avatarImage NOTIFY changed)
    Q_PROPERTY(bool avatarPicked READ avatarPicked NOTIFY changed)
    Q_PROPERTY(bool supportsAdmissions READ supportsAdmissions CONSTANT)
    Q_PROPERTY(bool canShare READ canShare NOTIFY changed)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY changed)
    Q_PROPERTY(QString handle READ handle WRITE setHandle NOTIFY changed)
    Q_PROPERTY(QString description READ description WRITE setDescription NOTIFY changed)
    Q_PROPERTY(
        bool joinRequiresApproval READ joinRequiresApproval WRITE setJoinRequiresApproval NOTIFY changed)
    Q_PROPERTY(QString visibility READ visibility NOTIFY changed)
    Q_PROPERTY(QString typeLabel READ typeLabel NOTIFY changed)
    Q_PROPERTY(bool restrictMemberProfiles READ restrictMemberProfiles WRITE setRestrictMemberProfiles NOTIFY
                   changed)
    Q_PROPERTY(bool restrictMemberDirectMessages READ restrictMemberDirectMessages WRITE
                   setRestrictMemberDirectMessages NOTIFY changed)
    Q_PROPERTY(bool privacyLoaded READ privacyLoaded NOTIFY changed)
    Q_PROPERTY(bool isOwner READ isOwner NOTIFY changed)
    Q_PROPERTY(bool canManage READ canManage NOTIFY changed)
    Q_PROPERTY(bool offersBenefits READ offersBenefits CONSTANT)
    Q_PROPERTY(bool handleEditable READ handleEditable NOTIFY changed)
    Q_PROPERTY(bool saving READ saving NOTIFY changed)
    Q_PROPERTY(bool canSave READ canSave NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)

public:
    struct Services {
        // Opens the group page in a mode ("permissions", "admins", "banned") with a title.
        std::function<void(QString mode, QString title)> openManagement;
        // Reads the group's description as stored, uncut.
        std::function<QCoro::Task<QString>(QString groupId)> fullDescription;
        // Opens the group's admissions page ("邀请与审核").
        std::function<void()> openAdmissions;
        // Opens the group's public-directory listing (the owner's).
        std::function<void()> openListing;
        // Opens the group's benefits page with its name and the user's rights; may be empty.
        std::function<void(QString name, bool canManage, bool owner)> openBenefits;
        // Copies a link and reports the copy itself.
        std::function<void(const QString& link)> copyLink;
        // The window's toast.
        std::function<void(const QString& text)> notify;
        links::LinkOrigins origins;
        // Long-lived links made for sharing, by group id, kept while the app runs.
        std::shared_ptr<std::map<QString, model::CreatedGroupInvite>> shareInvites;
    };

    static constexpr const char* kSaveFailed = "保存失败，请检查网络和管理权限后重试";
    static constexpr const char* kPrivacyFailed = "群隐私设置读取失败，请重新进入页面";
    static constexpr const char* kPictureFailed = "图片读取失败，请重新选择";
    static constexpr const char* kShareFailed = "链接复制未完成，请重试";

    GroupProfileEditorState(repository::SocialRepository* repository, model::GroupSummary group,
                            Services services, QObject* parent = nullptr);
    ~GroupProfileEditorState() override;

    // Reads the caller's access and the full description.
    void start();
    // The page went away: answers on their way are dropped.
    Q_INVOKABLE void close();

    QString groupInitial() const;
    QString avatarUrl() const;
    QImage avatarImage() const { return _avatarImage; }
    bool avatarPicked() const { return _avatar.has_value(); }
    bool supportsAdmissions() const;
    bool canShare() const { return !_saving && !_group.id().isEmpty(); }
    const std::optional<repository::AttachmentDraft>& avatar() const { return _avatar; }
    const QString& name() const { return _name; }
    void setName(const QString& name);
    const QString& handle() const { return _handle; }
    void setHandle(const QString& handle);
    const QString& description() const { return _description; }
    void setDescription(const QString& description);
    bool joinRequiresApproval() const { return _joinRequiresApproval; }
    void setJoinRequiresApproval(bool value);
    const QString& visibility() const { return _visibility; }
    QString typeLabel() const;
    bool restrictMemberProfiles() const { return _restrictMemberProfiles; }
    void setRestrictMemberProfiles(bool value);
    bool restrictMemberDirectMessages() const { return _restrictMemberDirectMessages; }
    void setRestrictMemberDirectMessages(bool value);
    bool privacyLoaded() const { return _privacyLoaded; }
    bool isOwner() const;
    bool canManage() const;
    bool handleEditable() const;
    bool saving() const { return _saving; }
    bool canSave() const { return !_saving && !_name.trimmed().isEmpty(); }
    QString error() const { return _error.value_or(QString()); }

    // "public" or "private"; only the owner changes the type.
    Q_INVOKABLE void chooseVisibility(const QString& value);
    Q_INVOKABLE void save();
    OwnedTask<void> saveAsync();
    // "取消": the edits are dropped.
    Q_INVOKABLE void cancel();
    Q_INVOKABLE void openPermissions();
    Q_INVOKABLE void openAdmins();
    Q_INVOKABLE void openBanned();
    Q_INVOKABLE void openAdmissions();
    Q_INVOKABLE void openListing();
    // The benefits page ("群组权益"), offered to those who manage the group.
    Q_INVOKABLE void openBenefits();
    bool offersBenefits() const { return static_cast<bool>(_services.openBenefits); }
    // A file chosen in the picker; one that is no PNG or JPEG reads as unreadable.
    Q_INVOKABLE void pickFile(const QUrl& file);
    void pick(repository::AttachmentDraft draft);
    // "复制群组链接": the handle's link, else a long-lived invitation's.
    Q_INVOKABLE void share();
    OwnedTask<void> shareAsync();

signals:
    void changed();
    void closeRequested();

private:
    OwnedTask<void> loadPrivacy();
    OwnedTask<void> loadDescription();
    void open(const char* mode, const char* title);
    void setError(std::optional<QString> error);

    QPointer<repository::SocialRepository> _repository;
    const model::GroupSummary _group;
    Services _services;
    bool _open = true;

    QString _name;
    QString _handle;
    QString _description;
    // The description as the server holds it; sent again only when edited.
    QString _storedDescription;
    bool _descriptionEdited = false;
    bool _joinRequiresApproval = false;
    QString _visibility;
    bool _saving = false;
    bool _privacyLoaded = false;
    std::optional<model::GroupAccess> _access;
    bool _restrictMemberProfiles = false;
    bool _restrictMemberDirectMessages = false;
    std::optional<QString> _error;
    std::optional<repository::AttachmentDraft> _avatar;
    QImage _avatarImage;
};

// Pushes the editor of a group known to the repository on the navigator;
// nothing when the group is not among the repository's groups. Answers the
// editor's state, or nullptr.
GroupProfileEditorState* openGroupProfileEditor(repository::SocialRepository* repository,
                                                Navigator* navigator, const QString& groupId,
                                                GroupProfileEditorState::Services services);

}  // namespace corvena::ui

#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

#include "core/model/attachment_draft.h"
#include "core/model/group_models.h"
#include "ui/kit/owned_task.h"

namespace corvena::repository {
class SocialRepository;
}

namespace corvena::ui {

class Navigator;

// The form that makes a new group: an optional avatar, the name, an optional
// description and the visibility. The group is created first and its avatar
// set in a second request; a retry with the same values reuses the
// repository's idempotency key.
class CreateGroupState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("opened through showCreateGroupDialog")
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY changed)
    Q_PROPERTY(QString description READ description WRITE setDescription NOTIFY changed)
    Q_PROPERTY(QString visibility READ visibility WRITE setVisibility NOTIFY changed)
    Q_PROPERTY(int visibilityIndex READ visibilityIndex NOTIFY changed)
    Q_PROPERTY(bool avatarPicked READ avatarPicked NOTIFY changed)
    Q_PROPERTY(QImage avatarImage READ avatarImage NOTIFY changed)
    Q_PROPERTY(bool creating READ creating NOTIFY changed)
    Q_PROPERTY(QString nameError READ nameError NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)

public:
    struct Services {
        // The window's toast.
        std::function<void(const QString& text)> notify;
    };

    static constexpr const char* kNameMissing = "请输入群组名称";
    static constexpr const char* kFailed = "创建未完成，内容已保留。请重试。";
    static constexpr const char* kPickFailed = "头像选择失败";
    static constexpr const char* kAvatarFailed = "群组已创建，头像未能设置，可在群资料中重新设置。";
    static constexpr const char* kLocalMode =
        "请先登录开发 API，才能创建真实服务端群组。离线演示不创建群组。";

    CreateGroupState(repository::SocialRepository* repository, Services services, QObject* parent = nullptr);
    ~CreateGroupState() override;

    Q_INVOKABLE void close();

    const QString& name() const { return _name; }
    void setName(const QString& name);
    const QString& description() const { return _description; }
    void setDescription(const QString& description);
    const QString& visibility() const { return _visibility; }
    // An empty choice counts as "public".
    void setVisibility(const QString& visibility);
    int visibilityIndex() const { return _visibility == u"private" ? 1 : 0; }
    bool avatarPicked() const { return _avatar.has_value(); }
    QImage avatarImage() const { return _avatarImage; }
    bool creating() const { return _creating; }
    const QString& nameError() const { return _nameError; }
    QString error() const { return _error.value_or(QString()); }

    Q_INVOKABLE void pickFile(const QUrl& file);
    void pick(repository::AttachmentDraft draft);
    Q_INVOKABLE void create();
    OwnedTask<void> createAsync();

signals:
    void changed();
    // The form is done: the new group, which the opener opens.
    void created(const corvena::model::GroupSummary& group);
    void closeRequested();

private:
    QPointer<repository::SocialRepository> _repository;
    Services _services;
    bool _open = true;
    QString _name;
    QString _description;
    QString _visibility = QStringLiteral("public");
    std::optional<repository::AttachmentDraft> _avatar;
    QImage _avatarImage;
    bool _creating = false;
    QString _nameError;
    std::optional<QString> _error;
};

// Pushes the form; a repository that cannot create groups (signed out) gets
// the notice instead. `created` runs with the new group once the form closed.
// Answers the form's state, or nullptr.
CreateGroupState* showCreateGroupDialog(repository::SocialRepository* repository, Navigator* navigator,
                                        CreateGroupState::Services services,
                                        std::function<void(model::GroupSummary)> created);

}  // namespace corvena::ui

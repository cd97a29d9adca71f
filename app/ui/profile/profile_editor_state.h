#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <optional>

#include "core/base/clock.h"
#include "core/model/attachment_draft.h"
#include "core/repository/social_repository.h"
#include "ui/kit/owned_task.h"

namespace corvena::ui {

// The own profile's editor: name, handle (locked until the server's next
// change time, checked for availability when the field is left), bio with
// its counter, and the avatar and background picked from files. Saving
// checks the handle and asks before changing it, and only then uploads the
// picked pictures, changes the handle and writes name and bio, so a
// declined or failed save uploads nothing; a picture uploaded once is not
// uploaded again by a later save.
class ProfileEditorState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("opened through ProfilePages")
    Q_PROPERTY(corvena::repository::SocialRepository* repository READ repository CONSTANT)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY changed)
    Q_PROPERTY(QString handle READ handle WRITE setHandle NOTIFY changed)
    Q_PROPERTY(QString bio READ bio WRITE setBio NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(bool checking READ checking NOTIFY changed)
    Q_PROPERTY(bool taken READ taken NOTIFY changed)
    Q_PROPERTY(bool handleLocked READ handleLocked NOTIFY changed)
    Q_PROPERTY(QString handleSupport READ handleSupport NOTIFY changed)
    Q_PROPERTY(QString bioCounter READ bioCounter NOTIFY changed)
    Q_PROPERTY(bool bioCounterOver READ bioCounterOver NOTIFY changed)
    Q_PROPERTY(QString nameError READ nameError NOTIFY changed)
    Q_PROPERTY(QString handleError READ handleError NOTIFY changed)
    Q_PROPERTY(QString bioError READ bioError NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(bool canPick READ canPick NOTIFY changed)
    // The picked picture as a data address, or the account's own address.
    Q_PROPERTY(QString avatarSource READ avatarSource NOTIFY changed)
    Q_PROPERTY(bool avatarPicked READ avatarPicked NOTIFY changed)
    Q_PROPERTY(QString backgroundSource READ backgroundSource NOTIFY changed)
    Q_PROPERTY(bool backgroundPicked READ backgroundPicked NOTIFY changed)
    Q_PROPERTY(QString accountName READ accountName NOTIFY changed)
    Q_PROPERTY(bool confirmOpen READ confirmOpen NOTIFY changed)
    Q_PROPERTY(QString saveLabel READ saveLabel NOTIFY changed)

public:
    static constexpr const char* kPictureUnreadable =
        "图片无法读取，请重新选择或裁剪后重试。相册图片会自动转换为 JPG 或 PNG，压缩后需在 10MB 以内。";
    static constexpr const char* kHandleTaken = "该用户名已被占用，换一个试试。";
    static constexpr const char* kSaveFailed = "保存未完成，内容已保留，可以重试。";
    static constexpr const char* kSaved = "资料已保存";

    ProfileEditorState(repository::SocialRepository* repository, std::shared_ptr<const Clock> clock,
                       QObject* parent = nullptr);
    ~ProfileEditorState() override;

    repository::SocialRepository* repository() const { return _repository; }
    const QString& name() const { return _name; }
    void setName(const QString& name);
    const QString& handle() const { return _handle; }
    // Every edit drops the taken mark and any answer still on its way.
    void setHandle(const QString& handle);
    const QString& bio() const { return _bio; }
    // An edit whose result breaks the bio's limits is refused whole.
    void setBio(const QString& bio);
    bool busy() const { return _busy; }
    bool checking() const { return _checking; }
    bool taken() const { return _taken; }
    bool handleLocked() const;
    QString handleSupport() const;
    QString bioCounter() const;
    bool bioCounterOver() const;
    QString nameError() const { return _nameError; }
    QString handleError() const { return _handleError; }
    QString bioError() const { return _bioError; }
    QString error() const { return _error.value_or(QString()); }
    bool canPick() const;
    QString avatarSource() const;
    bool avatarPicked() const { return _avatar.has_value(); }
    QString backgroundSource() const;
    bool backgroundPicked() const { return _background.has_value(); }
    QString accountName() const;
    bool confirmOpen() const { return _confirmOpen; }
    QString saveLabel() const { return _busy ? QStringLiteral("保存中…") : QStringLiteral("保存"); }

    // PNG or JPEG bytes in memory.
    static bool isSupportedImage(const repository::AttachmentDraft& draft);
    // "2026-03-07" in the local zone.
    static QString formatDate(const IsoTime& time);

    // The handle field lost the focus.
    Q_INVOKABLE void handleFocusLost() { detach(checkHandle()); }
    // A file chosen in the picker (avatar when true, else the background).
    Q_INVOKABLE void pickFile(const QUrl& file, bool avatar);
    Q_INVOKABLE void save() { detach(saveAsync()); }
    // "确认修改" (yes) or "取消" and dismissing (no).
    Q_INVOKABLE void answerConfirm(bool yes);
    Q_INVOKABLE void cancel() { emit closeRequested(); }

    // For tests and the file picker: a picked picture.
    void pick(std::optional<repository::AttachmentDraft> draft, bool avatar);
    OwnedTask<void> checkHandle();
    OwnedTask<void> saveAsync();

signals:
    void changed();
    void closeRequested();
    // A word for the window's toast: the save went through.
    void notice(const QString& text);

private:
    bool validate();
    OwnedTask<void> finishSave(bool changeHandle);
    void setBusy(bool busy);
    void fail(const std::exception_ptr& failure);
    void detach(QCoro::Task<void> task);

    QPointer<repository::SocialRepository> _repository;
    std::shared_ptr<const Clock> _clock;
    QString _name;
    QString _handle;
    QString _bio;
    std::optional<IsoTime> _nextHandleChange;
    bool _busy = false;
    bool _checking = false;
    bool _taken = false;
    bool _confirmOpen = false;
    // Moves with every edit of the handle, so a late answer finds itself stale.
    qint64 _handleEdits = 0;
    std::optional<QString> _error;
    QString _nameError;
    QString _handleError;
    QString _bioError;
    std::optional<repository::AttachmentDraft> _avatar;
    std::optional<repository::AttachmentDraft> _background;
    bool _avatarUploaded = false;
    bool _backgroundUploaded = false;
};

}  // namespace corvena::ui

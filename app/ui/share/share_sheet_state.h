#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariantList>
#include <functional>
#include <optional>

#include "core/links/social_links.h"
#include "core/model/chat_models.h"
#include "core/repository/social_repository.h"
#include "ui/kit/keyed_rows.h"
#include "ui/kit/owned_task.h"
#include "ui/plaza/post_services.h"

namespace corvena::ui {

struct ShareTargetRow {
    QString key;  // the chat's id
    QString title;
    QString avatarUrl;
    QString kindLabel;
    bool operator==(const ShareTargetRow&) const = default;
};

class ShareTargetsModel : public KeyedRowsModel<ShareTargetRow> {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the chat picker")

public:
    enum Role { ChatIdRole = Qt::UserRole + 1, TitleRole, AvatarUrlRole, KindLabelRole };
    using KeyedRowsModel::KeyedRowsModel;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
};

// "选择聊天": the chats the user may write in whose title holds the search
// text; rebuilt whenever the repository changes. Ends once, with the chosen
// chat or with none (the back button).
class ShareTargetState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("opened by the share sheet")
    Q_PROPERTY(corvena::ui::ShareTargetsModel* chats READ chats CONSTANT)
    Q_PROPERTY(bool empty READ empty NOTIFY changed)
    Q_PROPERTY(corvena::repository::SocialRepository* repository READ repository CONSTANT)

public:
    explicit ShareTargetState(repository::SocialRepository* repository, QObject* parent = nullptr);

    ShareTargetsModel* chats() const { return _model; }
    bool empty() const { return _model->rowCount() == 0; }
    repository::SocialRepository* repository() const { return _repository; }

    // As typed: not trimmed.
    Q_INVOKABLE void search(const QString& text);
    Q_INVOKABLE void choose(const QString& chatId);
    Q_INVOKABLE void back();

signals:
    void changed();
    void finished(std::optional<corvena::model::ChatPreview> chat);

private:
    void rebuild();

    QPointer<repository::SocialRepository> _repository;
    QString _search;
    bool _finished = false;
    ShareTargetsModel* _model;
};

// What the sheet uses of the window. An empty step fails the action.
struct ShareSheetSteps {
    // Pushes the forward page for these messages; completes when it closed.
    std::function<QCoro::Task<void>(QString chatId, QStringList messageIds)> openForward;
    // The save dialog; true when a file was written. Without one the sheet's
    // own dialog asks (saveRequested / answerSave).
    std::function<QCoro::Task<bool>(QByteArray bytes, QString title, QString fileName)> saveFile;
    // Puts text on the clipboard.
    std::function<void(const QString&)> setClipboard;
    std::function<void(const QString&)> notice;
    // The product's public links.
    links::SocialLinks links{links::LinkOrigins{}};
};

// The share sheet: the actions a payload supports, one at a time, with the
// progress and failure inside the sheet; success is a toast and closes it.
// Sending to a chat asks for the chat in the picker and for a yes in the
// confirmation, and then goes through the repository's ordinary send.
class ShareSheetState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("opened by SharePages")
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QVariantList actions READ actions CONSTANT)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(bool preparing READ preparing NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(QString cancelLabel READ cancelLabel CONSTANT)
    Q_PROPERTY(corvena::ui::ShareTargetState* picker READ picker NOTIFY changed)
    Q_PROPERTY(bool confirmOpen READ confirmOpen NOTIFY changed)
    Q_PROPERTY(QString confirmTitle READ confirmTitle NOTIFY changed)
    Q_PROPERTY(bool waiting READ waiting NOTIFY changed)
    Q_PROPERTY(QString preview READ preview CONSTANT)
    Q_PROPERTY(QString previewSource READ previewSource CONSTANT)
    Q_PROPERTY(corvena::repository::SocialRepository* repository READ repository CONSTANT)

public:
    static constexpr const char* kFailed = "操作未完成，请检查网络或权限后重试";

    ShareSheetState(repository::SocialRepository* repository, SharePayload payload, ShareSheetSteps steps,
                    bool mediaMenu = false, std::function<QCoro::Task<void>()> onAddSticker = {},
                    QObject* parent = nullptr);
    ~ShareSheetState() override;

    // The keys of the offered actions, in order.
    QStringList actionKeys() const;
    QString title() const { return _payload.title; }
    QVariantList actions() const;
    bool busy() const { return _busy; }
    bool preparing() const { return _preparing; }
    QString error() const { return _error; }
    QString cancelLabel() const {
        return _payload.externalShare ? QStringLiteral("取消分享") : QStringLiteral("取消");
    }
    ShareTargetState* picker() const { return _picker; }
    bool confirmOpen() const { return _confirmOpen; }
    QString confirmTitle() const { return _confirmTitle; }
    // The running action waits for the user (the chat picker or the
    // confirmation), not for the content.
    bool waiting() const { return _picker || _confirmOpen; }
    // What goes to the chat, for the confirmation: the text of a text, else
    // the kind and the file's name.
    QString preview() const;
    QString previewSource() const { return _payload.previewSource; }
    repository::SocialRepository* repository() const { return _repository; }
    bool open() const { return !_closed; }

    Q_INVOKABLE void run(const QString& key) { detach(runAsync(key)); }
    Q_INVOKABLE void answerConfirm(bool yes);
    // The sheet's save dialog: the chosen file, or an empty address when dismissed.
    Q_INVOKABLE void answerSave(const QUrl& file);
    // The cancel button.
    Q_INVOKABLE void cancel();
    // The panel closed in any way.
    void closed();

    OwnedTask<void> runAsync(QString key);

signals:
    void changed();
    // The sheet asks its panel to close.
    void closeRequested();
    void confirmAnswered(bool yes);
    // Opens the save dialog with this suggested name.
    void saveRequested(const QString& fileName);
    void saveAnswered(const QUrl& file);

private:
    OwnedTask<std::optional<QByteArray>> data();
    OwnedTask<std::optional<model::ChatPreview>> pickChat();
    OwnedTask<bool> saveThroughDialog(QByteArray bytes, QString fileName);
    void finishWithToast(const QString& text);
    void detach(QCoro::Task<void> task);

    QPointer<repository::SocialRepository> _repository;
    SharePayload _payload;
    ShareSheetSteps _steps;
    bool _mediaMenu;
    std::function<QCoro::Task<void>()> _onAddSticker;
    bool _busy = false;
    bool _cancelled = false;
    bool _closed = false;
    bool _preparing = false;
    QString _error;
    QPointer<ShareTargetState> _picker;
    bool _confirmOpen = false;
    bool _saveOpen = false;
    QString _confirmTitle;
};

}  // namespace corvena::ui

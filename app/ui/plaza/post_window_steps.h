#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>

#include "ui/kit/owned_task.h"
#include "ui/plaza/post_menu.h"
#include "ui/plaza/post_services.h"

namespace corvena::ui {

class FloatingActionPanelHost;
class Navigator;

// The window's side of the post actions: the options, audience and reshare
// panels in the floating action panel, the quote page on the navigator, and
// the delete and explanation dialogs that PostDialogs.qml shows. Steps owned
// by screens not built yet (detail page, profile, share sheet, report,
// block, boost) stay empty, so their entries do nothing.
class PostWindowSteps : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the window")
    Q_PROPERTY(corvena::ui::PostManagementDialogState* deleteDialog READ deleteDialog NOTIFY changed)
    Q_PROPERTY(bool messageOpen READ messageOpen NOTIFY changed)
    Q_PROPERTY(QString messageTitle READ messageTitle NOTIFY changed)
    Q_PROPERTY(QString messageText READ messageText NOTIFY changed)

public:
    PostWindowSteps(FloatingActionPanelHost* panels, Navigator* navigator, QObject* parent = nullptr);
    ~PostWindowSteps() override;

    // Steps bound to this object; they do nothing once it is gone.
    PostActionSteps steps();

    PostManagementDialogState* deleteDialog() const { return _deleteDialog.get(); }
    bool messageOpen() const { return _messageOpen; }
    const QString& messageTitle() const { return _messageTitle; }
    const QString& messageText() const { return _messageText; }
    Q_INVOKABLE void closeMessage();

signals:
    void changed();
    void messageClosed();

private:
    OwnedTask<bool> showDeleteDialog(std::shared_ptr<PostManagementDialogState> dialog);
    OwnedTask<void> showMessage(QString title, QString text);
    OwnedTask<bool> showQuotePage(std::shared_ptr<QuotePostPageState> page);

    QPointer<FloatingActionPanelHost> _panels;
    QPointer<Navigator> _navigator;
    std::shared_ptr<PostManagementDialogState> _deleteDialog;
    bool _messageOpen = false;
    QString _messageTitle;
    QString _messageText;
};

}  // namespace corvena::ui

#pragma once

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <memory>
#include <vector>

#include "core/chat/chat_folders.h"
#include "ui/shell/app_shell_state.h"

namespace corvena::ui {

// The folder manager behind the chat list's "文件夹" chip: the device's
// folders with the number of their chats that still exist, and creating,
// editing and deleting them. Every change is saved and read back, so the
// manager shows what is stored; the chat list reloads when it closes.
class ChatFoldersState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(corvena::ui::AppShellState* shell READ shell WRITE setShell NOTIFY shellChanged)
    Q_PROPERTY(QVariantList folders READ folders NOTIFY changed)
    Q_PROPERTY(QVariantList chats READ chats NOTIFY changed)

public:
    static constexpr int kNameLimit = 24;  // user-perceived characters
    static constexpr const char* kSaved = "文件夹已保存";
    static constexpr const char* kSaveFailedPrefix = "文件夹保存失败：";

    explicit ChatFoldersState(QObject* parent = nullptr);

    AppShellState* shell() const { return _shell; }
    void setShell(AppShellState* shell);
    // {id, name, count, chatIds}: count only the chats the account still has.
    QVariantList folders() const;
    // {id, title, subtitle} for every chat of the repository, in its order.
    QVariantList chats() const;
    const std::vector<chat::ChatFolder>& folderList() const { return _folders; }

    Q_INVOKABLE void reload();
    // A new folder when `folderId` is empty, else the folder of that id in
    // place. A blank name becomes "新建文件夹"; longer names are cut at 24
    // user-perceived characters.
    Q_INVOKABLE void saveFolder(const QString& folderId, const QString& name, const QStringList& chatIds);
    Q_INVOKABLE void deleteFolder(const QString& folderId);
    // The first 24 user-perceived characters of the trimmed name.
    Q_INVOKABLE static QString limitedName(const QString& name);

signals:
    void shellChanged();
    void changed();
    // The page's own message after a save ("文件夹已保存" or the failure).
    void message(const QString& text);

private:
    void save(std::vector<chat::ChatFolder> folders);

    QPointer<AppShellState> _shell;
    std::unique_ptr<chat::ChatFolderStore> _store;
    std::vector<chat::ChatFolder> _folders;
};

}  // namespace corvena::ui

/*
 * Holds a shell's chat folders for the view and writes edits back to the device's preferences.
 * Setting the shell picks the store and the watched scope, and a reload then fills the cached
 * folders. Both edits build a changed copy of that cache and pass it to one save step, which
 * stores it and reads it back. The lists for the view are built afresh on each call from the cache
 * and the repository's current chats.
 */
#include "ui/shell/chat_folders_state.h"

#include <QSet>
#include <QTextBoundaryFinder>
#include <QVariantMap>

#include "core/repository/social_repository.h"
#include "core/repository/social_scope.h"

namespace corvena::ui {

ChatFoldersState::ChatFoldersState(QObject* parent) : QObject(parent) {}

void ChatFoldersState::setShell(AppShellState* shell) {
    if (_shell == shell) {
        return;
    }
    // Drops every connection from the old scope to this object, so its later signals cannot
    // announce changes for a shell no longer shown.
    if (_shell && _shell->scope() != nullptr) {
        disconnect(_shell->scope(), nullptr, this, nullptr);
    }
    _shell = shell;
    // The store is bound to the old shell's preferences, so it goes even when the new shell has
    // none; reload() then yields an empty list.
    _store.reset();
    if (_shell) {
        if (PreferencesStore* preferences = _shell->devicePreferences()) {
            _store = std::make_unique<chat::ChatFolderStore>(*preferences);
        }
        repository::SocialScope::maybeWatch(_shell->scope(), this, &ChatFoldersState::changed);
    }
    emit shellChanged();
    reload();
}

QVariantList ChatFoldersState::folders() const {
    QSet<QString> present;
    if (_shell) {
        if (repository::SocialRepository* repo = repository::SocialScope::maybeRead(_shell->scope())) {
            for (const model::ChatPreview& chat : repo->chats()) {
                present.insert(chat.id());
            }
        }
    }
    QVariantList list;
    for (const chat::ChatFolder& folder : _folders) {
        int count = 0;
        for (const QString& id : folder.chatIds()) {
            // Counts only chats the repository has now: ids a, b, c with b absent give 2, while
            // chatIds still lists all three. Without a repository the count is 0.
            count += present.contains(id) ? 1 : 0;
        }
        list.append(QVariantMap{{QStringLiteral("id"), folder.id()},
                                {QStringLiteral("name"), folder.name()},
                                {QStringLiteral("count"), count},
                                {QStringLiteral("chatIds"), folder.chatIds()}});
    }
    return list;
}

QVariantList ChatFoldersState::chats() const {
    QVariantList list;
    repository::SocialRepository* repo =
        _shell ? repository::SocialScope::maybeRead(_shell->scope()) : nullptr;
    if (repo == nullptr) {
        return list;
    }
    for (const model::ChatPreview& chat : repo->chats()) {
        list.append(QVariantMap{{QStringLiteral("id"), chat.id()},
                                {QStringLiteral("title"), chat.title()},
                                {QStringLiteral("subtitle"),
                                 chat.kind() == u"group" ? QStringLiteral("群聊") : QStringLiteral("私聊")}});
    }
    return list;
}

void ChatFoldersState::reload() {
    _folders = _store ? _store->load() : std::vector<chat::ChatFolder>{};
    emit changed();
}

// Cuts by grapheme, not by QChar, so an emoji or combined character is never split. The second
// trim removes a space left at the cut: with a limit of 3, "ab cd" becomes "ab " and then "ab".
QString ChatFoldersState::limitedName(const QString& name) {
    const QString trimmed = name.trimmed();
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, trimmed);
    int graphemes = 0;
    while (finder.toNextBoundary() >= 0) {
        if (++graphemes == kNameLimit) {
            return trimmed.left(finder.position()).trimmed();
        }
    }
    return trimmed;
}

void ChatFoldersState::saveFolder(const QString& folderId, const QString& name, const QStringList& chatIds) {
    if (!_store) {
        return;
    }
    QString finalName = limitedName(name);
    if (finalName.isEmpty()) {
        finalName = QString::fromUtf8(chat::ChatFolderStore::kDefaultName);
    }
    // Keeps the first occurrence of each id in the given order: a, b, a and an empty id give a, b.
    QStringList ids;
    for (const QString& id : chatIds) {
        if (!id.isEmpty() && !ids.contains(id)) {
            ids.append(id);
        }
    }
    std::vector<chat::ChatFolder> next = _folders;
    if (folderId.isEmpty()) {
        next.emplace_back(_store->newId(), finalName, ids);
    } else {
        for (chat::ChatFolder& folder : next) {
            if (folder.id() == folderId) {
                folder = chat::ChatFolder(folderId, finalName, ids);
            }
        }
    }
    save(std::move(next));
}

void ChatFoldersState::deleteFolder(const QString& folderId) {
    std::vector<chat::ChatFolder> next;
    for (const chat::ChatFolder& folder : _folders) {
        if (folder.id() != folderId) {
            next.push_back(folder);
        }
    }
    save(std::move(next));
}

void ChatFoldersState::save(std::vector<chat::ChatFolder> folders) {
    try {
        _store->save(folders);
        // Runs only after the store accepted the list. If storing throws, the cached folders stay
        // as they were, since callers edit a copy.
        reload();
        emit message(QString::fromUtf8(kSaved));
    } catch (const std::exception& failure) {
        emit message(QString::fromUtf8(kSaveFailedPrefix) + QString::fromUtf8(failure.what()));
    }
}

}  // namespace corvena::ui

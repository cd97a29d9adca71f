#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>

#include "core/links/link_origins.h"
#include "core/model/chat_models.h"
#include "core/model/social_models.h"
#include "ui/kit/owned_task.h"
#include "ui/profile/profile_window.h"

namespace corvena::repository {
class SocialRepository;
class SocialScope;
}  // namespace corvena::repository

namespace corvena::ui {

class AppNotice;
class Navigator;
class PostActionServices;

// What the profile pages use of the shell; everything outlives them.
struct ProfilePagesServices {
    Navigator* navigator = nullptr;
    repository::SocialScope* scope = nullptr;
    AppNotice* notices = nullptr;
    links::LinkOrigins linkOrigins;
    // What the post cards of a profile use.
    PostActionServices* postServices = nullptr;
    // The report page of a target (id, shown label, type).
    std::function<QCoro::Task<void>(QString, QString, QString)> openReport;
    // Shows a chat in the shell, over every page.
    std::function<void(const model::ChatPreview&)> showChat;
    ClipboardWriter clipboard = systemClipboardWriter();
};

// Opens the people pages of the account as named routes on the window's
// navigator: public profiles, the profile editor and the relationship lists.
// One per shell; every screen that shows a person opens its profile here.
class ProfilePages : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the shell")
    Q_PROPERTY(bool available READ available NOTIFY availableChanged)

public:
    explicit ProfilePages(ProfilePagesServices services, QObject* parent = nullptr);
    ~ProfilePages() override;

    // The repository offers public profiles.
    bool available() const;

    // Each does nothing without a server-backed repository; failures are logged.
    Q_INVOKABLE void openProfile(const QString& userOrHandle, const QString& groupId = QString());
    Q_INVOKABLE void openOwnProfile();
    Q_INVOKABLE void openEditor();
    // 0 following, 1 followers, 2 friends, 3 blocked: the account's own lists.
    Q_INVOKABLE void openOwnRelationships(int list);
    // A toast in the window.
    Q_INVOKABLE void notice(const QString& text);

    // Returns to an open page of the same name, else pushes the profile;
    // completes when that page closes (at once when nothing was pushed).
    OwnedTask<void> openPublicProfile(QString userOrHandle, QString groupId = {});
    OwnedTask<void> openProfileEditPage();
    OwnedTask<void> openRelationships(model::RelationshipList list, std::optional<QString> userId);

    // The steps the pages call, bound to this object.
    ProfileWindow window();

signals:
    void availableChanged();

private:
    repository::SocialRepository* repository() const;

    ProfilePagesServices _services;
};

}  // namespace corvena::ui

#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <functional>

#include "core/links/social_links.h"
#include "ui/kit/owned_task.h"
#include "ui/plaza/post_services.h"

namespace corvena::repository {
class SocialRepository;
}

namespace corvena::ui {

class AppNotice;
class FloatingActionPanelHost;
class Navigator;

// Shows the share sheet in the window's floating action panel; the one way
// out for post links and media.
class SharePages : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the shell")

public:
    // `navigator` holds the forward page of "转发"; without one that row fails.
    SharePages(FloatingActionPanelHost* panels, AppNotice* notices, links::SocialLinks links,
               Navigator* navigator, QObject* parent = nullptr);

    // Completes when the panel has closed.
    OwnedTask<void> showShareSheet(repository::SocialRepository& repository, SharePayload payload,
                                   bool mediaMenu = false,
                                   std::function<QCoro::Task<void>()> onAddSticker = {});

private:
    QPointer<FloatingActionPanelHost> _panels;
    QPointer<AppNotice> _notices;
    QPointer<Navigator> _navigator;
    links::SocialLinks _links;
};

}  // namespace corvena::ui

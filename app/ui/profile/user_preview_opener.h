#pragma once

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QString>

#include "ui/profile/user_preview_state.h"

namespace corvena::repository {
class SocialRepository;
}

namespace corvena::ui {

class FloatingActionPanelHost;

// Loads the user's public profile and shows its preview in the window's
// centre; completes when the dialog closes. Nothing without public
// profiles or once `context` is gone; a failure to load goes to the caller.
QCoro::Task<void> openUserPreview(FloatingActionPanelHost* panels, QObject* context,
                                  repository::SocialRepository* repository, QString userIdOrHandle,
                                  UserPreviewState::Services services);

}  // namespace corvena::ui

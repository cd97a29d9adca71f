#pragma once

#include <qcoro/qcorotask.h>

#include "core/links/social_text.h"

namespace corvena::repository {
class SocialRepository;
}

namespace corvena::ui {

class AppShellState;

// Opens a person, group or invitation of an in-app link in its own preview
// (the group's with its join button); answers false for kinds it does not
// preview (posts), which the caller shows itself. A failure to find the
// person or the invitation goes to the caller; a group's shows as a toast.
QCoro::Task<bool> openLinkPreview(AppShellState* shell, repository::SocialRepository* repository,
                                  links::SocialTextPart link);

}  // namespace corvena::ui

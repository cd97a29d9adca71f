#pragma once

#include "core/links/link_origins.h"

namespace corvena::repository {
class SocialRepository;
}

namespace corvena::ui {

class AppNotice;
class AppShellState;
class Navigator;

// Pushes "扫一扫" for `repository`, with the user's contact card behind its
// switch; what a code opens goes through the shell. The me tab and the chat
// list's add menu both open it here. Nothing happens without a navigator or
// a repository; without a shell, targets other than a sign-in only say they
// are not available yet.
void openScanFriendPage(AppShellState* shell, Navigator* navigator, AppNotice* notices,
                        const links::LinkOrigins& origins, repository::SocialRepository* repository);

}  // namespace corvena::ui

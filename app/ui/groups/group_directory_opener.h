#pragma once

#include <QString>
#include <functional>

#include "ui/groups/group_discovery_state.h"
#include "ui/groups/group_listing_state.h"

namespace corvena::ui {

class Navigator;

// Pushes "发现群组". Answers the page's state, or nullptr without a navigator.
GroupDiscoveryState* openGroupDiscovery(repository::SocialRepository* repository, Navigator* navigator,
                                        GroupDiscoveryState::Services services);

// Pushes "群组公域展示" of a group. Answers the page's state, or nullptr.
GroupListingState* openGroupListing(repository::SocialRepository* repository, Navigator* navigator,
                                    const QString& groupId);
// The listing requests of a server-backed repository; others have none.
GroupListingState::Listing groupListingRequests(repository::SocialRepository* repository);

}  // namespace corvena::ui

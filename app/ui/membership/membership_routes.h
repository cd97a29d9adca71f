#pragma once

#include <QString>

#include "core/payments/json_text.h"
#include "ui/membership/membership_showcase_state.h"

namespace corvena::repository {
class SocialRepository;
}

namespace corvena::ui {

class Navigator;
class MembershipComparisonState;

// The membership pages as routes of the navigator. The page's back button closes its
// route; the openers answer the page's controller (owned by the route). The showcase's
// purchase bar opens the membership centre of `repository` at the tier it shows.
MembershipComparisonState* openMembershipComparison(Navigator& navigator, const payments::Json& tiers);
MembershipShowcaseState* openMembershipShowcase(Navigator& navigator, const payments::Json& tiers,
                                                MembershipShowcaseState::Account account,
                                                const QString& selectedTierId,
                                                repository::SocialRepository* repository = nullptr);

}  // namespace corvena::ui

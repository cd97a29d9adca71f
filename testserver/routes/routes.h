#pragma once

#include <memory>

namespace corvena::testserver {

class TestServer;

// Each area of the "/v1/" interface adds its routes; one file per area.
void addSystemRoutes(TestServer& server);        // "/health", endpoint list, transport keys
void addAuthRoutes(TestServer& server);          // "/v1/auth/..."
void addChatRoutes(TestServer& server);          // "/v1/chats..."
void addGroupRoutes(TestServer& server);         // "/v1/groups..."
void addSocialRoutes(TestServer& server);        // feed, posts, comments, users, relationships, reports
void addNotificationRoutes(TestServer& server);  // "/v1/notifications..."
void addAdvertisingRoutes(TestServer& server);   // "/v1/advertising..."
void addCoinRoutes(TestServer& server);          // coins, rewarded sessions, post boosts, splash telemetry
void addGroupAdminRoutes(TestServer& server);    // group management, invitations, directory, pins, recall
void addCallRoutes(TestServer& server);          // "/v1/calls..."
void addMembershipRoutes(TestServer& server);    // "/v1/membership..."
void addAccountRoutes(TestServer& server);       // sessions, QR login, codes, security, deletion, app content
void addChatActionRoutes(TestServer& server);    // one chat, direct chats, sends, forwards, policy, presence
void addMediaEndpointRoutes(
    TestServer& server);                 // stickers, reviews, profile images, ecosystem, meeting media
void addE2eeRoutes(TestServer& server);  // "/v1/e2ee...", the iOS call device
void addMediaStorageRoutes(TestServer& server);  // direct uploads "/v1/media/cos/...", media uploads, content
void addReadPositionRoutes(TestServer& server);  // "/v1/chats/{id}/read"
void addPostMediaRoutes(TestServer& server);     // records of post media uploaded through object storage
void addTelemetryRoutes(TestServer& server);     // CDN probe and media-operation batches
void addStickerRoutes(TestServer& server);       // "/v1/stickers..."
void addPasswordRoutes(TestServer& server);      // password verification and change
void addLoginSessionRoutes(TestServer& server);  // "/v1/auth/sessions...": login devices
void addPostCommentRoutes(TestServer& server);   // comments of a post, a deleted post's 404
void addRelationPrivacyRoutes(TestServer& server);  // hidden relationship lists, before the social routes
void addPaymentRoutes(TestServer& server);  // membership badges and catalogue, before the membership routes
void addGroupDirectoryRoutes(TestServer& server);   // the public group directory and listings
void addReportRoutes(TestServer& server);  // the reports users file and read back
void addAdvertisingDeskRoutes(TestServer& server);  // ads the desk holds, before the advertising routes
void addBoostRoutes(TestServer& server);   // boosts of known posts, before the coin routes
void addEnterpriseRoutes(TestServer& server);  // enterprise plans and inquiries, before the membership routes
void addMeRoutes(TestServer& server);  // the membership summary, meeting quota and video hours, before the membership routes
void addRechargeRoutes(TestServer& server);  // coin recharge orders from the state, before the coin routes
void addMeetingRoutes(TestServer& server);  // group meetings and the room service, before the call routes
class MeetingDesk;
void addMeetingEntitlementRoutes(TestServer& server, const std::shared_ptr<MeetingDesk>& desk);  // seats and video time

void addAdvertiserWalletRoutes(TestServer& server);  // the advertiser's wallet and campaigns, before the advertising routes
void addRewardRoutes(TestServer& server);  // rewarded videos, coin ledger, reward shop, before the coin routes

}  // namespace corvena::testserver

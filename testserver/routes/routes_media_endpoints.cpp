// Voice transcription, moderation reviews, image manifests, profile
// images, the rewards ecosystem, meeting video hours and group meeting media.
#include <QCryptographicHash>
#include <QDateTime>
#include <algorithm>
#include <memory>
#include <set>

#include "media_upload_desk.h"
#include "object_store.h"
#include "routes/routes.h"
#include "routes/signed_in_routes.h"
#include "test_server.h"

namespace corvena::testserver {

namespace {

// The two captures reach the handlers in path order: ids[0] is the chat and ids[1] the attachment.
const QString kAttachment =
    QStringLiteral("/v1/chats/") + kIdCapture + QStringLiteral("/attachments/") + kIdCapture;

// The desk holds what these routes answer for single attachments: stored objects, URLs, variants,
// posters and failures. Its maps are searched with the lower-cased attachment id, so an entry
// stored under an id with capitals would not be found.
void addAttachmentRoutes(TestServer& server) {
    // The stored object's identity when the desk holds it; the content route otherwise.
    addSignedInRoute(
        server, "GET", kAttachment + QStringLiteral("/download-info"),
        [&server](const ServerRequest&, const QStringList& ids, const ServerSession&) {
            const QString content = QStringLiteral("/v1/chats/") + ids[0] + QStringLiteral("/attachments/") +
                                    ids[1] + QStringLiteral("/content");
            // This much is answered for any attachment id, even one the desk does not hold. The
            // expiry is worked out per request, 600 seconds or ten minutes ahead in UTC.
            Json answer{{"attachmentId", utf8(ids[1])},
                        {"url", utf8(content)},
                        {"expiresAt",
                         utf8(QDateTime::currentDateTimeUtc().addSecs(600).toString(Qt::ISODateWithMs))}};
            const MediaUploadDesk& desk = MediaUploadDesk::of(server);
            const auto found = desk.attachmentObjects.find(ids[1].toLower());
            if (found != desk.attachmentObjects.end()) {
                // Two lookups must succeed: the desk maps the attachment to an object name, and
                // the store must hold bytes under that name. If either fails, the size and hash
                // are left out and the answer stays as built above.
                if (const auto bytes = ObjectStore::of(server).object(found->second)) {
                    answer["id"] = utf8(ids[1]);
                    answer["chatId"] = utf8(ids[0]);
                    answer["byteSize"] = bytes->size();
                    // Computed from the bytes now in the store, so size and hash always describe
                    // the same content. The hash is written as 64 lower-case hex digits.
                    answer["sha256"] = utf8(QString::fromLatin1(
                        QCryptographicHash::hash(*bytes, QCryptographicHash::Sha256).toHex()));
                    // Where the store serves the object, once it listens.
                    if (ObjectStore::of(server).isListening()) {
                        // Origin and object name are joined with nothing in between, so the slash
                        // must come from one of them.
                        answer["downloadUrl"] = utf8(ObjectStore::of(server).origin() + found->second);
                    }
                }
            }
            // Runs last so that a URL set on the desk replaces the store's own. It also applies
            // when no stored object was found.
            if (const auto url = desk.downloadUrls.find(ids[1].toLower()); url != desk.downloadUrls.end()) {
                answer["downloadUrl"] = utf8(url->second);
            }
            return answer;
        });
    server.router().add("GET", kAttachment + QStringLiteral("/playback"),
                        [&server](const ServerRequest& request, const QStringList& ids) {
                            // These handlers choose their own status codes, so they are registered
                            // on the router directly and must check the session themselves.
                            if (!server.authenticate(request)) {
                                return ServerResponse::error(401, QStringLiteral("登录已过期"),
                                                             QStringLiteral("UNAUTHORIZED"));
                            }
                            const MediaUploadDesk& desk = MediaUploadDesk::of(server);
                            // A failure set for the attachment wins over any variant, since it
                            // returns before the answer is built. The desk's value is used as the
                            // HTTP status.
                            if (const auto failing = desk.playbackFailures.find(ids[1].toLower());
                                failing != desk.playbackFailures.end()) {
                                return ServerResponse::error(failing->second, QStringLiteral("视频不可用"));
                            }
                            const QString base = QStringLiteral("/v1/chats/") + ids[0] +
                                                 QStringLiteral("/attachments/") + ids[1];
                            Json answer{{"attachmentId", utf8(ids[1])},
                                        {"url", utf8(base + QStringLiteral("/content"))},
                                        {"posterUrl", utf8(base + QStringLiteral("/thumbnail"))}};
                            if (const auto variant = desk.playbackVariants.find(ids[1].toLower());
                                variant != desk.playbackVariants.end()) {
                                // The variant is merged over the defaults: a key it shares with
                                // them, such as the URL, is replaced, new keys are added and the
                                // rest stay.
                                answer.update(variant->second);
                            }
                            return ServerResponse::json(200, answer);
                        });
    server.router().add(
        "GET", kAttachment + QStringLiteral("/thumbnail"),
        [&server](const ServerRequest& request, const QStringList& ids) {
            if (!server.authenticate(request)) {
                return ServerResponse::error(401, QStringLiteral("登录已过期"),
                                             QStringLiteral("UNAUTHORIZED"));
            }
            const MediaUploadDesk& desk = MediaUploadDesk::of(server);
            // A poster is looked up before a failure, so when both are set for one attachment the
            // image is served.
            if (const auto poster = desk.posters.find(ids[1].toLower()); poster != desk.posters.end()) {
                return ServerResponse::raw(200, poster->second, "image/jpeg");
            }
            const auto failing = desk.posterFailures.find(ids[1].toLower());
            // With neither a poster nor a set failure, the answer is 503, so a video without a
            // preview reports it as unavailable for now.
            return ServerResponse::error(failing != desk.posterFailures.end() ? failing->second : 503,
                                         QStringLiteral("视频预览暂不可用"));
        });
    // A voice message the chat holds gets the same transcript every time, made
    // from its recording; anything else is refused.
    server.router().add(
        "POST",
        QStringLiteral("/v1/chats/") + kIdCapture + QStringLiteral("/messages/") + kIdCapture +
            QStringLiteral("/transcription"),
        [&server](const ServerRequest& request, const QStringList& ids) {
            const auto session = server.authenticate(request);
            if (!session) {
                return ServerResponse::error(401, QStringLiteral("登录已过期"),
                                             QStringLiteral("UNAUTHORIZED"));
            }
            ServerChat* chat = server.state().chat(ids[0]);
            // Someone outside the chat gets the same 404 as for a chat that does not exist, so the
            // answer does not reveal which chats there are.
            if (chat == nullptr || !chat->hasMember(session->userId)) {
                return ServerResponse::error(404, QStringLiteral("会话不存在"),
                                             QStringLiteral("CHAT_NOT_FOUND"));
            }
            const ServerMessage* message = chat->message(ids[1]);
            // A redacted message counts as missing, so its recording can no longer be transcribed.
            if (message == nullptr || message->redacted) {
                return ServerResponse::error(404, QStringLiteral("消息不存在"), QStringLiteral("NOT_FOUND"));
            }
            // The first audio attachment decides, and other attachments beside it do not matter. A
            // message without audio exists but cannot be transcribed, hence 422 and not 404.
            const auto voice = std::find_if(message->attachments.begin(), message->attachments.end(),
                                            [](const ServerAttachment& a) { return a.kind == u"audio"; });
            if (voice == message->attachments.end()) {
                return ServerResponse::error(422, QStringLiteral("只有语音消息可以转文字"),
                                             QStringLiteral("NOT_VOICE_MESSAGE"));
            }
            // The text depends only on the stored duration, which is what makes it repeatable. A 7
            // second recording gives 这是一段 7 秒的语音, and one without a duration is described as 0
            // seconds.
            const QString text =
                QStringLiteral("这是一段 %1 秒的语音").arg(voice->durationSeconds.value_or(0));
            return ServerResponse::json(
                200, Json{{"messageId", utf8(message->id)}, {"status", "completed"}, {"text", utf8(text)}});
        });
}

// The review and appeal answers are built from the request alone and store nothing. Only the
// profile image route changes server state.
void addModerationRoutes(TestServer& server) {
    addSignedInRoute(server, "GET", QStringLiteral("/v1/media/reviews"),
                     [](const ServerRequest& request, const QStringList&, const ServerSession&) {
                         // A missing page counts as 1. Text that is not a number becomes 0,
                         // because that is what toInt gives on failure. The list is empty for
                         // every page, and hasMore stays false so that a paging client stops.
                         const int page = request.queryValue(QStringLiteral("page")).value_or("1").toInt();
                         return Json{{"items", Json::array()}, {"page", page}, {"hasMore", false}};
                     });
    addSignedInRoute(
        server, "POST", QStringLiteral("/v1/media/reviews/") + kIdCapture + QStringLiteral("/appeal"),
        [](const ServerRequest& request, const QStringList& ids, const ServerSession&) {
            // The appeal is accepted for any id and echoes the reason sent, without looking for a
            // review first.
            return Json{
                {"id", utf8(ids[0])}, {"status", "appealed"}, {"reason", bodyText(request, "reason")}};
        });
    // Images keep no manifest here: callers fall back to the image's own record.
    server.router().add("GET", QStringLiteral("/v1/media/images/") + kIdCapture + QStringLiteral("/manifest"),
                        [](const ServerRequest&, const QStringList&) {
                            return ServerResponse::error(404, QStringLiteral("清单不存在"),
                                                         QStringLiteral("NOT_FOUND"));
                        });
    addSignedInRoute(
        server, "PUT", QStringLiteral("/v1/auth/profile/images/(avatar|background|post)"),
        [&server](const ServerRequest& request, const QStringList& slot, const ServerSession& session) {
            // Read before the update, because the picture that is not being changed is taken from
            // this record further down.
            const ServerUser user = knownOrMadeUpUser(server.state(), session.userId);
            Json json = toJson(user);
            json["bio"] = utf8(user.bio);
            const std::string url = "/v1/media/images/" + bodyText(request, "imageId") + "/content";
            // Only the slot named in the path carries the new URL in this answer, the other being
            // null. For a post image both are null.
            json["avatarUrl"] = slot[0] == QLatin1String("avatar") ? Json(url) : Json(nullptr);
            json["backgroundUrl"] = slot[0] == QLatin1String("background") ? Json(url) : Json(nullptr);
            // The stored user keeps the new picture, so later reads show it.
            const QString stored = QString::fromStdString(url);
            // setImages takes both pictures at once, so the untouched one is passed back as it
            // was; leaving it out would lose it. A post image matches neither branch and leaves
            // the stored user unchanged.
            if (slot[0] == QLatin1String("avatar")) {
                server.state().setImages(session.userId, stored, user.backgroundUrl);
            } else if (slot[0] == QLatin1String("background")) {
                server.state().setImages(session.userId, user.avatarUrl, stored);
            }
            return json;
        });
}

void addEcosystemRoutes(TestServer& server) {
    addSignedInRoute(
        server, "GET", QStringLiteral("/v1/ecosystem/overview"),
        fixedAnswer(Json{{"coinBalance", "0"}, {"meetingVideoMinutes", 0}, {"rewards", Json::array()}}));
    // Coin amounts travel as strings, while minutes are plain numbers. The hourly price given here
    // must stay equal to the 600 used by the purchase route below, or clients would show one price
    // and be told another.
    addSignedInRoute(
        server, "GET", QStringLiteral("/v1/ecosystem/config"),
        fixedAnswer(Json{{"meetingVideoHourPriceCoins", "600"}, {"rewardedVideoEnabled", false}}));
    // Priced in coins; a purchase without its key in the body is refused.
    server.router().add("POST", QStringLiteral("/v1/membership/meeting-video/purchase"),
                        [&server](const ServerRequest& request, const QStringList&) {
                            if (!server.authenticate(request)) {
                                return ServerResponse::error(401, QStringLiteral("登录已过期"),
                                                             QStringLiteral("UNAUTHORIZED"));
                            }
                            const Json body = bodyOf(request);
                            const auto hours = body.find("hours");
                            // The checks run left to right, so hours is read only after it is
                            // known to be present and an integer. Zero and negative values are
                            // refused.
                            if (bodyText(request, "idempotencyKey").empty() || hours == body.end() ||
                                !hours->is_number_integer() || hours->get<int>() < 1) {
                                return ServerResponse::error(400, QStringLiteral("购买参数无效"));
                            }
                            // Each accepted request gets a new order id, and the price is worked
                            // out from the hours: 3 hours cost 600 * 3, answered as the string
                            // 1800. The hours and the key are echoed so that the caller can match
                            // the order to its request.
                            return ServerResponse::json(
                                200, Json{{"orderId", utf8(ServerState::newId())},
                                          {"hours", *hours},
                                          {"idempotencyKey", bodyText(request, "idempotencyKey")},
                                          {"priceCoins", std::to_string(600 * hours->get<int>())}});
                        });
    addSignedInRoute(server, "POST", QStringLiteral("/v1/calls/") + kIdCapture + QStringLiteral("/media"),
                     [](const ServerRequest& request, const QStringList& ids, const ServerSession& session) {
                         const Json body = bodyOf(request);
                         // A flag missing from the body is reported as false, so a client that
                         // sends only the microphone state is told its camera is off. The user id
                         // comes from the session and not from the body, so a caller can only
                         // speak for itself.
                         return Json{{"callId", utf8(ids[0])},
                                     {"userId", utf8(session.userId)},
                                     {"microphoneEnabled", body.value("microphoneEnabled", false)},
                                     {"cameraEnabled", body.value("cameraEnabled", false)}};
                     });
}

}  // namespace

// The three groups above are local to this source file, so this is the way to register them; a new
// group must be called from here too. Their handlers hold the server by reference, so it has to
// outlive the routes.
void addMediaEndpointRoutes(TestServer& server) {
    addAttachmentRoutes(server);
    addModerationRoutes(server);
    addEcosystemRoutes(server);
}

}  // namespace corvena::testserver

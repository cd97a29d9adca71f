/*
 * Builds the HTTP requests for media, stickers, the ecosystem pages and meetings, sends them
 * through the inherited _request and mostly returns the JSON answer undecoded. A call first
 * assembles its path, with the path's ids passed through _id, then its options, and only then
 * suspends on the answer. The methods are coroutines, so a refused id or a failed request reaches
 * the caller when it awaits the task, not at the call itself. Parameters are taken by value so
 * that the coroutine frame owns them across the suspension.
 */
#include "core/api/endpoints/media_endpoints.h"

#include "core/api/api_exceptions.h"
#include "core/api/endpoints/endpoint_wire.h"

namespace corvena::api {

namespace {

// With the leaf "playback" this gives /v1/chats/{chat id}/attachments/{attachment id}/playback.
// The leaf is appended without checking or escaping, so it has to be a Latin-1 literal that is
// already a valid path segment.
QString attachmentPath(const model::MessageAttachment& attachment, const char* leaf) {
    return QStringLiteral("/v1/chats/") + _id(attachment.chatId()) + QStringLiteral("/attachments/") +
           _id(attachment.id()) + QLatin1Char('/') + QLatin1String(leaf);
}

// The slots of a profile that take an uploaded image.
QString profileImagePurpose(const QString& purpose) {
    // The comparison is exact and case-sensitive, so "Avatar" or an empty purpose is refused. A
    // new slot has to be added both to this condition and to the message below.
    if (purpose != QLatin1String("post") && purpose != QLatin1String("avatar") &&
        purpose != QLatin1String("background")) {
        wire::invalidArgument("purpose", "image purpose must be post, avatar or background", purpose);
    }
    return wire::pathSegment(purpose, "purpose");
}

}  // namespace

QCoro::Task<Json> MediaEndpoints::attachmentDownloadInfo(model::MessageAttachment attachment) {
    auto request = _request(wire::kGet, attachmentPath(attachment, "download-info"));
    co_return co_await std::move(request);
}

QCoro::Task<Json> MediaEndpoints::videoPlayback(model::MessageAttachment attachment) {
    RequestOptions options;
    // Replaces the timeout for this request alone; attachmentDownloadInfo passes no options and so
    // keeps the requester's own setting.
    options.requestTimeout = videoPlaybackTimeout;
    auto request = _request(wire::kGet, attachmentPath(attachment, "playback"), std::move(options));
    co_return co_await std::move(request);
}

QCoro::Task<Json> MediaEndpoints::transcribeVoice(QString chatId, QString messageId) {
    const QString path = QStringLiteral("/v1/chats/") + _id(chatId) + QStringLiteral("/messages/") +
                         _id(messageId) + QStringLiteral("/transcription");
    auto request = _request(wire::kPost, path);
    co_return co_await std::move(request);
}

QCoro::Task<Json> MediaEndpoints::myMediaReviews(int page) {
    RequestOptions options;
    // The page number goes out as decimal text without a range check: 2 becomes page=2, and zero
    // or a negative number is sent too.
    options.query = QueryItems{{QStringLiteral("page"), QString::number(page)}};
    auto request = _request(wire::kGet, QStringLiteral("/v1/media/reviews"), std::move(options));
    co_return co_await std::move(request);
}

QCoro::Task<Json> MediaEndpoints::appealMediaReview(QString reviewId, QString idempotencyKey,
                                                    QString reason) {
    const QString path = QStringLiteral("/v1/media/reviews/") + _id(reviewId) + QStringLiteral("/appeal");
    // Designated initialisers must follow the order in which RequestOptions declares its members,
    // so body stays before idempotencyKey. The key goes into the options here, whereas
    // purchaseMeetingVideo puts it into the body.
    auto request = _request(
        wire::kPost, path,
        RequestOptions{.body = Json{{"reason", wire::text(reason)}}, .idempotencyKey = idempotencyKey});
    co_return co_await std::move(request);
}

QCoro::Task<Json> MediaEndpoints::socialMediaManifest(QString imageId) {
    const QString imagePath = QStringLiteral("/v1/media/images/") + _id(imageId);
    try {
        auto manifest = _request(wire::kGet, imagePath + QStringLiteral("/manifest"));
        // The await has to stay inside the try block, because a failed request throws at this
        // point; awaited after the block, a 404 would escape the handler.
        co_return co_await std::move(manifest);
    } catch (const ApiException& failure) {
        // Only a 404 falls through to the second request; a 403 or 500, say, is rethrown
        // unchanged. The fallback sits below the handler because C++ forbids co_await inside a
        // catch block. When that second request fails as well, its own exception is what the
        // caller sees.
        if (failure.statusCode() != 404) {
            throw;
        }
    }
    // A server without manifests still has the image's own record.
    auto record = _request(wire::kGet, imagePath);
    co_return co_await std::move(record);
}

QCoro::Task<ApiUser> MediaEndpoints::setProfileImage(model::SocialImage image) {
    // Building the path first means the purpose is checked before the image id. The id travels in
    // the body but still passes through _id, so a malformed one is refused before anything is
    // sent.
    const QString path = QStringLiteral("/v1/auth/profile/images/") + profileImagePurpose(image.purpose);
    auto request =
        _request(wire::kPut, path, RequestOptions{.body = Json{{"imageId", wire::text(_id(image.id))}}});
    const Json answer = co_await std::move(request);
    co_return ApiUser::fromJson(answer);
}

QCoro::Task<Json> MediaEndpoints::stickerCatalog(QString search) {
    RequestOptions options;
    // The search text is sent untrimmed, and "q" is present even when it is empty.
    options.query = QueryItems{{QStringLiteral("q"), search}};
    auto request = _request(wire::kGet, QStringLiteral("/v1/stickers"), std::move(options));
    co_return co_await std::move(request);
}

QCoro::Task<Json> MediaEndpoints::stickerItem(QString stickerId) {
    auto request = _request(wire::kGet, QStringLiteral("/v1/stickers/items/") + _id(stickerId));
    co_return co_await std::move(request);
}

QCoro::Task<Json> MediaEndpoints::stickerPack(QString packId) {
    auto request = _request(wire::kGet, QStringLiteral("/v1/stickers/packs/") + _id(packId));
    co_return co_await std::move(request);
}

QCoro::Task<> MediaEndpoints::installStickerPack(QString packId, bool install) {
    const QString path = QStringLiteral("/v1/stickers/packs/") + _id(packId);
    // Removal carries the same empty object as installation.
    auto request =
        _request(install ? wire::kPut : wire::kDelete, path, RequestOptions{.body = Json::object()});
    co_await std::move(request);
}

QCoro::Task<> MediaEndpoints::reorderStickerPacks(std::vector<QString> packIds) {
    auto request = _request(wire::kPut, QStringLiteral("/v1/stickers/packs/order"),
                            RequestOptions{.body = Json{{"ids", wire::textList(packIds)}}});
    co_await std::move(request);
}

QCoro::Task<> MediaEndpoints::favoriteSticker(QString stickerId, bool favorite) {
    const QString path = QStringLiteral("/v1/stickers/") + _id(stickerId) + QStringLiteral("/favorite");
    // Both states use PUT and the flag in the body decides, whereas installStickerPack switches
    // between PUT and DELETE.
    auto request = _request(wire::kPut, path, RequestOptions{.body = Json{{"favorite", favorite}}});
    co_await std::move(request);
}

QCoro::Task<Json> MediaEndpoints::saveMediaSticker(QString idempotencyKey, MediaStickerSource source) {
    // Starting from an object means that a source without ids sends {} rather than null. Only
    // presence is tested below, so an id that is given but empty still gets its member.
    Json body = Json::object();
    if (source.chatId) {
        body["chatId"] = wire::text(*source.chatId);
    }
    if (source.attachmentId) {
        body["attachmentId"] = wire::text(*source.attachmentId);
    }
    if (source.imageId) {
        body["imageId"] = wire::text(*source.imageId);
    }
    auto request = _request(wire::kPost, QStringLiteral("/v1/stickers/from-media"),
                            RequestOptions{.body = std::move(body), .idempotencyKey = idempotencyKey});
    co_return co_await std::move(request);
}

QCoro::Task<Json> MediaEndpoints::createStickerAttachment(QString chatId, QString stickerId,
                                                          QString idempotencyKey) {
    const QString path = QStringLiteral("/v1/stickers/") + _id(stickerId) + QStringLiteral("/attachment");
    auto request = _request(
        wire::kPost, path,
        RequestOptions{.body = Json{{"chatId", wire::text(chatId)}}, .idempotencyKey = idempotencyKey});
    co_return co_await std::move(request);
}

QCoro::Task<Json> MediaEndpoints::ecosystemOverview() {
    auto request = _request(wire::kGet, QStringLiteral("/v1/ecosystem/overview"));
    co_return co_await std::move(request);
}

QCoro::Task<Json> MediaEndpoints::ecosystemConfig() {
    auto request = _request(wire::kGet, QStringLiteral("/v1/ecosystem/config"));
    co_return co_await std::move(request);
}

QCoro::Task<Json> MediaEndpoints::purchaseMeetingVideo(int hours, QString idempotencyKey) {
    // The key comes from the caller and has to stay the same when one purchase is retried, since
    // nothing here remembers it. The hours are sent without a range check.
    Json body{{"hours", hours}, {"idempotencyKey", wire::text(idempotencyKey)}};
    auto request = _request(wire::kPost, QStringLiteral("/v1/membership/meeting-video/purchase"),
                            RequestOptions{.body = std::move(body)});
    co_return co_await std::move(request);
}

QCoro::Task<Json> MediaEndpoints::groupMeetingMedia(QString callId, bool microphoneEnabled,
                                                    bool cameraEnabled) {
    const QString path = QStringLiteral("/v1/calls/") + _id(callId) + QStringLiteral("/media");
    // Both flags go out on every call, so a caller that changes one device must also pass the
    // current state of the other.
    Json body{{"microphoneEnabled", microphoneEnabled}, {"cameraEnabled", cameraEnabled}};
    auto request = _request(wire::kPost, path, RequestOptions{.body = std::move(body)});
    co_return co_await std::move(request);
}

}  // namespace corvena::api

#pragma once

#include <qcoro/qcorotask.h>

#include <QString>
#include <chrono>
#include <optional>
#include <vector>

#include "core/api/api_requester.h"
#include "core/api/records/client_records.h"
#include "core/model/message_parts.h"
#include "core/model/social_models.h"

namespace corvena::api {

// Where a sticker saved from a message or image comes from; each id is sent
// only when given.
struct MediaStickerSource {
    std::optional<QString> attachmentId;
    std::optional<QString> chatId;
    std::optional<QString> imageId;
};

// The plain media requests of the client: stickers, voice transcription,
// moderation reviews, media manifests, profile images, the rewards ecosystem,
// meeting video hours and the media state of a group meeting. Ids placed into
// a path must be UUIDs (std::invalid_argument before any request).
class MediaEndpoints : public virtual ApiRequester {
public:
    // Preparing a playable video can take the server a while.
    static constexpr std::chrono::seconds videoPlaybackTimeout{180};

    QCoro::Task<Json> attachmentDownloadInfo(model::MessageAttachment attachment);
    // Holds "posterUrl".
    QCoro::Task<Json> videoPlayback(model::MessageAttachment attachment);
    QCoro::Task<Json> transcribeVoice(QString chatId, QString messageId);

    QCoro::Task<Json> myMediaReviews(int page);
    QCoro::Task<Json> appealMediaReview(QString reviewId, QString idempotencyKey, QString reason);
    // The image's manifest, or its plain record when the server has no manifest (404).
    QCoro::Task<Json> socialMediaManifest(QString imageId);
    // The image's purpose ("post", "avatar" or "background") names the slot;
    // any other purpose is refused before a request is made.
    QCoro::Task<ApiUser> setProfileImage(model::SocialImage image);

    QCoro::Task<Json> stickerCatalog(QString search);
    QCoro::Task<Json> stickerItem(QString stickerId);
    QCoro::Task<Json> stickerPack(QString packId);
    QCoro::Task<> installStickerPack(QString packId, bool install);
    // The ids are the caller's order, sent as they are.
    QCoro::Task<> reorderStickerPacks(std::vector<QString> packIds);
    QCoro::Task<> favoriteSticker(QString stickerId, bool favorite);
    // The source ids go into the body unchecked.
    QCoro::Task<Json> saveMediaSticker(QString idempotencyKey, MediaStickerSource source);
    // An attachment record of the chat; the chat id goes into the body unchecked.
    QCoro::Task<Json> createStickerAttachment(QString chatId, QString stickerId, QString idempotencyKey);

    QCoro::Task<Json> ecosystemOverview();
    QCoro::Task<Json> ecosystemConfig();
    // A payment: its key travels in the body as "idempotencyKey", not in the header.
    QCoro::Task<Json> purchaseMeetingVideo(int hours, QString idempotencyKey);
    QCoro::Task<Json> groupMeetingMedia(QString callId, bool microphoneEnabled, bool cameraEnabled);
};

}  // namespace corvena::api

// Uploading the images and videos of a post. Each upload is known by a
// signature of its content; a receipt of the finished upload and a durable
// idempotency key let a publication that a failure or a restart interrupted
// reuse what already reached the server instead of sending it again.
#include <QCryptographicHash>

#include "core/api/api_exceptions.h"
#include "core/api/guards/repository_guards.h"
#include "core/api/media/media_digest.h"
#include "core/api/media/upload_control.h"
#include "core/api/records/social_image_record.h"
#include "core/base/errors.h"
#include "core/media/media_helpers.h"
#include "core/repository/server/api_social_repository.h"
#include "core/storage/preferences_store.h"

namespace corvena::repository::server {

namespace {

// Scope under which the durable idempotency keys of post uploads are stored. The lookup and both
// places that clear a key must pass the same scope and signature, or a stale key would stay in
// use.
const char* const kPostMediaScope = "post-media";

// Status 410 is enough by itself. A 400 counts when its message, lowercased first, holds one of
// the two words, so "Upload Expired" matches while a 400 about a bad format does not and keeps its
// key.
bool expiredUpload(const api::ApiException& refused) {
    const QString message = refused.message().toLower();
    return refused.statusCode() == 410 ||
           (refused.statusCode() == 400 && (message.contains(u"已过期") || message.contains(u"expired")));
}

// An image without an asset object, or with a reviewStatus that is missing or not a string, counts
// as not under review, so _uploadPostMedia goes on to upload it again.
bool underReview(const model::SocialImage& image) {
    if (!image.asset || !image.asset->is_object()) {
        return false;
    }
    const auto review = image.asset->find("reviewStatus");
    return review != image.asset->end() && review->is_string() &&
           (*review == "pending" || *review == "restricted" || *review == "rejected");
}

}  // namespace

// Origin and namespace are part of the key, which keeps receipts of different servers and accounts
// apart. Hashing gives 64 hex digits whatever the length of the signature.
std::string ApiSocialRepository::_postUploadReceiptPreferenceKey(const QString& signature) const {
    return (QStringLiteral("ruvex_post_upload_receipt_v1:") + _storageOrigin + u':' + _namespace + u':' +
            QString::fromLatin1(
                QCryptographicHash::hash(signature.toUtf8(), QCryptographicHash::Sha256).toHex()))
        .toStdString();
}

// Looks for an earlier upload in memory, then in the stored receipts, and asks the server about it
// before reusing it. When nothing can be reused, the draft is uploaded under its durable key and a
// new receipt is saved.
QCoro::Task<model::SocialImage> ApiSocialRepository::_uploadPostMedia(
    AttachmentDraft draft, api::UploadControl* control,
    std::function<void(std::int64_t, std::int64_t)> onBytes, std::function<void(const QString&)> onStage) {
    _requireActive();
    api::throwIfCancelled(control);
    // The repository may be gone when a co_await resumes. The weak pointer shows this without
    // touching members, so requireLive tests it before it calls _requireActive, and the local
    // client stays usable during the wait.
    const std::weak_ptr<int> life = _life;
    const auto client = _client;
    const auto requireLive = [&] {
        if (life.expired()) {
            throw StateException(guard_text::kDisposed);
        }
        _requireActive();
    };

    auto signing = _socialImageUploadSignature(draft, QStringLiteral("post"), control);
    const QString signature = co_await std::move(signing);
    requireLive();
    const std::string receiptKey = _postUploadReceiptPreferenceKey(signature);
    const model::MediaHostRules hosts = mediaHostRules();

    std::optional<model::SocialImage> known;
    if (const auto found = _uploadedPostMedia.find(signature); found != _uploadedPostMedia.end()) {
        known = found->second;
    } else if (const auto receipt = _preferences.getString(receiptKey)) {
        // A receipt that no longer reads is left where it is and uploaded over.
        try {
            const model::SocialImage stored = api::readSocialImage(json::parse(*receipt, "receipt"), hosts);
            // An image must also carry the draft's name: a receipt for "a.jpg" is not used for
            // "b.jpg" even with equal content. A video is accepted under another name.
            if (stored.purpose == u"post" &&
                (stored.name == draft.name || (draft.kind == u"video" && stored.isVideo()))) {
                known = stored;
            }
        } catch (const std::exception&) {
        }
    }

    if (known) {
        // The server may have dropped it meanwhile: only what it still serves is reused.
        std::optional<model::SocialImage> current;
        try {
            auto asking = client->socialMediaManifest(known->id);
            current = api::readSocialImage(co_await std::move(asking), hosts);
        } catch (const api::ApiException& refused) {
            // 404 and 410 leave current empty, which leads to a new upload. Any other refusal,
            // such as a 503, says nothing about the media, so it is passed on and receipt and key
            // stay for the next try.
            if (refused.statusCode() != 404 && refused.statusCode() != 410) {
                throw;
            }
        }
        requireLive();
        api::throwIfCancelled(control);
        if (current && current->isAvailable()) {
            _uploadedPostMedia.insert_or_assign(signature, *current);
            co_return *current;
        }
        // Thrown before anything is erased, so media under review keep their receipt and are not
        // sent a second time.
        if (current && underReview(*current)) {
            throw api::ApiException(403, QStringLiteral("这份媒体正在审核或已受限制，请查看处理通知"));
        }
        // Memory, receipt and key all stand for the upload that can't be reused, so all three go
        // before a new one starts. A receipt that can't be removed stops here, with the key still
        // in place.
        _uploadedPostMedia.erase(signature);
        if (!_preferences.remove(receiptKey)) {
            throw StateException("无法更新媒体恢复记录，请保留草稿后重试");
        }
        auto clearing = _clearDurableIdempotencyKey(QString::fromLatin1(kPostMediaScope), signature);
        co_await std::move(clearing);
    }

    auto keying = _durableIdempotencyKey(QString::fromLatin1(kPostMediaScope), signature);
    const QString key = co_await std::move(keying);
    model::SocialImage uploaded;
    try {
        auto uploading =
            client->uploadSocialImage(draft, QStringLiteral("post"), key, onBytes, control, onStage);
        uploaded = co_await std::move(uploading);
    } catch (const api::ApiException& refused) {
        // An expired upload starts over under a new key; anything else keeps it.
        if (expiredUpload(refused) && !life.expired()) {
            (void)_durableKeys.clear(QString::fromLatin1(kPostMediaScope), signature);
        }
        throw;
    }
    requireLive();
    // The receipt is written before the memory entry. If saving fails, the idempotency key has not
    // been cleared, so the next attempt sends the same key again.
    if (!_preferences.set(receiptKey, uploaded.toJson().dump())) {
        throw StateException("上传已完成，但无法保存恢复记录；请保留草稿后重试");
    }
    _uploadedPostMedia.insert_or_assign(signature, uploaded);
    co_return uploaded;
}

}  // namespace corvena::repository::server

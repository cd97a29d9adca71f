// Uploads of pictures and videos as social media: the account's own avatar
// and background, group avatars and post media. One upload per content and
// purpose in a run; a post's finished uploads are remembered on disk, so a
// publication interrupted by a restart reuses media that reached the server
// once the server confirms it still has them.
#include <QCryptographicHash>

#include "core/api/api_client.h"
#include "core/api/api_exceptions.h"
#include "core/api/media/media_digest.h"
#include "core/api/media/upload_control.h"
#include "core/base/errors.h"
#include "core/media/media_helpers.h"
#include "core/repository/server/api_social_repository.h"
#include "core/storage/preferences_store.h"

namespace corvena::repository::server {

namespace {

constexpr const char* kPostMediaScope = "post-media";

void requireRunning(const api::UploadControl* control) {
    if (api::isCancelled(control)) {
        throw api::UploadCancelledException();
    }
}

bool expiredUpload(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const api::ApiException& refused) {
        return refused.statusCode() == 410 ||
               (refused.statusCode() == 400 &&
                (refused.message().contains(QStringLiteral("已过期")) ||
                 refused.message().contains(QStringLiteral("expired"), Qt::CaseInsensitive)));
    } catch (...) {
        return false;
    }
}

}  // namespace

QCoro::Task<QString> ApiSocialRepository::_socialImageUploadSignature(AttachmentDraft draft,
                                                                      QString purpose) {
    QString digest;
    if (draft.bytes) {
        auto hashing = media::mediaDigestHex(*draft.bytes);
        digest = co_await std::move(hashing);
    } else {
        auto hashing = api::attachmentFileDigest(draft.path.value_or(QString()), draft.size());
        digest = co_await std::move(hashing);
    }
    json::Json signature = json::Json::array(
        {"social-image", purpose.toStdString(), draft.name.toStdString(), digest.toStdString()});
    if (purpose == u"post" && draft.kind == u"video" && draft.videoCoverMs && *draft.videoCoverMs > 0) {
        signature.push_back(json::Json{{"posterTimeMs", *draft.videoCoverMs}});
    }
    if (purpose == u"post" && draft.original && draft.original->size() > draft.size()) {
        signature.push_back(json::Json{{"sourceByteSize", draft.original->size()}});
    }
    co_return QString::fromStdString(signature.dump());
}

std::string ApiSocialRepository::_postUploadReceiptPreferenceKey(const QString& signature) const {
    const QByteArray digest =
        QCryptographicHash::hash(signature.toUtf8(), QCryptographicHash::Sha256).toHex();
    return (QStringLiteral("ruvex_post_upload_receipt_v1:") + _storageOrigin + u':' + _namespace + u':' +
            QString::fromLatin1(digest))
        .toStdString();
}

QCoro::Task<model::SocialImage> ApiSocialRepository::_uploadSocialImage(
    AttachmentDraft draft, QString purpose, api::UploadControl* control, api::TransferProgress onProgress,
    std::function<void(const QString&)> onStage) {
    _requireActive();
    requireRunning(control);
    const std::weak_ptr<int> life = _life;
    const auto client = _client;
    const auto alive = [&life, this] {
        if (life.expired() || _disposed) {
            throw StateException(guard_text::kDisposed);
        }
    };
    const bool post = purpose == u"post";
    auto signing = _socialImageUploadSignature(draft, purpose);
    const QString signature = co_await std::move(signing);
    alive();
    const std::string receiptKey = _postUploadReceiptPreferenceKey(signature);

    std::optional<model::SocialImage> uploaded;
    if (const auto known = _uploadedImages.find(signature); known != _uploadedImages.end()) {
        uploaded = known->second;
    } else if (post) {
        try {
            if (const auto stored = _preferences.value(receiptKey)) {
                const json::Json record =
                    json::Json::parse(stored->is_string() ? stored->get<std::string>() : "");
                const model::SocialImage image = model::SocialImage::fromJson(record, mediaHostRules());
                if (image.purpose == u"post" &&
                    (image.name == draft.name || (draft.kind == u"video" && image.isVideo()))) {
                    uploaded = image;
                }
            }
        } catch (...) {
            // an unreadable receipt is ignored and stays stored
        }
    }
    if (uploaded && !post) {
        co_return *uploaded;
    }
    if (uploaded) {
        std::optional<model::SocialImage> current;
        bool gone = false;
        try {
            auto asking = client->socialMediaManifest(uploaded->id);
            const json::Json manifest = co_await std::move(asking);
            current = model::SocialImage::fromJson(manifest, mediaHostRules());
        } catch (const api::ApiException& refused) {
            if (refused.statusCode() != 404 && refused.statusCode() != 410) {
                throw;
            }
            gone = true;
        }
        alive();
        requireRunning(control);
        if (current && current->isAvailable()) {
            _uploadedImages[signature] = *current;
            co_return *current;
        }
        if (!gone && current && current->asset && current->asset->is_object()) {
            const std::string review = current->asset->value("reviewStatus", std::string());
            if (review == "pending" || review == "restricted" || review == "rejected") {
                throw api::ApiException(403, QStringLiteral("这份媒体正在审核或已受限制，请查看处理通知"));
            }
        }
        _uploadedImages.erase(signature);
        _pendingImageKeys.erase(signature);
        if (!_preferences.remove(receiptKey)) {
            throw StateException("无法更新媒体恢复记录，请保留草稿后重试");
        }
        auto clearing = _clearDurableIdempotencyKey(QString::fromLatin1(kPostMediaScope), signature);
        co_await std::move(clearing);
        alive();
    }

    QString key;
    if (post) {
        auto keying = _durableIdempotencyKey(QString::fromLatin1(kPostMediaScope), signature);
        key = co_await std::move(keying);
        alive();
    } else if (const auto pending = _pendingImageKeys.find(signature); pending != _pendingImageKeys.end()) {
        key = pending->second;
    } else {
        key = api::createIdempotencyKey(QStringLiteral("image"), *_options.clock, _options.random);
    }
    _pendingImageKeys[signature] = key;

    model::SocialImage image;
    try {
        auto uploading = client->uploadSocialImage(std::move(draft), purpose, key, std::move(onProgress),
                                                   control, std::move(onStage));
        image = co_await std::move(uploading);
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        if (!life.expired() && post && expiredUpload(failure)) {
            _pendingImageKeys.erase(signature);
            _durableKeys.clear(QString::fromLatin1(kPostMediaScope), signature);
        }
        throw;
    }
    alive();
    if (post && !_preferences.set(receiptKey, image.toJson().dump())) {
        throw StateException("上传已完成，但无法保存恢复记录；请保留草稿后重试");
    }
    _uploadedImages[signature] = image;
    _pendingImageKeys.erase(signature);
    co_return image;
}

QCoro::Task<void> ApiSocialRepository::uploadProfileImage(AttachmentDraft draft, QString kind) {
    const std::weak_ptr<int> life = _life;
    try {
        auto uploading = _uploadSocialImage(std::move(draft), kind);
        const model::SocialImage image = co_await std::move(uploading);
        auto setting = _client->setProfileImage(image);
        const api::ApiUser answer = co_await std::move(setting);
        if (life.expired() || _disposed) {
            throw StateException(guard_text::kDisposed);
        }
        if (answer.id() != _user.id()) {
            throw api::ApiException(502, QStringLiteral("头像所属账号不匹配"));
        }
        const auto answeredAvatar = _normalizeAvatarUrl(answer.avatarUrl());
        _profileUser = api::ApiUser(api::ApiUser::Fields{
            .id = answer.id(),
            .handle = answer.handle(),
            .displayName = answer.displayName(),
            .paid = answer.paid(),
            .bio = answer.bio(),
            .avatarUrl = answeredAvatar ? answeredAvatar : _normalizeAvatarUrl(_profileUser.avatarUrl()),
            .backgroundUrl = answer.backgroundUrl() ? answer.backgroundUrl() : _profileUser.backgroundUrl(),
            .handleNextChangeAt = _profileUser.handleNextChangeAt(),
        });
        _rememberUserAvatar(_user.id(), _profileUser.avatarUrl(), true);
        notifyAvatarChanged();
        _saveProfile();
        notifyRepo();
    } catch (...) {
        if (!life.expired()) {
            notifyRepo();
        }
        throw;
    }
}

}  // namespace corvena::repository::server

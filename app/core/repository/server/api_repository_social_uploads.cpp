// Uploads of pictures and videos as social media: the account's own avatar
// and background, group avatars and post media. One upload per content and
// purpose in a run; post media go through the publishing upload
// (api_repository_post_media.cpp), whose receipts outlive a restart.
#include "core/api/api_client.h"
#include "core/api/api_exceptions.h"
#include "core/api/media/media_digest.h"
#include "core/api/media/upload_control.h"
#include "core/base/errors.h"
#include "core/media/media_helpers.h"
#include "core/repository/server/api_social_repository.h"

namespace corvena::repository::server {

namespace {

// Turns a cancelled control into an exception, so an upload stopped early leaves by the same way
// as any other failure.
void requireRunning(const api::UploadControl* control) {
    if (api::isCancelled(control)) {
        throw api::UploadCancelledException();
    }
}

}  // namespace

// Builds the identity under which an upload is remembered. An avatar a.png gives four elements;
// the name counts too, so the same content under another name is a different upload.
QCoro::Task<QString> ApiSocialRepository::_socialImageUploadSignature(AttachmentDraft draft, QString purpose,
                                                                      api::UploadControl* control) {
    // ["social-image", purpose, name, sha-256 of the content, {"posterTimeMs"}?, {"sourceByteSize"}?]
    QString digest;
    // A draft with a path is hashed from its file, under the control; otherwise its bytes are
    // hashed, and absent bytes count as empty content.
    if (draft.path) {
        auto hashing = api::attachmentFileDigest(*draft.path, draft.size(), control);
        digest = co_await std::move(hashing);
    } else {
        auto hashing = media::mediaDigestHex(draft.bytes.value_or(QByteArray()));
        digest = co_await std::move(hashing);
    }
    json::Json signature = json::Json::array(
        {"social-image", purpose.toStdString(), draft.name.toStdString(), digest.toStdString()});
    // A cover time of 0 adds nothing, so it gives the same signature as no cover time. A cover at
    // 1500 ms appends {"posterTimeMs":1500} and so counts as another upload.
    if (purpose == u"post" && draft.kind == u"video" && draft.videoCoverMs && *draft.videoCoverMs > 0) {
        signature.push_back(json::Json{{"posterTimeMs", *draft.videoCoverMs}});
    }
    // Added only when the draft is smaller than its source: 2 MB made from 5 MB records the 5 MB,
    // while equal sizes leave the signature unchanged.
    if (purpose == u"post" && draft.original && draft.original->size() > draft.size()) {
        signature.push_back(json::Json{{"sourceByteSize", draft.original->size()}});
    }
    co_return QString::fromStdString(signature.dump());
}

// For anything but post media the signature decides: a finished upload is answered from memory, an
// unfinished one is repeated under its old key, and a new one gets a fresh key.
QCoro::Task<model::SocialImage> ApiSocialRepository::_uploadSocialImage(
    AttachmentDraft draft, QString purpose, api::UploadControl* control, api::TransferProgress onProgress,
    std::function<void(const QString&)> onStage) {
    if (purpose == u"post") {
        // Post media go the publishing way, with receipts that outlive a restart.
        auto uploading =
            _uploadPostMedia(std::move(draft), control, std::move(onProgress), std::move(onStage));
        co_return co_await std::move(uploading);
    }
    _requireActive();
    requireRunning(control);
    const std::weak_ptr<int> life = _life;
    // This copy of the shared pointer keeps the client alive through the upload, even if the
    // repository goes away meanwhile.
    const auto client = _client;
    // Must be called after each wait and before any member is touched, since both maps belong to
    // the repository.
    const auto alive = [&life, this] {
        if (life.expired() || _disposed) {
            throw StateException(guard_text::kDisposed);
        }
    };
    auto signing = _socialImageUploadSignature(draft, purpose, control);
    const QString signature = co_await std::move(signing);
    alive();
    // Choosing the same picture again for the same purpose ends here without a request.
    if (const auto known = _uploadedImages.find(signature); known != _uploadedImages.end()) {
        co_return known->second;
    }

    QString key;
    if (const auto pending = _pendingImageKeys.find(signature); pending != _pendingImageKeys.end()) {
        key = pending->second;
    } else {
        key = api::createIdempotencyKey(QStringLiteral("image"), *_options.clock, _options.random);
    }
    // Stored before the upload starts and erased only on success. If the upload fails after
    // reaching the server, the next try sends the same key, so the two can be recognised as one
    // request.
    _pendingImageKeys[signature] = key;

    auto uploading = client->uploadSocialImage(std::move(draft), purpose, key, std::move(onProgress), control,
                                               std::move(onStage));
    const model::SocialImage image = co_await std::move(uploading);
    alive();
    _uploadedImages[signature] = image;
    _pendingImageKeys.erase(signature);
    co_return image;
}

// Uploads first, then assigns the image to the profile. The local profile changes only after both
// have succeeded, so a failure in either leaves it as it was.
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
        // Checked before anything is written, so an answer for another account cannot replace this
        // user's profile.
        if (answer.id() != _user.id()) {
            throw api::ApiException(502, QStringLiteral("头像所属账号不匹配"));
        }
        const auto answeredAvatar = _normalizeAvatarUrl(answer.avatarUrl());
        // The answer is merged, not taken whole: an avatar or background it lacks keeps the value
        // held so far, and the time of the next handle change is carried over from the old
        // profile.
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
        // Has to follow the assignment above, because it passes on the avatar just merged. Views
        // hear of the avatar first, then the profile is saved and the general notice sent.
        _rememberUserAvatar(_user.id(), _profileUser.avatarUrl(), true);
        notifyAvatarChanged();
        _saveProfile();
        notifyRepo();
    } catch (...) {
        // Views are told of the failure too, and the exception still reaches the caller.
        // notifyRepo tests only for disposal, so the destroyed case must be excluded here.
        if (!life.expired()) {
            notifyRepo();
        }
        throw;
    }
}

}  // namespace corvena::repository::server

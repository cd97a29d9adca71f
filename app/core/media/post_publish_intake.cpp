// How a composed post enters the publish queue, and how its media come back
// to the composer.
#include <QCryptographicHash>
#include <stdexcept>

#include "core/api/records/client_records.h"
#include "core/base/errors.h"
#include "core/base/text_length.h"
#include "core/media/media_helpers.h"
#include "core/media/post_media_draft_store.h"
#include "core/media/post_publish_queue.h"

namespace corvena::media {

using json::Json;

namespace {

const char* const kUnavailable = "待发布任务暂不可用，请保留草稿";

// SHA-256 of [body, [name, kind, path or sha-256 of the bytes, size, cover or null], ...].
QCoro::Task<QString> fingerprintOf(QString body, PostPublishQueue::Drafts media) {
    // The body goes first and each draft adds one nested array, so field boundaries and media
    // order count: the body "hi" with no media is hashed as ["hi"], and swapping two drafts gives
    // another fingerprint.
    Json list = Json::array({body.toStdString()});
    for (const repository::AttachmentDraft& draft : media) {
        QString source;
        // A draft with a path contributes the path text and its file is not read here. In-memory
        // bytes are digested instead, and a draft with neither counts as empty bytes.
        if (draft.path) {
            source = *draft.path;
        } else {
            auto hashing = mediaDigestHex(draft.bytes.value_or(QByteArray()));
            source = co_await std::move(hashing);
        }
        // The null keeps "no cover chosen" apart from a cover at 0 ms, which is written as the
        // number 0.
        list.push_back(Json::array({draft.name.toStdString(), draft.kind.toStdString(), source.toStdString(),
                                    draft.size(), draft.videoCoverMs ? Json(*draft.videoCoverMs) : Json()}));
    }
    co_return QString::fromLatin1(
        QCryptographicHash::hash(QByteArray::fromStdString(list.dump()), QCryptographicHash::Sha256).toHex());
}

}  // namespace

// The body is trimmed before it is queued, so the length check, the fingerprint and the stored
// text agree: " hi " and "hi" count as the same post.
QCoro::Task<PostPublishQueue::Publication> PostPublishQueue::enqueue(QString body, Drafts media,
                                                                     std::optional<QString> composerSession,
                                                                     QString replyPolicy,
                                                                     QString visibility) {
    // One at a time; an earlier enqueue's failure does not stop this one.
    auto running = _enqueues.run(
        [this, body = text::trimmed(body), media = std::move(media), composerSession, replyPolicy,
         visibility]() { return _enqueue(body, media, composerSession, replyPolicy, visibility); });
    co_return co_await std::move(running);
}

QCoro::Task<PostPublishQueue::Publication> PostPublishQueue::_enqueue(QString body, Drafts media,
                                                                      std::optional<QString> composerSession,
                                                                      QString replyPolicy,
                                                                      QString visibility) {
    // The queue can be destroyed during any co_await below. This weak pointer lives in the
    // coroutine frame, so it can be tested first, before _usable() or a member touches the object.
    const std::weak_ptr<int> life = _life;
    co_await ready();
    if (life.expired() || !_usable()) {
        throw StateException(kUnavailable);
    }
    // An empty body is refused even when media are attached; 1 and 10000 both pass.
    const qsizetype length = text::codePoints(body);
    if (length == 0 || length > PostPublication::kMaxBody) {
        throw std::invalid_argument("动态正文应在1至10000字以内");
    }
    auto fingerprinting = fingerprintOf(body, media);
    const QString fingerprint = co_await std::move(fingerprinting);
    if (life.expired() || !_usable()) {
        throw StateException(kUnavailable);
    }
    // Repeating a listed post returns the existing entry unchanged, whatever its unpublished
    // status, failed and cancelled included. This comes before the cap check, so a repeat succeeds
    // on a full queue. Published entries are skipped, which lets the same text be posted again
    // later.
    for (const Publication& publication : _items) {
        if (publication->isUnpublished() && publication->fingerprint == fingerprint) {
            co_return publication;
        }
    }
    const auto unpublished = std::count_if(_items.begin(), _items.end(),
                                           [](const Publication& item) { return item->isUnpublished(); });
    if (unpublished >= kMaxUnpublished) {
        throw StateException("最多保留10条待发布动态，请先处理已有任务");
    }

    auto publication = std::make_shared<PostPublication>();
    // This key names the draft store, the entry in _attempts and _controls, and the row in the
    // saved index, so it has to be set before the media are written.
    publication->key = api::createIdempotencyKey(QStringLiteral("postqueue"), *_options.clock);
    publication->body = body;
    publication->fingerprint = fingerprint;
    publication->createdAt = _options.clock->now().toUTC();
    publication->mediaCount = static_cast<int>(media.size());
    // These totals are relied on later: _attempt compares mediaCount with what the store reads
    // back, and _onProgress clamps uploadedBytes to totalBytes.
    for (const repository::AttachmentDraft& draft : media) {
        publication->mediaByteSizes.push_back(draft.size());
        publication->mediaKinds << draft.kind;
        publication->totalBytes += draft.size();
    }
    publication->composerSession = composerSession;
    // The flag is saved with the row, so if the app stops before acknowledgeComposerHandoff runs,
    // the next restore sees it and does the handoff.
    publication->composerHandoffPending = composerSession.has_value();
    publication->replyPolicy = replyPolicy;
    publication->visibility = visibility;

    // The media first: a listed publication always has its media stored.
    const std::shared_ptr<PostMediaDraftStore> store = _draftStore(publication->key);
    // If this write throws, the error goes to the caller and the list has not been touched yet.
    auto storing = store->write(media);
    co_await std::move(storing);
    if (life.expired() || !_usable()) {
        throw StateException(kUnavailable);
    }
    // Published publications make room, oldest first.
    while (std::ssize(_items) >= kKeptPublications) {
        // Entries are appended at the end, so the first published one found is the oldest. With
        // none left the loop stops and the list may grow past the limit, because unpublished posts
        // are not dropped to make room.
        const auto published = std::find_if(_items.begin(), _items.end(),
                                            [](const Publication& item) { return !item->isUnpublished(); });
        if (published == _items.end()) {
            break;
        }
        _items.erase(published);
    }
    _items.push_back(publication);
    // The exception is carried out of the handler because co_await is not allowed inside a catch
    // block, and the cleanup below has to await.
    std::exception_ptr unsaved;
    try {
        auto writing = _persist();
        co_await std::move(writing);
    } catch (...) {
        unsaved = std::current_exception();
    }
    if (unsaved) {
        // Not listed, so its media go too.
        if (!life.expired()) {
            std::erase(_items, publication);
            try {
                // A failed cleanup is swallowed so that the caller gets the original save error.
                auto clearing = store->write({});
                co_await std::move(clearing);
            } catch (...) {
            }
        }
        std::rethrow_exception(unsaved);
    }
    if (life.expired()) {
        throw StateException(kUnavailable);
    }
    _notice.reset();
    _notify();
    // If a drain is already running this does nothing, and that drain finds the new entry when it
    // rescans the list.
    _kick();
    co_return publication;
}

QCoro::Task<void> PostPublishQueue::acknowledgeComposerHandoff(Publication publication) {
    if (_disposed || !_holds(publication) || !publication->composerHandoffPending) {
        co_return;
    }
    // _persist takes its snapshot of the list when called, so the flag must be cleared before that
    // call.
    publication->composerHandoffPending = false;
    const std::weak_ptr<int> life = _life;
    try {
        auto writing = _persist();
        co_await std::move(writing);
    } catch (...) {
        // Still pending: the next restore hands the draft back to the composer.
        if (!life.expired()) {
            publication->composerHandoffPending = true;
        }
        throw;
    }
}

QCoro::Task<PostPublishQueue::Drafts> PostPublishQueue::mediaForEditing(Publication publication) {
    const std::weak_ptr<int> life = _life;
    co_await ready();
    if (life.expired() || !_usable() || !_holds(publication) || !publication->canEdit()) {
        throw StateException("请先暂停任务，再继续编辑");
    }
    // Pausing only asks a running attempt to stop. Waiting for its end keeps the composer from
    // reading the draft store while the attempt may still be using it.
    co_await _waitForAttempt(publication->key);
    if (life.expired()) {
        throw StateException(kUnavailable);
    }
    auto reading = _draftStore(publication->key)->read();
    co_return co_await std::move(reading);
}

}  // namespace corvena::media

/*
 * Holds the state of a post being written: its text, media, audience and progress, with a
 * repository that keeps the draft. Text goes to the draft on each change, while media lists are
 * written by coroutines that run under _busy, so that one such operation excludes the next.
 * setRepository starts the restore, and adding, publishing and leaving stay blocked until it ends.
 * Coroutines check a guarded pointer after an await before they touch the page. Leaving and
 * publishing both end in closeComposer, after which _closing blocks either from starting again.
 */
#include "ui/plaza/post_composer_state.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QMimeDatabase>
#include <QRegularExpression>
#include <QTimer>
#include <QTransform>
#include <algorithm>
#include <cmath>

#include "core/api/api_exceptions.h"
#include "core/api/media/media_uploads.h"
#include "core/base/errors.h"
#include "core/base/text_length.h"
#include "core/desktop/video_edit_channel.h"
#include "core/media/attachment_files.h"
#include "core/model/record_fields.h"
#include "core/repository/repository_errors.h"
#include "core/repository/server/api_social_repository.h"
#include "core/repository/social_repository.h"
#include "ui/kit/quiet_task.h"
#include "ui/kit/user_avatar_state.h"

namespace corvena::ui {

namespace {

// What a media tool that failed before any file was read says: the
// service's own refusal, else that the media could not be read.
QString pickFailureText(const std::exception_ptr& failure) {
    // Rethrowing is the way to sort a stored exception by type. The argument must hold one, since
    // rethrowing a null pointer is undefined.
    try {
        std::rethrow_exception(failure);
    } catch (const api::ApiException& refusal) {
        return refusal.message();
    } catch (...) {
        return QStringLiteral("无法读取所选媒体，请重新添加相册授权后重试");
    }
}

// One row of an audience or reply list. value is the ASCII word that is stored and sent, chip the
// short label on the button, and title and subtitle the text of the row in the sheet.
struct Choice {
    const char* value;
    const char* chip;
    const char* title;
    const char* subtitle;
    const char* icon;
};

constexpr Choice kVisibilities[] = {
    {"public", "公开", "所有人", "出现在广场，任何人可见", "public"},
    {"followers", "关注可见", "关注我的人", "只有关注你的人可以看到", "group"},
    {"friends", "好友可见", "我的好友", "只有互相关注的好友可以看到", "people"},
    {"private", "仅自己", "仅自己", "只有你能看到", "lock"},
};

constexpr Choice kReplyPolicies[] = {
    {"everyone", "所有人可回复", "所有人", "任何人都可以回复这条动态", "chat_bubble_outline"},
    {"followers", "关注可回复", "关注我的人", "只有关注你的人可以回复", "chat_bubble"},
    {"friends", "好友可回复", "我的好友", "只有互相关注的好友可以回复", "chat_bubble"},
};

// Finds a choice by its value and falls back to the first entry, so labels and icons have
// something to show for an unknown value. Callers that must reject unknown values compare the
// result's value with what they asked for, as the pick methods do.
template <std::size_t N>
const Choice& choiceOf(const Choice (&choices)[N], const QString& value) {
    for (const Choice& choice : choices) {
        if (value == QLatin1String(choice.value)) {
            return choice;
        }
    }
    return choices[0];
}

}  // namespace

PostComposerState::PostComposerState(QObject* parent) : QObject(parent), _timers(api::TimerSource::qt()) {}

PostComposerState::~PostComposerState() = default;

// Takes the first repository it is given and ignores null and later ones. The text draft is read
// at once, so the page has its words before the slower restore of session and media has finished.
void PostComposerState::setRepository(repository::SocialRepository* repository) {
    if (_repository || !repository) {
        return;
    }
    _repository = repository;
    _body = repository->draftFor(QString::fromUtf8(kDraftKey));
    emit repositoryChanged();
    emit bodyChanged();
    // bodyReplaced goes out when the text changes from this side and not through changeBody; its
    // second argument is where the caret belongs, here the end.
    emit bodyReplaced(_body, static_cast<int>(_body.size()));
    detachQuietly(this, restoreDraftSession(), "post composer restore");
}

// --- What the page shows -----------------------------------------------------------

QString PostComposerState::counterText() const {
    // Counts grapheme clusters, so an emoji built from several code points counts as one
    // character.
    return QString::number(text::graphemeClusters(_body)) + QStringLiteral("/10000");
}

bool PostComposerState::counterWarning() const {
    return text::graphemeClusters(_body) > kWarnBody;
}

// Text is required: media alone cannot be published. A failed restore also blocks publishing until
// retryRestore succeeds, because the stored media may not be on the page.
bool PostComposerState::canPublish() const {
    return !_busy && !_restoring && !_restoreFailed && !text::trimmed(_body).isEmpty();
}

bool PostComposerState::hasVideo() const {
    for (const repository::AttachmentDraft& draft : _media) {
        if (draft.kind == QStringLiteral("video")) {
            return true;
        }
    }
    return false;
}

// A post with a video cannot be public, so "public" is read as "friends" while a video is present.
// _visibility itself is left alone, and taking the video out brings the reader's choice back.
QString PostComposerState::effectiveVisibility() const {
    return hasVideo() && _visibility == QStringLiteral("public") ? QStringLiteral("friends") : _visibility;
}

QString PostComposerState::visibilityLabel() const {
    return QString::fromUtf8(choiceOf(kVisibilities, effectiveVisibility()).chip);
}

QString PostComposerState::visibilityIcon() const {
    return QString::fromUtf8(choiceOf(kVisibilities, effectiveVisibility()).icon);
}

QString PostComposerState::replyLabel() const {
    return QString::fromUtf8(choiceOf(kReplyPolicies, _replyPolicy).chip);
}

QString PostComposerState::replyIcon() const {
    return QString::fromUtf8(choiceOf(kReplyPolicies, _replyPolicy).icon);
}

// Rows are ticked by the effective audience. With a video and a stored choice of "public", the
// friends row is ticked, and the public row is disabled with the reason in place of its subtitle.
QVariantList PostComposerState::visibilityRows() const {
    QVariantList rows;
    const QString effective = effectiveVisibility();
    for (const Choice& choice : kVisibilities) {
        const bool isPublic = QLatin1String(choice.value) == QLatin1String("public");
        rows.append(QVariantMap{
            {QStringLiteral("value"), QString::fromUtf8(choice.value)},
            {QStringLiteral("title"), QString::fromUtf8(choice.title)},
            {QStringLiteral("subtitle"), isPublic && hasVideo() ? QStringLiteral("含视频的动态不能公开")
                                                                : QString::fromUtf8(choice.subtitle)},
            {QStringLiteral("checked"), effective == QLatin1String(choice.value)},
            {QStringLiteral("enabled"), !(isPublic && hasVideo())},
        });
    }
    return rows;
}

QVariantList PostComposerState::replyRows() const {
    QVariantList rows;
    for (const Choice& choice : kReplyPolicies) {
        rows.append(QVariantMap{
            {QStringLiteral("value"), QString::fromUtf8(choice.value)},
            {QStringLiteral("title"), QString::fromUtf8(choice.title)},
            {QStringLiteral("subtitle"), QString::fromUtf8(choice.subtitle)},
            {QStringLiteral("checked"), _replyPolicy == QLatin1String(choice.value)},
            {QStringLiteral("enabled"), true},
        });
    }
    return rows;
}

QVariantList PostComposerState::suggestions() const {
    QVariantList rows;
    for (const model::DirectoryUser& user : _suggestions) {
        rows.append(
            QVariantMap{{QStringLiteral("id"), user.id()},
                        {QStringLiteral("handle"), user.handle()},
                        {QStringLiteral("name"), displayUserName(_repository, user.id(), user.displayName())},
                        {QStringLiteral("avatarUrl"), user.avatarUrl().value_or(QString())}});
    }
    return rows;
}

// --- Small state changes --------------------------------------------------------------

void PostComposerState::setBusy(bool busy) {
    // Signals on a real change only, unlike setError, which signals on each call.
    if (_busy != busy) {
        _busy = busy;
        emit stateChanged();
    }
}

void PostComposerState::setError(std::optional<QString> text) {
    _errorText = std::move(text);
    emit stateChanged();
}

// Replaces the list the page shows. It does not store it: callers write to the repository
// themselves, some before this call and some after.
void PostComposerState::setMedia(std::vector<repository::AttachmentDraft> media) {
    _media = std::move(media);
    requestFrames();
    emit mediaChanged();
    emit stateChanged();
}

void PostComposerState::pickVisibility(const QString& value) {
    if (_busy) {
        return;
    }
    const Choice& choice = choiceOf(kVisibilities, value);
    // choiceOf answers an unknown value with the first entry, so a mismatch here means the value
    // is not in the list. Public is refused while a video is present, even if a stale row still
    // offers it.
    if (value != QLatin1String(choice.value) || (hasVideo() && value == QStringLiteral("public"))) {
        return;
    }
    _visibility = value;
    emit stateChanged();
}

void PostComposerState::pickReplyPolicy(const QString& value) {
    if (_busy || value != QLatin1String(choiceOf(kReplyPolicies, value).value)) {
        return;
    }
    _replyPolicy = value;
    emit stateChanged();
}

// --- The body and mentions --------------------------------------------------------------

void PostComposerState::changeBody(const QString& text, int caret) {
    _body = text;
    if (_repository && !_repository->isDisposed()) {
        _repository->setDraft(QString::fromUtf8(kDraftKey), text);
    }
    scheduleMentionSearch(caret);
    emit bodyChanged();
    emit stateChanged();
}

// Looks for an unfinished mention that ends at the caret and starts a search for it after a pause.
// Each call drops the earlier timer and raises the generation, so an answer to an older query is
// recognised and thrown away.
void PostComposerState::scheduleMentionSearch(int caret) {
    _mentionTimer.reset();
    ++_mentionGeneration;
    const int end = caret < 0 || caret > _body.size() ? static_cast<int>(_body.size()) : caret;
    // The @ must open the text or follow white space, so "a@b" is no mention. Up to 20 ASCII
    // letters, digits or underscores may follow, and a bare @ counts too, with an empty query.
    static const QRegularExpression mention(QStringLiteral("(^|\\s)@([A-Za-z0-9_]{0,20})$"));
    const QRegularExpressionMatch match = mention.match(_body.left(end));
    if (!match.hasMatch()) {
        _mentionStart = -1;
        if (!_suggestions.empty()) {
            _suggestions.clear();
            emit suggestionsChanged();
        }
        return;
    }
    // The match may begin with the space before the @, which is skipped by adding its length. In
    // "hi @bo" with the caret at 6 the match starts at 2, so the mention starts at 3 and the query
    // is "bo".
    _mentionStart = static_cast<int>(match.capturedStart() + match.capturedLength(1));
    const QString query = match.captured(2);
    const QPointer<PostComposerState> self(this);
    _mentionTimer = _timers->start(kMentionPause, false, [self, query] {
        if (self) {
            detachQuietly(self, self->searchMentions(query), "post composer mentions");
        }
    });
}

// Fills the suggestions for a query. Fewer than two characters are matched against a list of
// suggested users, fetched once and kept; longer queries go to the server.
OwnedTask<void> PostComposerState::searchMentions(QString query) {
    const QPointer<PostComposerState> self(this);
    const QPointer<repository::SocialRepository> repository = _repository;
    const std::uint64_t generation = _mentionGeneration;
    // Valid only while a mention is open and no newer change has come. It is asked after each wait
    // for users, before the results are shown.
    const auto stillTyping = [self, generation] {
        return self && self->_mentionStart >= 0 && self->_mentionGeneration == generation;
    };
    try {
        if (!_suggested && repository) {
            auto fetching = repository->suggestUsers();
            std::vector<model::DirectoryUser> users = co_await std::move(fetching);
            if (!self) {
                co_return;
            }
            // Kept before the check for newer typing, so the fetched list serves the next query
            // even when this one is out of date.
            self->_suggested = std::move(users);
        }
        if (!stillTyping()) {
            co_return;
        }
        const QString lower = query.toLower();
        std::vector<model::DirectoryUser> shown;
        if (lower.size() < 2) {
            for (const model::DirectoryUser& user :
                 self->_suggested.value_or(std::vector<model::DirectoryUser>{})) {
                const QString name = displayUserName(repository, user.id(), user.displayName()).toLower();
                // An empty query, from a bare @, lets each user through; one character must appear
                // in the handle or in the shown name, in either case.
                if (lower.isEmpty() || user.handle().toLower().contains(lower) || name.contains(lower)) {
                    shown.push_back(user);
                }
                if (static_cast<int>(shown.size()) == kMaxSuggestions) {
                    break;
                }
            }
        } else if (repository) {
            auto searching = repository->searchUsers(query, std::nullopt);
            const repository::DirectoryPage page = co_await std::move(searching);
            if (!stillTyping()) {
                co_return;
            }
            std::vector<model::DirectoryUser> first(
                page.items.begin(),
                page.items.begin() + std::min<std::ptrdiff_t>(kMaxSuggestions, std::ssize(page.items)));
            // If one of the first results has exactly the typed handle, it is shown alone;
            // otherwise those first results are all shown.
            for (const model::DirectoryUser& user : first) {
                if (user.handle().compare(lower, Qt::CaseInsensitive) == 0) {
                    shown = {user};
                    break;
                }
            }
            if (shown.empty()) {
                shown = std::move(first);
            }
        }
        self->_suggestions = std::move(shown);
        emit self->suggestionsChanged();
    } catch (...) {
        if (self) {
            self->_suggestions.clear();
            emit self->suggestionsChanged();
        }
    }
}

// Replaces the typed part of a mention with the full handle and a space. In "hi @bo" with the
// caret at 6, choosing "bob" gives "hi @bob " with the caret at 8. With no mention open, the
// handle goes at the end of the text.
void PostComposerState::insertMention(const QString& handle, int caret) {
    const int start = _mentionStart >= 0 ? _mentionStart : static_cast<int>(_body.size());
    int end = caret < 0 || caret > _body.size() ? static_cast<int>(_body.size()) : caret;
    // A caret that has moved in front of the @ would otherwise make the text between the two
    // appear twice.
    end = std::max(end, start);
    const QString inserted = QStringLiteral("@") + handle + QLatin1Char(' ');
    _body = _body.left(start) + inserted + _body.mid(end);
    if (_repository && !_repository->isDisposed()) {
        _repository->setDraft(QString::fromUtf8(kDraftKey), _body);
    }
    _mentionTimer.reset();
    // Together with the cleared timer, this stops a search that is still on its way from bringing
    // the suggestions back after the choice.
    ++_mentionGeneration;
    _suggestions.clear();
    _mentionStart = -1;
    emit suggestionsChanged();
    emit bodyChanged();
    emit stateChanged();
    emit bodyReplaced(_body, start + static_cast<int>(inserted.size()));
}

// --- The draft session ---------------------------------------------------------------------

void PostComposerState::retryRestore() {
    if (!_restoring) {
        detachQuietly(this, restoreDraftSession(), "post composer restore");
    }
}

// Opens the composer session and then loads the stored media, both before anything on the page is
// changed. If either step fails, _restoreFailed is set and the page keeps what it had;
// retryRestore runs the whole sequence again.
OwnedTask<void> PostComposerState::restoreDraftSession() {
    const QPointer<PostComposerState> self(this);
    const QPointer<repository::SocialRepository> repository = _repository;
    _restoring = true;
    _restoreFailed = false;
    emit stateChanged();
    try {
        if (!repository) {
            throw StateException("Repository is disposed");
        }
        auto beginning = repository->beginPostComposerSession();
        std::optional<QString> session = co_await std::move(beginning);
        auto reading = repository->postDraftImages();
        std::vector<repository::AttachmentDraft> media = co_await std::move(reading);
        if (self && repository) {
            self->_session = std::move(session);
            // The stored text is read again because it may differ from what setRepository showed.
            // Equal text is left alone, so the caret does not jump.
            const QString stored = repository->draftFor(QString::fromUtf8(kDraftKey));
            if (stored != self->_body) {
                self->_body = stored;
                emit self->bodyChanged();
                emit self->bodyReplaced(stored, static_cast<int>(stored.size()));
            }
            self->setMedia(std::move(media));
        }
    } catch (...) {
        if (self) {
            self->_restoreFailed = true;
            self->_errorText = QString::fromUtf8(kRestoreFailed);
        }
    }
    if (self) {
        self->_restoring = false;
        emit self->stateChanged();
    }
}

// --- Leaving ------------------------------------------------------------------------------------

void PostComposerState::leave() {
    detachQuietly(this, exitPage(), "post composer leave");
}

OwnedTask<void> PostComposerState::exitPage() {
    if (_busy || _restoring || _closing) {
        co_return;
    }
    // After a failed restore the page closes without saving. Its media list may lack what is
    // stored, and writing it back would overwrite those drafts.
    if (_restoreFailed) {
        closeComposer(false);
        co_return;
    }
    // Text or media makes the page ask first, and confirmLeave then does the saving. An empty page
    // is saved without a question, which also stores an empty media list.
    if (!text::trimmed(_body).isEmpty() || !_media.empty()) {
        emit leaveConfirmRequested();
        co_return;
    }
    auto saving = saveAndLeave();
    co_await std::move(saving);
}

void PostComposerState::confirmLeave() {
    detachQuietly(this, saveAndLeave(), "post composer save");
}

// Runs on after its owner: the draft it began to write is flushed even if the page closed.
QCoro::Task<void> PostComposerState::saveAndLeave() {
    const QPointer<repository::SocialRepository> repository = _repository;
    if (_busy || _restoring || _closing || !repository) {
        co_return;
    }
    const QPointer<PostComposerState> self(this);
    setBusy(true);
    try {
        std::vector<repository::AttachmentDraft> copy = _media;
        auto writing = repository->setPostDraftImages(std::move(copy));
        co_await std::move(writing);
        auto flushing = repository->flush();
        co_await std::move(flushing);
        if (self) {
            self->closeComposer(false);
        }
    } catch (...) {
        if (self) {
            self->_errorText = QString::fromUtf8(kSaveFailed);
        }
    }
    if (self) {
        self->setBusy(false);
        emit self->stateChanged();
    }
}

void PostComposerState::closeComposer(bool published) {
    if (_closing) {
        return;
    }
    // Set before the signal is sent, so a second leave or publish in the meantime returns early.
    _closing = true;
    emit stateChanged();
    const QPointer<PostComposerState> self(this);
    // The request goes out from the event loop, not from inside the coroutine that called this,
    // which can then finish its own clean-up, such as ending _busy, before the page reacts.
    QTimer::singleShot(0, this, [self, published] {
        if (self) {
            emit self->closeRequested(published);
        }
    });
}

// --- Publishing ---------------------------------------------------------------------------------------

void PostComposerState::publish() {
    detachQuietly(this, publishPost(), "post composer publish");
}

// Runs on after its owner: a published post's draft is cleared even if the page closed.
QCoro::Task<void> PostComposerState::publishPost() {
    const QPointer<repository::SocialRepository> repository = _repository;
    if (!canPublish() || !repository || _closing) {
        co_return;
    }
    const QPointer<PostComposerState> self(this);
    const bool withMedia = !_media.empty();
    // Busy, progress and status are set together and signalled once. Progress starts at 0 with
    // media and stays empty for plain text.
    _busy = true;
    _progressMode = true;
    _progress = withMedia ? std::optional<double>(0) : std::nullopt;
    _statusText = withMedia ? QStringLiteral("准备上传媒体") : QStringLiteral("正在发布动态");
    _errorText.reset();
    emit stateChanged();
    const QString body = _body;
    std::vector<repository::AttachmentDraft> media = _media;
    const QString replyPolicy = _replyPolicy;
    const QString visibility = effectiveVisibility();
    try {
        if (repository->postPublishQueue() != nullptr) {
            _statusText = QStringLiteral("正在保存待发布动态");
            emit stateChanged();
            // Handing over to the queue is the whole job here: the draft is not cleared in this
            // branch, and the session id goes along with the post.
            auto queuing =
                repository->enqueuePostPublication(body, std::move(media), _session, replyPolicy, visibility);
            co_await std::move(queuing);
        } else {
            repository::PublishPostOptions options;
            options.onProgress = [self](const repository::PostPublishProgress& progress) {
                // Only the "complete" stage is acted on. _progressMode is false once this call has
                // ended, so a late report cannot bring the status text back.
                if (self && self->_progressMode && progress.stage == QStringLiteral("complete")) {
                    self->_statusText = QStringLiteral("动态已发布");
                    self->_progress.reset();
                    emit self->stateChanged();
                }
            };
            auto publishing =
                repository->publishPost(body, std::move(media), replyPolicy, visibility, options);
            co_await std::move(publishing);
            // The draft text and media are cleared after the post has gone out, so a failed
            // publish leaves both in place.
            repository->setDraft(QString::fromUtf8(kDraftKey), QString());
            auto clearing = repository->clearPostDraftImages();
            co_await std::move(clearing);
        }
        if (self) {
            self->closeComposer(true);
        }
    } catch (const api::ApiException& refusal) {
        if (self) {
            self->_errorText = refusal.message() + QStringLiteral("；文字和媒体已保留");
        }
    } catch (const std::logic_error& refusal) {
        // The queue's own refusals (its cap, the body's length, a queue that is not there).
        if (self) {
            self->_errorText = QString::fromUtf8(refusal.what());
        }
    } catch (...) {
        if (self) {
            self->_errorText = QString::fromUtf8(kPublishFailed);
        }
    }
    if (self) {
        self->_busy = false;
        self->_progressMode = false;
        self->_progress.reset();
        self->_statusText.reset();
        emit self->stateChanged();
    }
}

}  // namespace corvena::ui

namespace corvena::ui {

// --- Media ------------------------------------------------------------------------------------------------

bool PostComposerState::canAdd() const {
    return !_busy && !_restoring && !_restoreFailed && _repository && _repository->supportsImageUpload() &&
           static_cast<int>(_media.size()) < kMaxMedia && !hasVideo();
}

QImage PostComposerState::mediaImage(int index) const {
    if (index < 0 || index >= static_cast<int>(_media.size())) {
        return {};
    }
    const repository::AttachmentDraft& draft = _media[static_cast<std::size_t>(index)];
    if (draft.kind == QStringLiteral("video")) {
        return draft.path ? _frames.value(frameKey(*draft.path, draft.videoCoverMs.value_or(0))) : QImage();
    }
    if (!draft.bytes) {
        return {};
    }
    QBuffer buffer;
    buffer.setData(*draft.bytes);
    QImageReader reader(&buffer);
    // The size is read before the picture is decoded, so a wide one is scaled while loading. Were
    // the edge 400, a picture of 4000 by 3000 would be read as 400 by 300. A size that cannot be
    // told is negative and skips the scaling.
    const QSize size = reader.size();
    if (size.width() > kFrameEdge) {
        reader.setScaledSize(QSize(kFrameEdge, size.height() * kFrameEdge / size.width()));
    }
    return reader.read();
}

QImage PostComposerState::coverImage(qint64 positionMs) const {
    if (_media.empty()) {
        return {};
    }
    const repository::AttachmentDraft& draft = _media[static_cast<std::size_t>(clampedSelection())];
    return draft.path ? _frames.value(frameKey(*draft.path, positionMs)) : QImage();
}

// Gives minutes and padded seconds: 75 reads "1:15" and 3600 reads "60:00", as hours are not split
// off. An unknown or zero length gives the plain word instead.
QString composerVideoBadge(std::optional<std::int64_t> seconds) {
    if (!seconds || *seconds <= 0) {
        return QStringLiteral("视频");
    }
    return QStringLiteral("%1:%2").arg(*seconds / 60).arg(*seconds % 60, 2, 10, QLatin1Char('0'));
}

// One card per draft, in list order. A picture's badge is its place counted from 1, a video's its
// length. Finding out whether a picture can be shown decodes it, so each call costs one decode per
// picture.
QVariantList PostComposerState::mediaCards() const {
    QVariantList cards;
    for (int i = 0; i < static_cast<int>(_media.size()); ++i) {
        const repository::AttachmentDraft& draft = _media[static_cast<std::size_t>(i)];
        const bool video = draft.kind == QStringLiteral("video");
        const bool hasImage =
            video ? draft.path && _frames.contains(frameKey(*draft.path, draft.videoCoverMs.value_or(0)))
                  : !mediaImage(i).isNull();
        QString badge = QString::number(i + 1);
        if (video) {
            badge = composerVideoBadge(draft.durationSeconds);
        }
        cards.append(QVariantMap{{QStringLiteral("name"), draft.name},
                                 {QStringLiteral("video"), video},
                                 {QStringLiteral("badge"), badge},
                                 {QStringLiteral("hasImage"), hasImage},
                                 {QStringLiteral("selected"), i == _selectedIndex},
                                 {QStringLiteral("edited"), draft.original != nullptr},
                                 {QStringLiteral("label"),
                                  (video ? QStringLiteral("视频 ") : QStringLiteral("图片 ")) +
                                      QString::number(i + 1) + QStringLiteral("，点按预览，长按拖动排序")}});
    }
    return cards;
}

QString PostComposerState::mediaHint() const {
    if (_media.empty()) {
        return {};
    }
    return _media.size() == 1 ? QStringLiteral("点按预览 · 选中后点「编辑」")
                              : QStringLiteral("点按预览 · 长按拖动排序 · 选中后点「编辑」");
}

void PostComposerState::addFileUrl(const QUrl& url) {
    detachQuietly(this, addFile(url.isLocalFile() ? url.toLocalFile() : url.toString()), "post composer add");
}

void PostComposerState::pickFile() {
    detachQuietly(this, pickFileAsync(), "post composer file tool");
}

// Asks the server for the video limit before the picker opens. The number is not used here; what
// counts is that the request succeeds, so a refusal shows up before the reader has chosen a file.
OwnedTask<void> PostComposerState::pickFileAsync() {
    if (!canAdd()) {
        co_return;
    }
    setBusy(true);
    setError(std::nullopt);
    bool open = false;
    try {
        auto asking = videoLimit();
        co_await std::move(asking);
        open = true;
    } catch (...) {
        setError(pickFailureText(std::current_exception()));
    }
    // Busy must end before the picker is requested, because the chosen file comes back through
    // addFile, which does nothing while _busy is set.
    setBusy(false);
    if (open) {
        emit filePickerRequested();
    }
}

void PostComposerState::addFileUrls(const QList<QUrl>& urls) {
    QStringList paths;
    for (const QUrl& url : urls) {
        paths << (url.isLocalFile() ? url.toLocalFile() : url.toString());
    }
    detachQuietly(this, addFiles(std::move(paths)), "post composer drop");
}

// Adds files one after another, as each call needs the page free. canAdd is asked again before
// each, so a full list or an added video ends the run. A refused file does not, since addFile
// handles its own failures.
OwnedTask<void> PostComposerState::addFiles(QStringList paths) {
    const QPointer<PostComposerState> self(this);
    for (const QString& path : paths) {
        if (!self || !self->canAdd()) {
            co_return;
        }
        auto adding = self->addFile(path);
        co_await std::move(adding);
    }
}

void PostComposerState::remove(int index) {
    detachQuietly(this, removeMedia(index), "post composer remove");
}

void PostComposerState::move(int from, int to) {
    detachQuietly(this, moveMedia(from, to), "post composer reorder");
}

// Checks one file, adds it to the page and stores the list. Refusals are thrown as exceptions and
// turned into the page's error text at the end, with busy released in each case where the page
// still exists.
OwnedTask<void> PostComposerState::addFile(QString path) {
    if (!canAdd()) {
        co_return;
    }
    const QPointer<PostComposerState> self(this);
    const QPointer<repository::SocialRepository> repository = _repository;
    setBusy(true);
    setError(std::nullopt);
    try {
        const QString file = media::AttachmentFiles::attachmentFile(path);
        // The kind follows the detected MIME type. Whatever is neither image nor video becomes
        // "file" and is refused just below.
        const QString type = QMimeDatabase().mimeTypeForFile(file).name();
        repository::AttachmentDraft draft;
        draft.name = QFileInfo(file).fileName();
        draft.kind = type.startsWith(QStringLiteral("image/"))   ? QStringLiteral("image")
                     : type.startsWith(QStringLiteral("video/")) ? QStringLiteral("video")
                                                                 : QStringLiteral("file");
        if (draft.kind == QStringLiteral("file")) {
            throw std::invalid_argument("请选择图片或视频");
        }
        if (draft.kind == QStringLiteral("video")) {
            if (!_media.empty()) {
                throw std::invalid_argument("视频须单独发布，请先移除已有图片");
            }
            auto asking = videoLimit();
            const std::int64_t limit = co_await std::move(asking);
            // A video is kept by path and not read into memory; its size is taken from the file
            // system and must not exceed the server's limit.
            draft.path = file;
            draft.byteSize = QFileInfo(file).size();
            if (*draft.byteSize > limit) {
                throw std::invalid_argument(
                    (draft.name + QStringLiteral(" 超过单文件大小限制")).toStdString());
            }
            // The host reads the real length; a video it cannot read goes on without one.
            const std::shared_ptr<desktop::VideoEditChannel> videoEdit = _videoEdit;
            if (videoEdit && !draft.durationSeconds) {
                try {
                    auto inspecting = videoEdit->inspect(file);
                    const desktop::VideoFacts facts = co_await std::move(inspecting);
                    draft.durationSeconds = desktop::VideoEditChannel::durationSeconds(facts.durationMs);
                } catch (...) {
                    draft.durationSeconds.reset();
                }
            }
        } else {
            QFile reading(file);
            if (!reading.open(QIODevice::ReadOnly)) {
                throw std::invalid_argument("无法读取所选媒体，请重新添加相册授权后重试");
            }
            draft.bytes = reading.readAll();
            // The limit applies to all pictures of the post together, so the bytes already held
            // are added to the new one.
            std::int64_t total = draft.size();
            for (const repository::AttachmentDraft& held : _media) {
                total += held.bytes ? held.bytes->size() : 0;
            }
            if (total > kMaxImageBytes) {
                throw std::invalid_argument("动态图片总大小不能超过30MB");
            }
        }
        if (!self) {
            co_return;
        }
        // The list is taken from the page now, after the waits above, and not from a copy made at
        // the start.
        std::vector<repository::AttachmentDraft> next = self->_media;
        next.push_back(std::move(draft));
        // The new draft becomes the selected one. This is set before setMedia, so whoever reacts
        // to mediaChanged already sees the right selection.
        self->_selectedIndex = static_cast<int>(next.size()) - 1;
        self->setMedia(next);
        auto writing = repository->setPostDraftImages(std::move(next));
        // The draft is on the page before it is stored. If the write fails it stays there, and the
        // error asks the reader to keep the page open.
        try {
            co_await std::move(writing);
        } catch (...) {
            if (self) {
                self->setError(QStringLiteral("媒体草稿未保存成功，请保持页面打开并重试保存"));
            }
        }
    } catch (const std::invalid_argument& refusal) {
        if (self) {
            self->setError(QString::fromUtf8(refusal.what()));
        }
    } catch (const api::ApiException& refusal) {
        if (self) {
            self->setError(refusal.message());
        }
    } catch (...) {
        if (self) {
            self->setError(QStringLiteral("无法读取所选媒体，请重新添加相册授权后重试"));
        }
    }
    if (self) {
        self->setBusy(false);
    }
}

// The server's limit for a post's video, asked on every pick.
OwnedTask<std::int64_t> PostComposerState::videoLimit() {
    // The upload settings can be read only through the server-backed repository; with any other,
    // media is refused as unavailable.
    auto* server = dynamic_cast<repository::server::ApiSocialRepository*>(_repository.data());
    if (server == nullptr) {
        throw api::ApiException(503, QStringLiteral("媒体上传暂不可用，请稍后重试"));
    }
    const std::shared_ptr<api::RuvexApiClient> client = server->client();
    auto asking = client->attachmentUploadConfig();
    const model::Json config = co_await std::move(asking);
    const auto limits = config.find("limits");
    // The order of these tests matters: each later one reads a value that the earlier ones have
    // shown to exist. Uploads that are switched off and a limit that is missing or not a number
    // give the same refusal.
    if (!config.value("enabled", false) || limits == config.end() || !limits->is_object() ||
        !limits->contains("postVideoBytes") || !(*limits)["postVideoBytes"].is_number()) {
        throw api::ApiException(503, QStringLiteral("媒体上传暂不可用，请稍后重试"));
    }
    // A float or a size past 2^63 - 1 holds at the range's end instead of wrapping.
    co_return model::clampedIntegerOf(&(*limits)["postVideoBytes"]).value_or(0);
}

void PostComposerState::capture(bool video) {
    detachQuietly(this, captureMedia(video), "post composer capture");
}

// The desktop has no camera capture: after the video limit (asked as the
// other pickers do) the capture is refused, and the page says so.
OwnedTask<void> PostComposerState::captureMedia(bool video) {
    if (!canAdd() || (video && !_media.empty())) {
        co_return;
    }
    const QPointer<PostComposerState> self(this);
    setBusy(true);
    setError(std::nullopt);
    try {
        if (video) {
            auto asking = videoLimit();
            co_await std::move(asking);
        }
        throw repository::UnsupportedOperationException(QStringLiteral("当前平台暂不支持拍摄"));
    } catch (...) {
        if (self) {
            self->setError(pickFailureText(std::current_exception()));
        }
    }
    if (self) {
        self->setBusy(false);
    }
}

// Stores the shortened list first and shows it only then, so a failed write leaves the media on
// the page. Files are deleted last, once the stored draft no longer refers to them.
OwnedTask<void> PostComposerState::removeMedia(int index) {
    const QPointer<repository::SocialRepository> repository = _repository;
    if (_busy || index < 0 || index >= static_cast<int>(_media.size()) || !repository) {
        co_return;
    }
    const QPointer<PostComposerState> self(this);
    setBusy(true);
    std::vector<repository::AttachmentDraft> next = _media;
    const repository::AttachmentDraft removed = next[static_cast<std::size_t>(index)];
    next.erase(next.begin() + index);
    try {
        std::vector<repository::AttachmentDraft> stored = next;
        auto writing = repository->setPostDraftImages(std::move(stored));
        co_await std::move(writing);
        if (self) {
            // Keeps the selection on the same draft when an earlier one goes: selected 2 with 0
            // removed becomes 1. If the selected draft itself goes, the one before it is selected,
            // or the new first one when it was at 0.
            if (self->_selectedIndex >= index && self->_selectedIndex > 0) {
                --self->_selectedIndex;
            }
            self->_errorText.reset();
            self->setMedia(std::move(next));
        }
        QStringList paths;
        // An edited draft and its original can name the same file, so each path is tried once. The
        // files are removed even if the page has closed meanwhile.
        for (const auto& path : {removed.path, removed.original ? removed.original->path : std::nullopt}) {
            if (path && !paths.contains(*path)) {
                paths << *path;
                try {
                    media::AttachmentFiles::removeAttachmentFile(*path);
                } catch (...) {
                    // Only the app's own staged copies are deleted; the rest stays.
                }
            }
        }
    } catch (...) {
        if (self) {
            self->setError(QStringLiteral("移除媒体未完成，草稿仍已保留，请重试"));
        }
    }
    if (self) {
        self->setBusy(false);
    }
}

// Moves a draft to a new place. Unlike removal, the new order is shown before it is stored, and it
// stays on the page if the write fails.
OwnedTask<void> PostComposerState::moveMedia(int from, int to) {
    const QPointer<repository::SocialRepository> repository = _repository;
    const int count = static_cast<int>(_media.size());
    if (_busy || from == to || from < 0 || to < 0 || from >= count || to >= count || !repository) {
        co_return;
    }
    const QPointer<PostComposerState> self(this);
    setBusy(true);
    std::vector<repository::AttachmentDraft> next = _media;
    const repository::AttachmentDraft moved = next[static_cast<std::size_t>(from)];
    const int selected = _selectedIndex;
    // The target counts in the list after the removal. Moving 0 to 2 in A, B, C, D first gives B,
    // C, D and then B, C, A, D, so the draft ends up exactly at index 2.
    next.erase(next.begin() + from);
    next.insert(next.begin() + to, moved);
    // The selected draft stays selected where it went.
    if (selected == from) {
        // When another draft crosses the selected one, the selection shifts by one. In the same
        // example a selected B goes from 1 to 0; moving D from 3 to 0 would take it from 1 to 2.
        _selectedIndex = to;
    } else if (from < selected && to >= selected) {
        --_selectedIndex;
    } else if (from > selected && to <= selected) {
        ++_selectedIndex;
    }
    setMedia(next);
    try {
        auto writing = repository->setPostDraftImages(std::move(next));
        co_await std::move(writing);
    } catch (...) {
        if (self) {
            self->setError(QStringLiteral("媒体草稿未保存成功，请保持页面打开并重试保存"));
        }
    }
    if (self) {
        self->setBusy(false);
    }
}

}  // namespace corvena::ui

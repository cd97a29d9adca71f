/*
 * Turns the post publish queue's records into list rows and sends the user's actions on them back
 * to that queue or the repository. Free functions derive a card's texts, progress and menu purely
 * from one record, and the model serves them through data(). The queue's change signal leads to
 * rebuild(), which takes a new list of shared records. Actions started by run() and confirm() pass
 * through runAction(), which looks the record up by key and holds the busy key while it is
 * awaited. Code after an await reaches the model only through a QPointer, because the model may be
 * destroyed meanwhile.
 */
#include "ui/plaza/pending_publications_state.h"

#include <algorithm>

#include "core/base/errors.h"
#include "core/repository/social_repository.h"
#include "ui/kit/quiet_task.h"

namespace corvena::ui {

using media::PostPublication;
using media::PostPublishStatus;
using Publication = media::PostPublishQueue::Publication;

namespace {

// One decimal and no unit, which the caller appends: 1572864 bytes gives "1.5".
QString megabytes(std::int64_t bytes) {
    return QString::number(static_cast<double>(bytes) / 1048576.0, 'f', 1);
}

QString statusLabel(const PostPublication& publication) {
    switch (publication.status) {
        case PostPublishStatus::waiting:
            return QStringLiteral("等待发布");
        case PostPublishStatus::uploading:
            // This return also protects the clamp below: with no media its upper bound would be 0,
            // under the lower bound of 1, which std::clamp does not allow.
            if (publication.mediaCount == 0) {
                return QStringLiteral("准备发布");
            }
            // mediaIndex counts from zero, so index 1 of 3 reads 2/3. The clamp keeps an index
            // already past the last item at 3/3 instead of 4/3.
            return QStringLiteral("正在上传 ") +
                   QString::number(std::clamp(publication.mediaIndex + 1, 1, publication.mediaCount)) +
                   QLatin1Char('/') + QString::number(publication.mediaCount);
        case PostPublishStatus::processing:
            return QStringLiteral("媒体已上传，视频处理中");
        case PostPublishStatus::publishing:
            return QStringLiteral("正在发布");
        case PostPublishStatus::confirming:
            return QStringLiteral("正在确认发布结果");
        case PostPublishStatus::paused:
            return QStringLiteral("已暂停");
        case PostPublishStatus::retryWaiting:
            return QStringLiteral("等待连接恢复");
        case PostPublishStatus::failed:
            return QStringLiteral("暂未发布");
        case PostPublishStatus::cancelled:
            return QStringLiteral("已取消，草稿仍保留");
        case PostPublishStatus::published:
            return QStringLiteral("已发布");
    }
    // Reached only by a value outside the listed statuses; the label is then empty.
    return {};
}

// Works by elimination: items before mediaIndex are done, items after it are waiting, and only the
// current one gets a percentage. The index must lie within mediaByteSizes, which the loop in
// describePending guarantees.
QString mediaState(const PostPublication& publication, int index) {
    // A started commit marks every item as uploaded, whatever mediaIndex says.
    if (publication.commitStarted || index < publication.mediaIndex) {
        return QStringLiteral("已上传");
    }
    if (index == publication.mediaIndex) {
        if (publication.status == PostPublishStatus::processing) {
            return QStringLiteral("兼容处理中");
        }
        if (publication.status == PostPublishStatus::paused) {
            return QStringLiteral("已暂停");
        }
    }
    if (index > publication.mediaIndex) {
        return QStringLiteral("等待中");
    }
    // uploadedBytes runs across all media, so the sizes of the earlier items are subtracted first.
    // With sizes 100 and 300 and 250 bytes uploaded, the second item has 150 done and shows 50%.
    std::int64_t before = 0;
    for (int i = 0; i < index; ++i) {
        before += publication.mediaByteSizes[static_cast<std::size_t>(i)];
    }
    const std::int64_t size = publication.mediaByteSizes[static_cast<std::size_t>(index)];
    const std::int64_t done = std::clamp<std::int64_t>(publication.uploadedBytes - before, 0, size);
    // Also keeps a zero-sized item away from the division below, since its done value is clamped
    // to 0.
    if (done < 1) {
        return QStringLiteral("等待中");
    }
    // Integer division rounds down, so 299 of 300 bytes still shows 99%.
    return QString::number(done * 100 / size) + QLatin1Char('%');
}

}  // namespace

bool pendingHasVideo(const PostPublication& publication) {
    return publication.mediaKinds.contains(QStringLiteral("video"));
}

// A failed or paused publication stays cancellable as long as its commit has not started.
bool pendingCancellable(const PostPublication& publication) {
    return !publication.commitStarted && publication.status != PostPublishStatus::published &&
           publication.status != PostPublishStatus::cancelled;
}

PendingCard describePending(const PostPublication& publication) {
    PendingCard card;
    card.label = statusLabel(publication);
    // Requiring a positive total keeps the division below defined; without progress the fraction
    // stays 0 and the byte text empty.
    card.showProgress = publication.status == PostPublishStatus::uploading && publication.totalBytes > 0;
    if (card.showProgress) {
        // Only the fraction is clamped, not the byte text. 1572864 of 3145728 bytes gives 0.5 and
        // "1.5 / 3.0 MB".
        card.progress = std::clamp(
            static_cast<double>(publication.uploadedBytes) / static_cast<double>(publication.totalBytes), 0.0,
            1.0);
        card.bytes = megabytes(publication.uploadedBytes) + QStringLiteral(" / ") +
                     megabytes(publication.totalBytes) + QStringLiteral(" MB");
    }
    // The sizes decide how many rows there are. mediaKinds may be shorter, and an item without a
    // kind is shown as an image.
    for (int i = 0; i < static_cast<int>(publication.mediaByteSizes.size()); ++i) {
        const bool video =
            i < publication.mediaKinds.size() && publication.mediaKinds.at(i) == QStringLiteral("video");
        // The uploaded flag below is found by comparing this text, so a changed wording in
        // mediaState must be changed there too.
        const QString state = mediaState(publication, i);
        card.mediaRows.append(
            QVariantMap{{QStringLiteral("icon"), video ? QStringLiteral("movie") : QStringLiteral("image")},
                        {QStringLiteral("title"),
                         QStringLiteral("媒体 ") + QString::number(i + 1) + QStringLiteral("（点按预览）")},
                        {QStringLiteral("state"), state},
                        {QStringLiteral("uploaded"), state == QStringLiteral("已上传")}});
    }
    // Pausing wins over resuming, the same order run() uses, so the label matches what a press
    // does. When neither is possible both label and icon stay empty.
    if (publication.canPause()) {
        card.runLabel = QStringLiteral("暂停");
        card.runIcon = QStringLiteral("pause");
    } else if (publication.canResume()) {
        card.runLabel = publication.status == PostPublishStatus::failed ? QStringLiteral("重试")
                                                                        : QStringLiteral("继续发布");
        card.runIcon = QStringLiteral("play_arrow");
    }
    const auto entry = [](const char* value, const char* label) {
        return QVariantMap{{QStringLiteral("value"), QString::fromUtf8(value)},
                           {QStringLiteral("label"), QString::fromUtf8(label)}};
    };
    if (publication.canEdit()) {
        card.menu.append(entry("edit", "继续编辑"));
    }
    if (pendingCancellable(publication)) {
        card.menu.append(entry("cancel", "取消发布，保留草稿"));
    }
    // Removal is offered only after cancelling, and pendingCancellable excludes that status, so a
    // menu never holds both entries.
    if (publication.status == PostPublishStatus::cancelled) {
        card.menu.append(entry("remove", "删除草稿"));
    }
    return card;
}

PendingPublicationsState::PendingPublicationsState(QObject* parent) : QAbstractListModel(parent) {}

PendingPublicationsState::~PendingPublicationsState() = default;

void PendingPublicationsState::setRepository(repository::SocialRepository* repository) {
    if (_repository == repository) {
        return;
    }
    // Dropped before the queue is replaced, so the former queue can no longer trigger rebuilds
    // here. On the first call the handle is empty and this does nothing.
    disconnect(_queueChanged);
    _repository = repository;
    // A disposed repository is kept but gives no queue, which leaves the list empty and hidden.
    _queue = repository && !repository->isDisposed() ? repository->postPublishQueue() : nullptr;
    if (_queue) {
        _queueChanged =
            connect(_queue, &media::PostPublishQueue::changed, this, &PendingPublicationsState::rebuild);
    }
    emit repositoryChanged();
    rebuild();
}

bool PendingPublicationsState::shown() const {
    return _queue && (!_items.empty() || _notice || _queue->restoreFailed() || _queue->notice());
}

// The notice of the last action takes precedence; the queue's own text appears only while its
// restore has failed.
QString PendingPublicationsState::noticeText() const {
    if (_notice) {
        return *_notice;
    }
    return _queue && _queue->restoreFailed() ? _queue->notice().value_or(QString()) : QString();
}

bool PendingPublicationsState::restoreFailed() const {
    return _queue && _queue->restoreFailed();
}

void PendingPublicationsState::rebuild() {
    // The cards hold the queue's own records: one that reads published now went out since the last build.
    const bool wentOut = std::any_of(_items.begin(), _items.end(), [](const Publication& publication) {
        return publication->status == media::PostPublishStatus::published;
    });
    // The scan above has to come before this replacement, as it reads the records of the previous
    // list.
    beginResetModel();
    _items = _queue ? _queue->visibleItems() : std::vector<Publication>{};
    endResetModel();
    emit stateChanged();
    // Sent after the reset, so receivers already see the new list, and once even if several
    // publications went out together.
    if (wentOut) {
        emit published(QString::fromUtf8(kPublished));
    }
}

// Returns a shared record that stays valid after a rebuild drops it from the list, or null for an
// unknown key.
Publication PendingPublicationsState::find(const QString& key) const {
    for (const Publication& publication : _items) {
        if (publication->key == key) {
            return publication;
        }
    }
    return nullptr;
}

void PendingPublicationsState::setBusy(std::optional<QString> key) {
    _busyKey = std::move(key);
    emit stateChanged();
    // Names no roles, so views refresh every role of every row. An empty list has no first or last
    // index to report.
    if (!_items.empty()) {
        emit dataChanged(index(0), index(static_cast<int>(_items.size()) - 1));
    }
}

int PendingPublicationsState::rowCount(const QModelIndex& parent) const {
    // The list is flat, so a valid parent, meaning a row, has no children.
    return parent.isValid() ? 0 : static_cast<int>(_items.size());
}

QVariant PendingPublicationsState::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= static_cast<int>(_items.size())) {
        return {};
    }
    const PostPublication& publication = *_items[static_cast<std::size_t>(index.row())];
    switch (role) {
        case KeyRole:
            return publication.key;
        case BodyRole:
            return publication.body;
        case MediaCountRole:
            return publication.mediaCount;
        case HasVideoRole:
            return pendingHasVideo(publication);
        case StatusRole:
            return media::postPublishStatusName(publication.status);
        case ExpandableRole:
            // The toggle needs at least two media and known sizes, because the media rows are
            // built from the sizes.
            return publication.mediaCount > 1 && !publication.mediaByteSizes.empty();
        case ExpandedRole:
            return _expanded.contains(publication.key);
        case ErrorRole:
            return publication.error.value_or(QString());
        case CommitStartedRole:
            return publication.commitStarted;
        default:
            break;
    }
    // The whole card is built for each role requested below, so roles that are plain record fields
    // are answered above without that work.
    const PendingCard card = describePending(publication);
    switch (role) {
        case LabelRole:
            return card.label;
        case ShowProgressRole:
            return card.showProgress;
        case ProgressRole:
            return card.progress;
        case BytesRole:
            return card.bytes;
        case MediaRowsRole:
            return card.mediaRows;
        case RunLabelRole:
            return card.runLabel;
        case RunIconRole:
            return card.runIcon;
        case MenuRole:
            return card.menu;
        default:
            return {};
    }
}

QHash<int, QByteArray> PendingPublicationsState::roleNames() const {
    return {{KeyRole, "key"},
            {LabelRole, "label"},
            {BodyRole, "body"},
            {MediaCountRole, "mediaCount"},
            {HasVideoRole, "hasVideo"},
            {StatusRole, "status"},
            {ShowProgressRole, "showProgress"},
            {ProgressRole, "progress"},
            {BytesRole, "bytes"},
            {ExpandableRole, "expandable"},
            {ExpandedRole, "expanded"},
            {MediaRowsRole, "mediaRows"},
            {ErrorRole, "error"},
            {CommitStartedRole, "commitStarted"},
            {RunLabelRole, "runLabel"},
            {RunIconRole, "runIcon"},
            {MenuRole, "menu"}};
}

void PendingPublicationsState::toggleMedia(const QString& key) {
    // remove() returns false when the key was absent, which means the row was collapsed. Keys
    // rather than row numbers are stored, so an expanded card stays expanded across rebuilds.
    if (!_expanded.remove(key)) {
        _expanded.insert(key);
    }
    for (int row = 0; row < static_cast<int>(_items.size()); ++row) {
        if (_items[static_cast<std::size_t>(row)]->key == key) {
            emit dataChanged(index(row), index(row), {ExpandedRole});
        }
    }
}

// The key is taken by value because the coroutine can outlive the caller's string. A busy model,
// an unknown key or an absent queue ends it without a notice.
OwnedTask<void> PendingPublicationsState::runAction(
    QString key, OwnedStep<PendingPublicationsState, void, media::PostPublishQueue::Publication> operation) {
    const Publication publication = find(key);
    if (_busyKey || !publication || !_queue) {
        co_return;
    }
    const QPointer<PendingPublicationsState> self(this);
    // Clears the previous action's message; the stateChanged from setBusy then tells the view.
    _notice.reset();
    setBusy(key);
    try {
        auto running = runStep(self, std::move(operation), publication);
        co_await std::move(running);
    } catch (const StateException& refusal) {
        if (self) {
            self->_notice = QString::fromUtf8(refusal.what());
        }
    } catch (...) {
        if (self) {
            self->_notice = QString::fromUtf8(kActionFailed);
        }
    }
    // Runs after success and failure alike, otherwise the model would stay busy and refuse further
    // actions. It must follow the catch blocks, since its stateChanged also announces the notice
    // they set.
    if (self) {
        self->setBusy(std::nullopt);
    }
}

void PendingPublicationsState::run(const QString& key) {
    const Publication publication = find(key);
    if (!publication || !_queue) {
        return;
    }
    const QPointer<media::PostPublishQueue> queue = _queue;
    // Decided at the press: pause when it can pause, else resume.
    const bool pausing = publication->canPause();
    detachQuietly(
        this,
        runAction(
            key,
            [queue, pausing](QPointer<PendingPublicationsState>, Publication target) -> OwnedTask<void> {
                // A queue destroyed in the meantime becomes a refusal, whose text runAction puts
                // in the notice.
                if (!queue) {
                    throw StateException("待发布任务暂不可用");
                }
                auto step = pausing ? queue->pause(std::move(target)) : queue->resume(std::move(target));
                co_await std::move(step);
            }),
        "pending publication run");
}

void PendingPublicationsState::choose(const QString& key, const QString& value) {
    if (_busyKey || !find(key)) {
        return;
    }
    // These two only ask; the work starts when the view calls confirm() with the same kind and
    // key.
    if (value == QStringLiteral("cancel") || value == QStringLiteral("remove")) {
        emit confirmRequested(value, key);
    } else if (value == QStringLiteral("edit")) {
        detachQuietly(this, edit(key), "pending publication edit");
    }
}

// Looks for existing composer content before replacing it. The busy key is not set while the
// images are read; runAction checks it again, so a replacement is dropped if another action has
// started by then.
OwnedTask<void> PendingPublicationsState::edit(QString key) {
    const QPointer<repository::SocialRepository> repository = _repository;
    if (_busyKey || !repository || !find(key)) {
        co_return;
    }
    const QPointer<PendingPublicationsState> self(this);
    const QString text = repository->draftFor(QString::fromUtf8(kComposerDraftKey));
    std::vector<repository::AttachmentDraft> images;
    try {
        auto reading = repository->postDraftImages();
        images = co_await std::move(reading);
    } catch (...) {
        // An unreadable media draft counts as none; the restore keeps what it cannot replace.
    }
    if (!self) {
        co_return;
    }
    // Text of spaces alone counts as empty. Any other text or a single image leads to the
    // question; otherwise the replacement proceeds as if it had been answered yes.
    if (!text.trimmed().isEmpty() || !images.empty()) {
        emit confirmRequested(QStringLiteral("replace"), key);
        co_return;
    }
    confirm(QStringLiteral("replace"), key, true);
}

void PendingPublicationsState::confirm(const QString& kind, const QString& key, bool yes) {
    if (!yes || !_queue) {
        return;
    }
    const QPointer<media::PostPublishQueue> queue = _queue;
    const QPointer<repository::SocialRepository> repository = _repository;
    // Each kind only fills in this step, so all share runAction's busy and error handling. An
    // unknown kind returns before anything starts.
    OwnedStep<PendingPublicationsState, void, Publication> operation;
    if (kind == QStringLiteral("cancel")) {
        operation = [queue](QPointer<PendingPublicationsState>, Publication target) -> OwnedTask<void> {
            if (queue) {
                auto step = queue->cancel(std::move(target));
                co_await std::move(step);
            }
        };
    } else if (kind == QStringLiteral("remove")) {
        operation = [queue](QPointer<PendingPublicationsState>, Publication target) -> OwnedTask<void> {
            if (queue) {
                auto step = queue->remove(std::move(target));
                co_await std::move(step);
            }
        };
    } else if (kind == QStringLiteral("replace")) {
        operation = [repository](QPointer<PendingPublicationsState> self,
                                 Publication target) -> OwnedTask<void> {
            if (!repository) {
                co_return;
            }
            std::shared_ptr<const PostPublication> restored = std::move(target);
            auto restoring = repository->restorePostPublicationDraft(std::move(restored));
            co_await std::move(restoring);
            // Reached only when the restore did not throw, so the composer is not requested after
            // a failure.
            if (self) {
                emit self->composerRequested();
            }
        };
    } else {
        return;
    }
    detachQuietly(this, runAction(key, std::move(operation)), "pending publication action");
}

// Does not pass through runAction: it neither checks nor sets the busy key and leaves the action
// notice as it is.
void PendingPublicationsState::retryRestore() {
    if (!_queue) {
        return;
    }
    detachQuietly(this, _queue->retryRestore(), "pending publications restore");
}

}  // namespace corvena::ui

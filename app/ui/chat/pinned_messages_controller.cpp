/*
 * Serves the list of a chat's pinned messages to QML and carries out the actions on them. Every
 * read goes back to the repository through all(), while the filter and the marks for running
 * unpins are held here. The repository's change signal is passed on as changed, which makes the
 * bound properties read again. Locating and unpinning are handed to the hooks; the unpin
 * coroutines mark the work as running before they wait and clear the mark afterwards, if the
 * controller still exists.
 */
#include "ui/chat/pinned_messages_controller.h"

#include <qcoro/qcorosignal.h>

#include <QClipboard>
#include <QGuiApplication>

#include "core/repository/social_repository.h"
#include "ui/chat/pinned_labels.h"

namespace corvena::ui {

PinnedMessagesController::PinnedMessagesController(repository::SocialRepository* repository, QString chatId,
                                                   QString chatName, bool canUnpin, QString currentId,
                                                   std::shared_ptr<const Clock> clock, Hooks hooks,
                                                   QObject* parent)
    : QObject(parent),
      _repository(repository),
      _chatId(std::move(chatId)),
      _chatName(chatName.trimmed()),
      _canUnpin(canUnpin),
      _currentId(std::move(currentId)),
      _clock(std::move(clock)),
      _hooks(std::move(hooks)) {
    // Signal to signal: a change in the repository makes QML read total, title and records again.
    if (_repository) {
        connect(_repository, &repository::SocialRepository::changed, this,
                &PinnedMessagesController::changed);
    }
}

// Reads the records anew on each call. Without a repository, or after it is disposed, the list is
// empty and the page shows zero pins.
std::vector<repository::GroupPinnedMessage> PinnedMessagesController::all() const {
    return _repository && !_repository->isDisposed() ? _repository->groupPinnedRecordsForChat(_chatId)
                                                     : std::vector<repository::GroupPinnedMessage>{};
}

int PinnedMessagesController::total() const {
    return static_cast<int>(all().size());
}

QString PinnedMessagesController::title() const {
    return QString::number(total()) + QStringLiteral(" 条置顶消息");
}

void PinnedMessagesController::setFilter(const QString& filter) {
    // Setting the same filter again emits nothing, which keeps a two-way bound search field from
    // triggering needless rebuilds.
    if (filter != _filter) {
        _filter = filter;
        emit changed();
    }
}

QString PinnedMessagesController::senderTitle(const model::Message& message) const {
    const auto& sender = message.sender();
    const QString name = sender ? sender->displayName.trimmed() : QString();
    // A message with no sender, or with a blank name, is shown as a group notice. Past this check
    // the sender is known to exist, so its id can be read.
    if (name.isEmpty()) {
        return QStringLiteral("群公告");
    }
    return _repository ? _repository->userName(sender->id, name) : name;
}

// Builds the map QML shows for one record. The number is the record's place in the full list,
// counted from 1, and number 1 is marked as the latest. A redacted message gives an empty text and
// cannot be copied; nor can a text of white space alone.
QVariantMap PinnedMessagesController::recordView(const repository::GroupPinnedMessage& record,
                                                 int number) const {
    const model::Message& message = record.message;
    const bool longText = isLongPinnedText(message.text());
    return {{QStringLiteral("id"), record.id},
            {QStringLiteral("number"), number},
            {QStringLiteral("latest"), number == 1},
            {QStringLiteral("current"), record.id == _currentId},
            {QStringLiteral("busy"), _busy.contains(record.id)},
            {QStringLiteral("sender"), senderTitle(message)},
            {QStringLiteral("senderInitial"), senderTitle(message).left(1)},
            {QStringLiteral("pinTime"),
             QStringLiteral("置顶于 ") + formatPinTime(record.pinnedAt.toUtc(), _clock->now())},
            {QStringLiteral("label"), pinnedMessageLabel(message)},
            {QStringLiteral("icon"), pinnedMessageInlineIcon(message)},
            {QStringLiteral("media"), pinnedMediaPrefix(pinnedAttachments(message))},
            {QStringLiteral("text"), message.redacted() ? QString() : message.text()},
            {QStringLiteral("copyable"), !message.redacted() && !message.text().trimmed().isEmpty()},
            {QStringLiteral("recalled"), message.redacted()},
            {QStringLiteral("long"), longText},
            {QStringLiteral("canUnpin"), _canUnpin}};
}

QVariantList PinnedMessagesController::records() const {
    const QString needle = _filter.trimmed().toLower();
    QVariantList list;
    int number = 0;
    for (const repository::GroupPinnedMessage& record : all()) {
        // Counted before the filter is applied, so a card keeps its number: if only the third of
        // five records matches, it still shows 3.
        ++number;
        if (!needle.isEmpty()) {
            const model::Message& message = record.message;
            const QString sender = message.sender() ? message.sender()->displayName.toLower() : QString();
            // The label is searched as well as the raw text, so a word such as "图片" finds messages
            // by their media. All sides are in lower case, which makes the search ignore case.
            if (!sender.contains(needle) && !pinnedMessageLabel(message).toLower().contains(needle) &&
                !message.text().toLower().contains(needle)) {
                continue;
            }
        }
        list.append(recordView(record, number));
    }
    return list;
}

void PinnedMessagesController::locate(const QString& recordId) {
    emit closeRequested();
    // Without a locate hook the page just closes.
    if (_hooks.locate) {
        _hooks.locate(recordId);
    }
}

// Counts as records() does but ignores the filter, so the detail page shows the same number as the
// card.
QVariantMap PinnedMessagesController::detail(const QString& recordId) const {
    int number = 0;
    for (const repository::GroupPinnedMessage& record : all()) {
        ++number;
        if (record.id == recordId) {
            return recordView(record, number);
        }
    }
    return {};
}

void PinnedMessagesController::copyText(const QString& recordId) {
    for (const repository::GroupPinnedMessage& record : all()) {
        // A redacted record is passed over even when its id matches, so nothing is copied and no
        // notice appears.
        if (record.id != recordId || record.message.redacted()) {
            continue;
        }
        const QString text = record.message.text().trimmed();
        if (text.isEmpty()) {
            return;
        }
        if (QClipboard* clipboard = qGuiApp ? QGuiApplication::clipboard() : nullptr) {
            clipboard->setText(text);
        }
        emit notice(QStringLiteral("已复制置顶内容"));
        return;
    }
}

void PinnedMessagesController::unpin(const QString& recordId) {
    // Starts the coroutine from a plain call. The callback is empty because unpinSingle reports
    // its result through signals.
    QCoro::connect(unpinSingle(recordId), this, [] {});
}

// The id is taken by value: the coroutine continues after the caller has returned, when a
// reference might no longer be valid.
OwnedTask<void> PinnedMessagesController::unpinSingle(QString recordId) {
    // Refused without the right to unpin, while this record or the whole list is being unpinned,
    // or without a hook. Different records may be unpinned at the same time.
    if (!_canUnpin || _busy.contains(recordId) || _unpinningAll || !_hooks.unpin) {
        co_return;
    }
    // Copied out of the list, because all() returns a temporary that ends with the loop.
    std::optional<model::Message> message;
    for (const repository::GroupPinnedMessage& record : all()) {
        if (record.id == recordId) {
            message = record.message;
        }
    }
    if (!message) {
        co_return;
    }
    // The page may be destroyed during the wait, so after co_await members are reached through
    // this pointer and only when it is still set.
    QPointer<PinnedMessagesController> self(this);
    // Marked before the wait, so a second call for the same record is turned away and its card
    // shows as busy.
    _busy.insert(recordId);
    emit changed();
    try {
        co_await _hooks.unpin(*message);
    } catch (const std::exception& failure) {
        if (self) {
            self->_busy.remove(recordId);
            emit self->changed();
            emit self->failed(QString::fromUtf8(failure.what()));
        }
        co_return;
    }
    if (self) {
        self->_busy.remove(recordId);
        emit self->changed();
    }
}

void PinnedMessagesController::unpinAll() {
    QCoro::connect(unpinAllAsync(), this, [] {});
}

OwnedTask<void> PinnedMessagesController::unpinAllAsync() {
    // A snapshot kept in the coroutine: unpinning changes the repository's list while the loop
    // runs, and the loop must not follow those changes.
    const std::vector<repository::GroupPinnedMessage> records = all();
    if (!_canUnpin || _unpinningAll || records.empty() || !_hooks.unpin) {
        co_return;
    }
    QPointer<PinnedMessagesController> self(this);
    _unpinningAll = true;
    emit changed();
    try {
        for (const repository::GroupPinnedMessage& record : records) {
            // The controller may have gone during the previous wait; the remaining records are
            // then left pinned.
            if (!self) {
                co_return;
            }
            co_await self->_hooks.unpin(record.message);
        }
    } catch (const std::exception& failure) {
        // The first failure ends the run. Records already handled are not pinned again, and the
        // page stays open.
        if (self) {
            self->_unpinningAll = false;
            emit self->changed();
            emit self->failed(QString::fromUtf8(failure.what()));
        }
        co_return;
    }
    // The page is asked to close only after every record has gone through without an exception.
    if (self) {
        self->_unpinningAll = false;
        emit self->changed();
        emit self->closeRequested();
    }
}

}  // namespace corvena::ui

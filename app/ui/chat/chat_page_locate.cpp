// The chat page's one way of bringing a message into view, and the in-chat
// search that uses it.
#include <qcoro/qcorotask.h>

#include <QDebug>

#include "core/repository/social_repository.h"
#include "ui/chat/chat_page_controller.h"

namespace corvena::ui {
namespace {

// A failure of the locate job that the user reads as it stands.
struct LocateFailure {
    QString text;
};

// The search's select callback: a plain function, so the coroutine owns its
// arguments whatever becomes of the callback.
QCoro::Task<void> locateForSearch(QPointer<ChatPageController> page, QString chatId, model::Message message) {
    // A result picked after the page moved to another chat, or was destroyed, is ignored.
    if (page && page->chatId() == chatId && !message.id().isEmpty()) {
        co_await page->locate(message.id());
    }
}

}  // namespace

// Raising the generation makes a running locate fail its next active() check, so it cannot pull
// the view away from the user's drag.
void ChatPageController::userDragged() {
    ++_scrollGeneration;
    if (_locating) {
        _locating = false;
        emit locateChanged();
    }
}

void ChatPageController::locateMessage(const QString& messageId) {
    // The empty continuation is enough because locate reports its own failures through notice.
    QCoro::connect(locate(messageId), this, [] {});
}

// Loads older pages until the message is in the history, widens the timeline window to include it,
// then asks the view to position and highlight it. Each call takes a new generation number, so the
// latest request wins: if job 4 is waiting on a page when job 5 starts, job 4 stops at its next
// check.
OwnedTask<void> ChatPageController::locate(QString messageId) {
    QPointer<ChatPageController> self(this);
    const int job = ++_scrollGeneration;
    QPointer<repository::SocialRepository> repo = repository();
    const QString chatId = _chatId;
    if (!repo || chatId.isEmpty() || messageId.isEmpty()) {
        co_return;
    }
    // Must be asked again after every co_await, before page or repository is touched: either may
    // be gone, the chat may have changed, or a newer scroll may have taken over.
    const auto active = [&] {
        return self && self->_scrollGeneration == job && self->_chatId == chatId && repo &&
               self->repository() == repo.data();
    };
    const auto loaded = [&]() -> int {
        const QList<model::Message> messages = repo->messagesFor(chatId);
        for (qsizetype i = 0; i < messages.size(); ++i) {
            if (messages.at(i).id() == messageId) {
                return static_cast<int>(i);
            }
        }
        return -1;
    };
    _locating = true;
    emit locateChanged();
    std::optional<QString> failure;
    try {
        while (loaded() < 0) {
            const repository::PaginationStatus pagination = repo->messagePaginationFor(chatId);
            // A recorded pagination error ends the search here, before another page is requested,
            // and its text is what the user sees.
            if (pagination.error) {
                throw LocateFailure{*pagination.error};
            }
            // With no older pages left the index stays -1, which becomes the "not accessible"
            // failure below.
            if (!pagination.hasMore) {
                break;
            }
            co_await repo->loadOlderMessages(chatId);
            if (!active()) {
                co_return;
            }
        }
        int index = loaded();
        if (index < 0) {
            throw LocateFailure{QStringLiteral("这条消息已不可访问或不在当前可见记录中")};
        }
        // Not at the very edge of the loaded history.
        if (index < 8 && repo->messagePaginationFor(chatId).hasMore) {
            // A message at index 3 with more history available triggers one further load, so that
            // it has neighbours above it.
            co_await repo->loadOlderMessages(chatId);
            if (!active()) {
                co_return;
            }
        }
        // The message and a few neighbours above it come into the timeline.
        widenWindowTo(repo->messagesFor(chatId), std::min<qsizetype>(index - 8, _windowFrom));
        rebuild();
        // The lookup follows rebuild because the message may have been outside the window until
        // now. A redacted message counts as a failure even though it was found.
        const model::Message* message = _timeline->messageById(messageId);
        if (message == nullptr || message->redacted()) {
            throw LocateFailure{QStringLiteral("原消息已不可查看")};
        }
        const int row = _timeline->indexOfKey(messageId);
        if (row < 0) {
            throw LocateFailure{QStringLiteral("消息布局尚未就绪，请重试")};
        }
        emit positionRow(row, messageId, true);
        _highlightedMessageId = messageId;
        _highlightTimer.start();
    } catch (const LocateFailure& located) {
        failure = located.text;
    } catch (const std::exception& other) {
        qDebug().noquote() << "Corvena chat page: locating failed:" << other.what();
        failure = QStringLiteral("定位消息失败，请重试");
    }
    // Also reached after an exception, so a superseded job shows no notice. It leaves _locating
    // alone because a newer locate, a drag or closeSearch has already set it.
    if (!active()) {
        co_return;
    }
    if (failure) {
        // "重试" locates the same message again while this page still shows the chat.
        notice(*failure, QStringLiteral("重试"), [self, chatId, messageId] {
            if (self && self->_chatId == chatId) {
                self->locateMessage(messageId);
            }
        });
    }
    _locating = false;
    emit locateChanged();
}

// --- Search ------------------------------------------------------------------------------

void ChatPageController::openSearch() {
    repository::SocialRepository* repo = repository();
    // Opening is a no-op while a search is already active.
    if (_search || repo == nullptr || _chatId.isEmpty()) {
        return;
    }
    clearSelection();
    QPointer<ChatPageController> self(this);
    const QString chatId = _chatId;
    _search = new ChatMessageSearch(
        repo, chatId,
        [self, chatId](model::Message message) { return locateForSearch(self, chatId, message); }, this);
    emit searchChanged();
}

// Clears _search at once, so openSearch can create a new one while the old object lives on for 220
// ms. It emits nothing; the caller announces the change, as closeSearch does.
void ChatPageController::retireSearch() {
    if (!_search) {
        return;
    }
    ChatMessageSearch* search = _search;
    _search = nullptr;
    search->dispose();
    // The header and footer animate out with it.
    QTimer::singleShot(220, search, &QObject::deleteLater);
}

// Builds a separate search for the results sheet, replacing any earlier one. It gets no select
// callback, so picking a result does not run locateForSearch, and it starts from the header
// search's query if that has text.
ChatMessageSearch* ChatPageController::openResultsSearch() {
    repository::SocialRepository* repo = repository();
    if (repo == nullptr || _chatId.isEmpty()) {
        return nullptr;
    }
    if (_sheetSearch) {
        _sheetSearch->dispose();
        _sheetSearch->deleteLater();
    }
    _sheetSearch = new ChatMessageSearch(repo, _chatId, {}, this, ChatMessageSearch::kSheetDebounceMs, false);
    if (_search && !_search->query().isEmpty()) {
        _sheetSearch->change(_search->query());
    }
    return _sheetSearch;
}

void ChatPageController::closeSearch() {
    if (!_search) {
        return;
    }
    retireSearch();
    // Stops a locate started from a search result, the same way userDragged does.
    ++_scrollGeneration;
    _locating = false;
    emit locateChanged();
    emit searchChanged();
}

}  // namespace corvena::ui

/*
 * Runs a debounced, paged text search over one chat and steps through its matches. change() resets
 * the state and starts fetch(), at once or through the debounce timer; fetch() appends a page of
 * matches and may select the first of them, which hands it to the onSelect callback. moveAsync()
 * fetches a further page when a step would leave the loaded list. Coroutines share the object's
 * state, so after an await they check that the object still exists and that _generation has not
 * moved on before they apply a result.
 */
#include "ui/chat/chat_message_search.h"

#include <qcoro/qcorotask.h>

#include <QDateTime>
#include <QDebug>
#include <algorithm>

#include "core/api/api_exceptions.h"
#include "core/base/iso_time.h"
#include "core/repository/social_repository.h"
#include "ui/kit/date_text.h"

namespace corvena::ui {

namespace {

// A server's page comes oldest first and an encrypted chat's, searched on
// this device, newest first: the sequences decide, and without them the
// page is taken as a server's.
std::vector<model::Message> newestFirst(const std::vector<model::Message>& page) {
    // Reversing first gives the right order for an oldest-first page without sequences. A page 7,
    // 6, 5 that was already newest first becomes 5, 6, 7 here, and the sort below brings it back
    // to 7, 6, 5.
    std::vector<model::Message> items(page.rbegin(), page.rend());
    // One message without a sequence rules out sorting for the whole page, because the comparator
    // dereferences both sides.
    const bool sequenced = std::all_of(items.begin(), items.end(), [](const model::Message& message) {
        return message.sequence().has_value();
    });
    if (sequenced) {
        std::stable_sort(items.begin(), items.end(), [](const model::Message& a, const model::Message& b) {
            return *a.sequence() > *b.sequence();
        });
    }
    return items;
}

}  // namespace

ChatMessageSearch::ChatMessageSearch(repository::SocialRepository* repository, QString chatId,
                                     Select onSelect, QObject* parent, int debounceMs, bool selectFirst)
    : QObject(parent),
      _repository(repository),
      _chatId(std::move(chatId)),
      _onSelect(std::move(onSelect)),
      _selectFirst(selectFirst) {
    _debounce.setSingleShot(true);
    _debounce.setInterval(debounceMs);
    _errorTimer.setSingleShot(true);
    _errorTimer.setInterval(kErrorMs);
    // The generation is read when the timer fires. cancelPending stops the timer whenever it
    // raises the number, so a firing belongs to the query now set.
    connect(&_debounce, &QTimer::timeout, this,
            [this] { QCoro::connect(fetch(_generation, false), this, [] {}); });
    connect(&_errorTimer, &QTimer::timeout, this, [this] {
        _error.clear();
        emit changed();
    });
}

ChatMessageSearch::~ChatMessageSearch() {
    _disposed = true;
}

// Loading is tested first, so old results do not show a count while a page is on its way. Index 2
// of 30 matches with a cursor left gives "3 / 30+"; with matches but none selected the first
// number is 0.
QString ChatMessageSearch::status() const {
    if (_loading) {
        return QStringLiteral("正在搜索…");
    }
    if (_query.isEmpty()) {
        return QStringLiteral("输入关键词");
    }
    if (!_results.isEmpty()) {
        return QStringLiteral("%1 / %2%3")
            .arg(_currentIndex + 1)
            .arg(_results.size())
            .arg(_nextCursor ? QStringLiteral("+") : QString());
    }
    return QStringLiteral("未找到消息");
}

bool ChatMessageSearch::canOlder() const {
    // At the last loaded match a remaining cursor still allows the step, since moveAsync then
    // loads the next page.
    return !_loading && !_selecting && (_currentIndex + 1 < _results.size() || _nextCursor.has_value());
}

bool ChatMessageSearch::canNewer() const {
    return !_loading && !_selecting && _currentIndex >= 1;
}

QString ChatMessageSearch::currentMessageId() const {
    return _currentIndex >= 0 && _currentIndex < _results.size() ? _results.at(_currentIndex).id()
                                                                 : QString();
}

QVariantList ChatMessageSearch::resultRows() const {
    QVariantList rows;
    for (const model::Message& message : _results) {
        const QString time = messageSearchTime(message);
        rows.append(QVariantMap{
            {QStringLiteral("id"), message.id()},
            {QStringLiteral("sender"), message.sender() ? message.sender()->displayName : QString()},
            {QStringLiteral("text"), message.text().simplified()},
            {QStringLiteral("snippet"), messageSearchSnippet(message, _query)},
            {QStringLiteral("time"), time}});
    }
    return rows;
}

// Raising the number makes running fetches drop their answers; stopping the timers keeps a waiting
// search or error clear from touching newer state.
void ChatMessageSearch::cancelPending() {
    ++_generation;
    _debounce.stop();
    _errorTimer.stop();
}

void ChatMessageSearch::dispose() {
    if (_disposed) {
        return;
    }
    cancelPending();
    _disposed = true;
}

void ChatMessageSearch::change(const QString& text, bool immediately) {
    if (_disposed) {
        return;
    }
    cancelPending();
    _query = text.trimmed();
    _results.clear();
    _seenCursors.clear();
    _currentIndex = -1;
    _nextCursor.reset();
    _error.clear();
    _selecting = false;
    // Set before the debounce has run out, so the status reads as searching during the wait too.
    _loading = !_query.isEmpty();
    emit changed();
    if (_query.isEmpty()) {
        return;
    }
    if (immediately) {
        QCoro::connect(fetch(_generation, false), this, [] {});
    } else {
        _debounce.start();
    }
}

// Matches and cursor stay as they were, so after a failed further page loadMore can ask for the
// same page again. A second failure restarts the time the error is shown.
void ChatMessageSearch::fail(const QString& text) {
    _loading = false;
    _error = text;
    emit changed();
    _errorTimer.start();
}

OwnedTask<void> ChatMessageSearch::fetch(int generation, bool more) {
    QPointer<ChatMessageSearch> self(this);
    // Copied before the await, because change() may reset _nextCursor while the request runs.
    const std::optional<QString> cursor = more ? _nextCursor : std::nullopt;
    if (!_repository || _repository->isDisposed()) {
        fail(QStringLiteral("搜索暂时不可用，请重试"));
        co_return;
    }
    repository::ProfilePage<model::Message> page;
    try {
        page = co_await _repository->searchMessages(_chatId, _query, cursor);
    } catch (const api::ApiException& failure) {
        if (self && !self->_disposed && self->_generation == generation) {
            self->fail(failure.message());
        }
        co_return;
    } catch (const std::exception& failure) {
        qDebug().noquote() << "Corvena chat search failed:" << failure.what();
        if (self && !self->_disposed && self->_generation == generation) {
            self->fail(QStringLiteral("搜索暂时不可用，请重试"));
        }
        co_return;
    }
    // `self` has to be tested first: if the object is gone, reading its members is invalid.
    if (!self || _disposed || _generation != generation) {
        co_return;
    }
    // The list runs from the newest match.
    QSet<QString> listed;
    // Pages can overlap, so ids already in the list are skipped; the set also catches a repeat
    // within the new page.
    for (const model::Message& message : std::as_const(_results)) {
        listed.insert(message.id());
    }
    for (const model::Message& message : newestFirst(page.items)) {
        if (message.redacted() || listed.contains(message.id())) {
            continue;
        }
        listed.insert(message.id());
        _results.append(message);
    }
    if (cursor) {
        _seenCursors.insert(*cursor);
    }
    _nextCursor = page.nextCursor;
    // An empty page or a cursor that was already used ends the paging; otherwise asking with "b"
    // and getting "b" back would loop for ever. The test looks at the raw page, so one holding
    // just redacted messages does not end it.
    if (_nextCursor && (page.items.empty() || _seenCursors.contains(*_nextCursor))) {
        _nextCursor.reset();
    }
    _loading = false;
    emit changed();
    if (!more && !_results.isEmpty() && _selectFirst) {
        co_await selectAsync(0);
    }
}

void ChatMessageSearch::loadMore() {
    if (_disposed || _loading || !_nextCursor) {
        return;
    }
    // Set before fetch starts, so a second call during the request returns above.
    _loading = true;
    emit changed();
    QCoro::connect(fetch(_generation, true), this, [] {});
}

void ChatMessageSearch::select(int index) {
    QCoro::connect(selectAsync(index), this, [] {});
}

OwnedTask<void> ChatMessageSearch::selectAsync(int index) {
    if (_disposed || index < 0 || index >= _results.size()) {
        co_return;
    }
    QPointer<ChatMessageSearch> self(this);
    const int generation = _generation;
    // The new position is announced before the callback runs, so the list can mark the match while
    // the page is still moving to it.
    _currentIndex = index;
    _selecting = true;
    emit changed();
    try {
        if (_onSelect) {
            co_await _onSelect(_results.at(index));
        }
    } catch (const std::exception& failure) {
        // The page reports its own failures.
        qDebug().noquote() << "Corvena chat search: select failed:" << failure.what();
    }
    if (!self || _disposed) {
        co_return;
    }
    // After a new query `_selecting` belongs to that query and is left alone.
    if (_generation == generation) {
        _selecting = false;
        emit changed();
    }
}

void ChatMessageSearch::move(int delta) {
    QCoro::connect(moveAsync(delta), this, [] {});
}

OwnedTask<void> ChatMessageSearch::moveAsync(int delta) {
    if (_disposed || _loading || _selecting) {
        co_return;
    }
    QPointer<ChatMessageSearch> self(this);
    const int generation = _generation;
    // With 30 matches, index 29 and delta 1, the target 30 lies past the end, so a page is fetched
    // first. If it adds nothing, selectAsync rejects index 30 and the current match stays. A step
    // from 0 to -1 is rejected the same way.
    if (_currentIndex + delta >= _results.size() && _nextCursor) {
        _loading = true;
        emit changed();
        co_await fetch(generation, true);
        if (!self) {
            co_return;
        }
    }
    if (!_disposed && _generation == generation) {
        co_await selectAsync(_currentIndex + delta);
    }
}

QString messageSearchSnippet(const model::Message& message, const QString& query) {
    QString source = message.text();
    if (source.trimmed().isEmpty()) {
        source = message.attachment() ? message.attachment()->name() : QStringLiteral("附件消息");
    }
    const QString key = query.trimmed().toLower();
    const qsizetype position = key.isEmpty() ? -1 : source.toLower().indexOf(key);
    // A four-letter match at position 50 gives start 14 and end 154; in a text of 120 the end
    // becomes 120, so "…" stands in front alone. Without a match the first 160 code units are
    // shown.
    const qsizetype start = position >= 36 ? position - 36 : 0;
    qsizetype end = position < 0 ? 160 : position + key.size() + 100;
    end = std::clamp(end, start, source.size());
    return (start > 0 ? QStringLiteral("…") : QString()) + source.mid(start, end - start) +
           (end < source.size() ? QStringLiteral("…") : QString());
}

QString messageSearchTime(const model::Message& message) {
    const std::optional<IsoTime> created =
        message.createdAt() ? IsoTime::parse(message.createdAt()->toStdString()) : std::nullopt;
    if (!created) {
        return message.time();
    }
    return slashedDateTime(created->toLocal());
}

}  // namespace corvena::ui

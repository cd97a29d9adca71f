/*
 * Keeps a stored list of messages to forward and sends them one at a time. enqueue() saves one
 * item per target before starting drain(), which picks a waiting item, awaits the sender, records
 * the outcome and saves the list again. Changes from the user are undone in memory when saving
 * fails, and _lastError then stops drain() until a later successful save by enqueue(),
 * retryFailed() or a removal clears it. Items are found by key after a wait, since the list may
 * have changed meanwhile.
 */
#include "core/media/forward_queue.h"

#include <QDebug>
#include <algorithm>
#include <typeinfo>

#include "core/api/api_exceptions.h"
#include "core/base/errors.h"
#include "core/storage/preferences_store.h"

namespace corvena::media {

using json::Json;

namespace {

// Indexed by the numeric value of ForwardStatus in both directions, so the order must match the
// enum. The words are also what is stored: after renaming one, saved records that use it would no
// longer be readable.
const char* const kStatusNames[] = {"waiting", "sending", "sent", "failed"};

// A missing field and one of another type both throw, which makes the constructor keep the whole
// record as unread. An empty string is accepted.
QString textOf(const Json& record, const char* key) {
    const auto found = record.find(key);
    if (found == record.end() || !found->is_string()) {
        throw TypeException(std::string("Forward record needs text ") + key);
    }
    return QString::fromStdString(found->get<std::string>());
}

// Only an ApiException carries a message fit to show; status 404 gets its own wording, and
// whatever else was thrown is reported as a network failure.
QString describeForwardFailure(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const api::ApiException& refused) {
        return refused.statusCode() == 404 ? QStringLiteral("原消息或会话已不可访问") : refused.message();
    } catch (...) {
        return QStringLiteral("网络连接失败，请重试");
    }
}

// For tasks nobody awaits: an exception leaving the task would have no receiver, so it ends here.
QCoro::Task<void> detached(QCoro::Task<void> task) {
    try {
        co_await std::move(task);
    } catch (...) {
    }
}

}  // namespace

QString forwardStatusName(ForwardStatus status) {
    return QString::fromLatin1(kStatusNames[static_cast<int>(status)]);
}

Json ForwardItem::toJson() const {
    Json ids = Json::array();
    for (const QString& id : messages) {
        ids.push_back(id.toStdString());
    }
    return Json{{"source", source.toStdString()},
                {"message", message.toStdString()},
                {"messages", ids},
                {"target", target.toStdString()},
                {"name", name.toStdString()},
                {"key", key.toStdString()},
                {"status", forwardStatusName(status).toStdString()},
                {"error", error ? Json(error->toStdString()) : Json(nullptr)}};
}

ForwardItem ForwardItem::fromJson(const Json& record) {
    if (!record.is_object()) {
        throw TypeException("Forward record is not an object");
    }
    ForwardItem item;
    const QString status = textOf(record, "status");
    // The distance from the start of the table is the enum value: "sent" is found at index 2.
    const auto* named = std::find(std::begin(kStatusNames), std::end(kStatusNames), status.toStdString());
    if (named == std::end(kStatusNames)) {
        throw FormatException("Unknown forward status");
    }
    item.status = static_cast<ForwardStatus>(named - std::begin(kStatusNames));
    // A record stored as sending was interrupted with its outcome unknown, so it goes back to
    // waiting and is sent again under the same key.
    if (item.status == ForwardStatus::sending) {
        item.status = ForwardStatus::waiting;
    }
    item.source = textOf(record, "source");
    item.message = textOf(record, "message");
    item.target = textOf(record, "target");
    item.name = textOf(record, "name");
    item.key = textOf(record, "key");
    const auto ids = record.find("messages");
    if (ids != record.end() && !ids->is_null()) {
        if (!ids->is_array()) {
            throw TypeException("Forward record's messages are not a list");
        }
        for (const Json& id : *ids) {
            if (!id.is_string()) {
                throw TypeException("Forward record's message id is not text");
            }
            item.messages << QString::fromStdString(id.get<std::string>());
        }
    } else {
        // A record without a list, or with null there, forwards its single message: "m1" becomes
        // the list ["m1"].
        item.messages = QStringList{item.message};
    }
    const auto error = record.find("error");
    if (error != record.end() && error->is_string()) {
        item.error = QString::fromStdString(error->get<std::string>());
    }
    return item;
}

ForwardQueue::ForwardQueue(PreferencesStore& preferences, QString storageKey, Sender sender, NewKey newKey,
                           QObject* parent)
    : QObject(parent),
      _preferences(preferences),
      _storageKey(std::move(storageKey)),
      _sender(std::move(sender)),
      _newKey(std::move(newKey)) {
    const auto stored = _preferences.getString(_storageKey.toStdString());
    if (!stored) {
        return;
    }
    // Records that cannot be read stay stored as they were; the rest is listed.
    const auto parsed = json::tryParse(*stored);
    if (!parsed || !parsed->is_array()) {
        _lastError = QStringLiteral("转发队列无法恢复，请重新选择消息。");
        // Text that does not parse is wrapped as one JSON string. write() puts it back as an array
        // element, and the next start finds it is not an object and keeps it as unread again.
        _unreadRecords.push_back(parsed ? *parsed : Json(*stored));
        return;
    }
    for (const Json& record : *parsed) {
        // Caught per record, so one bad entry does not take the readable ones with it. The error
        // set here also keeps resume() from sending until a successful save clears it.
        try {
            _items << ForwardItem::fromJson(record);
        } catch (const std::exception&) {
            _unreadRecords.push_back(record);
            _lastError = QStringLiteral("转发队列无法恢复，请重新选择消息。");
        }
    }
}

ForwardQueue::~ForwardQueue() = default;

// Two targets give two items with a key each, both carrying the full message list, so each chat
// can fail and be retried separately. Nothing is added after dispose or when messages or targets
// are empty.
QCoro::Task<std::vector<ForwardItem>> ForwardQueue::enqueue(
    QString sourceChatId, QStringList messageIds, std::vector<std::pair<QString, QString>> targets) {
    std::vector<ForwardItem> added;
    if (_disposed || messageIds.isEmpty() || targets.empty()) {
        co_return added;
    }
    for (const auto& [target, name] : targets) {
        ForwardItem item;
        item.key = _newKey();
        item.source = sourceChatId;
        item.message = messageIds.front();
        item.messages = messageIds;
        item.target = target;
        item.name = name;
        added.push_back(item);
        // Marks the item as not stored yet; drain() passes over such items, so nothing is sent
        // that a restart would forget.
        _pendingSave.insert(item.key);
        _items << item;
    }
    try {
        write();
    } catch (...) {
        // Takes back exactly the items added here, by key, before the exception goes on to the
        // caller.
        for (const ForwardItem& item : added) {
            _pendingSave.remove(item.key);
            _items.removeIf([&item](const ForwardItem& held) { return held.key == item.key; });
        }
        _lastError = QStringLiteral("未能保存转发任务，请检查储存空间后重试。");
        notify();
        throw;
    }
    for (const ForwardItem& item : added) {
        _pendingSave.remove(item.key);
    }
    // Has to come before startDrain(), because drain() returns at once while an error is set.
    _lastError.reset();
    notify();
    startDrain();
    co_return added;
}

QCoro::Task<void> ForwardQueue::resume() {
    if (_disposed || _lastError || pending() == 0) {
        co_return;
    }
    co_await drain();
}

void ForwardQueue::startDrain() {
    detached(drain());
}

QCoro::Task<void> ForwardQueue::drain() {
    // The flag allows one loop at a time. A second call returns immediately, and the running loop
    // picks up new items on its next pass.
    if (_draining || _disposed || _lastError) {
        co_return;
    }
    // The queue may be destroyed while a send is awaited; this weak pointer tells the loop so
    // without touching a member.
    const std::weak_ptr<int> life = _life;
    _draining = true;
    notify();
    while (!_disposed) {
        // The first waiting item with nothing unsent before it for the same chat.
        int next = -1;
        // A chat is held by any earlier item that is not sent, including a failed one, which keeps
        // its messages in order. With A failed, A waiting and B waiting, the second A is skipped
        // and B is sent.
        QSet<QString> heldTargets;
        for (int index = 0; index < _items.size(); ++index) {
            const ForwardItem& item = _items[index];
            if (item.status == ForwardStatus::waiting && !_pendingSave.contains(item.key) &&
                !heldTargets.contains(item.target)) {
                next = index;
                break;
            }
            if (item.status != ForwardStatus::sent) {
                heldTargets.insert(item.target);
            }
        }
        if (next < 0) {
            break;
        }
        // Copied because the index may point at another item, or past the end, once the send
        // returns.
        const QString key = _items[next].key;
        _items[next].status = ForwardStatus::sending;
        notify();
        std::exception_ptr failure;
        try {
            co_await _sender(_items[next]);
        } catch (const std::exception& error) {
            failure = std::current_exception();
            qDebug().noquote() << "Corvena forward failed:" << typeid(error).name() << error.what();
        } catch (...) {
            failure = std::current_exception();
        }
        // Must come before any use of a member; after destruction even _items is gone.
        if (life.expired()) {
            co_return;
        }
        const auto held = std::find_if(_items.begin(), _items.end(),
                                       [&key](const ForwardItem& item) { return item.key == key; });
        if (held != _items.end()) {
            if (failure && _disposed) {
                // Cut off by the account closing, not refused: it goes again
                // with the same key next time.
                held->status = ForwardStatus::waiting;
            } else {
                held->status = failure ? ForwardStatus::failed : ForwardStatus::sent;
                held->error =
                    failure ? std::optional<QString>(describeForwardFailure(failure)) : std::nullopt;
            }
        }
        // Saved after each send, even when disposed meanwhile, so that a sent item is not sent
        // again after a restart. If saving fails the loop stops, rather than sending more whose
        // results could not be recorded.
        try {
            write();
        } catch (...) {
            _lastError = QStringLiteral("发送结果暂时无法保存，请检查储存空间；重试沿用原发送标识。");
            break;
        }
        notify();
    }
    _draining = false;
    notify();
}

QCoro::Task<void> ForwardQueue::retryFailed() {
    // Refused while the loop runs. Retried items keep their keys, so the sender sees the same send
    // and not a new one.
    if (_disposed || _draining) {
        co_return;
    }
    QStringList retried;
    // Collects the keys changed here, so that a failed save turns back only these items and not
    // those that were waiting before.
    for (ForwardItem& item : _items) {
        if (item.status == ForwardStatus::failed) {
            item.status = ForwardStatus::waiting;
            item.error.reset();
            retried << item.key;
        }
    }
    try {
        write();
        _lastError.reset();
        notify();
        startDrain();
    } catch (...) {
        for (ForwardItem& item : _items) {
            if (retried.contains(item.key)) {
                item.status = ForwardStatus::failed;
            }
        }
        _lastError = QStringLiteral("未能保存重试状态，请检查储存空间。");
        notify();
    }
}

QCoro::Task<void> ForwardQueue::clearFinished() {
    removeWhere([](const ForwardItem& item) { return item.status == ForwardStatus::sent; },
                QStringLiteral("记录清理未保存"));
    co_return;
}

QCoro::Task<void> ForwardQueue::clearRemovable() {
    if (!_disposed) {
        removeWhere([](const ForwardItem& item) { return item.status != ForwardStatus::sending; },
                    QStringLiteral("转发记录清理未保存，请检查储存空间后重试。"));
    }
    co_return;
}

QCoro::Task<void> ForwardQueue::remove(QString key) {
    if (_disposed) {
        co_return;
    }
    removeWhere(
        [&key](const ForwardItem& item) { return item.key == key && item.status != ForwardStatus::sending; },
        QStringLiteral("记录删除未保存，请检查储存空间后重试。"));
    co_return;
}

void ForwardQueue::removeWhere(const std::function<bool(const ForwardItem&)>& test,
                               const QString& failureText) {
    // The copy restores both contents and order if saving fails, keeping the list in step with
    // what is stored.
    const QList<ForwardItem> before = _items;
    if (_items.removeIf(test) == 0) {
        return;
    }
    try {
        write();
        _lastError.reset();
    } catch (...) {
        _items = before;
        _lastError = failureText;
    }
    notify();
    // Removing a failed item can release its chat: with A failed and A waiting, dropping the first
    // lets the second go. If the save failed, the error just set makes drain() return at once.
    startDrain();
}

int ForwardQueue::countWhere(const std::function<bool(const ForwardItem&)>& test) const {
    return static_cast<int>(std::count_if(_items.begin(), _items.end(), test));
}

int ForwardQueue::pending() const {
    return countWhere([](const ForwardItem& item) {
        return item.status == ForwardStatus::waiting || item.status == ForwardStatus::sending;
    });
}

int ForwardQueue::failed() const {
    return countWhere([](const ForwardItem& item) { return item.status == ForwardStatus::failed; });
}

int ForwardQueue::sent() const {
    return countWhere([](const ForwardItem& item) { return item.status == ForwardStatus::sent; });
}

int ForwardQueue::removable() const {
    return countWhere([](const ForwardItem& item) { return item.status != ForwardStatus::sending; });
}

// Writes the whole list each time, readable items first and the unread records after them. The
// array is stored as text inside a JSON string, the form the constructor reads back with
// getString(). A refused save becomes an exception, which the callers rely on to undo their
// change.
void ForwardQueue::write() {
    Json records = Json::array();
    for (const ForwardItem& item : _items) {
        records.push_back(item.toJson());
    }
    for (const Json& unread : _unreadRecords) {
        records.push_back(unread);
    }
    if (!_preferences.set(_storageKey.toStdString(), Json(records.dump()))) {
        throw StateException("转发队列保存失败");
    }
}

void ForwardQueue::notify() {
    if (!_disposed) {
        emit changed();
    }
}

// write() runs to its end inside the call that needs it, so this queue has no pending writes to
// wait for.
QCoro::Task<void> ForwardQueue::flush() {
    co_return;
}

void ForwardQueue::dispose() {
    // A send in progress is not interrupted: drain() records its outcome when it returns, then
    // leaves the loop. From here on notify() emits nothing.
    _disposed = true;
}

}  // namespace corvena::media

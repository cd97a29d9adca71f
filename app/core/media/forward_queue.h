#pragma once

#include <qcoro/qcorotask.h>

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/base/json_reader.h"

namespace corvena {
class PreferencesStore;
}

namespace corvena::media {

enum class ForwardStatus { waiting, sending, sent, failed };

QString forwardStatusName(ForwardStatus status);

// One forward of one or more messages of a source chat to one target chat.
struct ForwardItem {
    QString key;  // the forward request's idempotency key
    QString source;
    QString message;  // the first forwarded message
    QStringList messages;
    QString target;
    QString name;  // the target chat's display name
    ForwardStatus status = ForwardStatus::waiting;
    std::optional<QString> error;

    json::Json toJson() const;
    // TypeException or FormatException for a record it cannot read; a
    // record left "sending" reads back as waiting.
    static ForwardItem fromJson(const json::Json& record);
};

// The account's durable queue of forwards, kept in the preferences under
// its storage key. Chat pages queue one item per target chat (`enqueue`);
// items go out strictly one at a time in queue order, and an item waits
// while an earlier forward to the same chat is not sent, so a chat receives
// its forwards in the order they were queued, also across restarts (the
// stored order is the queue order and the keys never change).
//
// Public surface for screens: `enqueue`, `items` with the counts, the
// `changed` signal (progress: each item's status), `lastError`,
// `retryFailed`, `remove`, `clearFinished`, `clearRemovable`. The repository
// calls `resume` once its chats are loaded and `dispose` at sign-out.
class ForwardQueue : public QObject {
    Q_OBJECT

public:
    // Sends one forward; throws api::ApiException when the server refuses.
    using Sender = std::function<QCoro::Task<void>(ForwardItem item)>;
    using NewKey = std::function<QString()>;

    ForwardQueue(PreferencesStore& preferences, QString storageKey, Sender sender, NewKey newKey,
                 QObject* parent = nullptr);
    ~ForwardQueue() override;

    const QString& storageKey() const { return _storageKey; }
    bool isDisposed() const { return _disposed; }

    // One waiting item per target (target chat id, display name), in the
    // given order; answers the new items. Nothing for an empty list or no
    // target. A failed write takes them out again and throws StateException.
    QCoro::Task<std::vector<ForwardItem>> enqueue(QString sourceChatId, QStringList messageIds,
                                                  std::vector<std::pair<QString, QString>> targets);
    // Sends the waiting items; ends when none is left to send.
    QCoro::Task<void> resume();
    QCoro::Task<void> retryFailed();
    QCoro::Task<void> clearFinished();
    QCoro::Task<void> clearRemovable();
    QCoro::Task<void> remove(QString key);

    QList<ForwardItem> items() const { return _items; }
    int pending() const;
    int failed() const;
    int sent() const;
    int removable() const;
    bool isDraining() const { return _draining; }
    const std::optional<QString>& lastError() const { return _lastError; }

    // Writes happen as they are asked for; nothing is ever left pending.
    QCoro::Task<void> flush();
    void dispose();

signals:
    void changed();

private:
    QCoro::Task<void> drain();
    void startDrain();
    // Throws StateException "转发队列保存失败" when the store refuses.
    void write();
    void notify();
    void removeWhere(const std::function<bool(const ForwardItem&)>& test, const QString& failureText);
    int countWhere(const std::function<bool(const ForwardItem&)>& test) const;

    PreferencesStore& _preferences;
    QString _storageKey;
    Sender _sender;
    NewKey _newKey;
    QList<ForwardItem> _items;
    // Stored records that could not be read, kept as they were.
    std::vector<json::Json> _unreadRecords;
    QSet<QString> _pendingSave;
    bool _draining = false;
    bool _disposed = false;
    std::optional<QString> _lastError;
    std::shared_ptr<int> _life = std::make_shared<int>(0);
};

}  // namespace corvena::media

#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariantList>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "ui/kit/owned_task.h"

namespace corvena::repository {
class SocialRepository;
}
namespace corvena::media {
class ForwardQueue;
}

namespace corvena::model {
class Message;
}

namespace corvena::ui {

// Why these messages cannot be forwarded, or nothing: encrypted ones never
// leave their chat ("无法转发端到端加密媒体" when one carries an attachment).
std::optional<QString> forwardRefusal(const std::vector<model::Message>& messages);

// Picks the chats that messages of one chat are forwarded to and hands one
// task per target to the account's forward queue; the queue sends them.
// Answers true once the tasks are queued, false when the page goes without.
class ForwardMessagesController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Opened by the chat page")
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(bool bundle READ bundle CONSTANT)
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY changed)
    Q_PROPERTY(QVariantList candidates READ candidates NOTIFY changed)
    Q_PROPERTY(int selectedCount READ selectedCount NOTIFY changed)
    Q_PROPERTY(QString moreText READ moreText NOTIFY changed)
    Q_PROPERTY(bool moreEnabled READ moreEnabled NOTIFY changed)
    Q_PROPERTY(bool hasFailedForwards READ hasFailedForwards NOTIFY changed)
    Q_PROPERTY(bool saving READ saving NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(QString submitText READ submitText NOTIFY changed)
    Q_PROPERTY(bool canSubmit READ canSubmit NOTIFY changed)

public:
    using Answer = std::function<void(bool queued)>;

    ForwardMessagesController(repository::SocialRepository* repository, QString sourceChatId,
                              QStringList messageIds, Answer answer, QObject* parent = nullptr);
    // A page left without queueing answers false.
    ~ForwardMessagesController() override;

    QString title() const;
    bool bundle() const { return _messageIds.size() >= 2; }
    const QString& query() const { return _query; }
    void setQuery(const QString& text);
    QVariantList candidates() const;
    int selectedCount() const { return static_cast<int>(_targets.size()); }
    QString moreText() const;
    bool moreEnabled() const;
    bool hasFailedForwards() const;
    bool saving() const { return _saving; }
    const QString& error() const { return _error; }
    QString submitText() const;
    bool canSubmit() const { return !_saving && !_targets.empty(); }
    media::ForwardQueue* queue() const;

    Q_INVOKABLE void toggle(const QString& chatId);
    Q_INVOKABLE void loadMore();
    Q_INVOKABLE void submit();
    OwnedTask<void> submitAsync();
    // The back control: the page goes without queueing.
    Q_INVOKABLE void leave() { emit closeRequested(); }
    // "查看未成功的转发".
    Q_INVOKABLE void openProgress() { emit progressRequested(); }

signals:
    void changed();
    void progressRequested();
    // Queued: the page closes.
    void closeRequested();

private:
    void fail(const QString& text);
    void answer(bool queued);

    QPointer<repository::SocialRepository> _repository;
    QString _sourceChatId;
    QStringList _messageIds;
    Answer _answer;
    QString _query;
    // Chat id and shown name, in the order they were ticked.
    std::vector<std::pair<QString, QString>> _targets;
    bool _saving = false;
    QString _error;
};

// The one answer of a forward page, for the chat page that waits for it.
class ForwardAnswer : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

signals:
    void answered(bool queued);
};

}  // namespace corvena::ui

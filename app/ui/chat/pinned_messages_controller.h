#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QVariantList>
#include <functional>
#include <memory>

#include "core/base/clock.h"
#include "core/model/chat_models.h"
#include "ui/kit/owned_task.h"

namespace corvena::repository {
class SocialRepository;
struct GroupPinnedMessage;
}  // namespace corvena::repository

namespace corvena::ui {

// The page of every pinned message of a chat: numbered cards, the filter
// from four pins on, locate, detail, unpin one and unpin all. It rebuilds
// whenever the repository changes; the pins themselves change only there.
class PinnedMessagesController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The chat page opens its pinned messages")
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString chatName READ chatName CONSTANT)
    Q_PROPERTY(int total READ total NOTIFY changed)
    Q_PROPERTY(bool searchVisible READ searchVisible NOTIFY changed)
    Q_PROPERTY(QString filter READ filter WRITE setFilter NOTIFY changed)
    Q_PROPERTY(QVariantList records READ records NOTIFY changed)
    Q_PROPERTY(bool canUnpinAll READ canUnpinAll NOTIFY changed)
    Q_PROPERTY(bool unpinningAll READ unpinningAll NOTIFY changed)

public:
    struct Hooks {
        // Makes the record's message the bar's and locates it in the timeline.
        std::function<void(QString recordId)> locate;
        std::function<QCoro::Task<void>(model::Message message)> unpin;
    };

    PinnedMessagesController(repository::SocialRepository* repository, QString chatId, QString chatName,
                             bool canUnpin, QString currentId, std::shared_ptr<const Clock> clock,
                             Hooks hooks, QObject* parent = nullptr);

    QString title() const;
    const QString& chatName() const { return _chatName; }
    int total() const;
    bool searchVisible() const { return total() >= 4; }
    const QString& filter() const { return _filter; }
    void setFilter(const QString& filter);
    QVariantList records() const;
    bool canUnpinAll() const { return _canUnpin && total() >= 2; }
    bool unpinningAll() const { return _unpinningAll; }

    // The back control.
    Q_INVOKABLE void leave() { emit closeRequested(); }
    // Closes the page, then locates the record's message.
    Q_INVOKABLE void locate(const QString& recordId);
    // What the detail page shows of one record; empty when it is gone.
    Q_INVOKABLE QVariantMap detail(const QString& recordId) const;
    // "复制正文": the record's trimmed text onto the clipboard, then "已复制置顶内容".
    Q_INVOKABLE void copyText(const QString& recordId);
    Q_INVOKABLE void unpin(const QString& recordId);
    OwnedTask<void> unpinSingle(QString recordId);
    // After the confirmation: every record in order, then the page closes.
    Q_INVOKABLE void unpinAll();
    OwnedTask<void> unpinAllAsync();

signals:
    void changed();
    void closeRequested();
    // An unpin failed; the page stays as it was.
    void failed(const QString& text);
    // A toast for the app's notices.
    void notice(const QString& text);

private:
    std::vector<repository::GroupPinnedMessage> all() const;
    QVariantMap recordView(const repository::GroupPinnedMessage& record, int number) const;
    QString senderTitle(const model::Message& message) const;

    QPointer<repository::SocialRepository> _repository;
    QString _chatId;
    QString _chatName;
    bool _canUnpin = false;
    QString _currentId;
    std::shared_ptr<const Clock> _clock;
    Hooks _hooks;
    QString _filter;
    QSet<QString> _busy;
    bool _unpinningAll = false;
};

}  // namespace corvena::ui

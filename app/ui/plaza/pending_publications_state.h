#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <QAbstractListModel>
#include <QPointer>
#include <QSet>
#include <QVariantList>
#include <functional>
#include <optional>

#include "core/media/post_publish_queue.h"
#include "ui/kit/owned_task.h"

namespace corvena::repository {
class SocialRepository;
}

namespace corvena::ui {

// What one card of the pending list says about a publication.
struct PendingCard {
    QString label;
    bool showProgress = false;
    double progress = 0;
    QString bytes;
    // The rows under the per-media toggle: {icon, title, state, uploaded}.
    QVariantList mediaRows;
    QString runLabel;
    QString runIcon;
    // Entries of the card's menu: {value, label}.
    QVariantList menu;
};

// The card's words and actions for a publication as it is now.
PendingCard describePending(const media::PostPublication& publication);
bool pendingHasVideo(const media::PostPublication& publication);
bool pendingCancellable(const media::PostPublication& publication);

// The account's queued post publications above the feed: one row per
// unpublished publication in queue order, rebuilt whenever the queue
// changes. One action at a time (`busyKey`); refusals of the queue show
// their own text in the notice, other failures a fixed one. Cancelling,
// removing and replacing the composer's draft ask first: the view shows the
// dialog that `confirmRequested` names and answers through `confirm`.
class PendingPublicationsState : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(corvena::repository::SocialRepository* repository READ repository WRITE setRepository NOTIFY
                   repositoryChanged)
    Q_PROPERTY(bool hasQueue READ hasQueue NOTIFY repositoryChanged)
    Q_PROPERTY(bool shown READ shown NOTIFY stateChanged)
    Q_PROPERTY(QString notice READ noticeText NOTIFY stateChanged)
    Q_PROPERTY(bool restoreFailed READ restoreFailed NOTIFY stateChanged)
    Q_PROPERTY(QString busyKey READ busyKey NOTIFY stateChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY stateChanged)

public:
    enum Role {
        KeyRole = Qt::UserRole + 1,
        LabelRole,
        BodyRole,
        MediaCountRole,
        HasVideoRole,
        StatusRole,
        ShowProgressRole,
        ProgressRole,
        BytesRole,
        ExpandableRole,
        ExpandedRole,
        MediaRowsRole,
        ErrorRole,
        CommitStartedRole,
        RunLabelRole,
        RunIconRole,
        MenuRole,
    };

    static constexpr const char* kActionFailed = "操作暂未完成，任务和媒体仍保留，请重试";
    static constexpr const char* kPublished = "动态已发布";
    static constexpr const char* kComposerDraftKey = "__post_composer";

    explicit PendingPublicationsState(QObject* parent = nullptr);
    ~PendingPublicationsState() override;

    repository::SocialRepository* repository() const { return _repository; }
    void setRepository(repository::SocialRepository* repository);
    bool hasQueue() const { return _queue != nullptr; }
    bool shown() const;
    QString noticeText() const;
    bool restoreFailed() const;
    QString busyKey() const { return _busyKey.value_or(QString()); }
    bool busy() const { return _busyKey.has_value(); }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    Q_INVOKABLE void toggleMedia(const QString& key);
    // The run button: pause when the publication can pause, else resume.
    Q_INVOKABLE void run(const QString& key);
    // A menu entry: "edit", "cancel" or "remove".
    Q_INVOKABLE void choose(const QString& key, const QString& value);
    // The answer to the dialog `confirmRequested` asked for.
    Q_INVOKABLE void confirm(const QString& kind, const QString& key, bool yes);
    Q_INVOKABLE void retryRestore();

    OwnedTask<void> runAction(
        QString key, OwnedStep<PendingPublicationsState, void, media::PostPublishQueue::Publication>);
    OwnedTask<void> edit(QString key);

signals:
    void repositoryChanged();
    void stateChanged();
    // "cancel", "remove" or "replace", for the publication of `key`.
    void confirmRequested(const QString& kind, const QString& key);
    // The publication is back in the composer's drafts.
    void composerRequested();
    // A listed publication went out (its card leaves the list): the window's toast says so.
    void published(const QString& text);

private:
    void rebuild();
    media::PostPublishQueue::Publication find(const QString& key) const;
    void setBusy(std::optional<QString> key);

    QPointer<repository::SocialRepository> _repository;
    QPointer<media::PostPublishQueue> _queue;
    QMetaObject::Connection _queueChanged;
    std::vector<media::PostPublishQueue::Publication> _items;
    QSet<QString> _expanded;
    std::optional<QString> _busyKey;
    std::optional<QString> _notice;
};

}  // namespace corvena::ui

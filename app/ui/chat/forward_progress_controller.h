/*
 * Gives QML a view of a forward queue that it does not own. All properties share the one changed
 * signal, so any change in the queue makes the page read every value again.
 */
#pragma once

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QPointer>
#include <QVariantList>

namespace corvena::media {
class ForwardQueue;
}

namespace corvena::ui {

// The forward queue's tasks as the progress page lists them: state lines,
// removing what is not being sent, clearing and retrying.
class ForwardProgressController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Opened from the forward page")
    Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(int sent READ sent NOTIFY changed)
    Q_PROPERTY(int removable READ removable NOTIFY changed)
    Q_PROPERTY(bool canRetry READ canRetry NOTIFY changed)

public:
    explicit ForwardProgressController(media::ForwardQueue* queue, QObject* parent = nullptr);

    QVariantList rows() const;
    QString error() const;
    int sent() const;
    int removable() const;
    // True only with at least one failed task and while the queue is not draining.
    bool canRetry() const;

    // The key is the "key" value of an entry in rows.
    Q_INVOKABLE void remove(const QString& key);
    Q_INVOKABLE void clearFinished();
    Q_INVOKABLE void clearRemovable();
    Q_INVOKABLE void retryFailed();
    Q_INVOKABLE void leave() { emit closeRequested(); }

signals:
    void changed();
    void closeRequested();

private:
    // Becomes null when the queue is destroyed, so each use tests it first, directly or through
    // canRetry.
    QPointer<media::ForwardQueue> _queue;
};

}  // namespace corvena::ui

#pragma once

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QString>
#include <functional>

#include "core/base/json_reader.h"

namespace corvena {
class PreferencesStore;
}

namespace corvena::media {

// The account's persistent queue of forwards waiting to be sent.
class ForwardQueue : public QObject {
    Q_OBJECT

public:
    using Sender = std::function<QCoro::Task<void>(json::Json item)>;

    ForwardQueue(PreferencesStore& preferences, QString storageKey, Sender sender, QObject* parent = nullptr);

    const QString& storageKey() const { return _storageKey; }
    bool isDisposed() const { return _disposed; }

    // Starts draining the pending items.
    void resume();
    // The pending write; nothing is ever pending here.
    QCoro::Task<void> flush();
    void dispose();

signals:
    void changed();

private:
    PreferencesStore& _preferences;
    QString _storageKey;
    Sender _sender;
    bool _disposed = false;
};

}  // namespace corvena::media

#pragma once

#include <qcoro/qcorotask.h>

#include <QString>

namespace corvena {
class PreferencesStore;
}

namespace corvena::media {

// The account's link-preview snapshots by URL, kept in the preferences.
class LocalPreviewCache {
public:
    LocalPreviewCache(PreferencesStore& preferences, QString storageKey);

    const QString& storageKey() const { return _storageKey; }
    bool isDisposed() const { return _disposed; }

    void remove(const QString& url);
    void clear();
    // The pending save; nothing is ever pending here.
    QCoro::Task<void> flush();
    void dispose();

private:
    PreferencesStore& _preferences;
    QString _storageKey;
    bool _disposed = false;
};

}  // namespace corvena::media

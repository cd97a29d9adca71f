#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QString>
#include <QStringList>
#include <optional>

#include "core/session/saved_account.h"
#include "ui/kit/owned_task.h"

namespace corvena::session {
class ConnectionScope;
}

namespace corvena::ui {

// The avatar of one saved account, fetched with that account's own token and
// origin: saved accounts may belong to different users and servers. The
// pictures are kept in one small cache for the whole process, so reopening
// the accounts page does not fetch them again.
class SavedAccountAvatarState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the accounts list")
    Q_PROPERTY(QImage image READ image NOTIFY changed)
    Q_PROPERTY(bool hasImage READ hasImage NOTIFY changed)
    Q_PROPERTY(QString initial READ initial CONSTANT)
    Q_PROPERTY(int size READ size CONSTANT)

public:
    static constexpr int kCacheLimit = 20;

    // Starts loading at once unless the account has no avatar or has expired
    // at `now`. `pixelRatio` is the screen's, for decoding at the shown size.
    SavedAccountAvatarState(const session::ConnectionScope& connection, session::SavedAccount account,
                            const QDateTime& now, int size, qreal pixelRatio = 1.0,
                            QObject* parent = nullptr);

    const session::SavedAccount& account() const { return _account; }
    QImage image() const { return _image; }
    bool hasImage() const { return !_image.isNull(); }
    QString initial() const { return initialOf(_account.user().displayName()); }
    int size() const { return _size; }
    // Done loading, with or without a picture.
    bool settled() const { return _settled; }

    // The first character as a reader sees it, in upper case; "?" for a
    // blank name.
    static QString initialOf(const QString& displayName);
    // "<account key>:<avatar URL>".
    static QString cacheKey(const session::SavedAccount& account);
    // The cached keys, oldest first.
    static QStringList cachedKeys();
    static void clearCache();

signals:
    void changed();

private:
    OwnedTask<void> load();
    void show(const QByteArray& bytes);

    const session::ConnectionScope& _connection;
    session::SavedAccount _account;
    int _size;
    qreal _pixelRatio;
    QImage _image;
    bool _settled = false;
};

}  // namespace corvena::ui

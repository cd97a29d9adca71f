#pragma once

#include <QHash>
#include <QObject>
#include <QString>

namespace corvena::repository {

// How far each playable video has been cached, 0.0 to 1.0, keyed by the
// repository's video cache key. Silent once disposed.
class VideoCacheProgress : public QObject {
    Q_OBJECT

public:
    using Map = QHash<QString, double>;

    using QObject::QObject;

    const Map& value() const { return _value; }
    // Notifies when the map really changed.
    void setValue(Map value);
    void dispose() { _disposed = true; }

signals:
    void changed();

private:
    Map _value;
    bool _disposed = false;
};

}  // namespace corvena::repository

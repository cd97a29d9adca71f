#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <deque>
#include <optional>
#include <utility>

namespace corvena::repository {

// Remembered width/height ratios of images, keyed by the caller (the
// attachment's SHA-256), so a tile can take its final shape before the image
// has loaded.
class MediaGeometryStore {
public:
    static constexpr double kDefaultRatio = 4.0 / 3.0;

    virtual ~MediaGeometryStore() = default;
    // Reads the size from the bytes and remembers the ratio; bytes that are
    // not a readable image header change nothing.
    virtual void remember(const QString& key, const QByteArray& imageBytes) = 0;
    virtual std::optional<double> ratio(const QString& key) const = 0;

    // Remembers first when bytes are given; 4/3 when nothing is known.
    double frameRatio(const QString& key, const QByteArray* imageBytes) {
        if (imageBytes) {
            remember(key, *imageBytes);
        }
        return ratio(key).value_or(kDefaultRatio);
    }
};

// Width and height from a PNG header (IHDR) or a JPEG start-of-frame marker.
std::optional<std::pair<int, int>> imageHeaderSize(const QByteArray& bytes);

// The store without persistence: the newest 2000 ratios in memory.
class MemoryMediaGeometry final : public MediaGeometryStore {
public:
    static constexpr std::size_t kCapacity = 2000;

    void remember(const QString& key, const QByteArray& imageBytes) override;
    std::optional<double> ratio(const QString& key) const override;

private:
    QHash<QString, double> _ratios;
    std::deque<QString> _order;  // oldest first
};

}  // namespace corvena::repository

/*
 * Reads width and height from the header of a PNG or JPEG without decoding the image, and
 * remembers the aspect ratio per key. remember() stores a ratio when both sides are positive, and
 * ratio() looks it up. The map and the order queue hold the same keys and must change together, as
 * the queue decides which entry is dropped at capacity.
 */
#include "core/model/media_geometry.h"

#include <algorithm>

namespace corvena::repository {

namespace {

int bigEndian16(const QByteArray& bytes, qsizetype at) {
    // The caller ensures that at + 1 is inside the array. The casts keep bytes above 0x7F from
    // turning negative: 0x01 0xF4 gives 500.
    return (static_cast<quint8>(bytes[at]) << 8) | static_cast<quint8>(bytes[at + 1]);
}

std::optional<std::pair<int, int>> pngSize(const QByteArray& bytes) {
    static const QByteArray signature("\x89PNG\r\n\x1a\n", 8);
    // 24 bytes cover the signature (8), chunk length (4), chunk type (4), width (4) and height
    // (4).
    if (bytes.size() < 24 || !bytes.startsWith(signature) || bytes.mid(12, 4) != "IHDR") {
        return std::nullopt;
    }
    const auto read32 = [&](qsizetype at) {
        return (static_cast<quint32>(bigEndian16(bytes, at)) << 16) |
               static_cast<quint32>(bigEndian16(bytes, at + 2));
    };
    const quint32 width = read32(16);
    const quint32 height = read32(20);
    if (width > 0x7fffffffu || height > 0x7fffffffu) {
        return std::nullopt;
    }
    return std::pair{static_cast<int>(width), static_cast<int>(height)};
}

bool isStartOfFrame(int marker) {
    // C4, C8 and CC lie in the range but do not start a frame.
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

std::optional<std::pair<int, int>> jpegSize(const QByteArray& bytes) {
    if (bytes.size() < 4 || static_cast<quint8>(bytes[0]) != 0xFF || static_cast<quint8>(bytes[1]) != 0xD8) {
        return std::nullopt;
    }
    qsizetype at = 2;
    // A header is near the start: a walk of more markers than this is not one.
    constexpr int kMaxMarkers = 256;
    for (int markers = 0; at + 1 < bytes.size(); ++markers) {
        if (markers == kMaxMarkers) {
            return std::nullopt;
        }
        if (static_cast<quint8>(bytes[at]) != 0xFF) {
            return std::nullopt;
        }
        while (at < bytes.size() && static_cast<quint8>(bytes[at]) == 0xFF) {
            ++at;  // fill bytes
        }
        if (at >= bytes.size()) {
            return std::nullopt;
        }
        const int marker = static_cast<quint8>(bytes[at]);
        ++at;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
            continue;  // markers without a segment
        }
        if (marker == 0xD9 || marker == 0xDA || at + 2 > bytes.size()) {
            return std::nullopt;  // no frame header before the image data
        }
        const int length = bigEndian16(bytes, at);
        if (length < 2) {
            return std::nullopt;
        }
        if (isStartOfFrame(marker)) {
            // The length counts its own two bytes: 2, then precision 1, height 2 and width 2, make
            // 7. Height comes first in the file, so the pair below swaps them.
            if (length < 7 || at + 7 > bytes.size()) {
                return std::nullopt;
            }
            return std::pair{bigEndian16(bytes, at + 5), bigEndian16(bytes, at + 3)};
        }
        // As the length includes its own bytes, this lands on the next marker.
        at += length;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::pair<int, int>> imageHeaderSize(const QByteArray& bytes) {
    if (auto size = pngSize(bytes)) {
        return size;
    }
    return jpegSize(bytes);
}

void MemoryMediaGeometry::remember(const QString& key, const QByteArray& imageBytes) {
    const auto size = imageHeaderSize(imageBytes);
    if (!size || size->first <= 0 || size->second <= 0) {
        return;
    }
    const double ratio = static_cast<double>(size->first) / size->second;
    if (const auto it = _ratios.constFind(key); it != _ratios.constEnd()) {
        // An unchanged ratio returns here and keeps its place in the queue; a changed one moves to
        // the back.
        if (it.value() == ratio) {
            return;
        }
        _order.erase(std::find(_order.begin(), _order.end(), key));
    }
    _ratios.insert(key, ratio);
    _order.push_back(key);
    // Drops the keys stored longest ago; lookups do not refresh a key.
    while (_order.size() > kCapacity) {
        _ratios.remove(_order.front());
        _order.pop_front();
    }
}

std::optional<double> MemoryMediaGeometry::ratio(const QString& key) const {
    if (const auto it = _ratios.constFind(key); it != _ratios.constEnd()) {
        return it.value();
    }
    return std::nullopt;
}

}  // namespace corvena::repository

/*
 * Stateless helpers that turn an offered area and the server's participant entries into grid
 * measures, sorted tiles and short texts. Ordering builds each tile first and ranks the result, so
 * the user's own tile is ranked by local state. The geometry sees only a count, never the tiles.
 */
#include "ui/calls/meeting_grid.h"

#include <QStringList>
#include <QTextBoundaryFinder>
#include <algorithm>
#include <cmath>

#include "core/calls/call_map.h"
#include "core/calls/meeting_values.h"

namespace corvena::ui::meeting {

namespace map = calls::map;

GridGeometry gridGeometry(double width, double height, int count, bool videoCall) {
    GridGeometry g;
    const double W = std::clamp(width, 160.0, 4000.0);
    const double H = std::clamp(height, 120.0, 4000.0);
    const int n = count;
    // The width must exceed the height by more than 5 percent, so a square area takes the portrait
    // rules.
    const bool landscape = W > 1.05 * H;
    g.sidePadding = W >= 600 ? 18 : 12;
    g.topPadding = H >= 360 ? 8 : 4;
    g.bottomPadding = H >= 360 ? 12 : 6;
    g.gap = W >= 600 ? 12 : 8;
    const double IW = std::clamp(W - 2 * g.sidePadding, 120.0, 4000.0);
    const double IH = std::clamp(H - g.topPadding - g.bottomPadding, 100.0, 4000.0);
    // A count of zero also lands here and gets one column.
    if (n <= 1) {
        g.columns = 1;
        g.aspect = std::clamp(IW / IH, 0.58, 2.25);
    } else if (n > 9 && landscape) {
        // Large meetings take fixed columns without consulting the height: 16 people in 1000 by
        // 600 need about 723 of the 580 units inside the padding.
        g.columns = n <= 16 ? 4 : n <= 30 ? 5 : 6;
        g.aspect = 1.35;
    } else if (n > 9) {
        g.columns = n <= 16 ? 3 : n <= 36 ? 4 : 5;
        g.aspect = videoCall ? 0.88 : 1.0;
    } else {
        int first = 2;
        int last = 2;
        double fallback = 1.48;
        double low = 0.92;
        double high = 1.95;
        // In portrait, two people try 1 and 2 columns, three or four only 2, and five to nine try
        // 2 and 3.
        if (!landscape) {
            first = n == 2 ? 1 : 2;
            last = std::min(n, n > 4 ? 3 : 2);
            fallback = n == 2 ? 1.32 : 0.96;
            low = 0.72;
            high = 1.75;
        } else {
            last = std::min(n, n > 6 ? 4 : (n == 5 || n == 6) ? 3 : n);
        }
        // These values stand when every candidate is skipped for cells that are too small.
        g.columns = first;
        g.aspect = fallback;
        double best = -1;
        for (int k = first; k <= last; ++k) {
            // Rounds up: 5 people in 3 columns take 2 rows.
            const int rows = (n + k - 1) / k;
            const double cw = (IW - (k - 1) * g.gap) / k;
            if (cw < 72) {
                continue;
            }
            const double ch = (IH - (rows - 1) * g.gap) / rows;
            if (ch < 64) {
                continue;
            }
            const double q = cw / ch;
            const double ak = std::clamp(q, low, high);
            const double th = std::min(ch, cw / ak);
            // Tile area, reduced by how far the cell's shape lies outside the allowed aspects. For
            // 4 people in 1000 by 600, 2 columns score about 135000, 3 about 89000 and 4 about
            // 44000, so 2 win.
            const double score = th * ak * th / (0.65 * std::abs(q - ak) + 1);
            // Strictly greater, so a tie keeps the fewer columns.
            if (score > best) {
                best = score;
                g.columns = k;
                g.aspect = ak;
            }
        }
    }
    g.tileWidth = (IW - (g.columns - 1) * g.gap) / g.columns;
    g.tileHeight = g.tileWidth / g.aspect;
    g.shortSide = std::min(g.tileWidth, g.tileHeight);
    g.compact = g.shortSide < 148;
    g.tiny = g.shortSide < 92;
    g.radius = g.compact ? 14 : 20;
    // A short side of 100 is compact and gives 40; 300 would give 108 and is capped at 76.
    g.avatarSize = std::clamp(g.shortSide * (g.compact ? 0.4 : 0.36), 26.0, 76.0);
    return g;
}

Tile tileOf(const api::Json& entry, const TileContext& context) {
    Tile tile;
    tile.userId = calls::meeting::userIdOf(entry);
    if (const auto uid = calls::meeting::wholeNumber(entry, "uid")) {
        tile.uid = *uid;
        tile.hasUid = true;
    }
    const auto displayName = map::text(entry, "displayName");
    // The empty check keeps an entry without an id from matching an empty selfId.
    tile.self = !tile.userId.isEmpty() && tile.userId == context.selfId;
    tile.name = tile.self ? QStringLiteral("你") : displayName.value_or(QStringLiteral("群成员"));
    tile.avatarName = displayName.value_or(QStringLiteral("联系人"));
    tile.avatarUrl = map::text(entry, "avatarUrl").value_or(QString());
    tile.sharing = map::flag(entry, "screenSharing");
    tile.handRaised = map::flag(entry, "handRaised");
    tile.host = map::flag(entry, "isHost");
    tile.canSpeak = map::flag(entry, "canSpeak");
    // The user's own state comes from the context, the others' camera and microphone from the
    // server's entry.
    if (tile.self) {
        tile.connected = context.selfJoined;
        tile.cameraOn = context.selfCameraOn;
        tile.muted = context.selfMuted;
    } else {
        // An unset callback counts as not connected; calling an empty std::function would throw.
        tile.connected = context.connected && context.connected(tile.userId);
        tile.cameraOn = map::flag(entry, "cameraEnabled");
        tile.muted = !map::flag(entry, "microphoneEnabled");
    }
    // Needs the mute state settled above: a muted participant is not shown speaking even while
    // listed among the speakers.
    tile.speaking = !tile.muted && !tile.userId.isEmpty() && context.speakers.contains(tile.userId);
    const bool track = !tile.sharing && tile.connected && !context.ending && context.hasCameraTrack &&
                       context.hasCameraTrack(tile.userId, tile.self);
    // cameraOn stays set when no video can be shown, so the tile keeps its camera rank.
    tile.showsVideo = track && tile.cameraOn;
    return tile;
}

// The first match wins, so a host with the camera on ranks 1, not 3.
int priorityOf(const Tile& tile) {
    if (tile.sharing) {
        return 0;
    }
    if (tile.cameraOn) {
        return 1;
    }
    if (tile.speaking) {
        return 2;
    }
    if (tile.host) {
        return 3;
    }
    if (tile.handRaised) {
        return 4;
    }
    return tile.canSpeak ? 5 : 6;
}

std::vector<Tile> orderedTiles(const std::vector<api::Json>& participants, const TileContext& context) {
    std::vector<Tile> tiles;
    tiles.reserve(participants.size());
    for (const auto& entry : participants) {
        tiles.push_back(tileOf(entry, context));
    }
    std::stable_sort(tiles.begin(), tiles.end(),
                     [](const Tile& a, const Tile& b) { return priorityOf(a) < priorityOf(b); });
    return tiles;
}

quint32 ambientAccentFor(const QString& key) {
    static constexpr quint32 palette[] = {0xFF38BDF8, 0xFF34D399, 0xFF818CF8,
                                          0xFFA78BFA, 0xFF2DD4BF, 0xFF60A5FA};
    quint32 h = 0;
    for (const QChar unit : key) {
        // Unsigned wrap-around and the mask keep the low 31 bits, so a key has the same colour in
        // every run. "ab" gives 97 * 31 + 98 = 3105, which is entry 3; an empty key takes entry 0.
        h = (h * 31 + unit.unicode()) & 0x7FFFFFFF;
    }
    return palette[h % 6];
}

// Reads only the server's entry, so local camera or mute state does not show here. The microphone
// and camera parts are added unconditionally, which keeps the text from being empty.
QString memberStatusLabel(const api::Json& entry) {
    QStringList parts;
    if (map::flag(entry, "isHost")) {
        parts << QStringLiteral("主持人");
    }
    if (map::flag(entry, "handRaised")) {
        parts << QStringLiteral("举手申请上麦");
    }
    if (!map::has(entry, "connectedAt")) {
        parts << QStringLiteral("连接中");
    }
    if (map::flag(entry, "screenSharing")) {
        parts << QStringLiteral("投屏中");
    }
    if (map::flag(entry, "canSpeak")) {
        parts << QStringLiteral("已上麦");
    }
    if (map::text(entry, "speakInvitationStatus") == u"pending") {
        parts << QStringLiteral("等待回应上麦邀请");
    }
    parts << (map::flag(entry, "microphoneEnabled") ? QStringLiteral("麦克风开启")
                                                    : QStringLiteral("已静音"));
    parts << (map::flag(entry, "cameraEnabled") ? QStringLiteral("摄像头开启")
                                                : QStringLiteral("摄像头关闭"));
    return parts.join(QStringLiteral(" · "));
}

QString avatarLetter(const QString& name) {
    if (name.isEmpty()) {
        return QStringLiteral("?");
    }
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, name);
    // Cuts at a grapheme boundary, so an emoji or accented letter of several UTF-16 units stays
    // whole.
    const qsizetype end = finder.toNextBoundary();
    return name.left(end > 0 ? end : 1);
}

QString clockText(qint64 seconds) {
    // Clamped before the split, so -5 shows "00:00" rather than a negative part.
    const qint64 clamped = std::max<qint64>(0, seconds);
    return QStringLiteral("%1:%2")
        .arg(clamped / 60, 2, 10, QChar(u'0'))
        .arg(clamped % 60, 2, 10, QChar(u'0'));
}

}  // namespace corvena::ui::meeting

#pragma once

#include <QSet>
#include <QString>
#include <vector>

#include "core/api/api_values.h"

namespace corvena::ui::meeting {

// How the participant grid divides the area it is offered.
struct GridGeometry {
    int columns = 1;
    double aspect = 1.0;  // tile width over height
    double sidePadding = 12;
    double topPadding = 4;
    double bottomPadding = 6;
    double gap = 8;
    double tileWidth = 0;
    double tileHeight = 0;
    double shortSide = 0;
    bool compact = false;
    bool tiny = false;
    double radius = 20;
    double avatarSize = 26;
};

GridGeometry gridGeometry(double width, double height, int count, bool videoCall);

// One participant as a tile shows it.
struct Tile {
    QString userId;
    qint64 uid = 0;
    bool hasUid = false;
    QString name;        // "你" for self, else the display name or "群成员"
    QString avatarName;  // the display name for the avatar's letter
    QString avatarUrl;
    bool self = false;
    bool connected = false;
    bool sharing = false;
    bool cameraOn = false;
    bool muted = true;
    bool handRaised = false;
    bool host = false;
    bool canSpeak = false;
    bool speaking = false;
    bool showsVideo = false;
};

// What the grid knows beyond the server's entries.
struct TileContext {
    QString selfId;
    bool selfJoined = false;
    bool selfCameraOn = false;
    bool selfMuted = true;
    bool ending = false;
    // The room's view: connected identities and speakers; empty on the engine path.
    std::function<bool(const QString& userId)> connected;
    std::function<bool(const QString& userId, bool self)> hasCameraTrack;
    QSet<QString> speakers;
};

Tile tileOf(const api::Json& entry, const TileContext& context);
// Display rank: 0 sharing, 1 camera, 2 speaking, 3 host, 4 hand, 5 on stage, 6 the rest.
int priorityOf(const Tile& tile);
// The tiles in display order (equal ranks keep the server's order).
std::vector<Tile> orderedTiles(const std::vector<api::Json>& participants, const TileContext& context);

// The accent palette entry (0xAARRGGBB) of a key.
quint32 ambientAccentFor(const QString& key);
// "主持人 · 麦克风开启 · 摄像头关闭" and the like; never empty.
QString memberStatusLabel(const api::Json& entry);
// The first user-perceived character of a name, "?" for an empty one.
QString avatarLetter(const QString& name);
// Whole minutes (not wrapped at 60) and seconds, "75:03".
QString clockText(qint64 seconds);

}  // namespace corvena::ui::meeting

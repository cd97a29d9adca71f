#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>
#include <vector>

namespace corvena::testserver {

class TestServer;

// An animated GIF of the frames (same size), each shown `delayMs`, looping
// forever. Pixels with alpha below one half are transparent; the rest take
// the nearest colour of a palette made from the frames.
QByteArray encodeAnimatedGif(const std::vector<QImage>& frames, int delayMs);

// Paints the service's sticker packs (one of them animated) into the test
// server's sticker shelf; returns the ids of the packs in their order.
std::vector<QString> seedStickerPacks(TestServer& server);
// The packs, and the demo user's shelf: two packs added, a few favourites and
// recently sent stickers; the animated pack is left to add.
void seedDemoStickers(TestServer& server, const QString& userId);

}  // namespace corvena::testserver

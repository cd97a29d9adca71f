#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <map>
#include <optional>
#include <vector>

#include "server_types.h"

namespace corvena::testserver {

class TestServer;

// The service's stickers: packs with their images, each user's added packs
// in the user's order, favourites and recently sent stickers, and personal
// stickers made under an idempotency key. Routes in routes/routes_stickers.cpp.
class StickerShelf : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    struct Sticker {
        QString id;
        QString packId;  // empty for a personal sticker
        QString emoji;
        QByteArray bytes;
        QString contentType;
        QString sha256;
        QString ownerId;  // personal stickers only
    };
    struct Pack {
        QString id;
        QString title;
        QString description;
        QStringList tags;
        bool official = true;
        std::vector<QString> itemIds;
    };
    struct Shelf {
        std::vector<QString> packs;  // added packs, in the user's order
        std::vector<QString> favorites;
        std::vector<QString> recent;
    };

    // The shelf of a test server, made on first use.
    static StickerShelf& of(TestServer& server);

    // Adds a sticker made of these bytes to the pack (or as a personal one).
    const Sticker& addSticker(const QString& packId, const QString& emoji, QByteArray bytes,
                              const QString& contentType, const QString& ownerId = {});
    Pack& addPack(const QString& title, const QString& description, QStringList tags, bool official = true);
    Shelf& shelfOf(const QString& userId) { return shelves[userId]; }

    Json stickerJson(const Sticker& sticker) const;
    Json packJson(const Pack& pack, const QString& userId) const;
    const Pack* pack(const QString& id) const;
    const Sticker* sticker(const QString& id) const;

    std::vector<Pack> packs;  // in the service's own order
    std::map<QString, Sticker> stickers;
    std::map<QString, Shelf> shelves;  // by user id
    // Personal stickers by "<user id>:<idempotency key>": a repeated create answers the same one.
    std::map<QString, QString> created;
    // Sticker attachments by "<user id>:<idempotency key>".
    std::map<QString, Json> attachments;
};

}  // namespace corvena::testserver

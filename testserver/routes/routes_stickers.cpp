// Stickers: the catalogue with each user's packs, favourites and recent
// stickers, packs and items with their images, adding, removing and ordering
// packs, favourites, personal stickers (from raw bytes or from a chat image or
// a post image) and the chat attachment of a sticker being sent.
#include <QCryptographicHash>
#include <QUuid>
#include <algorithm>

#include "media_upload_desk.h"
#include "object_store.h"
#include "routes/routes.h"
#include "routes/signed_in_routes.h"
#include "sticker_shelf.h"
#include "test_server.h"

namespace corvena::testserver {

namespace {

// 10 * 1024 * 1024 bytes, the 10MB named in the message of makePersonal; a file of just this size
// still passes.
constexpr qsizetype kMaxStickerBytes = 10485760;
// How many stickers the recent list keeps; the attachment route passes it to moveToFront.
constexpr std::size_t kRecentLimit = 24;

// The digest as 64 lower-case hex digits, the form in which it is stored and sent to clients.
QString sha256Hex(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

ServerResponse unauthorised() {
    return ServerResponse::error(401, QStringLiteral("登录已过期"), QStringLiteral("UNAUTHORIZED"));
}

// Erasing before inserting keeps each id in the list once: [a, b, c] with c becomes [c, a, b]. The
// cut comes last, so it drops the oldest ids at the tail and never the new one. A limit of 0 means
// no cap, which is how favourites use it.
void moveToFront(std::vector<QString>& list, const QString& id, std::size_t limit = 0) {
    list.erase(std::remove(list.begin(), list.end(), id), list.end());
    list.insert(list.begin(), id);
    if (limit > 0 && list.size() > limit) {
        list.resize(limit);
    }
}

// A request without the header gives an empty key, which makePersonal takes as no key at all.
QString keyOf(const ServerRequest& request) {
    return QString::fromUtf8(request.header("idempotency-key").value_or(QByteArray()));
}

// The words are joined with spaces into one text, so a query may run across two fields: title
// "Cat" and description "Fun" match "cat fun". Case is ignored.
bool matches(const StickerShelf::Pack& pack, const QString& query) {
    const QString text = pack.title + u' ' + pack.description + u' ' + pack.tags.join(u' ');
    return text.contains(query, Qt::CaseInsensitive);
}

// The catalogue: the user's packs in the user's order, then the official
// packs not added; a query keeps the packs whose words hold it.
Json catalogJson(const StickerShelf& shelf, const QString& userId, const QString& query) {
    // find does not create an entry, so reading the catalogue leaves the map as it was; a user
    // without a shelf gets an empty one for this answer.
    const auto found = shelf.shelves.find(userId);
    const StickerShelf::Shelf mine = found != shelf.shelves.end() ? found->second : StickerShelf::Shelf{};
    Json packs = Json::array();
    // Both loops below go through this filter. Favourites and recent stickers do not, so a query
    // never narrows them.
    const auto take = [&](const StickerShelf::Pack& pack) {
        if (query.isEmpty() || matches(pack, query)) {
            packs.push_back(shelf.packJson(pack, userId));
        }
    };
    // The order of the ids here is the order the user sees. An id with no pack behind it is
    // skipped.
    for (const QString& id : mine.packs) {
        if (const auto* pack = shelf.pack(id)) {
            take(*pack);
        }
    }
    // Packs the user already has were listed above and are left out here, so none shows twice. A
    // pack that is neither official nor added does not appear at all.
    for (const StickerShelf::Pack& pack : shelf.packs) {
        if (pack.official && std::find(mine.packs.begin(), mine.packs.end(), pack.id) == mine.packs.end()) {
            take(pack);
        }
    }
    // Turns ids into full stickers in the same order and drops ids that are no longer known.
    const auto stickers = [&shelf](const std::vector<QString>& ids) {
        Json list = Json::array();
        for (const QString& id : ids) {
            if (const auto* sticker = shelf.sticker(id)) {
                list.push_back(shelf.stickerJson(*sticker));
            }
        }
        return list;
    };
    return Json{{"packs", packs}, {"favorites", stickers(mine.favorites)}, {"recent", stickers(mine.recent)}};
}

// A personal sticker made once per user and key; it becomes the first favourite.
ServerResponse makePersonal(StickerShelf& shelf, const ServerSession& session, const QString& key,
                            const QByteArray& bytes, const QString& contentType) {
    // The size is checked before the key, so a bad body gets 400 even when its key was used
    // before.
    if (bytes.isEmpty() || bytes.size() > kMaxStickerBytes) {
        return ServerResponse::error(400, QStringLiteral("请选择10MB以内的图片或GIF"));
    }
    // The user id is part of the slot, so two users who send the same key each get their own
    // sticker.
    const QString slot = session.userId + u':' + key;
    QString id;
    // A repeated key returns the sticker made the first time: nothing is added and the favourites
    // keep their order. Without a key each call makes a new sticker.
    if (const auto done = shelf.created.find(slot); !key.isEmpty() && done != shelf.created.end()) {
        id = done->second;
    } else {
        // The empty pack id is what marks the sticker as personal in stickerJson; the user becomes
        // its owner.
        id = shelf.addSticker(QString(), QString(), bytes, contentType, session.userId).id;
        if (!key.isEmpty()) {
            shelf.created[slot] = id;
        }
        moveToFront(shelf.shelfOf(session.userId).favorites, id);
    }
    // Both branches leave an id that is in the shelf, and nothing here removes stickers, so the
    // lookup is dereferenced without a check. A route that deletes stickers would break that.
    return ServerResponse::json(201, shelf.stickerJson(*shelf.sticker(id)));
}

// Tells the type from the leading bytes, not from what the client claims. It rejects nothing:
// whatever matches no signature below is labelled PNG.
QString sniffType(const QByteArray& bytes) {
    // The four letters shared by GIF87a and GIF89a.
    if (bytes.startsWith("GIF8")) {
        return QStringLiteral("image/gif");
    }
    // RIFF is a general container, so the format name at bytes 8 to 11 must match too; bytes 4 to
    // 7 hold a length. On a shorter body mid returns less and the test is false.
    if (bytes.startsWith("RIFF") && bytes.mid(8, 4) == "WEBP") {
        return QStringLiteral("image/webp");
    }
    if (bytes.startsWith("\xff\xd8")) {
        return QStringLiteral("image/jpeg");
    }
    return QStringLiteral("image/png");
}

// Answers 401 without a session, else the handler's answer.
using SessionHandler =
    std::function<ServerResponse(const ServerRequest&, const QStringList&, const ServerSession&)>;
// The router keeps a copy of the handler but only a reference to the server, so the server must
// outlive its routes. The handler runs only with a session and need not check for one.
void addRoute(TestServer& server, const QByteArray& method, const QString& path, SessionHandler handler) {
    server.router().add(method, path,
                        [&server, handler](const ServerRequest& request, const QStringList& ids) {
                            const auto session = server.authenticate(request);
                            if (!session) {
                                return unauthorised();
                            }
                            return handler(request, ids, *session);
                        });
}

}  // namespace

// One shelf per server, made on first use. Handlers call this on each request and so share the
// same packs, stickers and user shelves.
StickerShelf& StickerShelf::of(TestServer& server) {
    if (auto* existing = server.findChild<StickerShelf*>(QString(), Qt::FindDirectChildrenOnly)) {
        return *existing;
    }
    // The server is passed as the parent, which is what lets findChild see this shelf on the next
    // call; Qt deletes children with their parent.
    return *new StickerShelf(&server);
}

// Stores a sticker under a new id and returns the stored one. Both kinds come through here: with a
// pack id it also joins that pack, with an empty one it stays personal.
const StickerShelf::Sticker& StickerShelf::addSticker(const QString& packId, const QString& emoji,
                                                      QByteArray bytes, const QString& contentType,
                                                      const QString& ownerId) {
    Sticker sticker;
    sticker.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    sticker.packId = packId;
    sticker.emoji = emoji;
    // The digest must be taken before the next line moves the bytes away.
    sticker.sha256 = sha256Hex(bytes);
    sticker.bytes = std::move(bytes);
    sticker.contentType = contentType;
    sticker.ownerId = ownerId;
    // The pack must exist already, or the sticker is stored without being listed in it. An empty
    // pack id matches nothing, as addPack gives each pack a UUID.
    for (Pack& pack : packs) {
        if (pack.id == packId) {
            pack.itemIds.push_back(sticker.id);
        }
    }
    // std::move is only a cast, so the id is still intact when it serves as the key; the fields
    // move during the assignment.
    return stickers[sticker.id] = std::move(sticker);
}

// The new pack starts with no items; addSticker fills it, using the id of the pack returned here.
StickerShelf::Pack& StickerShelf::addPack(const QString& title, const QString& description, QStringList tags,
                                          bool official) {
    packs.push_back(Pack{QUuid::createUuid().toString(QUuid::WithoutBraces),
                         title,
                         description,
                         std::move(tags),
                         official,
                         {}});
    return packs.back();
}

// Returns null for an unknown id; the routes turn that into a 404.
const StickerShelf::Pack* StickerShelf::pack(const QString& id) const {
    const auto found =
        std::find_if(packs.begin(), packs.end(), [&id](const Pack& pack) { return pack.id == id; });
    return found != packs.end() ? &*found : nullptr;
}

const StickerShelf::Sticker* StickerShelf::sticker(const QString& id) const {
    const auto found = stickers.find(id);
    return found != stickers.end() ? &found->second : nullptr;
}

// The address must stay in step with the content route in addStickerRoutes. A sticker carries
// either "personal" or "packId", never both, and "emoji" only when it has one.
Json StickerShelf::stickerJson(const Sticker& sticker) const {
    Json json{{"id", utf8(sticker.id)},
              {"sha256", utf8(sticker.sha256)},
              {"byteSize", sticker.bytes.size()},
              {"contentType", utf8(sticker.contentType)},
              {"url", utf8(QStringLiteral("/v1/stickers/items/") + sticker.id + QStringLiteral("/content"))}};
    if (!sticker.emoji.isEmpty()) {
        json["emoji"] = utf8(sticker.emoji);
    }
    if (sticker.packId.isEmpty()) {
        json["personal"] = true;
    } else {
        json["packId"] = utf8(sticker.packId);
    }
    return json;
}

// The same pack reads differently per user, since "installed" depends on that user's shelf. The
// count is taken from the items built here, not from itemIds, so it agrees with the list even when
// an id has no sticker.
Json StickerShelf::packJson(const Pack& pack, const QString& userId) const {
    Json items = Json::array();
    for (const QString& id : pack.itemIds) {
        if (const auto* item = sticker(id)) {
            items.push_back(stickerJson(*item));
        }
    }
    Json tags = Json::array();
    for (const QString& tag : pack.tags) {
        tags.push_back(utf8(tag));
    }
    Json previews = Json::array();
    // The first five items at most: a pack of 7 gives 5 previews and a count of 7, a pack of 3
    // gives 3.
    for (std::size_t i = 0; i < items.size() && i < 5; ++i) {
        previews.push_back(items[i]);
    }
    // Looked up with find, so a user without a shelf simply has nothing installed.
    const auto shelf = shelves.find(userId);
    const bool installed = shelf != shelves.end() &&
                           std::find(shelf->second.packs.begin(), shelf->second.packs.end(), pack.id) !=
                               shelf->second.packs.end();
    Json json{{"id", utf8(pack.id)}, {"title", utf8(pack.title)}, {"description", utf8(pack.description)},
              {"tags", tags},        {"count", items.size()},     {"previews", previews},
              {"items", items},      {"installed", installed},    {"official", pack.official}};
    // front needs an element, so an empty pack has no cover field.
    if (!items.empty()) {
        json["cover"] = items.front();
    }
    return json;
}

void addStickerRoutes(TestServer& server) {
    addSignedInRoute(
        server, "GET", QStringLiteral("/v1/stickers"),
        [&server](const ServerRequest& request, const QStringList&, const ServerSession& session) {
            // A missing q and one of only spaces both end up empty, which catalogJson reads as no
            // filter.
            const QString query = request.queryValue(QStringLiteral("q")).value_or(QString()).trimmed();
            return catalogJson(StickerShelf::of(server), session.userId, query);
        });
    addRoute(server, "GET", QStringLiteral("/v1/stickers/items/") + kIdCapture,
             [&server](const ServerRequest&, const QStringList& ids, const ServerSession&) {
                 const StickerShelf& shelf = StickerShelf::of(server);
                 // Ids are made by QUuid in lower case, so lowering the captured one lets
                 // upper-case addresses find the same sticker.
                 const auto* sticker = shelf.sticker(ids[0].toLower());
                 return sticker ? ServerResponse::json(200, shelf.stickerJson(*sticker))
                                : ServerResponse::error(404, QStringLiteral("贴纸不存在"));
             });
    addRoute(server, "GET", QStringLiteral("/v1/stickers/items/") + kIdCapture + QStringLiteral("/content"),
             [&server](const ServerRequest&, const QStringList& ids, const ServerSession&) {
                 const auto* sticker = StickerShelf::of(server).sticker(ids[0].toLower());
                 return sticker ? ServerResponse::raw(200, sticker->bytes, sticker->contentType.toUtf8())
                                : ServerResponse::error(404, QStringLiteral("贴纸不存在"));
             });
    // Ordering comes before the pack routes: "order" is no pack id, but keep the intent plain.
    addRoute(server, "PUT", QStringLiteral("/v1/stickers/packs/order"),
             [&server](const ServerRequest& request, const QStringList&, const ServerSession& session) {
                 // A body without "ids" gives null here, which fails the array test and is
                 // answered with 400.
                 const Json ids = bodyOf(request).value("ids", Json());
                 if (!ids.is_array()) {
                     return ServerResponse::error(400, QStringLiteral("排序参数无效"));
                 }
                 std::vector<QString>& mine = StickerShelf::of(server).shelfOf(session.userId).packs;
                 std::vector<QString> ordered;
                 // Only packs the user already has are taken, each once. With [A, B, C] on the
                 // shelf, a request of [C, X, C, A] gives [C, A]. A value that is not a string
                 // becomes an empty text and matches nothing.
                 for (const Json& id : ids) {
                     const QString text =
                         id.is_string() ? QString::fromStdString(id.get<std::string>()) : QString();
                     if (std::find(mine.begin(), mine.end(), text) != mine.end() &&
                         std::find(ordered.begin(), ordered.end(), text) == ordered.end()) {
                         ordered.push_back(text);
                     }
                 }
                 // Packs the request left out follow in their old order, so B makes it [C, A, B].
                 // Ordering can neither add nor lose a pack, and an empty list changes nothing.
                 for (const QString& id : mine) {
                     if (std::find(ordered.begin(), ordered.end(), id) == ordered.end()) {
                         ordered.push_back(id);
                     }
                 }
                 mine = ordered;
                 return ServerResponse::empty();
             });
    addRoute(server, "GET", QStringLiteral("/v1/stickers/packs/") + kIdCapture,
             [&server](const ServerRequest&, const QStringList& ids, const ServerSession& session) {
                 const StickerShelf& shelf = StickerShelf::of(server);
                 const auto* pack = shelf.pack(ids[0].toLower());
                 return pack ? ServerResponse::json(200, shelf.packJson(*pack, session.userId))
                             : ServerResponse::error(404, QStringLiteral("贴纸包不存在"));
             });
    // Both methods share one handler, which reads the method from the request.
    for (const QByteArray method : {QByteArray("PUT"), QByteArray("DELETE")}) {
        addRoute(
            server, method, QStringLiteral("/v1/stickers/packs/") + kIdCapture,
            [&server](const ServerRequest& request, const QStringList& ids, const ServerSession& session) {
                StickerShelf& shelf = StickerShelf::of(server);
                const QString id = ids[0].toLower();
                if (!shelf.pack(id)) {
                    return ServerResponse::error(404, QStringLiteral("贴纸包不存在"));
                }
                std::vector<QString>& mine = shelf.shelfOf(session.userId).packs;
                // Removing first serves both: DELETE is then done, even for a pack that was not
                // added, and PUT appends without a duplicate. Adding a pack again therefore moves
                // it to the end.
                mine.erase(std::remove(mine.begin(), mine.end(), id), mine.end());
                if (request.method == "PUT") {
                    mine.push_back(id);
                }
                return ServerResponse::empty();
            });
    }
    addRoute(server, "PUT", QStringLiteral("/v1/stickers/") + kIdCapture + QStringLiteral("/favorite"),
             [&server](const ServerRequest& request, const QStringList& ids, const ServerSession& session) {
                 StickerShelf& shelf = StickerShelf::of(server);
                 const QString id = ids[0].toLower();
                 const Json flag = bodyOf(request).value("favorite", Json());
                 // A missing flag or one that is not a boolean gets the same 404 as an unknown
                 // sticker.
                 if (!shelf.sticker(id) || !flag.is_boolean()) {
                     return ServerResponse::error(404, QStringLiteral("贴纸不存在"));
                 }
                 std::vector<QString>& favorites = shelf.shelfOf(session.userId).favorites;
                 // The id is taken out in either case; true puts it back at the front, so marking
                 // a favourite again moves it up.
                 favorites.erase(std::remove(favorites.begin(), favorites.end(), id), favorites.end());
                 if (flag.get<bool>()) {
                     favorites.insert(favorites.begin(), id);
                 }
                 return ServerResponse::empty();
             });
    addRoute(server, "POST", QStringLiteral("/v1/stickers/create"),
             [&server](const ServerRequest& request, const QStringList&, const ServerSession& session) {
                 // The body is the image itself, not JSON. An empty or too large one is turned
                 // down inside makePersonal.
                 return makePersonal(StickerShelf::of(server), session, keyOf(request), request.body,
                                     sniffType(request.body));
             });
    addRoute(
        server, "POST", QStringLiteral("/v1/stickers/from-media"),
        [&server](const ServerRequest& request, const QStringList&, const ServerSession& session) {
            const Json body = bodyOf(request);
            MediaUploadDesk& desk = MediaUploadDesk::of(server);
            std::optional<QByteArray> bytes;
            // attachmentId wins when both are given: if it is unknown, imageId is not tried and
            // the answer is 404. The string test also proves the key is there, which operator[] on
            // a const Json requires.
            if (body.value("attachmentId", Json()).is_string()) {
                const QString id = QString::fromStdString(body["attachmentId"].get<std::string>());
                if (const auto path = desk.attachmentObjects.find(id); path != desk.attachmentObjects.end()) {
                    bytes = ObjectStore::of(server).object(path->second);
                }
            } else if (body.value("imageId", Json()).is_string()) {
                const QString id = QString::fromStdString(body["imageId"].get<std::string>());
                if (const auto image = desk.images.find(id); image != desk.images.end()) {
                    bytes = ObjectStore::of(server).object(image->second.objectPath);
                }
            }
            if (!bytes) {
                return ServerResponse::error(404, QStringLiteral("图片不存在"));
            }
            // The type is read from the bytes again, so a chat sticker labelled WebP gets its real
            // type when it is saved as a personal one.
            return makePersonal(StickerShelf::of(server), session, keyOf(request), *bytes, sniffType(*bytes));
        });
    // The attachment of a sticker being sent: its image is stored once more as
    // the chat's object, so the chat's content route serves it.
    addRoute(server, "POST", QStringLiteral("/v1/stickers/") + kIdCapture + QStringLiteral("/attachment"),
             [&server](const ServerRequest& request, const QStringList& ids, const ServerSession& session) {
                 StickerShelf& shelf = StickerShelf::of(server);
                 const auto* sticker = shelf.sticker(ids[0].toLower());
                 const QString chatId = QString::fromStdString(bodyText(request, "chatId"));
                 const auto* chat = server.state().chat(chatId);
                 if (!sticker) {
                     return ServerResponse::error(404, QStringLiteral("贴纸不存在"));
                 }
                 if (!chat || !chat->hasMember(session.userId)) {
                     return ServerResponse::error(404, QStringLiteral("会话不存在"));
                 }
                 // This lookup comes after the sticker and membership checks, so a repeat from
                 // someone who has left the chat gets 404, not the stored record.
                 const QString slot = session.userId + u':' + keyOf(request);
                 // A repeat gets the first record back with 200 instead of 201; no second object
                 // is stored and the recent list stays as it is.
                 if (const auto done = shelf.attachments.find(slot); done != shelf.attachments.end()) {
                     return ServerResponse::json(200, done->second);
                 }
                 MediaUploadDesk& desk = MediaUploadDesk::of(server);
                 const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
                 // A personal sticker has no pack, so its owner's id names the folder.
                 const QString folder = sticker->packId.isEmpty() ? sticker->ownerId : sticker->packId;
                 const QString path = QStringLiteral("stickers/") + folder + u'/' +
                                      QUuid::createUuid().toString(QUuid::Id128) + QStringLiteral(".webp");
                 ObjectStore::of(server).putObject(path, sticker->bytes);
                 // The desk finds the object's path and the record under the same id. The
                 // from-media route reads this map too, so a sent sticker can be saved from the
                 // chat.
                 desk.attachmentObjects[id] = path;
                 const Json record{
                     {"id", utf8(id)},
                     {"chatId", utf8(chatId)},
                     {"name", utf8(QStringLiteral("sticker-") + sticker->id + QStringLiteral(".webp"))},
                     {"kind", "sticker"},
                     // Chat stickers are labelled WebP whatever the painted bytes are.
                     {"contentType", "image/webp"},
                     {"sha256", utf8(sticker->sha256)},
                     {"byteSize", sticker->bytes.size()}};
                 desk.attachmentRecords[id] = record;
                 shelf.attachments[slot] = record;
                 // With 24 recent stickers, a new one pushes out the oldest; one already in the
                 // list only moves to the front.
                 moveToFront(shelf.shelfOf(session.userId).recent, sticker->id, kRecentLimit);
                 return ServerResponse::json(201, record);
             });
}

}  // namespace corvena::testserver

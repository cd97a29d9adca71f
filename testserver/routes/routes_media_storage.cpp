/*
 * Runs the media endpoints of a test server: clients get presigned targets for sending a file
 * straight to an object store, or post the bytes to the server itself, and later fetch records and
 * content. A presigned upload is registered in the MediaUploadDesk under an idempotency key, its
 * bytes go to the store whole or in parts, and completion or status is then asked until a record
 * appears. Direct uploads skip that registration, but both ways end in recordFor, which writes the
 * desk's attachment or image maps that the download routes read. Desk state is shared by the
 * routes of one server, while the bytes stay in the store.
 */
#include <openssl/evp.h>

#include <QRegularExpression>
#include <QUrl>
#include <QUuid>

#include "media_duration.h"
#include "media_upload_desk.h"
#include "object_store.h"
#include "routes/routes.h"
#include "test_server.h"

namespace corvena::testserver {

namespace {

// The parentheses make each use one capture, which handlers read by position. Upper-case digits
// match too, so lookups lower-case the captured id first.
const QString kUuid = QStringLiteral("([0-9a-fA-F-]{36})");
// Built from kUuid during static initialisation, so it has to stay below it in the file.
const QString kUploadBase = QStringLiteral("/v1/media/cos/uploads/") + kUuid;
// 16 MiB. The client learns this size from multipart/init and multipart/part checks against it, so
// both must use the same constant. The qint64 type also lets std::min take it beside
// upload.byteSize.
constexpr qint64 kPartSize = 16777216;

// Gives 64 lower-case hex digits, the same form the upload request must use for its digest, so the
// two kinds of upload produce comparable records. EVP_Digest sets length to the bytes it really
// wrote, which is less than the buffer holds.
QString sha256Hex(const QByteArray& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.constData(), static_cast<size_t>(data.size()), digest, &length, EVP_sha256(), nullptr);
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(digest), static_cast<qsizetype>(length)).toHex());
}

std::string utf8(const QString& text) {
    return text.toStdString();
}

// A missing key and a value that is not a string both read as an empty string, so callers only
// need to test isEmpty.
QString text(const Json& body, const char* key) {
    const auto value = body.find(key);
    return value != body.end() && value->is_string() ? QString::fromStdString(value->get<std::string>())
                                                     : QString();
}

// Unlike text, this keeps "absent" apart from "empty". The difference matters for chatId, whose
// mere presence makes an upload a chat attachment.
std::optional<QString> optionalText(const Json& body, const char* key) {
    const auto value = body.find(key);
    if (value == body.end() || !value->is_string()) {
        return std::nullopt;
    }
    return QString::fromStdString(value->get<std::string>());
}

// The last argument turns parse exceptions off, so malformed input gives a discarded value instead
// of throwing. That value, like an array or a bare number, is replaced by an empty object, which
// lets handlers call find and value without checking the type again.
Json jsonBody(const ServerRequest& request) {
    const Json parsed = Json::parse(request.body.toStdString(), nullptr, false);
    return parsed.is_object() ? parsed : Json::object();
}

ServerResponse unauthorised() {
    return ServerResponse::error(401, QStringLiteral("登录已过期"), QStringLiteral("UNAUTHORIZED"));
}

// Takes what follows the last dot if it is one to eight letters or digits: "Photo.JPEG" gives
// "jpeg" and "a.tar.gz" gives "gz". Other names fall back on the kind, "mp4" for a video and "bin"
// for the rest, so an object path built from the result has an extension in any case.
QString extensionOf(const QString& name, const QString& kind) {
    static const QRegularExpression pattern(QStringLiteral("\\.([a-z0-9]{1,8})$"));
    const auto match = pattern.match(name.toLower());
    if (match.hasMatch()) {
        return match.captured(1);
    }
    return kind == u"video" ? QStringLiteral("mp4") : QStringLiteral("bin");
}

// The kind decides and the extension only refines images and audio. An image with an unknown
// extension counts as PNG, a video is reported as MP4 whatever its name, and an unlisted kind such
// as "file" becomes a plain byte stream.
QString contentTypeOf(const QString& kind, const QString& name) {
    const QString extension = extensionOf(name, kind);
    if (kind == u"image") {
        return extension == u"jpg" || extension == u"jpeg" ? QStringLiteral("image/jpeg")
               : extension == u"gif"                       ? QStringLiteral("image/gif")
                                                           : QStringLiteral("image/png");
    }
    if (kind == u"video") {
        return QStringLiteral("video/mp4");
    }
    if (kind == u"audio") {
        return extension == u"wav" ? QStringLiteral("audio/wav") : QStringLiteral("audio/mp4");
    }
    if (kind == u"sticker") {
        return QStringLiteral("image/webp");
    }
    return QStringLiteral("application/octet-stream");
}

// Id128 prints the UUID without braces or hyphens, which leaves exactly 32 hex digits.
QString hex32() {
    return QUuid::createUuid().toString(QUuid::Id128);
}

// Where the service keeps a chat's attachment once it is processed: the
// address the app accepts for downloads ("/chat/<chat id>/<32 hex>.<ext>").
QString chatObjectPath(const QString& chatId, const QString& name, const QString& kind) {
    return QStringLiteral("/chat/") + chatId.toLower() + QLatin1Char('/') + hex32() + QLatin1Char('.') +
           extensionOf(name, kind);
}

// The record the service keeps of a stored object: an attachment of a chat
// (moved from where it was uploaded to the chat's address, and measured when
// it is a recording), or a social image (post video included).
Json recordFor(MediaUploadDesk& desk, ObjectStore& store, const std::optional<QString>& chatId,
               const std::optional<QString>& purpose, const QString& name, const QString& kind,
               const QString& sha256, qint64 size, QString objectPath) {
    const QString id = ServerState::newId();
    // A chat id alone selects the attachment branch; a purpose passed along with it is not used
    // there.
    if (chatId) {
        const QString published = chatObjectPath(*chatId, name, kind);
        store.moveObject(objectPath, published);
        // The map holds the new path, since the content route reads the object after it has left
        // the place it was uploaded to.
        desk.attachmentObjects[id] = published;
        Json record{{"id", utf8(id)},
                    {"chatId", utf8(*chatId)},
                    {"name", utf8(name)},
                    {"kind", utf8(kind)},
                    {"contentType", utf8(contentTypeOf(kind, name))},
                    {"sha256", utf8(sha256)},
                    {"byteSize", size}};
        // Measuring reads the object at its new path, so it has to follow the move. When no
        // duration can be found the key is left out altogether, and attachmentOf then leaves its
        // duration unset.
        if (kind == u"audio" || kind == u"video") {
            if (const auto seconds = mediaDurationSeconds(store.object(published).value_or(QByteArray()))) {
                record["durationSeconds"] = *seconds;
            }
        }
        // Stored only after the duration was added, so the desk's copy and the returned one are
        // the same.
        desk.attachmentRecords[id] = record;
        return record;
    }
    Json record = {{"id", utf8(id)},     {"purpose", utf8(purpose.value_or(QStringLiteral("post")))},
                   {"name", utf8(name)}, {"contentType", utf8(contentTypeOf(kind, name))},
                   {"byteSize", size},   {"sha256", utf8(sha256)}};
    if (kind == u"video") {
        // Served where its address says, as the demo's own videos are.
        const QString published = desk.newVideoPath();
        // objectPath is this function's own copy. Updating it after the move makes the images
        // entry written at the end point to where the bytes now are.
        store.moveObject(objectPath, published);
        objectPath = published;
        record["downloadUrl"] = utf8(QStringLiteral("https://") + desk.downloadHost + published);
        // posterOf is an optional hook. Without it, or when it returns nothing, the record simply
        // has no posterUrl.
        const QByteArray poster =
            desk.posterOf ? desk.posterOf(store.object(published).value_or(QByteArray())) : QByteArray();
        if (!poster.isEmpty()) {
            // Cutting four characters removes ".mp4", so "/chat/a/b.mp4" gets its poster at
            // "/chat/a/b-poster.jpg".
            const QString posterPath = published.chopped(4) + QStringLiteral("-poster.jpg");
            store.putObject(posterPath, poster);
            record["posterUrl"] = utf8(QStringLiteral("https://") + desk.downloadHost + posterPath);
        }
    } else if (desk.imageDownloadUrls) {
        // The download host's address form, with the picture's own extension, served there.
        const QString published =
            desk.newVideoPath().chopped(3) +
            (contentTypeOf(kind, name) == u"image/png" ? QStringLiteral("png") : QStringLiteral("jpg"));
        // The path came from newVideoPath with only "mp4" cut off, three characters, so the dot
        // stays for the new extension. When desk.imageDownloadUrls is off this branch is skipped:
        // the object stays where it was uploaded and the record has no downloadUrl.
        store.moveObject(objectPath, published);
        objectPath = published;
        record["downloadUrl"] = utf8(QStringLiteral("https://") + desk.downloadHost + published);
    }
    // Kept for the image routes and for the post that names it, whichever way it was uploaded.
    ServerImage image{id,
                      purpose.value_or(QStringLiteral("post")),
                      name,
                      contentTypeOf(kind, name),
                      sha256,
                      size,
                      QString::fromStdString(record.value("downloadUrl", std::string()))};
    // The addresses are read back from the JSON record, so a key that was never set becomes an
    // empty string here.
    image.posterUrl = QString::fromStdString(record.value("posterUrl", std::string()));
    desk.images[id] = {image, objectPath};
    return record;
}

// Presigns a target for the whole object, or for one part when a part number and upload id are
// given. The authorization value is lifted out of the headers into a field of its own, and that
// field is null if the store supplied none. The caller adds uploadId where its answer needs one.
Json targetJson(ObjectStore& store, const QString& path, qint64 size,
                std::optional<std::pair<int, QString>> part = std::nullopt) {
    const ObjectStore::Target target = store.presign(path, size, std::move(part));
    Json headers = Json::object();
    Json authorization;
    for (const auto& [name, value] : target.headers) {
        if (name == u"authorization") {
            authorization = utf8(value);
        } else {
            headers[utf8(name)] = utf8(value);
        }
    }
    return Json{{"uploadUrl", utf8(target.url)}, {"headers", headers}, {"authorization", authorization}};
}

// Compares what the store holds at the upload path with the size and digest declared at
// registration. It only tells something before completion, because recordFor may move the object
// away from that path.
bool objectMatches(ObjectStore& store, const MediaUploadDesk::Upload& upload) {
    // The store's digest was taken as the bytes arrived.
    return store.sizeOf(upload.objectPath) == upload.byteSize &&
           store.sha256Of(upload.objectPath) == upload.sha256;
}

// A route of the signed-in user's upload `captures[0]`.
using UploadHandler =
    std::function<ServerResponse(const ServerRequest&, MediaUploadDesk::Upload&, ObjectStore&)>;

// Wraps a handler with the checks these routes share: a valid session, a known upload and the
// right owner. The server is captured by reference and must outlive its router.
void addUploadRoute(TestServer& server, const QByteArray& method, const QString& tail,
                    UploadHandler handler) {
    server.router().add(method, kUploadBase + tail,
                        [&server, handler](const ServerRequest& request, const QStringList& captures) {
                            const auto session = server.authenticate(request);
                            if (!session) {
                                return unauthorised();
                            }
                            MediaUploadDesk& desk = MediaUploadDesk::of(server);
                            const auto found = desk.uploads.find(captures.value(0).toLower());
                            // Someone else's upload gets the same 404 as an unknown id, so the
                            // answer does not reveal that it exists.
                            if (found == desk.uploads.end() || found->second.userId != session->userId) {
                                return ServerResponse::error(404, QStringLiteral("上传不存在"));
                            }
                            // The handler receives a reference into the desk's map, so changes
                            // such as a lower passesLeft or a new record last beyond the request.
                            return handler(request, found->second, ObjectStore::of(server));
                        });
}

// Completion and status: the record once the object is stored and processed.
ServerResponse completion(MediaUploadDesk& desk, MediaUploadDesk::Upload& upload, ObjectStore& store) {
    // Once a record exists the checks are skipped and it is returned again. Running recordFor a
    // second time would make a new id and look for an object that may already have moved.
    if (!upload.record) {
        if (!store.sizeOf(upload.objectPath)) {
            return ServerResponse::error(409, QStringLiteral("对象尚未上传"));
        }
        if (!objectMatches(store, upload)) {
            // A mismatch is reported with status 200 and a failed flag, unlike the 409 for an
            // object that has not arrived. No record is made, so a later call checks the object
            // afresh.
            return ServerResponse::json(200, Json{{"failed", true}, {"message", "文件校验失败"}});
        }
        // Passes are counted only once the object is present and correct. With passesLeft at 2,
        // two calls answer "processing" and the third creates the record.
        if (upload.passesLeft > 0) {
            --upload.passesLeft;
            return ServerResponse::json(200, Json{{"processing", true}});
        }
        upload.record = recordFor(desk, store, upload.chatId, upload.purpose, upload.name, upload.kind,
                                  upload.sha256, upload.byteSize, upload.objectPath);
    }
    Json answer = *upload.record;
    // Only the copy gets the processing flag; the stored record stays without it, and so does the
    // result that a repeated upload request returns.
    answer["processing"] = false;
    return ServerResponse::json(200, answer);
}

// A streamed upload of the request body to the service itself.
ServerResponse streamed(TestServer& server, const ServerRequest& request,
                        const std::optional<QString>& chatId, const std::optional<QString>& purpose) {
    const auto session = server.authenticate(request);
    if (!session) {
        return unauthorised();
    }
    // The content type must match exactly; a missing header or one with parameters is refused, as
    // is an empty body.
    if (request.header("content-type") != QByteArray("application/octet-stream") || request.body.isEmpty()) {
        return ServerResponse::error(400, QStringLiteral("上传内容无效"));
    }
    MediaUploadDesk& desk = MediaUploadDesk::of(server);
    const QString name =
        QUrl::fromPercentEncoding(request.header("x-file-name").value_or(QByteArrayLiteral("file.bin")));
    // Only a chat attachment may choose its kind, with "file" as the default. Anything sent to the
    // image route is an image.
    const QString kind = chatId ? QString::fromLatin1(request.header("x-attachment-kind").value_or("file"))
                                : QStringLiteral("image");
    const QString path = QStringLiteral("/uploads/") + ServerState::newId() + QLatin1Char('/') + hex32() +
                         QLatin1Char('.') + extensionOf(name, kind);
    ObjectStore& store = ObjectStore::of(server);
    // The bytes must be in the store before recordFor runs, since it moves them and may read them
    // back for a duration.
    store.putObject(path, request.body);
    const Json record = recordFor(desk, store, chatId, purpose, name, kind, sha256Hex(request.body),
                                  request.body.size(), path);
    return ServerResponse::json(201, record);
}

}  // namespace

// Has the same shape as a chat attachment's path, with a fresh id in place of the chat's.
// recordFor cuts three or four characters off the end, so the ".mp4" ending must not change
// without it.
QString MediaUploadDesk::newVideoPath() const {
    return QStringLiteral("/chat/") + ServerState::newId() + QLatin1Char('/') + hex32() +
           QStringLiteral(".mp4");
}

// Looks for the desk among the server's direct children and creates it on first use, so the routes
// meet in one set of maps without a global. A desk nested deeper in the object tree would not be
// found.
MediaUploadDesk& MediaUploadDesk::of(TestServer& server) {
    if (auto* existing = server.findChild<MediaUploadDesk*>(QString(), Qt::FindDirectChildrenOnly)) {
        return *existing;
    }
    return *new MediaUploadDesk(&server);
}

// Rebuilds the typed attachment from a record made by recordFor. Missing text becomes empty and a
// missing size becomes 0; the id comes from the argument and not from the record.
ServerAttachment MediaUploadDesk::attachmentOf(const QString& id, const Json& record) {
    const auto field = [&record](const char* key) {
        return QString::fromStdString(record.value(key, std::string()));
    };
    ServerAttachment attachment{id,
                                field("name"),
                                field("kind"),
                                field("contentType"),
                                field("sha256"),
                                record.value("byteSize", qint64(0))};
    if (const auto seconds = record.find("durationSeconds");
        seconds != record.end() && seconds->is_number_integer()) {
        // Reached only for recordings whose length was measured; otherwise the field keeps its
        // default.
        attachment.durationSeconds = seconds->get<qint64>();
    }
    return attachment;
}

// Registers the routes on the server's router. The handlers keep a reference to the server and
// look up the desk and store at each request, so settings changed on the desk later take effect at
// once.
void addMediaStorageRoutes(TestServer& server) {
    server.router().add("GET", QStringLiteral("/v1/media/cos/config"),
                        [&server](const ServerRequest& request, const QStringList&) {
                            if (!server.authenticate(request)) {
                                return unauthorised();
                            }
                            return ServerResponse::json(200, MediaUploadDesk::of(server).config);
                        });

    server.router().add(
        "POST", QStringLiteral("/v1/media/cos/uploads"),
        [&server](const ServerRequest& request, const QStringList&) {
            const auto session = server.authenticate(request);
            if (!session) {
                return unauthorised();
            }
            const QString key = QString::fromUtf8(request.header("idempotency-key").value_or(QByteArray()));
            const Json body = jsonBody(request);
            const QString sha256 = text(body, "sha256");
            // A missing size becomes null, which fails the integer test below like "12" or 3.5
            // would.
            const auto size = body.value("byteSize", Json());
            static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{64}$"));
            // The integer test has to come before get, which relies on it. A size of zero is
            // refused, so a registered upload has at least one byte and therefore at least one
            // part.
            if (key.isEmpty() || !size.is_number_integer() || size.get<qint64>() < 1 ||
                !hex.match(sha256).hasMatch() || text(body, "name").isEmpty() ||
                text(body, "kind").isEmpty()) {
                return ServerResponse::error(400, QStringLiteral("上传请求无效"));
            }
            ObjectStore& store = ObjectStore::of(server);
            // Tested before anything is registered, so a request refused here leaves its
            // idempotency key unused and can be repeated.
            if (!store.isListening()) {
                return ServerResponse::error(503, QStringLiteral("对象存储未启动"));
            }
            MediaUploadDesk& desk = MediaUploadDesk::of(server);
            // A known key means a repeated request, answered by how far the upload has come: the
            // finished record, a note that the bytes have arrived, or a new target for the same
            // path.
            const auto known = desk.uploadsByKey.find(key);
            if (known != desk.uploadsByKey.end()) {
                MediaUploadDesk::Upload& upload = desk.uploads[known->second];
                // A key stands for one file, so another digest or size under it is a conflict and
                // leaves the first upload untouched.
                if (upload.sha256 != sha256 || upload.byteSize != size.get<qint64>()) {
                    return ServerResponse::error(409, QStringLiteral("幂等键已用于其他文件"));
                }
                // Must be tested before objectMatches, because a finished upload may no longer
                // have its object at the incoming path.
                if (upload.record) {
                    return ServerResponse::json(
                        200,
                        Json{{"uploadId", utf8(upload.id)}, {"complete", true}, {"result", *upload.record}});
                }
                // The bytes are there but completion has not produced a record, so the client can
                // go on to complete without sending them again.
                if (objectMatches(store, upload)) {
                    return ServerResponse::json(200, Json{{"uploadId", utf8(upload.id)}, {"uploaded", true}});
                }
                Json answer = targetJson(store, upload.objectPath, upload.byteSize);
                answer["uploadId"] = utf8(upload.id);
                return ServerResponse::json(200, answer);
            }
            MediaUploadDesk::Upload upload;
            upload.id = ServerState::newId();
            upload.key = key;
            upload.userId = session->userId;
            upload.chatId = optionalText(body, "chatId");
            upload.purpose = optionalText(body, "purpose");
            upload.name = text(body, "name");
            upload.kind = text(body, "kind");
            upload.sha256 = sha256;
            upload.byteSize = size.get<qint64>();
            // The object waits under "/incoming/" until completion has verified it; recordFor then
            // chooses the final place.
            upload.objectPath = QStringLiteral("/incoming/") + ServerState::newId() + QLatin1Char('/') +
                                hex32() + QLatin1Char('.') + extensionOf(upload.name, upload.kind);
            upload.passesLeft = desk.processingPasses;
            // A video without a chat takes extra passes on top of the usual ones. With 1 and 2
            // configured, completion and status together answer "processing" three times.
            if (upload.kind == u"video" && !upload.chatId) {
                upload.passesLeft += desk.postVideoProcessingPasses;
            }
            // The key table and the uploads table must be filled together: the repeat path above
            // indexes uploads with the id it finds here, and operator[] would insert a blank
            // upload if that id were missing.
            desk.uploadsByKey[key] = upload.id;
            Json answer = targetJson(store, upload.objectPath, upload.byteSize);
            answer["uploadId"] = utf8(upload.id);
            desk.uploads[upload.id] = upload;
            return ServerResponse::json(201, answer);
        });

    server.router().add(
        "GET", QStringLiteral("/v1/media/cos/token"),
        [&server](const ServerRequest& request, const QStringList&) {
            const auto session = server.authenticate(request);
            if (!session) {
                return unauthorised();
            }
            MediaUploadDesk& desk = MediaUploadDesk::of(server);
            // Issues a new target for an upload already registered, for the whole object only;
            // part targets come from multipart/part. The upload's state does not change.
            const auto found =
                desk.uploads.find(request.queryValue(QStringLiteral("uploadId")).value_or(QString()));
            if (found == desk.uploads.end() || found->second.userId != session->userId) {
                return ServerResponse::error(404, QStringLiteral("上传不存在"));
            }
            return ServerResponse::json(
                200, targetJson(ObjectStore::of(server), found->second.objectPath, found->second.byteSize));
        });

    // Nothing is opened in the store here. The client learns the part size and, from "complete",
    // whether the right object is already in place.
    addUploadRoute(server, "POST", QStringLiteral("/multipart/init"),
                   [](const ServerRequest&, MediaUploadDesk::Upload& upload, ObjectStore& store) {
                       return ServerResponse::json(
                           200, Json{{"partSize", kPartSize}, {"complete", objectMatches(store, upload)}});
                   });
    addUploadRoute(server, "GET", QStringLiteral("/multipart/parts"),
                   [](const ServerRequest&, MediaUploadDesk::Upload& upload, ObjectStore& store) {
                       Json items = Json::array();
                       // Parts are filed under the upload's id, the same id that signs part
                       // targets and completes the upload. The list lets a client see which parts
                       // it need not send again.
                       for (const ObjectStore::Part& part : store.parts(upload.id)) {
                           items.push_back(
                               Json{{"number", part.number}, {"size", part.size}, {"etag", utf8(part.etag)}});
                       }
                       return ServerResponse::json(
                           200, Json{{"complete", objectMatches(store, upload)}, {"items", items}});
                   });
    addUploadRoute(server, "POST", QStringLiteral("/multipart/part"),
                   [](const ServerRequest& request, MediaUploadDesk::Upload& upload, ObjectStore& store) {
                       const Json body = jsonBody(request);
                       const Json number = body.value("partNumber", Json());
                       const Json size = body.value("byteSize", Json());
                       // Rounds up so that a short tail counts as a part: 40,000,000 bytes give 3
                       // parts, while exactly 16,777,216 give 1.
                       const qint64 parts = (upload.byteSize + kPartSize - 1) / kPartSize;
                       if (!number.is_number_integer() || !size.is_number_integer() ||
                           number.get<qint64>() < 1 || number.get<qint64>() > parts) {
                           return ServerResponse::error(400, QStringLiteral("分块无效"));
                       }
                       // Each part is full size except possibly the last. For 40,000,000 bytes,
                       // parts 1 and 2 are 16,777,216 and part 3 is 6,445,568. The number was
                       // checked against the part count above, so the result is at least 1.
                       const qint64 expected =
                           std::min(kPartSize, upload.byteSize - (number.get<qint64>() - 1) * kPartSize);
                       if (size.get<qint64>() != expected) {
                           return ServerResponse::error(400, QStringLiteral("分块大小无效"));
                       }
                       return ServerResponse::json(
                           200, targetJson(store, upload.objectPath, expected,
                                           std::pair{int(number.get<qint64>()), upload.id}));
                   });
    addUploadRoute(server, "POST", QStringLiteral("/multipart/complete"),
                   [](const ServerRequest& request, MediaUploadDesk::Upload& upload, ObjectStore& store) {
                       const Json body = jsonBody(request);
                       std::vector<std::pair<int, QString>> listed;
                       // A missing list is treated as empty and a missing etag as an empty string;
                       // both are passed on for the store to judge.
                       for (const Json& part : body.value("parts", Json::array())) {
                           if (!part.is_object() || !part.value("partNumber", Json()).is_number_integer()) {
                               return ServerResponse::error(400, QStringLiteral("分块列表无效"));
                           }
                           listed.emplace_back(part["partNumber"].get<int>(), text(part, "etag"));
                       }
                       // Success answers only "ok" and creates no record. The client still has to
                       // call the upload's complete or status route, which checks the object at
                       // this path.
                       if (!store.completeMultipart(upload.id, upload.objectPath, listed)) {
                           return ServerResponse::error(400, QStringLiteral("分块列表无效"));
                       }
                       return ServerResponse::json(200, Json{{"ok", true}});
                   });
    addUploadRoute(
        server, "POST", QStringLiteral("/complete"),
        [&server](const ServerRequest& request, MediaUploadDesk::Upload& upload, ObjectStore& store) {
            // Completion must carry the key the upload was registered with; a missing header
            // counts as a mismatch as well.
            if (request.header("idempotency-key") != upload.key.toUtf8()) {
                return ServerResponse::error(409, QStringLiteral("幂等键不匹配"));
            }
            return completion(MediaUploadDesk::of(server), upload, store);
        });
    // Though a GET, this moves the upload forward just as completion does: it uses up a pass and
    // may create the record. It asks for no idempotency key.
    addUploadRoute(server, "GET", QStringLiteral("/status"),
                   [&server](const ServerRequest&, MediaUploadDesk::Upload& upload, ObjectStore& store) {
                       return completion(MediaUploadDesk::of(server), upload, store);
                   });

    server.router().add("POST", QStringLiteral("/v1/chats/") + kUuid + QStringLiteral("/attachments"),
                        [&server](const ServerRequest& request, const QStringList& captures) {
                            return streamed(server, request, captures.value(0), std::nullopt);
                        });
    server.router().add("POST", QStringLiteral("/v1/media/images"),
                        [&server](const ServerRequest& request, const QStringList&) {
                            // Passing no chat id is what makes this a social image. The purpose
                            // comes from a header and defaults to "post".
                            return streamed(
                                server, request, std::nullopt,
                                QString::fromLatin1(request.header("x-image-purpose").value_or("post")));
                        });
    server.router().add("GET",
                        QStringLiteral("/v1/chats/") + kUuid + QStringLiteral("/attachments/") + kUuid +
                            QStringLiteral("/content"),
                        [&server](const ServerRequest& request, const QStringList& captures) {
                            if (!server.authenticate(request)) {
                                return unauthorised();
                            }
                            const MediaUploadDesk& desk = MediaUploadDesk::of(server);
                            // The second capture is the attachment's id; the first is the chat's.
                            const auto found = desk.attachmentObjects.find(captures.value(1).toLower());
                            const auto bytes = found == desk.attachmentObjects.end()
                                                   ? std::nullopt
                                                   : ObjectStore::of(server).object(found->second);
                            // Covers both an id the desk does not know and a known one whose
                            // object the store no longer has.
                            if (!bytes) {
                                return ServerResponse::error(404, QStringLiteral("附件不存在"));
                            }
                            return ServerResponse::raw(200, *bytes, "application/octet-stream");
                        });
    // A social image's record, then its bytes.
    server.router().add("GET", QStringLiteral("/v1/media/images/") + kUuid,
                        [&server](const ServerRequest& request, const QStringList& captures) {
                            if (!server.authenticate(request)) {
                                return unauthorised();
                            }
                            const MediaUploadDesk& desk = MediaUploadDesk::of(server);
                            const auto found = desk.images.find(captures.value(0).toLower());
                            if (found == desk.images.end()) {
                                return ServerResponse::error(404, QStringLiteral("图片不存在"));
                            }
                            return ServerResponse::json(200, toJson(found->second.record));
                        });
    server.router().add("GET", QStringLiteral("/v1/media/images/") + kUuid + QStringLiteral("/content"),
                        [&server](const ServerRequest& request, const QStringList& captures) {
                            if (!server.authenticate(request)) {
                                return unauthorised();
                            }
                            const MediaUploadDesk& desk = MediaUploadDesk::of(server);
                            const auto found = desk.images.find(captures.value(0).toLower());
                            const auto bytes = found == desk.images.end()
                                                   ? std::nullopt
                                                   : ObjectStore::of(server).object(found->second.objectPath);
                            if (!bytes) {
                                return ServerResponse::error(404, QStringLiteral("图片不存在"));
                            }
                            // The type was settled from kind and name when the record was made,
                            // whereas attachments are served as a plain byte stream.
                            return ServerResponse::raw(200, *bytes,
                                                       found->second.record.contentType.toLatin1());
                        });
    server.router().add(
        "POST", QStringLiteral("/v1/reports/evidence"),
        [&server](const ServerRequest& request, const QStringList&) {
            if (!server.authenticate(request)) {
                return unauthorised();
            }
            // The answer is worked out from the request alone. Neither the desk nor the store is
            // touched, so the id returned cannot be used with the download routes.
            return ServerResponse::json(
                201,
                Json{{"id", utf8(ServerState::newId())},
                     {"name",
                      utf8(QUrl::fromPercentEncoding(request.header("x-file-name").value_or(QByteArray())))},
                     {"byteSize", request.body.size()},
                     {"sha256", utf8(sha256Hex(request.body))}});
        });
}

}  // namespace corvena::testserver

#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <map>
#include <optional>

#include "server_state.h"
#include "server_types.h"

namespace corvena::testserver {

class TestServer;

// The service's side of direct uploads and media uploads: upload sessions
// keyed by the job's idempotency key, presigned targets on the server's
// object store, multipart bookkeeping, completion into records after a
// configurable processing delay, and the streamed upload routes.
class MediaUploadDesk : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // The desk of a test server, made on first use.
    static MediaUploadDesk& of(TestServer& server);
    // The attachment a message carries of a stored upload's record.
    static ServerAttachment attachmentOf(const QString& id, const Json& record);

    struct Upload {
        QString id;
        QString key;
        QString userId;
        std::optional<QString> chatId;
        std::optional<QString> purpose;
        QString name;
        QString kind;
        QString sha256;
        qint64 byteSize = 0;
        QString objectPath;  // where the bytes go in the object store
        int passesLeft = 0;
        std::optional<Json> record;  // once completed
    };

    // The answer of GET "/v1/media/cos/config".
    Json config = {{"enabled", true},
                   {"limits",
                    {{"fileBytes", 1073741824},
                     {"videoBytes", 1073741824},
                     {"audioBytes", 104857600},
                     {"postVideoBytes", 1073741824},
                     {"postVideoMaxDurationSeconds", 600}}},
                   {"tiers", Json::array()}};
    // Completions answered "processing" before the record of a new upload.
    int processingPasses = 0;
    // More of them for a post video, which the service transcodes.
    int postVideoProcessingPasses = 0;
    // The poster the service makes of an uploaded post video (a JPEG, empty for
    // none); without it a post video has no poster.
    std::function<QByteArray(const QByteArray&)> posterOf;
    // Host of the download URLs in the records.
    QString downloadHost = QStringLiteral("media.corvena.app");
    // A new object path for a post video, in the form the app accepts for its
    // download address ("/chat/<uuid>/<32 hex>.mp4" on that host).
    QString newVideoPath() const;
    // Social images are answered with a download address on that host (ad pictures need one).
    bool imageDownloadUrls = false;

    std::map<QString, Upload> uploads;        // by upload id
    std::map<QString, QString> uploadsByKey;  // idempotency key -> upload id
    // Stored attachments: attachment id -> object path, for the content route.
    std::map<QString, QString> attachmentObjects;
    // Their records as the upload answered them, for messages that carry them.
    std::map<QString, Json> attachmentRecords;
    // What "/playback" of an attachment adds to its answer ("sha256",
    // "byteSize", "contentPath", "downloadUrl" of a re-encoded variant), or
    // the status it answers instead; by attachment id.
    std::map<QString, Json> playbackVariants;
    std::map<QString, int> playbackFailures;
    // The object-storage address "/download-info" names for an attachment; by attachment id.
    std::map<QString, QString> downloadUrls;
    // The poster "/thumbnail" answers (JPEG), or its failing status; an
    // attachment with neither answers 503 (still being made).
    std::map<QString, QByteArray> posters;
    std::map<QString, int> posterFailures;
    // Social images (post pictures, avatars) by id, for the image routes.
    struct StoredImage {
        ServerImage record;
        QString objectPath;
    };
    std::map<QString, StoredImage> images;
};

}  // namespace corvena::testserver

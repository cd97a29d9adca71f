// An attachment whose bytes the test server's object store holds, answered by
// the chat's content route.
#pragma once

#include <QByteArray>
#include <QCryptographicHash>
#include <QString>

#include "media_upload_desk.h"
#include "object_store.h"
#include "server_state.h"
#include "test_server.h"

namespace corvena::apitest {

// Puts one attachment in two places under one id: the bytes go to the object store at a path, and
// the upload desk maps the id to that path. The hash and size come from the same bytes, so record
// and object agree. The record is only returned; nothing here adds it to a chat.
inline testserver::ServerAttachment storedAttachment(testserver::TestServer& server, const QString& kind,
                                                     const QString& name, const QString& contentType,
                                                     const QByteArray& bytes) {
    testserver::ServerAttachment attachment;
    attachment.id = testserver::ServerState::newId();
    attachment.name = name;
    attachment.kind = kind;
    attachment.contentType = contentType;
    attachment.sha256 =
        QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    attachment.byteSize = bytes.size();
    // The fresh id in the path keeps two attachments with the same name apart.
    const QString path = QStringLiteral("/chat/") + attachment.id + QLatin1Char('/') + name;
    testserver::ObjectStore::of(server).putObject(path, bytes);
    testserver::MediaUploadDesk::of(server).attachmentObjects[attachment.id] = path;
    return attachment;
}

}  // namespace corvena::apitest

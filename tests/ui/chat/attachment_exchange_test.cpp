// Two signed-in users exchange attachments through the test server and its
// object store, as two apps of the demo do: a 12 MB file sent by one user's
// repository is downloaded by the other's through the large-file path of the
// attachment tile and saved byte for byte, both ways; a recorded voice
// message reaches the peer with its duration.
#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>

#include "core/media/attachment_files.h"
#include "core/media/attachment_upload_queue.h"
#include "core/media/wav_writer.h"
#include "media_upload_desk.h"
#include "support/pattern_bytes.h"
#include "support/store_backed_server.h"
#include "ui/chat/tiles/attachment_tile_state.h"
#include "ui/chat/tiles/large_attachment_transfer.h"
#include "ui/chat/tiles/native_attachment_io.h"

namespace corvena::apitest {
namespace {

using repository::AttachmentDraft;
using repository::server::ApiSocialRepository;

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The save dialog answers with one path.
class SaveTo final : public ui::SavePathPrompt {
public:
    explicit SaveTo(QString path) : _path(std::move(path)) {}
    QCoro::Task<std::optional<QString>> askSavePath(QString, QString) override { co_return _path; }

private:
    QString _path;
};

class AttachmentExchangeTest : public StoreBackedAccountsTest<> {
protected:
    void SetUp() override {
        storeIsMediaHost = true;
        StoreBackedAccountsTest::SetUp();
    }

    // Sends the draft from `from` and waits until the queue has sent it.
    void send(ApiSocialRepository& from, AttachmentDraft draft) {
        media::AttachmentUploadQueue& queue = *from.attachmentUploadQueue();
        const auto before = from.messagesFor(direct).size();
        run(from.sendAttachment(direct, std::move(draft)));
        ASSERT_TRUE(waitUntil([&] {
            const auto items = queue.itemsFor(direct);
            return !queue.isDraining() && !items.isEmpty() &&
                   items.back().status != media::AttachmentUploadStatus::waiting &&
                   items.back().status != media::AttachmentUploadStatus::uploading &&
                   items.back().status != media::AttachmentUploadStatus::sending;
        }));
        const auto item = queue.itemsFor(direct).back();
        ASSERT_EQ(item.status, media::AttachmentUploadStatus::sent)
            << item.error.value_or(QString()).toStdString();
        ASSERT_EQ(from.messagesFor(direct).size(), before + 1);
    }

    // The attachments of the newest message of the direct chat, as the peer reads them from the server.
    std::vector<model::MessageAttachment> newestAttachments(ApiSocialRepository& peer) {
        run(peer.loadMessages(direct));
        const auto messages = peer.messagesFor(direct);
        return messages.isEmpty() ? std::vector<model::MessageAttachment>()
                                  : messages.back().mediaAttachments();
    }

    // What a tile of the peer shows after saving the attachment to `target`.
    QString saveThroughTile(ApiSocialRepository& peer, const model::MessageAttachment& attachment,
                            const QString& target) {
        ui::AttachmentTileServices services;
        services.io = std::make_shared<ui::DialogAttachmentIO>(std::make_shared<SaveTo>(target));
        services.largeFiles = ui::largeAttachmentTransferFor;
        services.notice = [this](const QString& text) { notices << text; };
        ui::AttachmentTileState tile(&peer, attachment, services);
        run(tile.restored());
        EXPECT_TRUE(tile.large());
        run(tile.receiveFile(true));
        const QString shown = tile.error();
        tile.dispose();
        return shown;
    }

    QStringList notices;
};

TEST_F(AttachmentExchangeTest, ATwelveMegabyteFileIsSentAndSavedByThePeerBothWays) {
    signIn(alice);
    signIn(bob);
    const qint64 size = 12 * 1048576;
    const struct {
        Account* from;
        Account* to;
        const char* name;
        quint32 seed;
    } ways[] = {{&alice, &bob, "trip.zip", 31}, {&bob, &alice, "回信.tar", 32}};
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        const QByteArray bytes = patternBytes(size, way.seed);
        const QString name = QString::fromUtf8(way.name);
        const QString source = folder.filePath(QStringLiteral("sent-") + name);
        {
            QFile file(source);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            ASSERT_EQ(file.write(bytes), size);
        }
        send(*way.from->repo,
             AttachmentDraft{.name = name, .kind = QStringLiteral("file"), .path = source, .byteSize = size});

        const auto received = newestAttachments(*way.to->repo);
        ASSERT_EQ(received.size(), 1u);
        const model::MessageAttachment attachment = received.front();
        EXPECT_EQ(attachment.name(), name);
        EXPECT_EQ(attachment.byteSize(), size);
        // The service keeps it at the chat's address, which the app accepts for downloads.
        const QString object = testserver::MediaUploadDesk::of(*server).attachmentObjects.at(attachment.id());
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^/chat/") + direct +
                                       QStringLiteral("/[0-9a-f]{32}\\.(zip|tar)$"))
                        .match(object)
                        .hasMatch())
            << object.toStdString();

        notices.clear();
        const QString target = folder.filePath(QStringLiteral("saved-") + name);
        EXPECT_EQ(saveThroughTile(*way.to->repo, attachment, target).toStdString(), "");
        EXPECT_EQ(notices, QStringList{QStringLiteral("附件已保存")});
        EXPECT_TRUE(readFile(target) == bytes) << "the saved copy differs from the sent file";
    }
}

TEST_F(AttachmentExchangeTest, AVoiceMessageReachesThePeerWithItsDuration) {
    auto& sender = signIn(alice);
    // 2.4 s of 16 kHz mono as the desktop recorder writes it: "3 s" after rounding up.
    const std::uint32_t dataBytes = 16000 * 2 * 24 / 10;
    const QByteArray wav = media::WavWriter::header(16000, 1, dataBytes) + patternBytes(dataBytes, 41);
    const QString recording = media::AttachmentFiles::newWindowsVoiceRecordingPath(1700000000123);
    {
        QFile file(recording);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(wav), wav.size());
    }
    const AttachmentDraft draft{.name = QStringLiteral("voice-1700000000123.wav"),
                                .kind = QStringLiteral("audio"),
                                .path = recording,
                                .byteSize = wav.size(),
                                .durationSeconds = 3};
    run(media::AttachmentFiles::enqueueRecordedVoice(draft, [this, &sender](AttachmentDraft staged) {
        return sender.sendAttachment(direct, std::move(staged));
    }));
    ASSERT_TRUE(waitUntil([&] {
        const auto items = sender.attachmentUploadQueue()->itemsFor(direct);
        return !items.isEmpty() && items.back().status == media::AttachmentUploadStatus::sent;
    }));
    const auto mine = sender.messagesFor(direct);
    ASSERT_EQ(mine.size(), 1);
    EXPECT_EQ(mine.back().mediaAttachments().at(0).durationSeconds(), std::optional<std::int64_t>(3));

    const auto received = newestAttachments(signIn(bob));
    ASSERT_EQ(received.size(), 1u);
    const model::MessageAttachment voice = received.front();
    EXPECT_EQ(voice.kind(), QStringLiteral("audio"));
    EXPECT_EQ(voice.contentType().toStdString(), "audio/wav");
    EXPECT_EQ(voice.durationSeconds(), std::optional<std::int64_t>(3));
}

}  // namespace
}  // namespace corvena::apitest

// Attachment tiles through the signed-in repository against the seeded test
// server: a received picture comes from the cache after its first download;
// a large file goes through the verified staged download and the save dialog,
// and a download the store answers wrongly says what went wrong;
// voice plays, pauses and resumes and reports its first play once; the
// voice-played flag lands in the chat preferences; and offscreen screens of
// each tile kind and of pending uploads.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QCryptographicHash>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QQuickItem>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include "core/api/media/upload_control.h"
#include "core/base/app_config.h"
#include "core/media/attachment_upload_item.h"
#include "core/repository/local/local_social_repository.h"
#include "core/repository/server/api_social_repository.h"
#include "core/session/theme_controller.h"
#include "core/storage/preferences_store.h"
#include "demo_world.h"
#include "media_upload_desk.h"
#include "object_store.h"
#include "support/api_test_support.h"
#include "support/qml_view_harness.h"
#include "support/realtime_test_timers.h"
#include "ui/chat/links/external_link_confirmation.h"
#include "ui/chat/links/link_preview_cards.h"
#include "ui/chat/tiles/attachment_tile_state.h"
#include "ui/chat/tiles/large_attachment_transfer.h"
#include "ui/chat/tiles/native_attachment_io.h"
#include "ui/chat/tiles/pending_attachment_bubble.h"
#include "ui/chat/tiles/voice_player.h"
#include "ui/kit/image_decoding.h"
#include "ui/kit/theme_tokens.h"

namespace corvena::apitest {
namespace {

using ui::AttachmentTileServices;
using ui::AttachmentTileState;

// Gives 64 lower-case hex digits. stored() uses this as the default digest, so an attachment
// matches its bytes unless a test passes another one.
QString sha256Of(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// The first term repeats after 256 bytes; the second adds one per 4096-byte block, so neighbouring
// blocks differ and a block written in the wrong place shows up. Byte 1 is 131, while byte 4096 is
// 0 + 1 = 1 and not a repeat of byte 0.
QByteArray pattern(qint64 size) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i) {
        bytes[i] = char((i * 131 + i / 4096) & 0xff);
    }
    return bytes;
}

// A file that cannot be opened reads as empty, which fails a comparison with the non-empty
// contents the tests expect.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A short WAV tone: 16-bit mono at 8 kHz.
QByteArray wavTone(int milliseconds) {
    // 8 kHz is 8 samples per millisecond: 1500 ms gives 12000 samples, or 24000 bytes of data.
    const int samples = 8 * milliseconds;
    QByteArray data;
    for (int i = 0; i < samples; ++i) {
        const auto value = static_cast<qint16>(8000 * std::sin(i * 0.2));
        // WAV samples are little-endian, so the low byte goes first. The amplitude of 8000 stays
        // well inside the 16-bit range.
        data.append(char(value & 0xff)).append(char((value >> 8) & 0xff));
    }
    QByteArray wav;
    QDataStream out(&wav, QIODevice::WriteOnly);
    // QDataStream writes big-endian by default, which would swap the bytes of every number in the
    // header. The four-letter tags go through writeRawData because streaming them with << would
    // add a length in front.
    out.setByteOrder(QDataStream::LittleEndian);
    out.writeRawData("RIFF", 4);
    // The RIFF size counts what follows it: 4 bytes of "WAVE", 8 + 16 for the format chunk and 8
    // for the data chunk's header, 36 in all, plus the samples.
    out << quint32(36 + data.size());
    out.writeRawData("WAVEfmt ", 8);
    // A format chunk of 16 bytes: PCM, one channel, 8000 samples a second, 8000 * 2 = 16000 bytes
    // a second, 2 bytes per frame and 16 bits per sample. These must agree with the samples
    // appended above.
    out << quint32(16) << quint16(1) << quint16(1) << quint32(8000) << quint32(16000) << quint16(2)
        << quint16(16);
    out.writeRawData("data", 4);
    out << quint32(data.size());
    out.writeRawData(data.constData(), int(data.size()));
    return wav;
}

// Returns a really encoded image, so that the code under test can read its dimensions and decode
// it. The gradient and the pale circle make scaling and cropping visible on the saved screens.
QByteArray picture(QSize size, QColor top, QColor bottom, const char* format = "JPG") {
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, size.width(), size.height());
    gradient.setColorAt(0, top);
    gradient.setColorAt(1, bottom);
    painter.fillRect(image.rect(), gradient);
    painter.setBrush(QColor(255, 255, 255, 90));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QPointF(size.width() * 0.7, size.height() * 0.3), size.height() * 0.16,
                        size.height() * 0.16);
    // Painting has to be finished before the image is encoded, and the painter would otherwise
    // live until the function returns.
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// The save dialog's answers, in order; none is a cancel.
class ScriptedPrompt final : public ui::SavePathPrompt {
public:
    std::vector<std::optional<QString>> answers;
    // Records each request as "title|proposed name", whether or not an answer is left.
    QStringList asked;
    QCoro::Task<std::optional<QString>> askSavePath(QString title, QString proposedName) override {
        asked << title + u'|' + proposedName;
        std::optional<QString> answer;
        // With the list used up the answer stays empty, so a prompt the test did not plan for acts
        // as a cancel.
        if (!answers.empty()) {
            answer = answers.front();
            answers.erase(answers.begin());
        }
        co_return answer;
    }
};

// A player that plays at once and reports what it was asked.
class FakePlayer final : public ui::VoicePlayer {
public:
    // The tile owns its player, so the test keeps hold of this shared record instead. It reads the
    // calls from it, and writes position and playing to act out the progress and the end of a
    // playback.
    struct Log {
        int plays = 0;
        int pauses = 0;
        int resumes = 0;
        bool playing = false;
        qint64 position = 0;
        QByteArray bytes;
    };
    explicit FakePlayer(std::shared_ptr<Log> log) : _log(std::move(log)) {}
    QCoro::Task<void> play(QByteArray bytes, QString) override {
        ++_log->plays;
        _log->bytes = bytes;
        _log->playing = true;
        // A new play starts at 0, whereas resume() leaves the position alone; that difference lets
        // a test tell the two apart.
        _log->position = 0;
        co_return;
    }
    QCoro::Task<void> pause() override {
        ++_log->pauses;
        _log->playing = false;
        co_return;
    }
    QCoro::Task<void> resume() override {
        ++_log->resumes;
        _log->playing = true;
        co_return;
    }
    void stop() override { _log->playing = false; }
    std::optional<qint64> positionMs() const override { return _log->position; }
    // Differs on purpose from the 2 s that the voice test declares on its attachment, so the test
    // can see which of the two durations the tile reports.
    std::optional<qint64> durationMs() const override { return 3000; }
    bool isPlaying() const override { return _log->playing; }

private:
    std::shared_ptr<Log> _log;
};

class AttachmentTileServerTest : public ApiServerTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(home.isValid());
        previousHome = qgetenv("LOCALAPPDATA");
        // Set before the repository and the tiles exist, so that files kept under this directory
        // land in the temporary folder and no test sees those of another. TearDown() puts the
        // previous value back.
        qputenv("LOCALAPPDATA", home.path().toUtf8());
        server = &startServer(Transport::Http);
        store = &testserver::ObjectStore::of(*server);
        // The store has to be listening before its port goes into the transfer options below and
        // before stored() builds addresses from its origin.
        store->listen(certificates());
        me = testserver::seedDemoWorld(*server);
        preferences = std::make_unique<PreferencesStore>(home.filePath(QStringLiteral("preferences.json")));
        api::ApiClientOptions clientOptions = options();
        // The configured download host is that of the object store, which is where stored() points
        // its download addresses.
        clientOptions.config = AppConfig::withOverrides(
            Json{{"officialApiOrigin", kElsewhereOfficialOrigin.toStdString()},
                 {"currentDownloadHost", testserver::ObjectStore::host().toStdString()}});
        // Copied now because clientOptions is moved into the client on the next statement; the
        // media transfers need the same TLS settings.
        const auto tls = clientOptions.sslConfiguration;
        auto api = client(server->httpOrigin(), server->state().createSession(me.id).token,
                          std::move(clientOptions));
        api::MediaTransferOptions transfers;
        transfers.sslConfiguration = tls;
        transfers.storagePort = store->port();
        api->configureMediaTransfers(transfers);
        repository::server::ApiSocialRepositoryOptions settings;
        // The repository and its realtime part share one set of manual timers, while the tiles get
        // their own further down. Checks on tileTimers, such as that none is live, thus see
        // nothing of the repository's timers.
        settings.timers = timers;
        settings.realtime.timers = timers;
        repo = std::make_unique<repository::server::ApiSocialRepository>(
            api, api::ApiUser(api::ApiUser::Fields{me.id, me.handle, me.displayName}), *preferences,
            settings);
        // The home data must be loaded before a chat can be picked, and front() on an empty list
        // would be undefined, hence the assertion before it. Waiting for the realtime connection
        // keeps its start-up out of the tests.
        run(repo->homeLoadFuture());
        ASSERT_TRUE(
            waitUntil([&] { return repo->realtimeTransport()->status() == api::RealtimeStatus::connected; }));
        ASSERT_FALSE(repo->chats().isEmpty());
        chatId = repo->chats().front().id();
        services.io = std::make_shared<ui::DialogAttachmentIO>(prompt);
        // The lambda holds its own pointer to the log, so the players of all tiles in a test write
        // to the same record.
        services.makePlayer = [log = playerLog] { return std::make_unique<FakePlayer>(log); };
        services.timers = tileTimers;
        services.largeFiles = ui::largeAttachmentTransferFor;
        services.notice = [this](const QString& text) { notices << text; };
    }
    void TearDown() override {
        // The tiles hold a plain pointer to the repository and must go before it; the repository
        // in turn goes before the base class takes down the server it talks to.
        tiles.clear();
        repo.reset();
        ApiServerTest::TearDown();
        qputenv("LOCALAPPDATA", previousHome);
    }

    // An attachment of the chat whose bytes the server holds, on the content
    // route and, for large ones, at an object-storage address too.
    model::MessageAttachment stored(const QByteArray& bytes, const QString& name, const QString& kind,
                                    const QString& contentType, std::optional<QString> sha256 = std::nullopt,
                                    std::optional<std::int64_t> durationSeconds = std::nullopt) {
        const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        // A fresh id and path for each call keep attachments apart: a fault set for one path or a
        // file staged for one id cannot affect another.
        const QString path = QStringLiteral("/chat/") + QUuid::createUuid().toString(QUuid::WithoutBraces) +
                             u'/' + QUuid::createUuid().toString(QUuid::Id128) + QStringLiteral(".bin");
        store->putObject(path, bytes);
        auto& desk = testserver::MediaUploadDesk::of(*server);
        // The first entry ties the id to the stored object, the second gives the direct address
        // handed out for large downloads. objectPaths keeps the path for storeGets() and for
        // faults aimed at this object.
        desk.attachmentObjects[id] = path;
        desk.downloadUrls[id] = store->origin() + path;
        objectPaths[id] = path;
        // The size is taken from the real bytes and the digest too unless one is passed in, which
        // is how a test makes an attachment whose digest does not fit.
        return model::MessageAttachment(model::MessageAttachment::Fields{
            id, chatId, name, kind, contentType, sha256.value_or(sha256Of(bytes)), bytes.size(), std::nullopt,
            durationSeconds, std::nullopt});
    }

    // The fixture keeps ownership; the returned pointer is good until TearDown(). Without a
    // repository argument the tile uses the signed-in one. The tile is built with services as they
    // stand at the moment of the call, so changes meant for it must come first.
    AttachmentTileState* tile(const model::MessageAttachment& attachment,
                              repository::SocialRepository* repository = nullptr) {
        tiles.push_back(std::make_unique<AttachmentTileState>(repository ? repository : repo.get(),
                                                              attachment, services));
        return tiles.back().get();
    }

    // Counts requests on the server's content route; large files fetched from the object store are
    // counted by storeGets() instead.
    std::size_t contentGets(const QString& attachmentId) const {
        std::size_t count = 0;
        for (const auto& request : server->log().all()) {
            if (request.method == "GET" && request.path.endsWith(attachmentId + QStringLiteral("/content"))) {
                ++count;
            }
        }
        return count;
    }
    std::size_t storeGets(const QString& attachmentId) const {
        // at() throws for an id that did not come from stored(), so a mistaken id cannot pass as
        // "no requests".
        return store->requestsTo("GET", objectPaths.at(attachmentId)).size();
    }

    QTemporaryDir home;
    QByteArray previousHome;
    TestServer* server = nullptr;
    testserver::ObjectStore* store = nullptr;
    testserver::ServerUser me;
    QString chatId;
    std::unique_ptr<PreferencesStore> preferences;
    std::shared_ptr<ManualTimers> timers = std::make_shared<ManualTimers>();
    std::shared_ptr<ManualTimers> tileTimers = std::make_shared<ManualTimers>();
    std::unique_ptr<repository::server::ApiSocialRepository> repo;
    std::shared_ptr<ScriptedPrompt> prompt = std::make_shared<ScriptedPrompt>();
    std::shared_ptr<FakePlayer::Log> playerLog = std::make_shared<FakePlayer::Log>();
    AttachmentTileServices services;
    QStringList notices;
    std::map<QString, QString> objectPaths;
    // Declared after repo, so that even without TearDown() the tiles would be destroyed first.
    std::vector<std::unique_ptr<AttachmentTileState>> tiles;
};

TEST_F(AttachmentTileServerTest, AReceivedPictureComesFromTheCacheAfterItsFirstDownload) {
    // 960 / 640 gives the ratio of 1.5 checked below. The picture is also wider than 600, so a
    // decoded width of 600 proves that it was scaled down.
    const QByteArray jpeg = picture(QSize(960, 640), QColor("#3B6EA8"), QColor("#F2B25C"));
    const model::MessageAttachment image =
        stored(jpeg, QStringLiteral("IMG_1.jpg"), QStringLiteral("image"), QStringLiteral("image/jpeg"));
    AttachmentTileState* first = tile(image);
    EXPECT_EQ(first->kind(), QStringLiteral("image"));
    run(first->restored());
    ASSERT_TRUE(first->hasBytes());
    EXPECT_EQ(*first->bytes(), jpeg);
    EXPECT_EQ(contentGets(image.id()), 1U);
    // The ratio comes from the picture's header, and the picture decodes at the shown width.
    EXPECT_DOUBLE_EQ(first->frameRatio(), 1.5);
    // The bytes are there once restored() ends, but decoding may finish later, so the picture is
    // polled for.
    ASSERT_TRUE(waitUntil([&] { return first->hasPicture(); }));
    EXPECT_EQ(first->picture().width(), 600);

    // Another tile of the same attachment (another message view, a restart
    // of the page) asks nobody.
    AttachmentTileState* second = tile(image);
    run(second->restored());
    ASSERT_TRUE(second->hasBytes());
    EXPECT_EQ(contentGets(image.id()), 1U);
    EXPECT_DOUBLE_EQ(second->frameRatio(), 1.5);
    // Loaded without waiting: the spinner's 180 ms never came.
    EXPECT_FALSE(second->showSpinner());
}

TEST_F(AttachmentTileServerTest, FilesUpToTenMebibytesLoadIntoMemoryOnlyWhenAsked) {
    // Exactly 10 * 1048576 bytes, the largest size still held in memory. The next test adds one
    // byte and takes the other path.
    const QByteArray bytes = pattern(10485760);
    const model::MessageAttachment file = stored(bytes, QStringLiteral("data.bin"), QStringLiteral("file"),
                                                 QStringLiteral("application/octet-stream"));
    AttachmentTileState* row = tile(file);
    // Restoring fetches pictures and voice messages but leaves a file alone: no request is made,
    // and with no bytes there is nothing to save yet.
    run(row->restored());
    EXPECT_FALSE(row->hasBytes());
    EXPECT_EQ(contentGets(file.id()), 0U);
    EXPECT_FALSE(row->large());
    EXPECT_FALSE(row->canSave());
    EXPECT_EQ(row->statusLine(), QStringLiteral("10.0 MB"));

    // The task is started but not awaited, which leaves the tile in the middle of loading. The
    // spinner's timer has to be fired by hand before run() lets the load finish.
    auto loading = row->load();
    // After 180 ms of loading the spinner shows.
    ASSERT_TRUE(row->busy());
    tileTimers->fireOnly(std::chrono::milliseconds(AttachmentTileState::kSpinnerDelayMs));
    EXPECT_TRUE(row->showSpinner());
    run(std::move(loading));
    EXPECT_FALSE(row->busy());
    EXPECT_FALSE(row->showSpinner());
    ASSERT_TRUE(row->hasBytes());
    EXPECT_EQ(row->bytes()->size(), bytes.size());
    EXPECT_EQ(row->statusLine(), QStringLiteral("10.0 MB · 已下载，点击打开"));
    EXPECT_TRUE(row->canSave());

    // Saving writes the bytes where the dialog says; a cancelled dialog saves nothing.
    const QString target = home.filePath(QStringLiteral("saved.bin"));
    // The first answer serves the save, the second the opening below, which also goes through the
    // dialog here. That cancel sets the error text and adds no notice, so the count stays at 1.
    prompt->answers = {target, std::nullopt};
    run(row->load(true));
    EXPECT_EQ(readFile(target), bytes);
    EXPECT_EQ(notices, QStringList{QStringLiteral("附件已保存")});
    EXPECT_EQ(prompt->asked.front(), QStringLiteral("保存附件|data.bin"));
    run(row->openFileTask());
    EXPECT_EQ(row->error(), QStringLiteral("暂时无法打开文件，可以重试或保存到本地"));
    EXPECT_EQ(notices.size(), 1);
}

TEST_F(AttachmentTileServerTest, ALargeFileIsDownloadedVerifiedAndExportedThroughTheSaveDialog) {
    // One byte above the in-memory limit, which is enough to switch to the staged download.
    const QByteArray bytes = pattern(10485761);
    const model::MessageAttachment file = stored(bytes, QStringLiteral("archive.zip"), QStringLiteral("file"),
                                                 QStringLiteral("application/zip"));
    AttachmentTileState* row = tile(file);
    run(row->restored());
    EXPECT_TRUE(row->large());
    // "保存到设备" before any download.
    EXPECT_TRUE(row->canSave());

    const QString target = home.filePath(QStringLiteral("archive.zip"));
    prompt->answers = {target};
    // Started without waiting, so that the busy and downloading states can be seen before the
    // transfer ends.
    auto saving = row->receiveFile(true);
    EXPECT_TRUE(row->busy());
    EXPECT_TRUE(row->downloading());
    run(std::move(saving));
    EXPECT_EQ(row->error(), QString());
    EXPECT_EQ(readFile(target), bytes);
    EXPECT_EQ(notices, QStringList{QStringLiteral("附件已保存")});
    EXPECT_FALSE(row->busy());
    EXPECT_FALSE(row->downloading());
    // The contents went to disk by way of a staged file, so even after a successful save the tile
    // holds no bytes in memory.
    EXPECT_FALSE(row->hasBytes());
    // This count is the baseline: it must still be 1 after the opening below, which works from the
    // staged file.
    EXPECT_EQ(storeGets(file.id()), 1U);

    // Opening asks the dialog again; its cancel answers false and says so,
    // and the verified staged file is reused without a second transfer.
    prompt->answers = {std::nullopt};
    run(row->openFileTask());
    EXPECT_EQ(row->error(), QStringLiteral("无法打开附件，可尝试保存到设备"));
    EXPECT_EQ(storeGets(file.id()), 1U);
    // While saving, a cancelled dialog is no failure.
    prompt->answers = {std::nullopt};
    run(row->receiveFile(true));
    EXPECT_EQ(row->error(), QString());

    // The user cancels the running download.
    AttachmentTileState* cancelled = tile(stored(pattern(10485800), QStringLiteral("b.zip"),
                                                 QStringLiteral("file"), QStringLiteral("application/zip")));
    run(cancelled->restored());
    auto receiving = cancelled->receiveFile(false);
    // The cancel arrives while the task is still pending; run() then lets it wind up, and it ends
    // with its own message and not with that of a network failure.
    cancelled->cancelDownload();
    run(std::move(receiving));
    EXPECT_EQ(cancelled->error(), QStringLiteral("下载已取消"));
}

TEST_F(AttachmentTileServerTest, LargeFileRefusals) {
    const QByteArray bytes = pattern(10485761);
    // Download information that names another digest: nothing is downloaded.
    const model::MessageAttachment mismatched =
        stored(bytes, QStringLiteral("x.bin"), QStringLiteral("file"),
               QStringLiteral("application/octet-stream"), QString(64, u'b'));
    AttachmentTileState* row = tile(mismatched);
    run(row->receiveFile(false));
    EXPECT_EQ(row->error(), QStringLiteral("附件身份或下载地址不匹配"));
    EXPECT_EQ(storeGets(mismatched.id()), 0U);

    // 403 and 404 share a text, a server error reads as a network problem, and another refusal
    // such as 409 has a text of its own. All of them arise while asking for the download
    // information, before any transfer.
    const struct {
        int status;
        const char* text;
    } failures[] = {{404, "附件已失效或无权访问"},
                    {403, "附件已失效或无权访问"},
                    {500, "网络连接失败，请重试"},
                    {409, "服务端暂时无法提供附件"}};
    for (const auto& failure : failures) {
        const model::MessageAttachment gone = stored(bytes, QStringLiteral("y.bin"), QStringLiteral("file"),
                                                     QStringLiteral("application/octet-stream"));
        // The fault names the path of this round's attachment, so the answer of one round cannot
        // be taken by the next.
        server->addFault(answer(QStringLiteral("/v1/chats/") + chatId + QStringLiteral("/attachments/") +
                                    gone.id() + QStringLiteral("/download-info"),
                                failure.status, R"({"error":{"message":"no"}})"));
        AttachmentTileState* refused = tile(gone);
        run(refused->receiveFile(false));
        EXPECT_EQ(refused->error(), QString::fromUtf8(failure.text)) << failure.status;
    }

    // The signed-out repository has no large-file path.
    repository::local::LocalSocialRepository local(*preferences);
    AttachmentTileState* offline = tile(mismatched, &local);
    // The attachment is above the in-memory limit, so opening it needs the large-file path, which
    // this repository does not offer.
    run(offline->openFileTask());
    EXPECT_EQ(offline->error(), QStringLiteral("当前平台暂不支持大附件下载"));
}

// What the store does wrong, and what the tile says of it.
TEST_F(AttachmentTileServerTest, AFailedLargeDownloadSaysWhatWentWrong) {
    const QByteArray bytes = pattern(10485761);
    QByteArray flipped = bytes;
    // One flipped bit leaves the length unchanged, so nothing but the digest check can tell this
    // body from the right one.
    flipped[4096] = char(flipped[4096] ^ 0x01);
    // Builds a fault for GET requests and leaves the path open. The table is made before the
    // attachments exist, so the loop fills in the path of each.
    const auto fault = [](std::function<void(testserver::StoreFault&)> change) {
        testserver::StoreFault made{.method = "GET"};
        change(made);
        return made;
    };
    const struct {
        const char* what;
        testserver::StoreFault fault;
        const char* text;
    } cases[] = {
        {"a refusal", fault([](auto& f) { f.status = 403; }), "附件下载失败（HTTP 403），可重试续传"},
        {"a connection that breaks off", fault([](auto& f) { f.cutAfterBytes = 65536; }),
         "网络连接失败，请重试"},
        {"a body one byte short", fault([&](auto& f) { f.body = bytes.chopped(1); }),
         "附件响应大小不符，请重试"},
        {"more bytes than the file has, of no declared length", fault([&](auto& f) {
             // The body is 10485762 bytes for a file of 10485761. With no length declared, the
             // surplus cannot be seen in the headers and has to be noticed while the body arrives.
             f.body = bytes + "x";
             f.undeclaredLength = true;
         }),
         "附件响应超出大小"},
        {"the right length of other bytes", fault([&](auto& f) { f.body = flipped; }),
         "附件完整性校验失败，请重试"},
    };
    // Each case gets a new attachment, so bytes kept from one failed download cannot turn the next
    // into a resumed one.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const model::MessageAttachment file = stored(bytes, QStringLiteral("z.bin"), QStringLiteral("file"),
                                                     QStringLiteral("application/octet-stream"));
        testserver::StoreFault rule = c.fault;
        // The rule takes a regular expression, so the dot in the object's path has to be escaped.
        rule.pathPattern = QRegularExpression::escape(objectPaths.at(file.id()));
        store->addFault(rule);
        AttachmentTileState* row = tile(file);
        run(row->receiveFile(false));
        EXPECT_EQ(row->error().toStdString(), c.text);
        EXPECT_FALSE(row->busy());
    }

    // A resumed download whose answer names another range keeps what it had,
    // and the next attempt goes on from there.
    const model::MessageAttachment file = stored(bytes, QStringLiteral("r.bin"), QStringLiteral("file"),
                                                 QStringLiteral("application/octet-stream"));
    const QString path = QRegularExpression::escape(objectPaths.at(file.id()));
    store->addFault(fault([&](auto& f) {
        f.pathPattern = path;
        // The connection ends after 1 MiB, leaving a partial file from which the next attempt
        // resumes.
        f.cutAfterBytes = 1048576;
    }));
    AttachmentTileState* row = tile(file);
    run(row->receiveFile(false));
    EXPECT_EQ(row->error().toStdString(), "网络连接失败，请重试");
    store->addFault(fault([&](auto& f) {
        f.pathPattern = path;
        // This range claims the whole file, "bytes 0-10485760/10485761", although the resumed
        // request starts after the kept 1 MiB. Appending such a body would corrupt the file, so it
        // has to be refused without losing the part already there.
        f.contentRange =
            "bytes 0-" + QByteArray::number(bytes.size() - 1) + '/' + QByteArray::number(bytes.size());
    }));
    run(row->receiveFile(false));
    EXPECT_EQ(row->error().toStdString(), "附件续传范围无效，请重试");
    const QString target = home.filePath(QStringLiteral("r.bin"));
    prompt->answers = {target};
    // Neither fault applies to this third attempt. It resumes, completes the file and saves it,
    // and the byte comparison shows that the two parts were joined correctly.
    run(row->receiveFile(true));
    EXPECT_EQ(row->error().toStdString(), "");
    EXPECT_TRUE(readFile(target) == bytes);
    const auto gets = store->requestsTo("GET", objectPaths.at(file.id()));
    ASSERT_EQ(gets.size(), 3U);
    // Status 206 means that part of the object was sent, so both later requests asked for a range
    // and not for the whole file.
    EXPECT_EQ(gets[1].status, 206);
    EXPECT_EQ(gets[2].status, 206) << "the kept bytes are not fetched again";
}

TEST_F(AttachmentTileServerTest, VoicePlaysPausesResumesAndReportsItsFirstPlayOnce) {
    const QByteArray wav = wavTone(1500);
    // The attachment declares 2 s, so the bubble shows 2000 ms until the player exists; from then
    // on the player's 3000 ms count.
    const model::MessageAttachment voice = stored(wav, QStringLiteral("voice.wav"), QStringLiteral("audio"),
                                                  QStringLiteral("audio/wav"), std::nullopt, 2);
    AttachmentTileState* bubble = tile(voice);
    int reported = 0;
    bubble->setOnVoicePlayed([&] { ++reported; });
    // Voice messages download at once.
    run(bubble->restored());
    ASSERT_TRUE(bubble->hasBytes());
    EXPECT_EQ(bubble->voiceDurationMs(), 2000);

    // One action walks through the states: from idle it plays, while playing it pauses, and when
    // paused it resumes. The checks on plays and resumes tell a resume from a fresh start.
    run(bubble->toggleVoiceTask());
    EXPECT_TRUE(bubble->voicePlaying());
    EXPECT_EQ(playerLog->bytes, wav);
    EXPECT_EQ(bubble->voiceDurationMs(), 3000);
    EXPECT_EQ(reported, 1);
    // The 220 ms poll follows the position.
    playerLog->position = 900;
    tileTimers->fireOnly(std::chrono::milliseconds(AttachmentTileState::kVoiceTickMs));
    EXPECT_EQ(bubble->voicePositionMs(), 900);

    run(bubble->toggleVoiceTask());
    EXPECT_FALSE(bubble->voicePlaying());
    EXPECT_TRUE(bubble->voicePaused());
    EXPECT_EQ(bubble->voicePositionMs(), 900);
    // Pausing keeps the position but must end the polling, so no timer of the tile may be left.
    EXPECT_TRUE(tileTimers->live().empty());

    run(bubble->toggleVoiceTask());
    EXPECT_TRUE(bubble->voicePlaying());
    EXPECT_EQ(playerLog->resumes, 1);
    EXPECT_EQ(playerLog->plays, 1);
    // Playback ends: back to the start, and a new play reports nothing more.
    playerLog->playing = false;
    tileTimers->fireOnly(std::chrono::milliseconds(AttachmentTileState::kVoiceTickMs));
    EXPECT_FALSE(bubble->voicePlaying());
    EXPECT_EQ(bubble->voicePositionMs(), 0);
    run(bubble->toggleVoiceTask());
    EXPECT_EQ(playerLog->plays, 2);
    EXPECT_EQ(reported, 1);

    // A voice message whose bytes cannot be had says so, and a tap tries again.
    const model::MessageAttachment missing(model::MessageAttachment::Fields{
        QUuid::createUuid().toString(QUuid::WithoutBraces), chatId, QStringLiteral("lost.wav"),
        QStringLiteral("audio"), QStringLiteral("audio/wav"), sha256Of(wav), wav.size(), std::nullopt, 2,
        std::nullopt});
    AttachmentTileState* lost = tile(missing);
    run(lost->restored());
    run(lost->toggleVoiceTask());
    EXPECT_EQ(lost->error(), QStringLiteral("语音暂时无法播放，点击重试"));
    EXPECT_FALSE(lost->voiceBusy());
}

TEST_F(AttachmentTileServerTest, PlayedVoiceMessagesAndTranscriptsStayOnThisDevice) {
    const QString message = QStringLiteral("m-voice");
    EXPECT_FALSE(repo->voicePlayed(chatId, message));
    EXPECT_FALSE(repo->voiceTranscribed(chatId, message));
    EXPECT_FALSE(repo->voiceTranscriptCache(chatId, message).has_value());
    // The key includes the account's cache namespace, so the choices of two accounts on one device
    // stay apart.
    const std::string key = "ruvex_chat_choices_v1:" + repo->cacheNamespace().toStdString();
    run(repo->markVoicePlayed(chatId, message));
    // The raw stored text is kept so that the second marking can be compared exactly. The id
    // appearing once shows that it was not added again.
    const QString stored = QString::fromStdString(preferences->getString(key).value_or(std::string()));
    run(repo->markVoicePlayed(chatId, message));
    EXPECT_TRUE(repo->voicePlayed(chatId, message));
    // Marking twice writes nothing new.
    EXPECT_EQ(QString::fromStdString(preferences->getString(key).value_or(std::string())), stored);
    EXPECT_EQ(stored.count(message), 1);
    run(repo->saveVoiceTranscriptCache(chatId, message, QStringLiteral("你好"), true));
    run(repo->markVoiceTranscribed(chatId, message));
    EXPECT_EQ(repo->voiceTranscriptCache(chatId, message),
              (chat::VoiceTranscript{QStringLiteral("你好"), true}));
    EXPECT_TRUE(repo->voiceTranscribed(chatId, message));
}

// --- Link cards ----------------------------------------------------------------------------

TEST(LinkCardsTest, TheFirstThreePublicLinksBecomeCardsAndARepeatedLinkOne) {
    links::SocialTextParser parser(links::LinkOrigins{QStringLiteral("https://corvena.app"), QString()});
    const QString post = QStringLiteral("https://corvena.app/post/0f1e2d3c-4b5a-4697-8877-665544332211");
    // The text holds the post twice, one outside address and three more public links. Four
    // distinct public links compete for three cards, so the last one, zhou_yining, gets none.
    const QString text = QStringLiteral("看这个 ") + post + QStringLiteral(" 和 ") + post +
                         QStringLiteral(
                             " 还有 https://example.com/a https://corvena.app/lin_xiao "
                             "https://corvena.app/group/0a1b2c3d-4e5f-4a6b-8c7d-9e8f7a6b5c4d "
                             "https://corvena.app/zhou_yining");
    const std::vector<links::SocialTextPart> parts = parser.split(text);
    const std::vector<links::SocialTextPart> cards = ui::messageCardLinks(parts, parser.links(), true);
    ASSERT_EQ(cards.size(), 3U);
    EXPECT_EQ(cards[0].text, post);
    EXPECT_EQ(cards[0].kind, links::SocialLinkKind::post);
    EXPECT_EQ(cards[1].text, QStringLiteral("https://corvena.app/lin_xiao"));
    EXPECT_EQ(cards[2].kind, links::SocialLinkKind::group);
    // The fourth public link and the external one stay in the text.
    const QString rest = ui::textWithoutCards(parts, cards);
    EXPECT_TRUE(rest.startsWith(QStringLiteral("看这个")));
    EXPECT_FALSE(rest.contains(post));
    EXPECT_TRUE(rest.contains(QStringLiteral("https://example.com/a")));
    EXPECT_TRUE(rest.contains(QStringLiteral("zhou_yining")));
    // Encrypted messages make no cards, and a text that is only a card keeps no text.
    EXPECT_TRUE(ui::messageCardLinks(parts, parser.links(), false).empty());
    // Here the card takes up the whole message, so the remaining text must be empty and not a
    // stray space.
    const std::vector<links::SocialTextPart> only = parser.split(post);
    EXPECT_EQ(ui::textWithoutCards(only, ui::messageCardLinks(only, parser.links(), true)), QString());
}

TEST_F(AttachmentTileServerTest, LinkPreviewsAreSharedPersistedAndTheOldestOfThe129thGoes) {
    ui::LinkPreviewCards* cards = ui::LinkPreviewCards::of(repo.get());
    // Asking twice for the same repository must give the same object; otherwise previews would not
    // be shared between cards.
    EXPECT_EQ(ui::LinkPreviewCards::of(repo.get()), cards);
    const auto postLink = [](const QString& id) {
        return links::SocialTextPart{QStringLiteral("https://corvena.app/post/") + id,
                                     links::SocialLinkKind::post, id};
    };
    // A post of the demo world resolves, persists, and answers the next card without a request.
    ASSERT_TRUE(waitUntil([&] { return !repo->posts().isEmpty(); }));
    const model::FeedPost known = repo->posts().front();
    const links::SocialTextPart link = postLink(known.id());
    const repository::LinkPreviewSnapshot snapshot = run(cards->preview(link));
    EXPECT_EQ(snapshot.label, QStringLiteral("动态"));
    EXPECT_EQ(snapshot.targetId, known.id());
    EXPECT_EQ(repo->cachedLinkPreview(link.text), snapshot);
    // Counts GET requests that mention the post's id. Loading the first preview may already have
    // caused some, so the test compares the count before and after the second call and does not
    // expect a fixed number.
    const auto postGets = [&] {
        std::size_t count = 0;
        for (const auto& request : server->log().all()) {
            count += request.method == "GET" && request.path.contains(known.id()) ? 1 : 0;
        }
        return count;
    };
    const std::size_t asked = postGets();
    EXPECT_EQ(run(cards->preview(link)), snapshot);
    EXPECT_EQ(postGets(), asked);

    // A deleted post is gone for this viewer: its persisted preview goes too.
    const QString missing = QUuid::createUuid().toString(QUuid::WithoutBraces);
    server->addFault(
        answer(QStringLiteral("/v1/feed/posts/") + missing, 404, R"({"error":{"message":"动态不存在"}})"));
    // Puts a preview in place for the missing post, so that its removal can be seen. Without it
    // the last check would pass even if nothing were deleted.
    repo->cacheLinkPreview(postLink(missing).text, snapshot);
    try {
        run(cards->preview(postLink(missing), true));
        // Reached only if no exception came, which would mean that the kept preview had answered
        // for a post that is gone.
        ADD_FAILURE() << "a missing post resolved";
    } catch (const std::exception&) {
        // isGone() judges the exception itself, so it has to be asked inside the handler, while
        // current_exception() still refers to it.
        EXPECT_TRUE(ui::LinkPreviewCards::isGone(std::current_exception()));
    }
    EXPECT_FALSE(repo->cachedLinkPreview(postLink(missing).text).has_value());

    // 128 entries at most: the 129th distinct link evicts the oldest one.
    std::vector<links::SocialTextPart> many;
    // Adds 129 new links on top of the earlier ones. With room for 128, the earlier entries and
    // the first new one must be out, while many[1] is the oldest that stays.
    for (int i = 0; i < ui::LinkPreviewCards::kCapacity + 1; ++i) {
        many.push_back(postLink(QUuid::createUuid().toString(QUuid::WithoutBraces)));
        try {
            run(cards->preview(many.back()));
        } catch (const std::exception&) {
            // Unknown posts fail; their entries count all the same.
        }
    }
    EXPECT_EQ(cards->entryCount(), ui::LinkPreviewCards::kCapacity);
    EXPECT_FALSE(cards->hasEntry(link.text));
    EXPECT_FALSE(cards->hasEntry(many.front().text));
    EXPECT_TRUE(cards->hasEntry(many[1].text));
    EXPECT_TRUE(cards->hasEntry(many.back().text));
}

// --- Screens ---------------------------------------------------------------------------------

TEST_F(AttachmentTileServerTest, ScreensOfEveryTileKindAndOfPendingUploads) {
    // A picture, a video with its poster, a voice message, a small and a large file.
    const QByteArray jpeg = picture(QSize(1280, 853), QColor("#2F80ED"), QColor("#F2C94C"));
    AttachmentTileState* image = tile(
        stored(jpeg, QStringLiteral("IMG_2.jpg"), QStringLiteral("image"), QStringLiteral("image/jpeg")));
    const model::MessageAttachment clip = stored(pattern(4096), QStringLiteral("clip.mp4"),
                                                 QStringLiteral("video"), QStringLiteral("video/mp4"));
    // The clip's bytes are a plain pattern and no playable video, so the shown picture has to come
    // from this poster. It must be in place before restored() loads the tiles.
    testserver::MediaUploadDesk::of(*server).posters[clip.id()] =
        picture(QSize(640, 360), QColor("#1B3A57"), QColor("#E27D60"));
    AttachmentTileState* video = tile(clip);
    int transcribeTaps = 0;
    // Set just while the voice tile is built and cleared afterwards, so the other tiles are made
    // without a transcribe action.
    services.toggleTranscript = [&transcribeTaps](AttachmentTileState*) { ++transcribeTaps; };
    AttachmentTileState* voice = tile(stored(wavTone(800), QStringLiteral("v.wav"), QStringLiteral("audio"),
                                             QStringLiteral("audio/wav"), std::nullopt, 7));
    voice->setUnplayed(true);
    services.toggleTranscript = nullptr;
    AttachmentTileState* file = tile(stored(pattern(24000), QStringLiteral("图标规范-v7.pdf"),
                                            QStringLiteral("file"), QStringLiteral("application/pdf")));
    AttachmentTileState* large = tile(stored(pattern(10485761), QStringLiteral("设计稿-全部导出.zip"),
                                             QStringLiteral("file"), QStringLiteral("application/zip")));
    for (AttachmentTileState* each : {image, video, voice, file, large}) {
        run(each->restored());
    }
    // Restoring does not load a file, so it is done here to show the downloaded state. The large
    // file is left undownloaded for comparison.
    run(file->load());
    ASSERT_TRUE(waitUntil([&] { return image->hasPicture() && video->hasPicture(); }));

    // Pending uploads: an album halfway, a failed file, an uploading voice message, a waiting picture.
    const auto pending = [](const char* key, const char* kind, const char* name) {
        // The status is left at its default, which the waiting picture below relies on. Names go
        // through fromUtf8 because some are Chinese, while keys and kinds are plain ASCII.
        media::AttachmentUploadItem item;
        item.key = QString::fromLatin1(key);
        item.kind = QString::fromLatin1(kind);
        item.name = QString::fromUtf8(name);
        return item;
    };
    media::AttachmentUploadItem album = pending("album", "image", "a.jpg");
    album.status = media::AttachmentUploadStatus::uploading;
    album.caption = QStringLiteral("周末的照片");
    for (int i = 0; i < 3; ++i) {
        media::AttachmentUploadItem part = pending("p", "image", "p.jpg");
        part.bytes = picture(QSize(600, 450), QColor::fromHsv(40 + i * 90, 120, 220), QColor("#233142"));
        // The three parts stand at complete, half and nothing, so one album shows all stages of
        // progress. The finished part also carries an attachment; clip merely fills that place.
        part.uploadedBytes = i == 0 ? part.bytes.size() : i == 1 ? part.bytes.size() / 2 : 0;
        if (i == 0) {
            part.uploadedAttachment = clip;
        }
        album.parts.push_back(part);
    }
    album.uploadedBytes = album.parts[0].bytes.size();
    media::AttachmentUploadItem failed = pending("failed", "file", "季度报告-终版.pdf");
    failed.status = media::AttachmentUploadStatus::failed;
    // This item has no bytes in memory, so its size has to come from the recorded value.
    failed.recordedByteSize = 1200000;
    media::AttachmentUploadItem recording = pending("voice", "audio", "voice.wav");
    recording.status = media::AttachmentUploadStatus::uploading;
    recording.bytes = wavTone(300);
    recording.uploadedBytes = recording.bytes.size() / 3;
    recording.durationSeconds = 12;
    media::AttachmentUploadItem waiting = pending("photo", "image", "b.jpg");
    waiting.bytes = picture(QSize(800, 600), QColor("#6FCF97"), QColor("#2D9CDB"));
    waiting.caption = QStringLiteral("刚拍的");
    // Owns the decoded pictures. It is declared before the harness and so destroyed after it,
    // which keeps the pictures alive as long as the view can draw them.
    QObject owner;
    const ui::PendingPictureCache decode = [&owner](const QString&, const QByteArray& bytes) {
        return new ui::DecodedPicture(ui::decodeImageAtWidth(bytes, 600), &owner);
    };
    QVariantList uploads;
    for (const auto* item : {&album, &failed, &recording, &waiting}) {
        uploads.append(ui::pendingAttachmentView(*item, true, decode));
    }

    QTemporaryDir dir;
    session::ThemeController theme{*preferences};
    QFile view(dir.filePath(QStringLiteral("Tiles.qml")));
    ASSERT_TRUE(view.open(QIODevice::WriteOnly));
    view.write(R"(import QtQuick
import Corvena.Ui
Rectangle {
    color: Theme.background
    property var uploads: []
    property alias externalLink: externalLink
    ExternalLinkConfirmation { id: externalLink }
    ExternalLinkDialog { confirmation: externalLink }
    Row {
        x: 24; y: 24; spacing: 28
        Column {
            spacing: 16
            Rectangle {
                width: 300; height: 200; radius: 17; color: Theme.bubblePeer; clip: true
                AttachmentTile { objectName: "image-tile"; anchors.fill: parent; tile: imageTile; showTime: true; clock: "14:32" }
            }
            Rectangle {
                width: 300; height: 169; radius: 17; color: Theme.bubblePeer; clip: true
                AttachmentTile { objectName: "video-tile"; anchors.fill: parent; tile: videoTile; showTime: true; clock: "14:35"; mark: "read" }
            }
        }
        Column {
            spacing: 16
            Rectangle {
                width: voiceItem.width + 24; height: voiceItem.height + 14; radius: 17; color: Theme.bubblePeer
                AttachmentTile { id: voiceItem; objectName: "voice-tile"; x: 12; y: 7; tile: voiceTile }
            }
            Rectangle {
                width: fileItem.width + 24; height: fileItem.height + 18; radius: 17; color: Theme.bubbleMine
                AttachmentTile { id: fileItem; objectName: "file-tile"; x: 12; y: 9; tile: fileTile }
            }
            Rectangle {
                width: largeItem.width + 24; height: largeItem.height + 18; radius: 17; color: Theme.bubblePeer
                AttachmentTile { id: largeItem; objectName: "large-tile"; x: 12; y: 9; tile: largeTile }
            }
        }
        Column {
            width: 380
            spacing: 4
            Repeater {
                model: uploads
                PendingAttachmentBubble { required property var modelData; width: 380; upload: modelData }
            }
        }
    }
}
)");
    // Closing writes out what is still buffered; the engine reads the file by its path and could
    // otherwise find it incomplete.
    view.close();
    testing::QmlViewHarness harness(QSize(1120, 1000));
    // The theme and the tiles have to be registered before load(), because the bindings in the QML
    // are evaluated while it loads and would not find the names.
    ui::ThemeTokens::install(harness.engine(), &theme);
    harness.setContextProperty(QStringLiteral("imageTile"), image);
    harness.setContextProperty(QStringLiteral("videoTile"), video);
    harness.setContextProperty(QStringLiteral("voiceTile"), voice);
    harness.setContextProperty(QStringLiteral("fileTile"), file);
    harness.setContextProperty(QStringLiteral("largeTile"), large);
    harness.load(QUrl::fromLocalFile(view.fileName()), {{QStringLiteral("uploads"), uploads}});

    // What each form shows.
    EXPECT_NE(harness.find(QStringLiteral("attachment-play")), nullptr);
    // 24000 / 1024 is 23.4375, shown as 23.4 KB; the rest of the line comes from the earlier
    // load().
    EXPECT_EQ(harness.find(QStringLiteral("attachment-file-status"))->property("text").toString(),
              QStringLiteral("23.4 KB · 已下载，点击打开"));
    // The bubble's object name ends in the upload's key. A failed upload must offer a retry, and
    // its cancel button reads "移除".
    QQuickItem* failedBubble = harness.find(QStringLiteral("pending-upload-failed"));
    ASSERT_NE(failedBubble, nullptr);
    EXPECT_TRUE(failedBubble->findChild<QQuickItem*>(QStringLiteral("pending-retry"))->isVisible());
    EXPECT_EQ(
        failedBubble->findChild<QQuickItem*>(QStringLiteral("pending-cancel"))->property("text").toString(),
        QStringLiteral("移除"));
    for (const auto mode : {session::AppearanceMode::light, session::AppearanceMode::dark}) {
        ASSERT_TRUE(theme.setMode(mode));
        // Lets the event loop run so that the change of theme is drawn before the screen is taken.
        QTest::qWait(250);
        EXPECT_TRUE(harness.saveScreen(mode == session::AppearanceMode::dark
                                           ? QStringLiteral("attachment-tiles-dark")
                                           : QStringLiteral("attachment-tiles-light")));
    }

    // The voice bubble's transcribe button asks the page; while the page's
    // transcription runs the box says so and the button is gone.
    QQuickItem* transcribe = harness.find(QStringLiteral("voice-transcribe-") + voice->attachmentId());
    // Its object name contains the attachment id, so this is the button of the voice tile and not
    // of another bubble.
    ASSERT_NE(transcribe, nullptr);
    ASSERT_TRUE(transcribe->isVisible());
    harness.click(transcribe);
    EXPECT_EQ(transcribeTaps, 1);
    voice->setTranscriptState(QString(), true, true, false);
    QQuickItem* box = harness.find(QStringLiteral("attachment-voice-transcript"));
    ASSERT_NE(box, nullptr);
    ASSERT_TRUE(harness.waitUntil([&] { return box->isVisible() && !transcribe->isVisible(); }));
    EXPECT_EQ(box->childItems().value(0)->property("text").toString(), QStringLiteral("正在转写…"));
    // A finished transcript of nothing but spaces counts as no recognised text, so the box says
    // that instead of showing an empty area.
    voice->setTranscriptState(QStringLiteral("  "), true, false, true);
    EXPECT_EQ(box->childItems().value(0)->property("text").toString(), QStringLiteral("未识别到文字"));

    // A tap on a file with its bytes opens it through the dialog: a cancel shows the notice and the
    // fallbacks.
    prompt->answers = {std::nullopt};
    harness.click(harness.find(QStringLiteral("attachment-file-name")));
    ASSERT_TRUE(waitUntil([&] { return !file->error().isEmpty(); }));
    ASSERT_TRUE(harness.waitUntil(
        [&] { return harness.find(QStringLiteral("attachment-retry-open"))->isVisible(); }));
    // The loop above ended in dark mode, so light is set again for this screen.
    ASSERT_TRUE(theme.setMode(session::AppearanceMode::light));
    QTest::qWait(250);
    EXPECT_TRUE(harness.saveScreen(QStringLiteral("attachment-tiles-open-failed")));

    // The warning before a third-party site.
    auto* externalLink = harness.root()->property("externalLink").value<ui::ExternalLinkConfirmation*>();
    ASSERT_NE(externalLink, nullptr);
    // The address comes without a scheme and still has to be accepted. The dialog names just the
    // host, example.com, and leaves out the path and query.
    ASSERT_TRUE(externalLink->ask(QStringLiteral("example.com/route?from=corvena&day=saturday")));
    QTest::qWait(150);
    EXPECT_TRUE(harness.find(QStringLiteral("external-link-dialog"))->isVisible());
    EXPECT_EQ(harness.find(QStringLiteral("external-link-host"))->property("text").toString(),
              QStringLiteral("example.com"));
    EXPECT_TRUE(harness.saveScreen(QStringLiteral("external-link-dialog")));
    // Cancelling must close the dialog and reset the confirmation, so that the next link can be
    // asked about.
    harness.click(harness.find(QStringLiteral("external-link-cancel")));
    EXPECT_FALSE(externalLink->isOpen());
}

}  // namespace
}  // namespace corvena::apitest

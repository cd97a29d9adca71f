// Stickers through the signed-in repository against the test server's
// sticker shelf: the catalogue's freshness and what survives a restart,
// adding, removing and ordering packs, favourites, personal stickers, image
// bytes from memory, disk and server, and sending a sticker into a plain
// group and into an end-to-end encrypted direct chat (real Olm).
#include <QCryptographicHash>

#include "core/e2ee/e2ee_attachment_cipher.h"
#include "core/media/media_cache.h"
#include "media_upload_desk.h"
#include "object_store.h"
#include "support/sticker_accounts.h"
#include "support/task_helpers.h"

namespace corvena::apitest {
namespace {

using model::Message;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Despite the name this is the SHA-256 of the bytes in hex, not the bytes themselves.
QString hex(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// An entry without an id yields an empty string instead of being skipped, so positions still match
// the list and a comparison reveals the gap.
QStringList idsOf(const Json& list) {
    QStringList ids;
    for (const Json& entry : list) {
        ids << QString::fromStdString(entry.value("id", std::string()));
    }
    return ids;
}

// Keeps the catalogue's order, which the reordering test relies on. A pack without the "installed"
// field reads as null and is left out, and a catalogue without packs gives an empty list.
QStringList installedPacks(const Json& catalog) {
    QStringList ids;
    for (const Json& pack : catalog.value("packs", Json::array())) {
        if (pack.value("installed", Json()) == Json(true)) {
            ids << QString::fromStdString(pack.value("id", std::string()));
        }
    }
    return ids;
}

class StickerRepositoryTest : public StickerAccountsTest {
protected:
    // Searches are counted under this path too, as the query is not part of the match.
    QString catalogPath() const { return QStringLiteral("/v1/stickers"); }
};

TEST_F(StickerRepositoryTest, TheCatalogueIsFreshFor120SecondsAndShownAtOnceAfterARestart) {
    const auto clock = std::make_shared<ManualClock>();
    auto& repo = signIn(alice, clock);
    // Cached data is addressed by kind and argument: "catalog:" plus the search words, which are
    // empty for the full catalogue, or "pack:" plus the pack id.
    EXPECT_FALSE(repo.cachedStickerData(QStringLiteral("catalog:")));

    const Json first = testing::waitForTask(repo.stickerCatalog());
    EXPECT_EQ(first.at("packs").size(), packs.size());
    // The age is 119 s here, so the read is answered without a request. One more second makes it
    // 120 s and the next read fetches: the limit itself already counts as stale.
    clock->advance(seconds(119));
    testing::waitForTask(repo.stickerCatalog());
    EXPECT_EQ(requestsTo("GET", catalogPath()), 1U);
    clock->advance(seconds(1));
    testing::waitForTask(repo.stickerCatalog());
    EXPECT_EQ(requestsTo("GET", catalogPath()), 2U);

    // A search answers from the server's words and stays in memory only.
    const Json cats = testing::waitForTask(repo.stickerCatalog(QStringLiteral("猫")));
    EXPECT_EQ(idsOf(cats.at("packs")), (QStringList{packs[1], packs[4]}));
    bool searchStored = false;
    bool catalogueStored = false;
    // The stored keys have a further part between prefix and kind, so they are recognised by their
    // ending. The full catalogue ends in ":catalog:" with nothing after it, which keeps it apart
    // from a search.
    for (const std::string& key : alice.preferences->keysWithPrefix("corvena_stickers_v1:")) {
        searchStored = searchStored || QString::fromStdString(key).endsWith(QStringLiteral("catalog:猫"));
        catalogueStored =
            catalogueStored || QString::fromStdString(key).endsWith(QStringLiteral(":catalog:"));
    }
    EXPECT_FALSE(searchStored);
    EXPECT_TRUE(catalogueStored);
    // One request for the first read, one at 120 s and one for the search.
    EXPECT_EQ(requestsTo("GET", catalogPath()), 3U);

    // After a restart the stored catalogue shows before any request, and the next read fetches.
    auto& again = signIn(alice, clock);
    const auto cached = again.cachedStickerData(QStringLiteral("catalog:"));
    ASSERT_TRUE(cached);
    EXPECT_EQ(idsOf(cached->at("packs")), idsOf(first.at("packs")));
    testing::waitForTask(again.stickerCatalog());
    // The stored copy is there to be shown, not to count as fresh: the read fetches although no
    // time has passed on the clock.
    EXPECT_EQ(requestsTo("GET", catalogPath()), 4U);
}

TEST_F(StickerRepositoryTest, AddingAPackFetchesItsImagesAndRemovingItTakesItOff) {
    auto& repo = signIn(alice);
    testing::waitForTask(repo.installStickerPack(packs[0], true));
    // The test never asked for the catalogue, so installing must itself have left an up-to-date
    // one in the cache.
    EXPECT_EQ(installedPacks(*repo.cachedStickerData(QStringLiteral("catalog:"))), QStringList{packs[0]});
    const auto pack = repo.cachedStickerData(QStringLiteral("pack:") + packs[0]);
    ASSERT_TRUE(pack);
    EXPECT_EQ(pack->at("installed"), Json(true));
    // Every image of the pack lands in memory, fetched two at a time in the background.
    EXPECT_TRUE(waitUntil([&] {
        // Reading the cached bytes starts no download, so this wait can end only through the
        // fetching that the installation set off.
        for (const Json& sticker : pack->at("items")) {
            if (!repo.cachedStickerBytes(sticker)) {
                return false;
            }
        }
        return true;
    }));
    EXPECT_EQ(*repo.cachedStickerBytes(stickerJson(0, 3)), item(0, 3).bytes);

    testing::waitForTask(repo.installStickerPack(packs[0], false));
    EXPECT_TRUE(installedPacks(*repo.cachedStickerData(QStringLiteral("catalog:"))).isEmpty());
    // The removed pack stays cached with its flag turned off; dropping the entry would leave this
    // lookup without a value.
    EXPECT_EQ(repo.cachedStickerData(QStringLiteral("pack:") + packs[0])->at("installed"), Json(false));
    EXPECT_TRUE(shelf().shelfOf(alice.userId).packs.empty());
}

TEST_F(StickerRepositoryTest, ANewOrderOfPacksIsKeptByTheServer) {
    auto& repo = signIn(alice);
    for (const std::size_t index : {0, 1, 2}) {
        testing::waitForTask(repo.installStickerPack(packs[index], true));
    }
    // The order 2, 0, 1 is neither the order of installation nor its reverse, so it cannot come
    // about by simply adding at one end.
    testing::waitForTask(repo.reorderStickerPacks({packs[2], packs[0], packs[1]}));
    const QStringList wanted{packs[2], packs[0], packs[1]};
    EXPECT_EQ(installedPacks(*repo.cachedStickerData(QStringLiteral("catalog:"))), wanted);
    // A fresh start of the account reads the same order from the server.
    auto& restarted = signIn(alice);
    // Reads the catalogue through a request and not from the cached copy, which could merely
    // repeat what this client stored.
    EXPECT_EQ(installedPacks(testing::waitForTask(restarted.stickerCatalog())), wanted);
}

TEST_F(StickerRepositoryTest, FavouritesGoFirstAndLeaveAgain) {
    auto& repo = signIn(alice);
    testing::waitForTask(repo.favoriteSticker(item(2, 1).id, true));
    testing::waitForTask(repo.favoriteSticker(item(1, 4).id, true));
    auto favorites = repo.cachedStickerData(QStringLiteral("catalog:"))->at("favorites");
    // The sticker marked last stands first: 2/1 and then 1/4 gives 1/4, 2/1.
    EXPECT_EQ(idsOf(favorites), (QStringList{item(1, 4).id, item(2, 1).id}));

    testing::waitForTask(repo.favoriteSticker(item(2, 1).id, false));
    favorites = repo.cachedStickerData(QStringLiteral("catalog:"))->at("favorites");
    EXPECT_EQ(idsOf(favorites), QStringList{item(1, 4).id});
    // Checks the server's shelf as well, so that a change made just in the local cache would not
    // pass.
    EXPECT_EQ(shelf().shelfOf(alice.userId).favorites, std::vector<QString>{item(1, 4).id});
}

TEST_F(StickerRepositoryTest, APersonalStickerIsMadeOncePerKeyAndBecomesTheFirstFavourite) {
    auto& repo = signIn(alice);
    const QByteArray image = item(3, 0).bytes;
    // The rule holds for one request. The first attempt fails with 503, and the second, with the
    // same key, gets through.
    server->addFault(
        FaultRule{"POST", QStringLiteral("/v1/stickers/create"), 1, milliseconds(0), false, 503});
    const QString key = QStringLiteral("create-sticker_1_2");
    EXPECT_ANY_THROW(testing::waitForTask(repo.createPersonalSticker(image, key)));
    const Json made = testing::waitForTask(repo.createPersonalSticker(image, key));
    // Repeating a call that succeeded must give the same sticker back, as a client does that lost
    // the answer and tries again.
    const Json again = testing::waitForTask(repo.createPersonalSticker(image, key));
    EXPECT_EQ(made.at("id"), again.at("id"));
    EXPECT_EQ(made.at("personal"), Json(true));
    const auto favorites = repo.cachedStickerData(QStringLiteral("catalog:"))->at("favorites");
    EXPECT_EQ(favorites.front().at("id"), made.at("id"));
    // Three calls with one key leave a single favourite on the server, so neither the failure nor
    // the repetition made a second sticker.
    EXPECT_EQ(shelf().shelfOf(alice.userId).favorites.size(), 1U);
    // Its image was fetched ahead.
    EXPECT_TRUE(waitUntil([&] { return repo.cachedStickerBytes(made).has_value(); }));
    // The empty picture comes with a new key, so the refusal concerns the picture and not a key
    // already used.
    EXPECT_ANY_THROW(
        testing::waitForTask(repo.createPersonalSticker(QByteArray(), QStringLiteral("create-sticker_3_4"))));
}

TEST_F(StickerRepositoryTest, ImageBytesComeFromMemoryThenDiskAndAreFetchedAgainWhenDiscarded) {
    auto& repo = signIn(alice);
    const Json sticker = stickerJson(2, 0);
    const QString content =
        QStringLiteral("/v1/stickers/items/") + item(2, 0).id + QStringLiteral("/content");
    EXPECT_EQ(testing::waitForTask(repo.stickerBytes(sticker)), item(2, 0).bytes);
    EXPECT_EQ(testing::waitForTask(repo.stickerBytes(sticker)), item(2, 0).bytes);
    EXPECT_EQ(requestsTo("GET", content), 1U);

    auto& restarted = signIn(alice);
    // Memory starts empty after the restart, yet the load below adds no request: the bytes come
    // from disk.
    EXPECT_FALSE(restarted.cachedStickerBytes(sticker));
    EXPECT_EQ(testing::waitForTask(restarted.stickerBytes(sticker)), item(2, 0).bytes);
    EXPECT_EQ(requestsTo("GET", content), 1U);

    // Discarding has to remove the file as well as the memory copy, otherwise the next load would
    // find it on disk and the count would stay at 1.
    testing::waitForTask(restarted.discardSticker(sticker));
    EXPECT_FALSE(restarted.cachedStickerBytes(sticker));
    EXPECT_EQ(testing::waitForTask(restarted.stickerBytes(sticker)), item(2, 0).bytes);
    EXPECT_EQ(requestsTo("GET", content), 2U);

    // A record whose digest the image does not match is refused.
    Json forged = sticker;
    // The id stays the same and the right bytes are already held for it. The load must still fail,
    // because the digest in the record passed in is the one that counts.
    forged["sha256"] = hex("other").toStdString();
    EXPECT_ANY_THROW(testing::waitForTask(restarted.stickerBytes(forged)));
}

TEST_F(StickerRepositoryTest, APlainChatReceivesTheStickerAsAnAttachment) {
    auto& a = signIn(alice);
    const Json sticker = stickerJson(0, 2);
    repository::PendingTextOptions options;
    // The sticker travels in the options and the text stays empty, so the message consists of the
    // attachment alone.
    options.sticker = sticker;
    testing::waitForTask(a.sendPendingText(group, QString(), options));

    const auto& stored = server->state().chat(group)->messages.back();
    ASSERT_EQ(stored.attachments.size(), 1U);
    EXPECT_EQ(stored.attachments.front().kind, u"sticker");
    EXPECT_EQ(stored.attachments.front().sha256, item(0, 2).sha256);
    EXPECT_EQ(stored.attachments.front().name,
              QStringLiteral("sticker-") + item(0, 2).id + QStringLiteral(".webp"));
    // Once sent, the entry must leave the pending list, or the chat would show the sticker twice.
    EXPECT_TRUE(a.pendingTextsFor(group).isEmpty());
    const auto messages = a.messagesFor(group);
    // Looks the message up by the server's id, which proves that the sender's list has taken over
    // the stored message.
    const auto shown = std::find_if(messages.begin(), messages.end(),
                                    [&stored](const Message& message) { return message.id() == stored.id; });
    ASSERT_NE(shown, messages.end());
    ASSERT_EQ(shown->mediaAttachments().size(), 1U);
    EXPECT_EQ(shown->mediaAttachments().front().kind(), u"sticker");
    // The server counts it as recently used.
    EXPECT_EQ(shelf().shelfOf(alice.userId).recent.front(), item(0, 2).id);

    auto& b = signIn(bob);
    testing::waitForTask(b.loadMessages(group));
    const Message received = b.messagesFor(group).back();
    ASSERT_EQ(received.mediaAttachments().size(), 1U);
    // Bob gets the picture through the ordinary attachment download, without needing the sticker
    // pack.
    EXPECT_EQ(testing::waitForTask(b.downloadAttachment(received.mediaAttachments().front())),
              item(0, 2).bytes);
}

TEST_F(StickerRepositoryTest, AnEncryptedChatReceivesTheStickerSealed) {
    testserver::MediaUploadDesk::of(*server).config["enabled"] = false;
    auto& a = signIn(alice);
    auto& b = signIn(bob);
    // Both accounts are signed in by now. Olm encrypts from device to device, so Bob's keys have
    // to exist before Alice can send to him.
    testing::waitForTask(a.setChatEncryption(direct, true));
    // Bob learns of the mode from a refresh (or its realtime event, whichever comes first).
    ASSERT_TRUE(waitUntil([&] {
        // Each poll refreshes only while the mode is still unknown, so a realtime event that comes
        // first spares the request.
        if (!b.encryptionForChat(direct).enabled()) {
            testing::waitForTask(b.refresh());
        }
        return b.encryptionForChat(direct).enabled();
    }));

    const QByteArray plain = item(0, 1).bytes;
    repository::PendingTextOptions options;
    options.sticker = stickerJson(0, 1);
    testing::waitForTask(a.sendPendingText(direct, QString(), options));
    EXPECT_TRUE(a.pendingTextsFor(direct).isEmpty());

    // The server holds an empty encrypted message and a sealed object only.
    const auto& stored = server->state().chat(direct)->messages.back();
    EXPECT_TRUE(stored.e2ee);
    EXPECT_TRUE(stored.text.isEmpty());
    const auto& desk = testserver::MediaUploadDesk::of(*server);
    bool sealed = false;
    for (const auto& [id, path] : desk.attachmentObjects) {
        const auto object = testserver::ObjectStore::of(*server).object(path);
        ASSERT_TRUE(object);
        // The first 64 bytes of the picture serve as a probe: finding them in a stored object
        // would mean it was kept in the clear.
        EXPECT_FALSE(object->contains(plain.left(64)));
        // Collects over all objects whether one carries the header of a sealed file. With no
        // objects the loop checks nothing, so the flag is tested afterwards.
        sealed = sealed || object->startsWith("CORVENA-E2EE-FILE-2\n");
    }
    EXPECT_TRUE(sealed);
    // A request to this route would name the sticker in its path and so tell the server what the
    // encrypted chat contains.
    EXPECT_EQ(
        requestsTo("POST", QStringLiteral("/v1/stickers/") + item(0, 1).id + QStringLiteral("/attachment")),
        0U);

    const Message mine = a.messagesFor(direct).back();
    ASSERT_EQ(mine.mediaAttachments().size(), 1U);
    EXPECT_TRUE(mine.e2ee());
    EXPECT_EQ(mine.mediaAttachments().front().kind(), u"sticker");
    EXPECT_EQ(mine.mediaAttachments().front().name(),
              QStringLiteral("sticker-") + item(0, 1).id + QStringLiteral(".webp"));

    // Bob opens it with the key that travelled inside the Olm envelope.
    testing::waitForTask(b.loadMessages(direct));
    const QString messageId = stored.id;
    // Reports the message as visible in Bob's chat before the wait for its decryption starts.
    b.setMessageViewport(QStringLiteral("view"), direct, {messageId});
    std::optional<Message> opened;
    EXPECT_TRUE(waitUntil([&] {
        // The timers run by hand, so the loop fires the short one-shot ones itself: a delay of 50
        // ms is fired, while 100 ms and repeating timers are left alone.
        for (const auto& timer : bob.timers->live()) {
            if (!timer->repeating && timer->delay < milliseconds(100)) {
                ManualTimers::fire(timer);
            }
        }
        for (const Message& message : b.messagesFor(direct)) {
            // A message that is still pending or has no attachment yet is passed over, so a
            // placeholder is not mistaken for the opened sticker.
            if (message.id() == messageId && !message.e2eePending() && !message.mediaAttachments().empty()) {
                // Keeps a copy, because the list is fetched anew on each poll and the message is
                // needed after the wait.
                opened = message;
                return true;
            }
        }
        return false;
    }));
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->mediaAttachments().front().kind(), u"sticker");
    EXPECT_EQ(testing::waitForTask(b.downloadAttachment(opened->mediaAttachments().front())), plain);
}

TEST_F(StickerRepositoryTest, AnEncryptedSendRefusesAStickerWithoutAUuid) {
    testserver::MediaUploadDesk::of(*server).config["enabled"] = false;
    auto& a = signIn(alice);
    signIn(bob);
    testing::waitForTask(a.setChatEncryption(direct, true));
    Json sticker = stickerJson(0, 1);
    // Everything else about the sticker stays valid, so the refusal can be put down to the id.
    sticker["id"] = "not-a-uuid";
    EXPECT_EQ(
        serverMessageOf([&] {
            try {
                // Calls the sending step directly instead of going through the pending list, so
                // the exception arrives here.
                testing::waitForTask(a.sendQueuedSticker(direct, sticker, QStringLiteral("pending_1_2")));
            } catch (...) {
                // The exception pointer keeps the exception alive after the handler ends, so that
                // its message can be read outside.
                return std::current_exception();
            }
            // A send that wrongly succeeds ends here with a null pointer, which carries no
            // exception.
            return std::exception_ptr();
        }()),
        QStringLiteral("加密贴纸信息尚未同步，请重试"));
}

}  // namespace
}  // namespace corvena::apitest

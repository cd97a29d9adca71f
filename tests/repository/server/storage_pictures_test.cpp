// Pictures on a storage media host (an ad's cover, an uploaded post picture)
// against the local test server and its TLS object store: their addresses
// name no port, as the service gives them, and the repository fetches them
// through the storage client, which knows where the store listens; the
// bytes are kept in memory and on disk like every social picture, refusals
// keep nothing, posters keep their own checks, and the image view shows them.
#include <QBuffer>
#include <QImage>
#include <QRegularExpression>
#include <QUuid>

#include "core/api/media/media_downloads.h"
#include "core/media/image_address.h"
#include "support/store_backed_server.h"
#include "ui/kit/social_image_view_state.h"

namespace corvena::apitest {
namespace {

using repository::server::ApiSocialRepository;
using ui::SocialImageViewState;

QByteArray pictureBytes(QColor colour, const char* format = "PNG") {
    QImage image(320, 180, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// "/chat/<uuid>/<32 hex>" with the ending given, as the service names stored media.
QString storagePath(const QString& ending) {
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString name = QUuid::createUuid().toString(QUuid::Id128);
    return QStringLiteral("/chat/") + id + u'/' + name + ending;
}

class StoragePicturesTest : public StoreBackedAccountsTest<> {
protected:
    void SetUp() override {
        storeIsMediaHost = true;
        StoreBackedAccountsTest::SetUp();
    }

    // The address the service gives for a stored object: the media host, no port.
    static QString addressOf(const QString& path) {
        return QStringLiteral("https://") + testserver::ObjectStore::host() + path;
    }

    std::size_t storeGets(const QString& path) const { return store->requestsTo("GET", path).size(); }
};

TEST_F(StoragePicturesTest, APortlessPictureComesFromTheStoreOnceAndIsKeptOnDisk) {
    const QByteArray bytes = pictureBytes(QColor(0x8e, 0xc5, 0xe8));
    const QString path = storagePath(QStringLiteral(".png"));
    store->putObject(path, bytes);
    const QString address = addressOf(path);

    ApiSocialRepository& first = signIn(alice);
    ASSERT_EQ(media::routeImageAddress(address, first.mediaHostRules()), media::ImageRoute::repository);
    EXPECT_EQ(run(first.socialImageBytes(address)), bytes);
    EXPECT_EQ(storeGets(path), 1U);
    EXPECT_EQ(first.cachedSocialImageBytes(address), bytes);
    EXPECT_EQ(run(first.socialImageBytes(address)), bytes);
    EXPECT_EQ(storeGets(path), 1U) << "the second load came from memory";

    // The next repository of the account reads it from disk.
    ASSERT_TRUE(waitUntil([&] { return first.detachedRunning() == 0; }));
    ApiSocialRepository& next = signIn(alice);
    EXPECT_FALSE(next.cachedSocialImageBytes(address));
    EXPECT_EQ(run(next.socialImageBytes(address)), bytes);
    EXPECT_EQ(storeGets(path), 1U) << "read from disk, not downloaded";
}

TEST_F(StoragePicturesTest, RefusedAnswersFailTheLoadAndKeepNothing) {
    ApiSocialRepository& repository = signIn(alice);
    const QByteArray png = pictureBytes(Qt::darkGreen);
    const struct {
        const char* name;
        QString ending;
        std::optional<QByteArray> stored;  // none: nothing at the path
        std::optional<int> status;         // the store answers this instead
    } cases[] = {
        {"no such object", QStringLiteral(".png"), std::nullopt, std::nullopt},
        {"the store fails", QStringLiteral(".png"), png, 503},
        {"a redirect is no picture", QStringLiteral(".png"), png, 302},
        {"an empty object", QStringLiteral(".png"), QByteArray(), std::nullopt},
        {"over the attachment cap", QStringLiteral(".jpg"),
         QByteArray(api::MediaDownloads::attachmentCap + 1, 'x'), std::nullopt},
        // A poster must still be a JPEG.
        {"a poster that is a PNG", QStringLiteral("-poster.jpg"), png, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = storagePath(c.ending);
        if (c.stored) {
            store->putObject(path, *c.stored);
        }
        if (c.status) {
            store->addFault(
                {.method = "GET", .pathPattern = QRegularExpression::escape(path), .status = c.status});
        }
        const QString address = addressOf(path);
        EXPECT_THROW(run(repository.socialImageBytes(address)), std::exception);
        EXPECT_EQ(storeGets(path), 1U);
        EXPECT_FALSE(repository.cachedSocialImageBytes(address));
    }

    // A refused load is not remembered: the next one asks the store again.
    const QString path = storagePath(QStringLiteral(".png"));
    const QString address = addressOf(path);
    EXPECT_THROW(run(repository.socialImageBytes(address)), std::exception);
    store->putObject(path, png);
    EXPECT_EQ(run(repository.socialImageBytes(address)), png);
    EXPECT_EQ(storeGets(path), 2U);
    // And a poster that is a JPEG loads as before.
    const QByteArray jpeg = pictureBytes(Qt::darkRed, "JPG");
    const QString poster = storagePath(QStringLiteral("-poster.jpg"));
    store->putObject(poster, jpeg);
    EXPECT_EQ(run(repository.socialImageBytes(addressOf(poster))), jpeg);
}

TEST_F(StoragePicturesTest, TheImageViewShowsAPortlessPicture) {
    const QByteArray bytes = pictureBytes(QColor(0xe8, 0xa0, 0x4c), "JPG");
    const QString path = storagePath(QStringLiteral(".jpg"));
    store->putObject(path, bytes);
    ApiSocialRepository& repository = signIn(alice);

    SocialImageViewState view;
    view.setEdge(72);
    view.setRepository(&repository);
    view.setSource(addressOf(path));
    EXPECT_EQ(view.route(), media::ImageRoute::repository);
    ASSERT_TRUE(waitUntil([&] { return view.phase() != SocialImageViewState::Phase::Loading; }));
    EXPECT_EQ(view.phase(), SocialImageViewState::Phase::Shown);
    EXPECT_EQ(view.image().width(), view.decodeWidth());
    EXPECT_EQ(storeGets(path), 1U);
}

}  // namespace
}  // namespace corvena::apitest

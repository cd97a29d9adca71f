/*
 * Stands in for the server behind the plaza tests and builds sample posts and pictures for them.
 * Tests set public fields and function hooks, and the overrides read these on each call, so a
 * change counts from the next call on. Without its hook a user lookup finds nobody, while the
 * group, post and video requests throw, which is how tests script a failure. Pictures are computed
 * from the address alone, so the cached and the awaited answers agree. The free builders fill
 * posts and images with fixed values that a test then adjusts.
 */
#pragma once

#include <QBuffer>
#include <QColor>
#include <QCryptographicHash>
#include <QImage>
#include <functional>

#include "core/model/social_models.h"
#include "repository/probe_repository.h"
#include "support/gate.h"

namespace corvena::testing {

// A server-backed repository of a few posts: pictures are drawn on request
// (one colour per address), lookups answer what the test scripts.
class PlazaProbe : public ProbeRepository {
public:
    // Returned as it stands by posts(); changing it sends no notification.
    QList<model::FeedPost> feed;
    bool publicProfiles = true;
    bool serverFeed = true;
    QString name = QStringLiteral("林夕");
    std::function<std::optional<model::DirectoryUser>(const QString&)> users;
    std::function<model::GroupSummary(const QString&)> groupsByHandle;
    std::function<model::FeedPost(const QString&)> fetched;
    // An unset hook makes the request fail, whereas a hook that returns nullopt answers normally
    // that there is no local source.
    std::function<std::optional<model::Json>(const model::SocialImage&)> localVideo;
    std::function<model::SocialImage(const model::SocialImage&)> refreshedVideo;
    // Counts the calls of fetchPost, failed ones included, because it goes up before the hook is
    // checked.
    int fetches = 0;
    // When set, user lookups wait for it.
    Gate* userGate = nullptr;

    QList<model::FeedPost> posts() const override { return feed; }
    QString accountName() const override { return name; }
    bool supportsPublicProfiles() const override { return publicProfiles; }
    bool supportsServerFeed() const override { return serverFeed; }
    bool supportsPostInteractions() const override { return true; }
    bool supportsReshare() const override { return true; }
    bool supportsBookmarks() const override { return true; }

    QCoro::Task<repository::DirectoryPage> searchUsers(QString query, std::optional<QString>) override {
        repository::DirectoryPage page;
        // The gate comes before the hook is read, so a test can still decide the answer while a
        // lookup is held.
        if (userGate != nullptr) {
            co_await userGate->wait();
        }
        if (users) {
            // At most one user is returned; nullopt from the hook leaves the page empty, which is
            // an answer and not an error.
            if (auto user = users(query)) {
                page.items.push_back(*user);
            }
        }
        co_return page;
    }
    QCoro::Task<model::GroupSummary> groupByHandle(QString handle) override {
        // The exception is kept in the task and thrown again where the caller awaits it.
        if (!groupsByHandle) {
            throw std::runtime_error("no group");
        }
        co_return groupsByHandle(handle);
    }
    QCoro::Task<model::FeedPost> fetchPost(QString postId) override {
        ++fetches;
        if (!fetched) {
            throw std::runtime_error("gone");
        }
        co_return fetched(postId);
    }
    QCoro::Task<std::optional<model::Json>> postVideoLocalSource(model::SocialImage image) override {
        if (!localVideo) {
            throw std::runtime_error("no copy");
        }
        co_return localVideo(image);
    }
    QCoro::Task<model::SocialImage> refreshPostVideo(model::SocialImage image) override {
        if (!refreshedVideo) {
            throw std::runtime_error("refused");
        }
        co_return refreshedVideo(image);
    }
    QCoro::Task<QByteArray> socialImageBytes(QString url) override { co_return picture(url); }
    // The cache has a picture for whatever address it is asked, so code that looks here first can
    // draw without waiting.
    std::optional<QByteArray> cachedSocialImageBytes(const QString& url) const override {
        return picture(url);
    }
    QCoro::Task<QByteArray> avatarImageBytes(QString url) override { co_return picture(url); }
    std::optional<QByteArray> cachedAvatarImageBytes(const QString& url) const override {
        return picture(url);
    }

    // A soft two-tone picture whose colour follows the address.
    static QByteArray picture(const QString& url) {
        const QByteArray digest = QCryptographicHash::hash(url.toUtf8(), QCryptographicHash::Sha256);
        // The first byte of the hash is scaled to a hue: 128 gives 180 and 255 gives 358, which
        // stays under the limit of 360. The cast to unsigned matters because a char may be
        // negative, and a negative hue is not valid.
        const QColor base = QColor::fromHsv(static_cast<quint8>(digest[0]) * 360 / 256, 90, 225);
        QImage image(240, 180, QImage::Format_RGB32);
        for (int y = 0; y < image.height(); ++y) {
            // Rows darken towards the bottom: the factor goes from 100, unchanged, to 129 in row
            // 179.
            const QColor row = base.darker(100 + y / 6);
            for (int x = 0; x < image.width(); ++x) {
                // Squares of 40 pixels alternate: at x 0, y 0 the sum is 0 and the lighter tone is
                // used, at x 40 it is 1 and the row's own tone.
                image.setPixelColor(x, y, (x / 40 + y / 40) % 2 ? row : row.lighter(108));
            }
        }
        QByteArray bytes;
        // The buffer writes straight into bytes and must be open before the image is saved to it.
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return bytes;
    }
};

// Describes an uploaded picture, or a video when the flag is set; only a video gets a poster and a
// download address, both made from the id.
inline model::SocialImage postImage(const QString& id, bool video = false) {
    model::SocialImage image;
    image.id = id;
    image.purpose = QStringLiteral("post");
    image.name = id + (video ? QStringLiteral(".mp4") : QStringLiteral(".png"));
    image.contentType = video ? QStringLiteral("video/mp4") : QStringLiteral("image/png");
    // Has the length of a SHA-256 in hex but is the same for each image, so images are told apart
    // by their id.
    image.sha256 = QString(64, u'a');
    image.byteSize = 1000;
    if (video) {
        image.posterUrl = QStringLiteral("/v1/media/images/") + id + QStringLiteral("-poster/content");
        image.downloadUrl = QStringLiteral("https://media.example.com/") + id + QStringLiteral(".mp4");
    }
    return image;
}

inline model::FeedPost::Fields postFields(const QString& id, const QString& body) {
    model::FeedPost::Fields f;
    f.id = id;
    // Taken from the first four characters of the post's id: posts whose ids begin alike share an
    // author.
    f.authorId = QStringLiteral("u-") + id.left(4);
    f.displayName = QStringLiteral("周以安");
    f.initials = QStringLiteral("周");
    f.handle = QStringLiteral("yian");
    f.time = QStringLiteral("3小时前");
    f.body = body;
    f.interactionsKnown = true;
    f.likesCount = 128;
    f.commentsCount = 16;
    f.viewCount = 12400;
    f.repostsCount = 3;
    f.quotesCount = 1;
    return f;
}

}  // namespace corvena::testing

#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QPainter>
#include <QStringList>
#include <stdexcept>

#include "core/media/network_image_source.h"
#include "repository/probe_repository.h"

namespace corvena::mediatest {

// A PNG of the given size: a diagonal gradient with a light disc, so a
// grabbed view shows where it was drawn and how it was fitted.
inline QByteArray pictureBytes(QSize size = QSize(320, 200)) {
    QImage image(size, QImage::Format_ARGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, size.width(), size.height());
    gradient.setColorAt(0, QColor(0x2b, 0x6c, 0xb0));
    gradient.setColorAt(1, QColor(0x9f, 0x5a, 0xd6));
    painter.fillRect(image.rect(), gradient);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(255, 236, 179));
    painter.setPen(Qt::NoPen);
    const int d = std::min(size.width(), size.height()) / 3;
    painter.drawEllipse(QRect(size.width() / 2 - d / 2, size.height() / 2 - d / 2, d, d));
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A repository whose image loaders fail `failuresLeft` times, then serve
// `bytes`; it remembers what it was asked.
class ImageRepository : public testing::ProbeRepository {
public:
    using SocialRepository::notifyListeners;

    int failuresLeft = 0;
    QByteArray bytes = pictureBytes();
    std::optional<QByteArray> memory;  // what cached...ImageBytes answers
    qint64 epoch = 0;
    bool discardFails = false;
    QStringList requests;  // "social:<url>" or "avatar:<url>"
    QStringList discards;

    QCoro::Task<QByteArray> socialImageBytes(QString url) override {
        return serve(QStringLiteral("social:") + url);
    }
    QCoro::Task<QByteArray> avatarImageBytes(QString url) override {
        return serve(QStringLiteral("avatar:") + url);
    }
    std::optional<QByteArray> cachedSocialImageBytes(const QString&) const override { return memory; }
    std::optional<QByteArray> cachedAvatarImageBytes(const QString&) const override { return memory; }
    QCoro::Task<void> discardSocialImage(QString url) override { return discard(url); }
    QCoro::Task<void> discardAvatarImage(QString url) override { return discard(url); }
    qint64 imageReloadEpoch() const override { return epoch; }

private:
    QCoro::Task<QByteArray> serve(QString request) {
        requests.append(request);
        if (failuresLeft > 0) {
            --failuresLeft;
            throw std::runtime_error("image service down");
        }
        co_return QByteArray(bytes);  // a copy: the task moves what it returns
    }
    QCoro::Task<void> discard(QString url) {
        discards.append(url);
        if (discardFails) {
            throw std::runtime_error("cache busy");
        }
        memory.reset();
        co_return;
    }
};

// Plain web pictures from a table; an address not in it fails.
class TableNetworkSource final : public media::NetworkImageSource {
public:
    int failuresLeft = 0;
    QByteArray bytes = pictureBytes();
    QStringList requests;

    QCoro::Task<QByteArray> fetch(QUrl url) override {
        requests.append(url.toString());
        if (failuresLeft > 0) {
            --failuresLeft;
            throw std::runtime_error("offline");
        }
        co_return QByteArray(bytes);
    }
};

}  // namespace corvena::mediatest

/*
 * Provides one saved account's avatar, from a process-wide cache or from the network, decoded for
 * the size on screen, with the name's initial as the fallback. The constructor starts load()
 * unless there is nothing to fetch; load() gets the bytes and passes them to show(), which decodes
 * them and emits changed(). The cache holds the encoded bytes, not images, so one entry serves
 * views of different sizes.
 */
#include "ui/me/saved_account_avatar_state.h"

#include <QBuffer>
#include <QImageReader>
#include <QPointer>
#include <QTextBoundaryFinder>
#include <cmath>
#include <utility>
#include <vector>

#include "core/api/api_client.h"
#include "core/session/connection_scope.h"

namespace corvena::ui {

namespace {

// Insertion order decides which picture leaves first. Touched only on the UI
// thread.
std::vector<std::pair<QString, QByteArray>>& cache() {
    static std::vector<std::pair<QString, QByteArray>> entries;
    return entries;
}

std::optional<QByteArray> cached(const QString& key) {
    for (const auto& [k, bytes] : cache()) {
        if (k == key) {
            return bytes;
        }
    }
    return std::nullopt;
}

void remember(const QString& key, const QByteArray& bytes) {
    auto& entries = cache();
    // An older entry for the key goes first, so keys stay unique and a picture fetched again
    // counts as the newest. With the limit of 20, a 21st key pushes out the oldest; lookups do not
    // renew an entry's place.
    std::erase_if(entries, [&key](const auto& entry) { return entry.first == key; });
    entries.emplace_back(key, bytes);
    while (entries.size() > static_cast<std::size_t>(SavedAccountAvatarState::kCacheLimit)) {
        entries.erase(entries.begin());
    }
}

}  // namespace

SavedAccountAvatarState::SavedAccountAvatarState(const session::ConnectionScope& connection,
                                                 session::SavedAccount account, const QDateTime& now,
                                                 int size, qreal pixelRatio, QObject* parent)
    : QObject(parent),
      _connection(connection),
      _account(std::move(account)),
      _size(size),
      _pixelRatio(pixelRatio) {
    const auto& url = _account.user().avatarUrl();
    if (!url || url->isEmpty() || _account.expired(now)) {
        _settled = true;
        return;
    }
    QCoro::connect(load(), this, [] {});
}

QString SavedAccountAvatarState::initialOf(const QString& displayName) {
    const QString name = displayName.trimmed();
    if (name.isEmpty()) {
        return QStringLiteral("?");
    }
    // Cutting at a grapheme boundary keeps a letter with its combining accent, or an emoji of
    // several code units, in one piece.
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, name);
    const qsizetype end = graphemes.toNextBoundary();
    return name.left(end > 0 ? end : name.size()).toUpper();
}

QString SavedAccountAvatarState::cacheKey(const session::SavedAccount& account) {
    // With the URL in the key, a changed avatar misses the old entry and is fetched.
    return account.key() + u':' + account.user().avatarUrl().value_or(QString());
}

QStringList SavedAccountAvatarState::cachedKeys() {
    QStringList keys;
    for (const auto& entry : cache()) {
        keys.append(entry.first);
    }
    return keys;
}

void SavedAccountAvatarState::clearCache() {
    cache().clear();
}

OwnedTask<void> SavedAccountAvatarState::load() {
    const QPointer<SavedAccountAvatarState> self(this);
    const QString key = cacheKey(_account);
    if (const auto bytes = cached(key)) {
        show(*bytes);
        co_return;
    }
    std::shared_ptr<api::RuvexApiClient> client;
    std::optional<QByteArray> bytes;
    try {
        client = _connection.createApiClient(_account.origin(), _account.token());
        auto fetching = client->socialImageBytes(*_account.user().avatarUrl());
        bytes = co_await std::move(fetching);
        // Stored before self is checked, so a picture that arrives after its view is gone still
        // serves the next one.
        remember(key, *bytes);
    } catch (const std::exception&) {
        // Silent: the initial stays, and the next view of the account tries again.
    }
    // Null if creating the client threw; otherwise it is closed after success and failure alike.
    if (client) {
        client->close();
    }
    if (self) {
        show(bytes.value_or(QByteArray()));
    }
}

void SavedAccountAvatarState::show(const QByteArray& bytes) {
    _settled = true;
    if (!bytes.isEmpty()) {
        QBuffer buffer;
        buffer.setData(bytes);
        QImageReader reader(&buffer);
        const QSize source = reader.size();
        // Rounded up so the picture is not smaller than its circle: 33 at a ratio of 1.25 is
        // 41.25, which gives 42 pixels.
        const int side = static_cast<int>(std::ceil(_size * _pixelRatio));
        if (source.isValid() && !source.isEmpty()) {
            // Cover: the shorter side fills the circle, the rest is cut evenly.
            const QSize scaled = source.scaled(side, side, Qt::KeepAspectRatioByExpanding);
            // A 400 by 200 source with a side of 50 is scaled to 100 by 50, and the clip starts at
            // x 25, y 0.
            reader.setScaledSize(scaled);
            reader.setScaledClipRect(
                QRect((scaled.width() - side) / 2, (scaled.height() - side) / 2, side, side));
        }
        // Bytes that do not decode give a null image, so hasImage() stays false.
        _image = reader.read();
    }
    emit changed();
}

}  // namespace corvena::ui

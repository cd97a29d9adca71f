/*
 * Searches the messages a caller already holds in memory and returns the matches one page at a
 * time, with no I/O of its own. A search turns the optional cursor into an offset, walks the held
 * list from its end, keeps what is searchable and matches, and cuts out one page. The cursor it
 * hands back carries the chat's scope and the next offset, so nothing is remembered between calls
 * and a cursor from another chat is refused.
 */
#include "core/repository/server/private_message_search.h"

#include <QByteArray>
#include <algorithm>

#include "core/api/api_exceptions.h"
#include "core/base/json_reader.h"

namespace corvena::repository::server {

namespace {

const QString kScopePrefix = QStringLiteral("e2ee-search:");

[[noreturn]] void badCursor() {
    throw api::ApiException(400, QStringLiteral("搜索游标无效"));
}

bool matches(const model::Message& message, const QString& needle) {
    if (message.text().toLower().contains(needle)) {
        return true;
    }
    const auto files = message.mediaAttachments();
    return std::any_of(files.begin(), files.end(), [&needle](const model::MessageAttachment& file) {
        return file.name().toLower().contains(needle);
    });
}

}  // namespace

PrivateMessageSearch::PrivateMessageSearch(QString chatId, PredatesDevice predatesDevice)
    : _chatId(std::move(chatId)), _predatesDevice(std::move(predatesDevice)) {}

QString PrivateMessageSearch::encodeCursor(qint64 offset) const {
    const json::Json object{{"scope", (kScopePrefix + _chatId).toStdString()}, {"offset", offset}};
    const QByteArray text = QByteArray::fromStdString(object.dump());
    return QString::fromLatin1(text.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// Returns nullopt for every malformed or foreign cursor; search turns that into the 400 error.
std::optional<qint64> PrivateMessageSearch::decodeCursor(const QString& cursor) const {
    QByteArray encoded = cursor.toLatin1();
    // Unpadded base64 never has a length of 4n+1, and characters outside Latin-1 would not survive
    // the round trip.
    if (cursor.isEmpty() || encoded.size() % 4 == 1 || QString::fromLatin1(encoded) != cursor) {
        return std::nullopt;
    }
    // Puts back the padding encodeCursor omits: 46 characters become 48.
    while (encoded.size() % 4 != 0) {
        encoded.append('=');
    }
    const auto decoded = QByteArray::fromBase64Encoding(
        encoded, QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) {
        return std::nullopt;
    }
    const auto object =
        json::tryParse(std::string_view(decoded.decoded.constData(), std::size_t(decoded.decoded.size())));
    if (!object || !object->is_object()) {
        return std::nullopt;
    }
    const auto scope = object->find("scope");
    const auto offset = object->find("offset");
    if (scope == object->end() || !scope->is_string() || offset == object->end() ||
        !offset->is_number_integer()) {
        return std::nullopt;
    }
    if (QString::fromStdString(scope->get<std::string>()) != kScopePrefix + _chatId) {
        return std::nullopt;
    }
    // An unsigned value beyond qint64 or a negative one counts no matches.
    if (offset->is_number_unsigned() && offset->get<std::uint64_t>() > std::uint64_t(INT64_MAX)) {
        return std::nullopt;
    }
    // The unsigned check must come first, because this conversion would not report an oversized
    // value.
    const qint64 value = offset->get<qint64>();
    if (value < 0) {
        return std::nullopt;
    }
    return value;
}

// Encrypted messages are also left out when the optional predatesDevice callback says their
// creation time predates the device; without a callback they stay in.
bool PrivateMessageSearch::searchable(const model::Message& message) const {
    if (message.redacted() || message.e2eePending() || message.e2eeUnavailable()) {
        return false;
    }
    return !(message.e2ee() && _predatesDevice && _predatesDevice(message.createdAt()));
}

ProfilePage<model::Message> PrivateMessageSearch::search(const QList<model::Message>& held,
                                                         const QString& query,
                                                         const std::optional<QString>& cursor) const {
    qint64 offset = 0;
    if (cursor) {
        const auto decoded = decodeCursor(*cursor);
        if (!decoded) {
            badCursor();
        }
        offset = *decoded;
    }
    // Both sides are lowercased, so case is ignored. An empty query matches every searchable
    // message.
    const QString needle = query.toLower();
    // Newest first, as the offsets count.
    std::vector<const model::Message*> found;
    // The pointers refer into held, so it must stay unchanged until the page has copied its items.
    for (auto it = held.crbegin(); it != held.crend(); ++it) {
        if (searchable(*it) && matches(*it, needle)) {
            found.push_back(&*it);
        }
    }
    // An offset equal to the match count is accepted and gives an empty last page: with 5 matches,
    // 5 passes and 6 throws.
    if (offset > qint64(found.size())) {
        badCursor();
    }
    const qint64 end = std::min<qint64>(offset + kPageSize, qint64(found.size()));
    ProfilePage<model::Message> page;
    for (qint64 index = offset; index < end; ++index) {
        page.items.push_back(*found[std::size_t(index)]);
    }
    if (end < qint64(found.size())) {
        page.nextCursor = encodeCursor(end);
    }
    return page;
}

}  // namespace corvena::repository::server

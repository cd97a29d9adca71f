/*
 * Turns the JSON of a message's attachment, quoted reply and call record into checked value
 * objects, and derives the short texts shown for them. Each fromJson collects the members in a
 * Fields, rejects bad ones, and only then constructs the object; the public constructors take a
 * Fields as it is, so these checks hold just for objects that came through fromJson. For encrypted
 * attachments, serverView and withE2ee switch between the stored object and the plaintext file.
 * MessageReply::preview relies on safeMessagePreview, which can also be called directly with a
 * whole attachment.
 */
#include "core/model/message_parts.h"

#include <QUrl>

#include "core/base/text_length.h"
#include "core/model/identifiers.h"

namespace corvena::model {

namespace {

// The header quotes these texts as the errors that fromJson reports, so a reworded one has to
// change there as well.
constexpr const char* kUntrustedUrl = "Untrusted media URL";
constexpr const char* kInvalidEncrypted = "Invalid encrypted attachment metadata";
constexpr const char* kInvalidAttachment = "Invalid attachment metadata";
constexpr const char* kInvalidReply = "Invalid message reply snapshot";
constexpr const char* kInvalidCall = "Invalid call record";

// 1 GiB and 10 MiB in bytes. Both are inclusive: a file of exactly this size still passes in
// fromJson.
constexpr std::int64_t kMaxLargeFile = 1073741824;  // files and videos
constexpr std::int64_t kMaxSmallFile = 10485760;    // images, voice and stickers

// Accepts a single path component of 1 to 180 UTF-16 units. The two dot names are refused because
// they stand for directories, while a name such as "..a" passes.
bool isSafeFileName(const QString& name) {
    const qsizetype units = text::utf16Units(name);
    if (units < 1 || units > 180 || name == u"." || name == u"..") {
        return false;
    }
    // Either separator is refused whatever the platform, so "a/b" and "a\b" both fail, as do
    // control characters such as a line break.
    for (const QChar c : name) {
        const char16_t unit = c.unicode();
        if (unit == u'/' || unit == u'\\' || unit < 0x20 || unit == 0x7f) {
            return false;
        }
    }
    return true;
}

// Ties the declared type to the kind; a kind that matches no branch ends at the last line and
// gives false. Stickers are the one case where the name counts too: "sticker-", 36 characters of
// lower-case hex or hyphens, then ".webp".
bool contentTypeFitsKind(const QString& kind, const QString& contentType, const QString& name) {
    if (kind == u"sticker") {
        static const QRegularExpression stickerName =
            wholeTextPattern(QStringLiteral("sticker-[0-9a-f-]{36}\\.webp"));
        return contentType == u"image/webp" && fullMatch(stickerName, name);
    }
    static const QStringList images = {QStringLiteral("image/png"), QStringLiteral("image/jpeg"),
                                       QStringLiteral("image/gif")};
    static const QStringList videos = {QStringLiteral("video/mp4"), QStringLiteral("video/quicktime"),
                                       QStringLiteral("video/webm")};
    static const QStringList audio = {QStringLiteral("audio/mp4"),   QStringLiteral("audio/aac"),
                                      QStringLiteral("audio/x-m4a"), QStringLiteral("audio/mpeg"),
                                      QStringLiteral("audio/ogg"),   QStringLiteral("audio/wav"),
                                      QStringLiteral("audio/webm")};
    if (kind == u"image") {
        return images.contains(contentType);
    }
    if (kind == u"video") {
        return videos.contains(contentType);
    }
    if (kind == u"audio") {
        return audio.contains(contentType);
    }
    // A plain file has just this one type, so a video sent as a file can't be told by its type;
    // isVideo looks at the name for that reason.
    return kind == u"file" && contentType == u"application/octet-stream";
}

QString oneDecimal(double value) {
    return QString::number(value, 'f', 1);
}

}  // namespace

// The order of the steps decides which error a record with several faults reports. Mistyped text
// members come first, then the URL, the size's type and the shape of e2ee, then the value checks,
// and last the duration and the encryption descriptor.
MessageAttachment MessageAttachment::fromJson(const Json& json, const MediaHostRules& hosts) {
    const RecordFields fields(json, "MessageAttachment");
    Fields f;
    f.id = fields.text("id");
    f.chatId = fields.text("chatId");
    f.name = fields.text("name");
    f.kind = fields.text("kind");
    f.contentType = fields.text("contentType");
    f.sha256 = fields.text("sha256");

    f.downloadUrl = fields.optionalText("downloadUrl");
    // The URL may be missing or null, but one that is present has to satisfy the host rules.
    if (f.downloadUrl && !isCosMediaUrl(f.downloadUrl, hosts)) {
        rejectRecord(kUntrustedUrl);
    }
    f.byteSize = fields.integer("byteSize");
    // find gives nullptr for a null member too, so "e2ee": null means an unencrypted attachment,
    // while a string or a list is rejected.
    const Json* e2ee = fields.find("e2ee");
    require(e2ee == nullptr || e2ee->is_object(), kInvalidEncrypted);

    require(isSocialUuid(f.id) && isSocialUuid(f.chatId), kInvalidAttachment);
    require(isSafeFileName(f.name), kInvalidAttachment);
    require(isAttachmentKind(f.kind), kInvalidAttachment);
    // Only these two kinds get the larger limit; the kind has been checked above, so what remains
    // here is the small group.
    const bool large = f.kind == u"file" || f.kind == u"video";
    require(f.byteSize > 0 && f.byteSize <= (large ? kMaxLargeFile : kMaxSmallFile), kInvalidAttachment);
    require(isSha256Hex(f.sha256), kInvalidAttachment);
    require(contentTypeFitsKind(f.kind, f.contentType, f.name), kInvalidAttachment);

    // A fractional duration is cut, not rounded: 12.9 becomes 12. A missing one stays empty.
    f.durationSeconds = fields.optionalTruncatedNumber("durationSeconds");
    if (e2ee != nullptr) {
        f.e2ee = E2eeAttachmentKey::fromJson(*e2ee);
    }
    return MessageAttachment(std::move(f));
}

bool MessageAttachment::isImage() const {
    return _f.kind == u"image";
}

bool MessageAttachment::isGif() const {
    return isImage() && _f.contentType == u"image/gif";
}

// Wider than the kind: a "file" counts as well when its type or its extension says video, so
// "clip.MOV" with application/octet-stream is one. Other kinds, such as "image", are refused
// before the name is looked at.
bool MessageAttachment::isVideo() const {
    if (_f.kind == u"video") {
        return true;
    }
    if (_f.kind != u"file") {
        return false;
    }
    if (_f.contentType.startsWith(u"video/")) {
        return true;
    }
    for (const char16_t* extension : {u".mp4", u".m4v", u".mov", u".webm"}) {
        if (_f.name.endsWith(QStringView(extension), Qt::CaseInsensitive)) {
            return true;
        }
    }
    return false;
}

bool MessageAttachment::isAudio() const {
    return _f.kind == u"audio" || _f.contentType.startsWith(u"audio/");
}

// Uses steps of 1024 with one decimal above the byte range: 1023 gives "1023 B" and 1536 gives
// "1.5 KB". MB is the largest unit, so the 1 GiB limit reads "1024.0 MB".
QString MessageAttachment::sizeLabel() const {
    if (_f.byteSize < 1024) {
        return QString::number(_f.byteSize) + QStringLiteral(" B");
    }
    if (_f.byteSize < 1048576) {
        return oneDecimal(double(_f.byteSize) / 1024.0) + QStringLiteral(" KB");
    }
    return oneDecimal(double(_f.byteSize) / 1048576.0) + QStringLiteral(" MB");
}

// Without a key the attachment already is what the server holds and comes back unchanged.
// Otherwise the sealed object's name, type, hash and size replace the plaintext ones, and the kind
// becomes "file". Duration and key are left out, so the result carries no plaintext metadata, and
// a second call returns it as it is.
MessageAttachment MessageAttachment::serverView() const {
    if (!_f.e2ee) {
        return *this;
    }
    const E2eeAttachmentKey& key = *_f.e2ee;
    return MessageAttachment(Fields{.id = _f.id,
                                    .chatId = _f.chatId,
                                    .name = key.transportName(),
                                    .kind = QStringLiteral("file"),
                                    .contentType = key.transportContentType(),
                                    .sha256 = key.transportSha256(),
                                    .byteSize = key.transportByteSize(),
                                    .downloadUrl = _f.downloadUrl,
                                    .durationSeconds = std::nullopt,
                                    .e2ee = std::nullopt});
}

// The reverse of serverView for the fields the key describes; ids and URL stay. The duration comes
// from this attachment and not from the key, so starting from a serverView result leaves it empty.
// The checks of fromJson are not run again here.
MessageAttachment MessageAttachment::withE2ee(const E2eeAttachmentKey& key) const {
    return MessageAttachment(Fields{.id = _f.id,
                                    .chatId = _f.chatId,
                                    .name = key.name(),
                                    .kind = key.kind(),
                                    .contentType = key.contentType(),
                                    .sha256 = key.sha256(),
                                    .byteSize = key.byteSize(),
                                    .downloadUrl = _f.downloadUrl,
                                    .durationSeconds = _f.durationSeconds,
                                    .e2ee = key});
}

MessageReply MessageReply::fromJson(const Json& json) {
    require(json.is_object(), kInvalidReply);
    // A missing, null or mistyped member all give none, so the checks below report them with the
    // reply's own message instead of a type error.
    auto textAt = [&json](const char* key) -> std::optional<QString> {
        const auto it = json.find(key);
        return it == json.end() ? std::nullopt : textOf(&*it);
    };
    auto messageId = textAt("messageId");
    auto senderId = textAt("senderId");
    auto displayName = textAt("displayName");
    auto body = textAt("body");
    // Presence is tested before each dereference; the && order must stay, since reading an empty
    // optional is undefined.
    require(messageId && isAnyUuid(*messageId) && senderId && isAnyUuid(*senderId), kInvalidReply);
    require(displayName && isDisplayName(*displayName), kInvalidReply);
    // The body may be empty, as in a reply to a message that was only a file, but it has to be
    // present.
    require(body && text::utf16Units(*body) <= 300, kInvalidReply);

    std::optional<QString> attachmentName;
    // Missing and null both mean no attachment. An empty string is not a third way to say so: it
    // fails the minimum of 1.
    if (const auto it = json.find("attachmentName"); it != json.end() && !it->is_null()) {
        attachmentName = textOf(&*it);
        require(attachmentName && text::utf16Units(*attachmentName) >= 1 &&
                    text::utf16Units(*attachmentName) <= 255,
                kInvalidReply);
    }
    return MessageReply(Fields{*std::move(messageId), *std::move(senderId), *std::move(displayName),
                               *std::move(body), std::move(attachmentName)});
}

Json MessageReply::toJson() const {
    Json json = Json::object();
    json["messageId"] = toUtf8(_f.messageId);
    json["senderId"] = toUtf8(_f.senderId);
    json["displayName"] = toUtf8(_f.displayName);
    json["body"] = toUtf8(_f.body);
    json["attachmentName"] = jsonOptionalText(_f.attachmentName);
    return json;
}

// The body wins over the attachment name: a blank body with a name gives "[文件]", and a blank body
// without one comes back blank and takes the fallback.
QString MessageReply::preview() const {
    const QString line = safeMessagePreview(_f.body, std::nullopt, _f.attachmentName);
    return text::isBlank(line) ? QStringLiteral("原消息") : line;
}

MessageCallRecord MessageCallRecord::fromJson(const Json& json) {
    require(json.is_object(), kInvalidCall);
    auto textAt = [&json](const char* key) -> std::optional<QString> {
        const auto it = json.find(key);
        return it == json.end() ? std::nullopt : textOf(&*it);
    };
    auto callId = textAt("callId");
    require(callId && isSocialUuid(*callId), kInvalidCall);
    auto kind = textAt("kind");
    require(kind && (*kind == u"audio" || *kind == u"video"), kInvalidCall);
    auto outcome = textAt("outcome");
    static const QStringList outcomes = {QStringLiteral("completed"), QStringLiteral("missed"),
                                         QStringLiteral("rejected"), QStringLiteral("cancelled"),
                                         QStringLiteral("not_connected")};
    require(outcome && outcomes.contains(*outcome), kInvalidCall);
    const auto it = json.find("durationSeconds");
    // integerOf takes JSON integers only, so a duration written as 5.0 is rejected, and so is a
    // missing one.
    const auto duration = it == json.end() ? std::nullopt : integerOf(&*it);
    // 14400 seconds are four hours, so the longest text duration() builds for a parsed record is
    // "4:00:00".
    require(duration && *duration >= 0 && *duration <= 14400, kInvalidCall);
    // Only a completed call can have lasted. A completed one of 0 seconds is accepted and shows
    // "0:00".
    require(*duration == 0 || *outcome == u"completed", kInvalidCall);
    return MessageCallRecord(Fields{*std::move(callId), *std::move(kind), *std::move(outcome), *duration});
}

Json MessageCallRecord::toJson() const {
    Json json = Json::object();
    json["callId"] = toUtf8(_f.callId);
    json["kind"] = toUtf8(_f.kind);
    json["outcome"] = toUtf8(_f.outcome);
    json["durationSeconds"] = _f.durationSeconds;
    return json;
}

QString MessageCallRecord::title() const {
    return video() ? QStringLiteral("视频通话") : QStringLiteral("语音通话");
}

// The same outcome reads differently on the two sides: a "missed" call is one the other person did
// not answer for the caller, and a missed incoming call for the callee. "not_connected" has no
// branch and reaches the last line.
QString MessageCallRecord::subtitle(bool outgoing) const {
    if (_f.outcome == u"completed") {
        return duration();
    }
    if (_f.outcome == u"missed") {
        return outgoing ? QStringLiteral("对方未接听") : QStringLiteral("未接来电");
    }
    if (_f.outcome == u"rejected") {
        return outgoing ? QStringLiteral("对方已拒绝") : QStringLiteral("已拒接");
    }
    if (_f.outcome == u"cancelled") {
        return outgoing ? QStringLiteral("已取消") : QStringLiteral("对方已取消");
    }
    return QStringLiteral("未接通");
}

QString MessageCallRecord::duration() const {
    const std::int64_t total = _f.durationSeconds;
    // Padded to two digits: 307 seconds leave 307 % 60 = 7, shown as "07", after 307 / 60 = 5
    // minutes.
    const QString seconds = QStringLiteral("%1").arg(total % 60, 2, 10, QChar(u'0'));
    if (total < 3600) {
        return QString::number(total / 60) + u':' + seconds;
    }
    // The remainder drops the full hours: 3723 / 60 = 62 minutes, and 62 % 60 = 2 gives "02" after
    // the hour.
    const QString minutes = QStringLiteral("%1").arg((total / 60) % 60, 2, 10, QChar(u'0'));
    return QString::number(total / 3600) + u':' + minutes + u':' + seconds;
}

// Replaces content that would be unreadable or reveal a link with a bracketed label. An attachment
// decides alone and the text is then ignored; otherwise the text's shape is tested, and
// attachmentName matters only when the text is blank.
QString safeMessagePreview(const QString& text, const std::optional<MessageAttachment>& attachment,
                           const std::optional<QString>& attachmentName) {
    if (attachment) {
        if (attachment->kind() == u"sticker") {
            return QStringLiteral("[贴纸]");
        }
        if (attachment->kind() == u"image") {
            return QStringLiteral("[图片]");
        }
        // isVideo instead of the kind, so that a "file" named "clip.mp4" is labelled as a video
        // and not as a file.
        if (attachment->isVideo()) {
            return QStringLiteral("[视频]");
        }
        if (attachment->kind() == u"audio") {
            return QStringLiteral("[语音]");
        }
        return QStringLiteral("[文件]");
    }
    const QString trimmed = text.trimmed();
    static const QRegularExpression inviteToken = wholeTextPattern(QStringLiteral("[A-Za-z0-9_-]{32}"));
    static const QRegularExpression contentPath =
        wholeTextPattern(QStringLiteral("/v1/(chats/[^/]+/attachments/[^/]+|media/images/[^/]+)/content"));
    // For the group link the prefix is enough, whatever follows. A bare token has to be the whole
    // trimmed text, at exactly 32 characters.
    if (trimmed.startsWith(u"ruvex://group/") || fullMatch(inviteToken, trimmed)) {
        return QStringLiteral("[群名片]");
    }
    static constexpr QStringView userCard = u"ruvex://user/";
    // Here the rest must be a valid handle, compared in lower case; if it is not, the text goes on
    // to the checks below.
    if (trimmed.startsWith(userCard) && isHandle(trimmed.mid(userCard.size()).toLower())) {
        return QStringLiteral("[用户]");
    }
    // Only a text that is one unbroken word is tried as a URL, so a sentence that contains such a
    // link is shown as written.
    const bool hasSpace = std::any_of(trimmed.begin(), trimmed.end(), [](QChar c) { return c.isSpace(); });
    if (!trimmed.isEmpty() && !hasSpace) {
        const QUrl url(trimmed, QUrl::StrictMode);
        // Only the path is compared, not host or query. The encoded form keeps "%2F" from turning
        // into a separator, which would change how the path splits into segments.
        if (url.isValid() && fullMatch(contentPath, url.path(QUrl::FullyEncoded))) {
            return QStringLiteral("[附件]");
        }
    }
    // Gives back the text as received, not the trimmed copy; with no attachment name this includes
    // blank text.
    if (!trimmed.isEmpty() || !attachmentName || attachmentName->isEmpty()) {
        return text;
    }
    return QStringLiteral("[文件]");
}

QString clampGroupDescription(const QString& description) {
    const QString trimmed = description.trimmed();
    if (text::graphemeClusters(trimmed) <= 50) {
        return trimmed;
    }
    // 49 clusters plus the ellipsis make exactly 50. A text of 50 is returned whole above, so the
    // mark appears only when something was cut.
    return text::leadingGraphemes(trimmed, 49) + QChar(0x2026);
}

QString clampGroupDescription(const Json& description) {
    if (description.is_null()) {
        return {};
    }
    // Strings are handled apart because dump() would put them in quotes; a number such as 42
    // becomes "42" through the last line.
    if (description.is_string()) {
        return clampGroupDescription(fromUtf8(description.get_ref<const std::string&>()));
    }
    return clampGroupDescription(fromUtf8(description.dump()));
}

}  // namespace corvena::model

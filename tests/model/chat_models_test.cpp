/*
 * Checks how chat JSON becomes model objects and back, and what those objects derive for display.
 * Builders return valid JSON for a type, and tables patch it and name the outcome: acceptance, a
 * type error or an exact message. Because the message is compared, rows with two broken fields
 * also fix which check comes first. Writer tests dump the result and read it back, which pins key
 * order as well as values. The host rules and path constants at the top are shared by the address,
 * attachment and bundle tests.
 */
#include "core/model/chat_models.h"

#include <gtest/gtest.h>

#include "core/model/cos_media_url.h"
#include "record_cases.h"

namespace corvena::model {
namespace {

using namespace corvena::testing;
using namespace Qt::Literals::StringLiterals;

// The first two hosts serve plain addresses without a query. The last one is the bucket, whose
// addresses need a complete signature.
const MediaHostRules kHosts{{QStringLiteral("media.example.net"), QStringLiteral("old-media.example.net")},
                            QStringLiteral("bucket.cos.example.com")};

// Has no extension, so that rows can append ".png", "-poster.jpg" or a rejected ending to the same
// valid stem.
const std::string kFilePath = "/chat/" + kChatId + "/0123456789abcdef0123456789abcdef";
const std::string kMediaUrl = "https://media.example.net" + kFilePath + ".png";

// Writes one time range into both q-sign-time and q-key-time, because the two have to agree. Rows
// that need them to differ edit the finished text. The range reads "start;end" in seconds since
// the epoch.
std::string signedQuery(const std::string& signTime = "1767225600;1767229200") {
    return "q-sign-algorithm=sha1&q-ak=AKIDexample123&q-sign-time=" + signTime + "&q-key-time=" + signTime +
           "&q-header-list=host&q-url-param-list=&q-signature=0123456789abcdef0123456789abcdef01234567";
}

// A complete, valid image. Table rows change it through patches, so a row's outcome comes from the
// fields it names; rows called "missing" set the field to null.
Json attachmentJson() {
    return Json{{"id", kUuid},
                {"chatId", kChatId},
                {"name", "photo.png"},
                {"kind", "image"},
                {"contentType", "image/png"},
                {"sha256", kSha},
                {"downloadUrl", kMediaUrl},
                {"byteSize", 2048}};
}

// The first group describes the readable file and the transport group the stored one. Sizes (1000
// and 1100) and digests differ, so a mix-up of the two shows. The key has 43 characters, the
// shortest length the tables accept. The order of the entries matters too, since the writer test
// compares dumped text.
Json keyJson() {
    return Json{{"key", std::string(43, 'k')},
                {"chunkCount", 1},
                {"name", "clip.mp4"},
                {"kind", "video"},
                {"contentType", "video/mp4"},
                {"byteSize", 1000},
                {"sha256", kSha},
                {"transportName", "corvena-0123456789abcdef0123456789abcdef.corvena"},
                {"transportContentType", "application/octet-stream"},
                {"transportByteSize", 1100},
                {"transportSha256", kSha2}};
}

// Goes through the real reader, so the arguments must form a valid attachment: a sticker, for
// example, needs its "sticker-<id>.webp" name. An invalid mix throws here, before the code under
// test is reached.
MessageAttachment makeAttachment(const char* kind, const char* contentType, const char* name,
                                 const std::string& id = kUuid) {
    return MessageAttachment::fromJson(
        patched(
            attachmentJson(),
            (Json{{"id", id}, {"kind", kind}, {"contentType", contentType}, {"name", name}}).dump().c_str()),
        kHosts);
}

// The messages reveal the order of the checks: a bad address wins over a bad id, and e2ee of the
// wrong shape wins over an empty name. A value of the wrong JSON type gives a type error, while a
// well-typed value that breaks a rule gives a message.
TEST(MessageAttachmentTest, ReaderAppliesEveryRuleInOrder) {
    const std::string name180(180, 'n');
    // A sticker's name is built from its id, so the accepted row needs the same id that
    // attachmentJson uses. The plain name "s.webp" is refused for the same kind and type.
    const std::string stickerName = "sticker-" + kUuid + ".webp";
    const std::string stickerCase =
        R"({"kind":"sticker","contentType":"image/webp","name":")" + stickerName + "\"}";
    // 180 characters is the last accepted length; the next string adds one more to step over the
    // edge.
    const std::string name180Case = R"({"name":")" + name180 + "\"}";
    const std::string name181Case = R"({"name":")" + name180 + "n\"}";
    // Digests must be lower case although ids may be upper case, which the row "upper-case ids"
    // shows.
    const std::string upperShaCase =
        R"({"sha256":")" + QString::fromStdString(kSha).toUpper().toStdString() + "\"}";
    // The patches built at run time are kept in named strings because the rows take c_str()
    // pointers, which must stay valid until checkCases returns.
    const std::string bucketCase =
        R"({"downloadUrl":"https://bucket.cos.example.com)" + kFilePath + ".png?" + signedQuery() + "\"}";
    // Size limits depend on the kind: audio stops at 10 * 1024 * 1024 = 10485760 bytes, while a
    // video may reach 1024 * 1024 * 1024 = 1073741824. Both sides of an edge are tested. 2048.0 is
    // a type error even though its value is whole. A generic file may carry a video name such as
    // "a.MOV", but not a video content type.
    checkCases(
        attachmentJson(),
        {
            {"valid image", "{}", kAccepted},
            {"upper-case ids", R"({"id":"3F2B8C1E-5D4A-4B7C-9E1F-2A3B4C5D6E7F"})", kAccepted},
            {"no download URL", R"({"downloadUrl":null})", kAccepted},
            {"signed bucket URL", bucketCase.c_str(), kAccepted},
            {"missing id", R"({"id":null})", kTypeError},
            {"numeric name", R"({"name":7})", kTypeError},
            {"numeric download URL", R"({"downloadUrl":7})", kTypeError},
            {"float size", R"({"byteSize":2048.0})", kTypeError},
            {"text size", R"({"byteSize":"2048"})", kTypeError},
            {"text duration", R"({"durationSeconds":"12"})", kTypeError},
            {"foreign URL", R"({"downloadUrl":"https://evil.example.com/chat/x.png"})",
             "Untrusted media URL"},
            {"URL checked before ids", R"({"id":"x","downloadUrl":"http://media.example.net/a"})",
             "Untrusted media URL"},
            {"e2ee list", R"({"e2ee":[]})", "Invalid encrypted attachment metadata"},
            {"e2ee checked before name", R"({"e2ee":"k","name":""})",
             "Invalid encrypted attachment metadata"},
            {"version-1 id", R"({"id":"3f2b8c1e-5d4a-1b7c-9e1f-2a3b4c5d6e7f"})",
             "Invalid attachment metadata"},
            {"bad chat id", R"({"chatId":"chat"})", "Invalid attachment metadata"},
            {"name of 180 units", name180Case.c_str(), kAccepted},
            {"name of 181 units", name181Case.c_str(), "Invalid attachment metadata"},
            {"empty name", R"({"name":""})", "Invalid attachment metadata"},
            {"dot", R"({"name":"."})", "Invalid attachment metadata"},
            {"dot dot", R"({"name":".."})", "Invalid attachment metadata"},
            {"slash", R"({"name":"a/b.png"})", "Invalid attachment metadata"},
            {"backslash", R"({"name":"a\\b.png"})", "Invalid attachment metadata"},
            {"control character", R"({"name":"a\u0001.png"})", "Invalid attachment metadata"},
            {"delete character", R"({"name":"a\u007f.png"})", "Invalid attachment metadata"},
            {"unknown kind", R"({"kind":"gif"})", "Invalid attachment metadata"},
            {"empty file", R"({"byteSize":0})", "Invalid attachment metadata"},
            {"audio at 10 MiB", R"({"kind":"audio","contentType":"audio/mp4","byteSize":10485760})",
             kAccepted},
            {"audio over 10 MiB", R"({"kind":"audio","contentType":"audio/mp4","byteSize":10485761})",
             "Invalid attachment metadata"},
            {"video at 1 GiB", R"({"kind":"video","contentType":"video/mp4","byteSize":1073741824})",
             kAccepted},
            {"file over 1 GiB",
             R"({"kind":"file","contentType":"application/octet-stream","byteSize":1073741825})",
             "Invalid attachment metadata"},
            {"upper-case digest", upperShaCase.c_str(), "Invalid attachment metadata"},
            {"file typed as video", R"({"kind":"file","contentType":"video/mp4","name":"a.mp4"})",
             "Invalid attachment metadata"},
            {"file named .MOV", R"({"kind":"file","contentType":"application/octet-stream","name":"a.MOV"})",
             kAccepted},
            {"image as webp", R"({"contentType":"image/webp"})", "Invalid attachment metadata"},
            {"sticker", stickerCase.c_str(), kAccepted},
            {"sticker with another name", R"({"kind":"sticker","contentType":"image/webp","name":"s.webp"})",
             "Invalid attachment metadata"},
            {"broken key passes through", R"({"e2ee":{"key":"short"}})",
             "Invalid encrypted attachment field"},
        },
        [](const Json& json) { MessageAttachment::fromJson(json, kHosts); });
}

TEST(MessageAttachmentTest, ReadsDurationTruncatedAndKeyOfSealedFile) {
    Json json = attachmentJson();
    json["kind"] = "video";
    json["contentType"] = "video/mp4";
    // A fraction is cut off, not rounded: 12.9 becomes 12, where rounding would give 13.
    json["durationSeconds"] = 12.9;
    json["e2ee"] = keyJson();
    const MessageAttachment attachment = MessageAttachment::fromJson(json, kHosts);
    EXPECT_EQ(attachment.durationSeconds(), 12);
    ASSERT_TRUE(attachment.e2ee());
    EXPECT_EQ(attachment.e2ee()->transportByteSize(), 1100);

    // The server view describes the sealed file as it is stored. Kind, name, type, size and digest
    // come from the transport fields of the key, while id and address stay, so it still points to
    // the same download. Duration and key are dropped.
    const MessageAttachment stored = attachment.serverView();
    EXPECT_EQ(stored.id(), attachment.id());
    EXPECT_EQ(stored.downloadUrl(), attachment.downloadUrl());
    EXPECT_EQ(stored.kind(), u"file");
    EXPECT_EQ(stored.name(), u"corvena-0123456789abcdef0123456789abcdef.corvena");
    EXPECT_EQ(stored.contentType(), u"application/octet-stream");
    EXPECT_EQ(stored.byteSize(), 1100);
    EXPECT_EQ(stored.sha256(), QString::fromStdString(kSha2));
    EXPECT_FALSE(stored.durationSeconds());
    EXPECT_FALSE(stored.e2ee());

    // The way back: the key restores the readable kind, name, size and digest over the stored
    // description.
    const MessageAttachment opened = stored.withE2ee(*attachment.e2ee());
    EXPECT_EQ(opened.kind(), u"video");
    EXPECT_EQ(opened.name(), u"clip.mp4");
    EXPECT_EQ(opened.byteSize(), 1000);
    EXPECT_EQ(opened.sha256(), QString::fromStdString(kSha));
    EXPECT_EQ(opened.e2ee(), attachment.e2ee());
    // A plain attachment is its own server view.
    EXPECT_EQ(makeAttachment("image", "image/png", "a.png").serverView(),
              makeAttachment("image", "image/png", "a.png"));
}

// A generic file counts as video by its name's extension, in any case, so "holiday.MOV" qualifies
// and "notes.txt" does not. The three flags come out independently, and a still image has none of
// them.
TEST(MessageAttachmentTest, ClassifiesMediaAndLabelsSize) {
    struct Row {
        const char* kind;
        const char* contentType;
        const char* name;
        bool video, audio, gif;
    };
    for (const Row& row : {
             Row{"video", "video/webm", "v.webm", true, false, false},
             Row{"file", "application/octet-stream", "holiday.MOV", true, false, false},
             Row{"file", "application/octet-stream", "notes.txt", false, false, false},
             Row{"audio", "audio/ogg", "voice.ogg", false, true, false},
             Row{"image", "image/gif", "fun.gif", false, false, true},
             Row{"image", "image/png", "still.png", false, false, false},
         }) {
        SCOPED_TRACE(row.name);
        const MessageAttachment attachment = makeAttachment(row.kind, row.contentType, row.name);
        EXPECT_EQ(attachment.isVideo(), row.video);
        EXPECT_EQ(attachment.isAudio(), row.audio);
        EXPECT_EQ(attachment.isGif(), row.gif);
    }
    // Steps are 1024, with one decimal from KB upwards and whole numbers below: 1536 / 1024 gives
    // 1.5 KB and 5767168 / 1048576 gives 5.5 MB. 1023 is the last size shown in bytes.
    for (const auto& [size, label] :
         std::initializer_list<std::pair<int, const char*>>{{1023, "1023 B"},
                                                            {1024, "1.0 KB"},
                                                            {1536, "1.5 KB"},
                                                            {1048576, "1.0 MB"},
                                                            {5767168, "5.5 MB"}}) {
        Json json = attachmentJson();
        json["byteSize"] = size;
        EXPECT_EQ(MessageAttachment::fromJson(json, kHosts).sizeLabel(), QString::fromUtf8(label));
    }
}

// Two messages that differ by one word. The one ending in "field" means a text is missing, empty
// or over its length limit; the other means a value breaks a rule, such as a number out of range
// or a digest in upper case. A key of 42 characters therefore breaks a rule, while one of 129 is a
// field error.
TEST(E2eeAttachmentKeyTest, ReaderSeparatesFieldAndRuleErrors) {
    const std::string key42 = R"({"key":")" + std::string(42, 'k') + "\"}";
    const std::string key129 = R"({"key":")" + std::string(129, 'k') + "\"}";
    const std::string name181 = R"({"name":")" + std::string(181, 'n') + "\"}";
    const std::string type256 = R"({"transportContentType":")" + std::string(256, 't') + "\"}";
    // 131076 is a multiple of four and consists of valid Base64 letters, so its length limit is
    // what refuses it and not its form.
    const std::string thumbTooLong = R"({"thumbnailBase64":")" + std::string(131076, 'A') + "\"}";
    // The last row breaks two things at once: with an empty name and no chunks the rule error is
    // reported, so the name's own check runs later. A null thumbnail counts as absent, while a
    // number in its place is refused.
    checkCases(
        keyJson(),
        {
            {"valid", "{}", kAccepted},
            {"thumbnail", R"({"thumbnailBase64":"iVBORw0KGgo="})", kAccepted},
            {"null thumbnail", R"({"thumbnailBase64":null})", kAccepted},
            {"most chunks", R"({"chunkCount":8192})", kAccepted},
            {"no chunks", R"({"chunkCount":0})", "Invalid encrypted attachment"},
            {"too many chunks", R"({"chunkCount":8193})", "Invalid encrypted attachment"},
            {"float chunks", R"({"chunkCount":1.0})", "Invalid encrypted attachment"},
            {"over 1 GiB", R"({"byteSize":1073741825})", "Invalid encrypted attachment"},
            {"transport empty", R"({"transportByteSize":0})", "Invalid encrypted attachment"},
            {"42-character key", key42.c_str(), "Invalid encrypted attachment"},
            {"upper-case digest",
             R"({"sha256":"0123456789ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef"})",
             "Invalid encrypted attachment"},
            {"unknown kind", R"({"kind":"movie"})", "Invalid encrypted attachment"},
            {"thumbnail not base64", R"({"thumbnailBase64":"a-b"})", "Invalid encrypted attachment"},
            {"thumbnail number", R"({"thumbnailBase64":3})", "Invalid encrypted attachment"},
            {"thumbnail too long", thumbTooLong.c_str(), "Invalid encrypted attachment"},
            {"missing key", R"({"key":null})", "Invalid encrypted attachment field"},
            {"129-character key", key129.c_str(), "Invalid encrypted attachment field"},
            {"digest of 65",
             R"({"transportSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef0"})",
             "Invalid encrypted attachment field"},
            {"empty kind", R"({"kind":""})", "Invalid encrypted attachment field"},
            {"empty name", R"({"name":""})", "Invalid encrypted attachment field"},
            {"name of 181", name181.c_str(), "Invalid encrypted attachment field"},
            {"content type of 256", type256.c_str(), "Invalid encrypted attachment field"},
            {"name checked after rules", R"({"name":"","chunkCount":0})", "Invalid encrypted attachment"},
        },
        [](const Json& json) { E2eeAttachmentKey::fromJson(json); });
}

TEST(E2eeAttachmentKeyTest, WriterKeepsOrderAndRoundTrips) {
    const E2eeAttachmentKey plain = E2eeAttachmentKey::fromJson(keyJson());
    const Json written = plain.toJson();
    // Comparing the dumped text instead of the objects makes the order of the keys part of the
    // check.
    EXPECT_EQ(written.dump(), keyJson().dump());
    // An absent thumbnail is left out, not written as null.
    EXPECT_FALSE(written.contains("thumbnailBase64"));
    EXPECT_EQ(E2eeAttachmentKey::fromJson(written), plain);

    Json withThumbnail = keyJson();
    withThumbnail["thumbnailBase64"] = "iVBORw0KGgo=";
    const E2eeAttachmentKey thumbnailKey = E2eeAttachmentKey::fromJson(withThumbnail);
    // The thumbnail must be the last key written. If keys were sorted by name, transportSha256
    // would stand last and this would fail.
    EXPECT_EQ(thumbnailKey.toJson().back(), "iVBORw0KGgo=");
    EXPECT_EQ(E2eeAttachmentKey::fromJson(thumbnailKey.toJson()), thumbnailKey);
}

// Addresses on the media hosts must be bare: https, the exact host, a known path shape and no
// user, query or fragment. The bucket host accepts the chat path when the full signature follows,
// and refuses it without one.
TEST(CosMediaUrlTest, AcceptsOnlyCleanDownloadsAndCompleteSignatures) {
    // Ends in "?" so that rows can append a whole, extended or damaged query.
    const std::string bucket = "https://bucket.cos.example.com" + kFilePath + ".png?";
    // Stickers have a path shape of their own, which is accepted on a media host but refused on
    // the bucket even with a valid signature.
    const std::string sticker = "/stickers/" + kUuid + "/0123456789abcdef0123456789abcdef.webp";
    struct Row {
        std::string url;
        bool accepted;
    };
    // Spelling out the default port 443 changes nothing, while 8443 is refused, and so is a lone
    // "?" with no query behind it. The replace calls damage one spot of a valid signature:
    // "q-sign-algorithm=" is 17 characters long, so position 17 is "sha1"; 11 past "q-key-time="
    // is the first digit of the key time; 12 past "q-signature=" is its first hex digit, which
    // becomes an upper-case F. A repeated or unknown parameter is refused as well.
    const std::vector<Row> rows = {
        {kMediaUrl, true},
        {"https://old-media.example.net" + kFilePath + "-poster.jpg", true},
        {"https://media.example.net" + kFilePath + "-playback.mp4", true},
        {"https://media.example.net" + sticker, true},
        {"https://media.example.net:443" + kFilePath + ".png", true},
        {"https://media.example.net:8443" + kFilePath + ".png", false},
        {kMediaUrl + "?", false},
        {kMediaUrl + "?v=1", false},
        {kMediaUrl + "#top", false},
        {"http://media.example.net" + kFilePath + ".png", false},
        {"https://user@media.example.net" + kFilePath + ".png", false},
        {"https://media.example.net" + kFilePath + "-thumb.png", false},
        {"https://media.example.net" + kFilePath + ".PNG", false},
        {"https://media.example.net" + kFilePath + ".abcdefghi", false},
        {"https://media.example.net/chat/" + kChatId + "/../x.png", false},
        {"https://media.example.net/chat%2F" + kChatId + "/0123456789abcdef0123456789abcdef.png", false},
        {"https://other.example.net" + kFilePath + ".png", false},
        {"https://media.example.net.evil.com" + kFilePath + ".png", false},
        {bucket + signedQuery(), true},
        {"https://bucket.cos.example.com" + sticker + "?" + signedQuery(), false},
        {bucket + signedQuery() + "&q-ak=AKIDexample123", false},
        {bucket + signedQuery() + "&x-cos-trace=1", false},
        {bucket + "q-sign-algorithm=sha1&q-ak=AKIDexample123", false},
        {bucket + signedQuery("1767225600;1767229200").replace(17, 4, "sha2"), false},
        {bucket + signedQuery().replace(signedQuery().find("q-key-time=") + 11, 1, "9"), false},
        {bucket + signedQuery().replace(signedQuery().find("host"), 4, "range"), false},
        {bucket + signedQuery().replace(signedQuery().find("q-signature=") + 12, 1, "F"), false},
        {"https://bucket.cos.example.com" + kFilePath + ".png", false},
        {"not a url at all", false},
        {"", false},
    };
    // Text that is no address at all, even the empty one, must give false and not throw.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.url);
        EXPECT_EQ(isCosMediaUrl(QString::fromStdString(row.url), kHosts), row.accepted);
    }
    EXPECT_FALSE(isCosMediaUrl(std::nullopt, kHosts));
}

// The clock stands still at 1767225600, so the seconds left can be tested exactly.
TEST(CosMediaUrlTest, SignedUrlIsFreshOnlyMoreThanAMinuteBeforeItsEnd) {
    ManualClock clock(QDateTime::fromSecsSinceEpoch(1767225600, Qt::UTC));
    // The range starts 600 seconds before the clock, so the signature has begun and its end alone
    // varies.
    auto signedUntil = [](qint64 end) {
        return QString::fromStdString("https://bucket.cos.example.com" + kFilePath + ".png?" +
                                      signedQuery("1767225000;" + std::to_string(end)));
    };
    // Exactly 60 seconds left is too few; one second more is enough.
    EXPECT_FALSE(isFreshCosMediaUrl(signedUntil(1767225600 + 60), kHosts, clock));
    EXPECT_TRUE(isFreshCosMediaUrl(signedUntil(1767225600 + 61), kHosts, clock));
    // A plain media address carries no end time and counts as fresh. It still has to pass the
    // address check, so the same one with "?v=1" does not.
    EXPECT_TRUE(isFreshCosMediaUrl(QString::fromStdString(kMediaUrl), kHosts, clock));
    EXPECT_FALSE(isFreshCosMediaUrl(QString::fromStdString(kMediaUrl + "?v=1"), kHosts, clock));
    EXPECT_FALSE(isFreshCosMediaUrl(std::nullopt, kHosts, clock));
}

// An attachment decides the label whatever the text says. Without one, a text that is a card or
// content address as a whole is replaced by a label. The attachment's name matters when the text
// is blank, and otherwise the text comes back unchanged, spaces included.
TEST(MessagePreviewTest, NamesAttachmentsAndCardsElseKeepsTheText) {
    const auto file = makeAttachment("file", "application/octet-stream", "a.zip");
    struct Row {
        QString text;
        std::optional<MessageAttachment> attachment;
        std::optional<QString> attachmentName;
        QString expected;
    };
    // The two alphabet rows have 26 + 2 + 4 = 32 and then 33 characters: the first length is taken
    // for a group card and the second is left as text. Cards are matched after trimming, as the
    // group row with spaces shows. A content address inside a sentence stays as it is, and so does
    // a user address whose name has two letters. An empty attachment name counts as no name.
    const std::vector<Row> rows = {
        {u"hi"_s,
         makeAttachment("sticker", "image/webp", ("sticker-" + kUuid + ".webp").c_str()),
         {},
         u"[贴纸]"_s},
        {u"hi"_s, makeAttachment("image", "image/jpeg", "a.jpg"), {}, u"[图片]"_s},
        {u"hi"_s, makeAttachment("file", "application/octet-stream", "a.webm"), {}, u"[视频]"_s},
        {u"hi"_s, makeAttachment("audio", "audio/aac", "a.aac"), {}, u"[语音]"_s},
        {u"hi"_s, file, {}, u"[文件]"_s},
        {u" ruvex://group/abc "_s, {}, {}, u"[群名片]"_s},
        {u"Abcdefghijklmnopqrstuvwxyz_-0123"_s, {}, {}, u"[群名片]"_s},
        {u"Abcdefghijklmnopqrstuvwxyz_-01234"_s, {}, {}, u"Abcdefghijklmnopqrstuvwxyz_-01234"_s},
        {u"ruvex://user/ann_1"_s, {}, {}, u"[用户]"_s},
        {u"ruvex://user/an"_s, {}, {}, u"ruvex://user/an"_s},
        {u"https://api.example.com/v1/chats/c1/attachments/a1/content"_s, {}, {}, u"[附件]"_s},
        {u"/v1/media/images/i1/content"_s, {}, {}, u"[附件]"_s},
        {u"see /v1/media/images/i1/content"_s, {}, {}, u"see /v1/media/images/i1/content"_s},
        {u"/v1/media/images/i1/x/content"_s, {}, {}, u"/v1/media/images/i1/x/content"_s},
        {u"   "_s, {}, u"a.pdf"_s, u"[文件]"_s},
        {u"   "_s, {}, {}, u"   "_s},
        {u"   "_s, {}, u""_s, u"   "_s},
        {u" 你好 "_s, {}, u"a.pdf"_s, u" 你好 "_s},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text.toStdString());
        EXPECT_EQ(safeMessagePreview(row.text, row.attachment, row.attachmentName), row.expected);
    }
}

// The emoji is three people joined into one visible character, made of 8 UTF-16 units. A limit
// that counted units or code points would cut the text far earlier, or in the middle of the
// family.
TEST(MessagePreviewTest, ClampsGroupDescriptionsByGraphemeClusters) {
    const QString emoji = QStringLiteral("👩‍👩‍👧");
    // The ellipsis takes one of the 50 places: 51 clusters shrink to 49 plus the mark, while
    // exactly 50 stay whole.
    EXPECT_EQ(clampGroupDescription(Json(emoji.repeated(51).toStdString())), emoji.repeated(49) + u"…"_s);
    EXPECT_EQ(clampGroupDescription(Json(emoji.repeated(50).toStdString())), emoji.repeated(50));
    EXPECT_EQ(clampGroupDescription(Json("  hello  ")), u"hello"_s);
    // The argument is raw JSON, so other types have to work too: null gives an empty text and a
    // number is turned into its digits.
    EXPECT_EQ(clampGroupDescription(Json(nullptr)), QString());
    EXPECT_EQ(clampGroupDescription(Json(12)), u"12"_s);
}

// The message id is a version-1 UUID on purpose. Attachments and calls refuse that version, so the
// unpatched case already shows that replies take a wider range. attachmentName is an explicit null
// because the writer puts it out that way.
Json replyJson() {
    return Json{{"messageId", "3f2b8c1e-5d4a-1b7c-0e1f-2a3b4c5d6e7f"},
                {"senderId", kUuid2},
                {"displayName", "Ann"},
                {"body", "hello"},
                {"attachmentName", nullptr}};
}

// Unlike the attachment reader, this one has a single message for wrong types, missing fields and
// broken limits alike; a numeric id is no type error here. The last accepted lengths are 80 for
// the display name, 300 for the body and 255 for the attachment name. An empty body is valid, but
// a display name of spaces is not.
TEST(MessageReplyTest, ReaderRejectsEveryBreachAsOneFormatError) {
    const std::string name80 = R"({"displayName":")" + std::string(80, 'a') + "\"}";
    const std::string name81 = R"({"displayName":")" + std::string(81, 'a') + "\"}";
    const std::string body300 = R"({"body":")" + std::string(300, 'b') + "\"}";
    const std::string body301 = R"({"body":")" + std::string(301, 'b') + "\"}";
    const std::string attachment255 = R"({"attachmentName":")" + std::string(255, 'f') + "\"}";
    const std::string attachment256 = R"({"attachmentName":")" + std::string(256, 'f') + "\"}";
    constexpr const char* kInvalid = "Invalid message reply snapshot";
    checkCases(replyJson(),
               {
                   {"valid, any UUID version", "{}", kAccepted},
                   {"empty body", R"({"body":""})", kAccepted},
                   {"display name of 80", name80.c_str(), kAccepted},
                   {"display name of 81", name81.c_str(), kInvalid},
                   {"blank display name", R"({"displayName":"   "})", kInvalid},
                   {"body of 300", body300.c_str(), kAccepted},
                   {"body of 301", body301.c_str(), kInvalid},
                   {"missing body", R"({"body":null})", kInvalid},
                   {"attachment name of 255", attachment255.c_str(), kAccepted},
                   {"attachment name of 256", attachment256.c_str(), kInvalid},
                   {"empty attachment name", R"({"attachmentName":""})", kInvalid},
                   {"numeric message id", R"({"messageId":5})", kInvalid},
                   {"sender id not a UUID", R"({"senderId":"ann"})", kInvalid},
               },
               [](const Json& json) { MessageReply::fromJson(json); });
    // The reader must check for an object before it looks up fields, so that an array gets the
    // same message.
    expectOutcome(Json::array(), kInvalid, [](const Json& json) { MessageReply::fromJson(json); });
}

// The body comes first, then the file label if an attachment name is known, then the general word
// for the original message.
TEST(MessageReplyTest, PreviewFallsBackToTheOriginalMessageWord) {
    auto preview = [](const char* patch) {
        return MessageReply::fromJson(patched(replyJson(), patch)).preview();
    };
    EXPECT_EQ(preview("{}"), u"hello"_s);
    EXPECT_EQ(preview(R"({"body":"","attachmentName":"a.pdf"})"), u"[文件]"_s);
    EXPECT_EQ(preview(R"({"body":""})"), u"原消息"_s);
    const MessageReply reply = MessageReply::fromJson(patched(replyJson(), R"({"attachmentName":"a.pdf"})"));
    EXPECT_EQ(MessageReply::fromJson(reply.toJson()), reply);
    // Equal text means that the null attachment name is written back and not left out.
    EXPECT_EQ(MessageReply::fromJson(replyJson()).toJson().dump(), replyJson().dump());
}

// 307 seconds is shown as 5:07, since 5 * 60 + 7 = 307.
Json callJson() {
    return Json{{"callId", kUuid}, {"kind", "video"}, {"outcome", "completed"}, {"durationSeconds", 307}};
}

// A call may last up to 4 * 3600 = 14400 seconds. A missed call must have a duration of zero, so
// five seconds are refused, but the field itself has to be present: null is an error and does not
// mean zero.
TEST(MessageCallRecordTest, ReaderChecksOutcomeAndDuration) {
    constexpr const char* kInvalid = "Invalid call record";
    checkCases(callJson(),
               {
                   {"valid", "{}", kAccepted},
                   {"longest call", R"({"durationSeconds":14400})", kAccepted},
                   {"too long", R"({"durationSeconds":14401})", kInvalid},
                   {"negative", R"({"durationSeconds":-1})", kInvalid},
                   {"float duration", R"({"durationSeconds":3.0})", kInvalid},
                   {"missing duration", R"({"durationSeconds":null})", kInvalid},
                   {"missed with time", R"({"outcome":"missed","durationSeconds":5})", kInvalid},
                   {"missed without time", R"({"outcome":"missed","durationSeconds":0})", kAccepted},
                   {"not connected", R"({"outcome":"not_connected","durationSeconds":0})", kAccepted},
                   {"unknown outcome", R"({"outcome":"dropped","durationSeconds":0})", kInvalid},
                   {"screen call", R"({"kind":"screen"})", kInvalid},
                   {"version-1 call id", R"({"callId":"3f2b8c1e-5d4a-1b7c-9e1f-2a3b4c5d6e7f"})", kInvalid},
                   {"numeric call id", R"({"callId":1})", kInvalid},
               },
               [](const Json& json) { MessageCallRecord::fromJson(json); });
}

// A completed call shows its duration to both sides. For the other outcomes the text depends on
// who called, except for a call that did not connect. The duration must be patched to 0 along with
// those outcomes, or the reader would reject the record.
TEST(MessageCallRecordTest, TitlesSubtitlesAndDurations) {
    auto call = [](const char* patch) { return MessageCallRecord::fromJson(patched(callJson(), patch)); };
    struct Row {
        const char* patch;
        const char* outgoing;
        const char* incoming;
    };
    // Hours appear once there are any, and then the minutes get two digits: 3723 = 3600 + 2 * 60 +
    // 3 gives 1:02:03. Below an hour the minutes are not padded, and zero seconds reads 0:00.
    for (const Row& row : {
             Row{"{}", "5:07", "5:07"},
             Row{R"({"durationSeconds":3723})", "1:02:03", "1:02:03"},
             Row{R"({"durationSeconds":14400})", "4:00:00", "4:00:00"},
             Row{R"({"durationSeconds":0})", "0:00", "0:00"},
             Row{R"({"outcome":"missed","durationSeconds":0})", "对方未接听", "未接来电"},
             Row{R"({"outcome":"rejected","durationSeconds":0})", "对方已拒绝", "已拒接"},
             Row{R"({"outcome":"cancelled","durationSeconds":0})", "已取消", "对方已取消"},
             Row{R"({"outcome":"not_connected","durationSeconds":0})", "未接通", "未接通"},
         }) {
        SCOPED_TRACE(row.patch);
        // The argument says whether the call was outgoing, so the first check is the caller's view
        // and the second the other side's.
        EXPECT_EQ(call(row.patch).subtitle(true), QString::fromUtf8(row.outgoing));
        EXPECT_EQ(call(row.patch).subtitle(false), QString::fromUtf8(row.incoming));
    }
    EXPECT_EQ(call("{}").title(), u"视频通话"_s);
    EXPECT_EQ(call(R"({"kind":"audio"})").title(), u"语音通话"_s);
    EXPECT_EQ(call("{}").toJson().dump(), callJson().dump());
    EXPECT_EQ(MessageCallRecord::fromJson(call("{}").toJson()), call("{}"));
}

// Sequences travel as decimal text because they may exceed 64 bits. The unread count may not be
// larger than the gap between them: 10 - 7 = 3 is accepted and 4 is not. Reading ahead of the last
// message is refused too.
TEST(ChatReadStateTest, ReaderHoldsSequencesAsBigIntegers) {
    const Json base{{"messageSequence", "10"}, {"readSequence", "7"}, {"unreadCount", 3}};
    // The longest decimal text a big integer is read from, and one digit more.
    const std::string most(kMaxBigIntDigits, '9');
    // Both sequences get the same longest number, so the gap is 0 and an unread count of 0 fits.
    // Without the patched count, the 3 of the base would fail for another reason.
    const std::string atLimit =
        (Json{{"messageSequence", most}, {"readSequence", most}, {"unreadCount", 0}}).dump();
    const std::string longMessage = (Json{{"messageSequence", most + "9"}}).dump();
    // The message sequence is at the limit and valid, so the error must come from the read
    // sequence.
    const std::string longRead = (Json{{"messageSequence", most}, {"readSequence", most + "9"}}).dump();
    checkCases(base,
               {
                   {"valid", "{}", kAccepted},
                   {"all read", R"({"readSequence":"10","unreadCount":0})", kAccepted},
                   {"zero", R"({"messageSequence":"0","readSequence":"0","unreadCount":0})", kAccepted},
                   {"unread above the gap", R"({"unreadCount":4})", "Invalid unread state"},
                   {"negative unread", R"({"unreadCount":-1})", "Invalid unread state"},
                   {"float unread", R"({"unreadCount":3.0})", "Invalid unread state"},
                   {"missing unread", R"({"unreadCount":null})", "Invalid unread state"},
                   {"read ahead", R"({"readSequence":"11","unreadCount":0})", "Invalid unread state"},
                   {"leading zero", R"({"messageSequence":"007"})", "Invalid read sequence"},
                   {"numeric sequence", R"({"readSequence":7})", "Invalid read sequence"},
                   {"signed sequence", R"({"readSequence":"+7"})", "Invalid read sequence"},
                   {"trailing line break", R"({"messageSequence":"10\n"})", "Invalid read sequence"},
                   {"digits at the limit", atLimit.c_str(), kAccepted},
                   {"message sequence too long", longMessage.c_str(), "Invalid read sequence"},
                   {"read sequence too long", longRead.c_str(), "Invalid read sequence"},
               },
               [](const Json& json) { ChatReadState::fromJson(json); });

    // These 30-digit values fit no built-in 64-bit integer. They differ by 890 - 880 = 10 in their
    // last digits, which also allows the unread count of 10.
    const ChatReadState big =
        ChatReadState::fromJson(Json{{"messageSequence", "123456789012345678901234567890"},
                                     {"readSequence", "123456789012345678901234567880"},
                                     {"unreadCount", 10}});
    EXPECT_EQ(toDecimal(big.messageSequence() - big.readSequence()), "10");
}

// A chat without stored state reads as standard: null gives the same value as the default
// constructor. Other values that are not objects, such as an array or a string, are errors and do
// not fall back.
TEST(ChatEncryptionStateTest, ReaderAndWriter) {
    const ChatEncryptionState standard = ChatEncryptionState::fromJson(Json(nullptr));
    EXPECT_EQ(standard.mode(), u"standard");
    EXPECT_EQ(standard.version(), 0);
    EXPECT_FALSE(standard.enabled());
    EXPECT_EQ(standard, ChatEncryptionState());
    // Unknown changer and time are written as null, so the four keys are present even for the
    // default state.
    EXPECT_EQ(standard.toJson().dump(),
              R"({"mode":"standard","version":0,"changedBy":null,"changedAt":null})");

    const Json base{
        {"mode", "e2ee"}, {"version", 3}, {"changedBy", kUuid}, {"changedAt", "2026-01-01T00:00:00Z"}};
    constexpr const char* kInvalid = "Invalid chat encryption state";
    checkCases(base,
               {
                   {"valid", "{}", kAccepted},
                   {"without changer", R"({"changedBy":null,"changedAt":null})", kAccepted},
                   {"negative version", R"({"version":-1})", kInvalid},
                   {"float version", R"({"version":1.5})", kInvalid},
                   {"missing version", R"({"version":null})", kInvalid},
                   {"unknown mode", R"({"mode":"secret"})", kInvalid},
                   {"numeric changer", R"({"changedBy":5})", kInvalid},
               },
               [](const Json& json) { ChatEncryptionState::fromJson(json); });
    expectOutcome(Json::array(), kInvalid, [](const Json& json) { ChatEncryptionState::fromJson(json); });
    expectOutcome(Json("e2ee"), kInvalid, [](const Json& json) { ChatEncryptionState::fromJson(json); });

    const ChatEncryptionState e2ee = ChatEncryptionState::fromJson(base);
    EXPECT_TRUE(e2ee.enabled());
    EXPECT_EQ(e2ee.toJson().dump(), base.dump());
    EXPECT_EQ(ChatEncryptionState::fromJson(e2ee.toJson()), e2ee);
}

// The list repeats the single attachment's id and one of its own under new names. A result that
// kept the wrong copy would show an "again" name.
Message sampleMessage() {
    return Message(
        Message::Fields{.text = QStringLiteral("hello"),
                        .time = QStringLiteral("9:05 AM"),
                        .id = QStringLiteral("m1"),
                        .isMine = true,
                        .sequence = BigInt(7),
                        .attachment = makeAttachment("image", "image/png", "a.png", kUuid),
                        .attachments = {makeAttachment("image", "image/png", "b.png", kUuid2),
                                        makeAttachment("image", "image/png", "a-again.png", kUuid),
                                        makeAttachment("image", "image/png", "c.png", kUuid3),
                                        makeAttachment("image", "image/png", "b-again.png", kUuid2)},
                        .e2eePending = true});
}

// Fields that are not given stay as they are. An explicit nullopt means the same as leaving the
// field out, so the text survives and copyWith cannot clear it this way. A false flag is a given
// value and does replace the old one.
TEST(MessageTest, CopyWithReplacesOnlyGivenFields) {
    const Message message = sampleMessage();
    EXPECT_EQ(message.copyWith({}), message);
    const Message changed =
        message.copyWith({.text = std::nullopt, .sequence = BigInt(8), .e2eePending = false});
    EXPECT_EQ(changed.text(), u"hello"_s);
    EXPECT_EQ(changed.sequence(), BigInt(8));
    EXPECT_FALSE(changed.e2eePending());
    EXPECT_EQ(changed.attachments(), message.attachments());
    // Setting the two changed fields back gives an equal message, which shows that nothing else
    // was altered on the way.
    EXPECT_EQ(changed.copyWith({.sequence = BigInt(7), .e2eePending = true}), message);
}

TEST(MessageTest, MediaAttachmentsListEachFileOnceSingleFirst) {
    const Message message = sampleMessage();
    std::vector<QString> names;
    for (const MessageAttachment& attachment : message.mediaAttachments()) {
        names.push_back(attachment.name());
    }
    EXPECT_EQ(names, (std::vector<QString>{u"a.png"_s, u"b.png"_s, u"c.png"_s}));

    // A redacted message lists no media even though its attachment field is still filled.
    Message::Fields recalled{.id = QStringLiteral("m2"), .redacted = true};
    recalled.attachment = message.attachment();
    EXPECT_TRUE(Message(recalled).mediaAttachments().empty());
    EXPECT_EQ(toString(MessageStorage::localPreview), u"MessageStorage.localPreview"_s);
}

// Both conditions must hold: the kind is "channel" and the peer is one fixed id. The other two
// lines change one of them at a time.
TEST(ChatPreviewTest, RecognisesTheNotificationAssistant) {
    auto preview = [](const char* kind, const char* peer) {
        return ChatPreview(ChatPreview::Fields{
            .id = QStringLiteral("c"), .peerId = QString::fromUtf8(peer), .kind = QString::fromUtf8(kind)});
    };
    EXPECT_TRUE(preview("channel", "00000000-0000-4000-8000-000000000001").isNotificationAssistant());
    EXPECT_FALSE(preview("direct", "00000000-0000-4000-8000-000000000001").isNotificationAssistant());
    EXPECT_FALSE(preview("channel", "00000000-0000-4000-8000-000000000002").isNotificationAssistant());
}

// The download address is removed because bundle entries do not need one; the attachment reader
// accepts its absence.
Json bundleEntryJson() {
    Json attachment = attachmentJson();
    attachment.erase("downloadUrl");
    return Json{
        {"sender", {{"id", kUuid2}, {"handle", "ann"}, {"displayName", "Ann"}, {"avatarUrl", nullptr}}},
        {"body", "hello"},
        {"createdAt", "2026-01-02T03:04:05Z"},
        {"attachment", attachment},
        {"reply", replyJson()}};
}

// Puts the same patched entry in the list count times; a count of 0 gives an empty list, which the
// reader must refuse.
Json bundleWith(const char* entryPatch, std::size_t count = 1) {
    return Json{{"title", "Chat with Ann"},
                {"items", Json::array_t(count, patched(bundleEntryJson(), entryPatch))}};
}

TEST(ForwardBundleTest, ReaderChecksBundleAndEntries) {
    // The chat id is passed in from outside and compared with the one inside each attachment, so a
    // bundle cannot bring in files from another chat.
    auto read = [](const Json& json) {
        ForwardBundle::fromJson(json, QString::fromStdString(kChatId), kHosts);
    };
    const std::string title201 = std::string(201, 't');
    struct Row {
        const char* name;
        Json json;
        const char* expected;
    };
    // A bundle holds 1 to 100 entries, so 0, 1, 100 and 101 are tried. An entry or sender of the
    // wrong JSON type is a type error, while bad content gives a message. Errors of the nested
    // reply reader come through with their own text and are not reworded for the bundle.
    const std::vector<Row> rows = {
        {"valid", bundleWith("{}"), kAccepted},
        {"hundred entries", bundleWith("{}", 100), kAccepted},
        {"bare entry", bundleWith(R"({"attachment":null,"reply":null})"), kAccepted},
        {"no entries", bundleWith("{}", 0), "Invalid forwarded conversation"},
        {"101 entries", bundleWith("{}", 101), "Invalid forwarded conversation"},
        {"long title", patched(bundleWith("{}"), (R"({"title":")" + title201 + "\"}").c_str()),
         "Invalid forwarded conversation"},
        {"numeric title", patched(bundleWith("{}"), R"({"title":1})"), "Invalid forwarded conversation"},
        {"items not a list", patched(bundleWith("{}"), R"({"items":{}})"), "Invalid forwarded conversation"},
        {"entry not an object", Json{{"title", "t"}, {"items", {1}}}, kTypeError},
        {"sender not an object", bundleWith(R"({"sender":"ann"})"), kTypeError},
        {"numeric body", bundleWith(R"({"body":5})"), kTypeError},
        {"empty sender name", bundleWith(R"({"sender":{"displayName":""}})"), "Invalid forwarded message"},
        {"bad time", bundleWith(R"({"createdAt":"yesterday"})"), "Invalid forwarded message"},
        {"long body", bundleWith((R"({"body":")" + std::string(10001, 'b') + "\"}").c_str()),
         "Invalid forwarded message"},
        {"attachment of another chat", bundleWith((R"({"attachment":{"chatId":")" + kUuid3 + "\"}}").c_str()),
         "Forwarded attachment belongs to another chat"},
        {"broken reply", bundleWith(R"({"reply":{"displayName":""}})"), "Invalid message reply snapshot"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        expectOutcome(row.json, row.expected, read);
    }
}

// The first entry has all parts plus a duration and the second has neither attachment nor reply,
// so both forms pass through the writer.
TEST(ForwardBundleTest, WriterRoundTripsWithoutDurations) {
    Json json = bundleWith("{}");
    json["items"][0]["attachment"]["durationSeconds"] = 4;
    json["items"].push_back(patched(bundleEntryJson(), R"({"attachment":null,"reply":null})"));
    const QString chatId = QString::fromStdString(kChatId);
    const ForwardBundle bundle = ForwardBundle::fromJson(json, chatId, kHosts);
    const Json written = bundle.toJson();
    // Optional parts are treated differently: a duration is dropped, an absent avatar is written
    // as null, and an absent attachment or reply is left out with its key.
    EXPECT_FALSE(written["items"][0]["attachment"].contains("durationSeconds"));
    EXPECT_TRUE(written["items"][0]["sender"]["avatarUrl"].is_null());
    EXPECT_FALSE(written["items"][1].contains("attachment"));
    EXPECT_FALSE(written["items"][1].contains("reply"));
    const ForwardBundle reread = ForwardBundle::fromJson(written, chatId, kHosts);
    // The second reading is compared with the written JSON and not with the first bundle, because
    // the duration was lost in between. From the first writing on, the form must be stable.
    EXPECT_EQ(reread.toJson(), written);
    EXPECT_EQ(reread.items().size(), 2u);
    EXPECT_EQ(reread.items()[0].reply(), bundle.items()[0].reply());
}

}  // namespace
}  // namespace corvena::model

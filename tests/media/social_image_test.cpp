// The social media record: every rule of the reader as one table, the two
// kinds of failure kept apart, and the written form read back unchanged.

#include "core/model/social_image.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/base/errors.h"

namespace corvena::model {
namespace {

// Every call of the reader here gets these hosts. Both addresses below lie on the first one.
const MediaHostRules kHosts{{QStringLiteral("media.corvena.test")}, QStringLiteral("bucket.corvena.test")};
const char* const kVideoUrl =
    "https://media.corvena.test/chat/0f8fad5b-d9cb-469f-a165-70867728950e/"
    "0123456789abcdef0123456789abcdef.mp4";
const char* const kPosterUrl =
    "https://media.corvena.test/chat/0f8fad5b-d9cb-469f-a165-70867728950e/"
    "0123456789abcdef0123456789abcdef-poster.jpg";

// The six fields that an image needs. Each call builds a new object, so a case can change it
// without touching the others.
Json image() {
    return Json{{"id", "0f8fad5b-d9cb-469f-a165-70867728950e"},
                {"purpose", "post"},
                {"name", "beach.jpg"},
                {"contentType", "image/jpeg"},
                {"byteSize", 2048},
                {"sha256", std::string(64, 'a')}};
}

// Keeps the purpose "post", because a video is refused as an avatar, and adds the address that an
// available video must have.
Json video() {
    Json json = image();
    json["contentType"] = "video/mp4";
    json["name"] = "clip.mp4";
    json["downloadUrl"] = kVideoUrl;
    return json;
}

// Invalid stands for a FormatException about a broken rule, typeError for a TypeException about a
// field that is missing or of the wrong type.
enum class Outcome { accepted, invalid, typeError };

struct Case {
    const char* what;
    // A function rather than a value, so the record is built when its case runs and a failure
    // there carries the name of the case.
    std::function<Json()> json;
    Outcome outcome;
};

// Takes the record by value and returns the changed copy, so calls can be nested. A key that is
// missing is added, one that exists is replaced.
Json with(Json json, const char* key, Json value) {
    json[key] = std::move(value);
    return json;
}

// Removing a key that is not there changes nothing.
Json without(Json json, const char* key) {
    json.erase(key);
    return json;
}

TEST(SocialImageRecord, RulesOfTheReader) {
    // The limits are tested from both sides: 10 * 1024 * 1024 is 10485760 bytes for an image and
    // 1024 times 1024 * 1024 is 1073741824 for a video, each accepted, while one byte more is
    // refused. A size must be an integer in the JSON, so 12.0 is a type error although its value
    // is whole.
    const std::vector<Case> cases = {
        {"a plain post image", [] { return image(); }, Outcome::accepted},
        {"an image of exactly 10 MiB", [] { return with(image(), "byteSize", 10485760); }, Outcome::accepted},
        {"an image one byte over 10 MiB", [] { return with(image(), "byteSize", 10485761); },
         Outcome::invalid},
        {"an empty image", [] { return with(image(), "byteSize", 0); }, Outcome::invalid},
        {"an empty video", [] { return with(video(), "byteSize", 0); }, Outcome::invalid},
        {"a video of exactly 1 GiB", [] { return with(video(), "byteSize", 1073741824); }, Outcome::accepted},
        {"a video one byte over 1 GiB", [] { return with(video(), "byteSize", 1073741825); },
         Outcome::invalid},
        {"a video as an avatar", [] { return with(video(), "purpose", "avatar"); }, Outcome::invalid},
        {"a video without its address", [] { return without(video(), "downloadUrl"); }, Outcome::invalid},
        {"an unavailable video without its address",
         [] {
             // The mark lifts the need for an address, but it must be an object with this
             // availability; the list in the next case does not count.
             return with(without(video(), "downloadUrl"), "asset", Json{{"availability", "unavailable"}});
         },
         Outcome::accepted},
        {"an unavailable mark that is no object",
         [] { return with(without(video(), "downloadUrl"), "asset", Json::array({"unavailable"})); },
         Outcome::invalid},
        {"a webp image", [] { return with(image(), "contentType", "image/webp"); }, Outcome::invalid},
        {"a quicktime video", [] { return with(video(), "contentType", "video/quicktime"); },
         Outcome::invalid},
        {"a content type in capitals", [] { return with(image(), "contentType", "IMAGE/PNG"); },
         Outcome::invalid},
        {"an id in capitals", [] { return with(image(), "id", "0F8FAD5B-D9CB-469F-A165-70867728950E"); },
         Outcome::accepted},
        {"an id of UUID version 1",
         [] { return with(image(), "id", "0f8fad5b-d9cb-169f-a165-70867728950e"); }, Outcome::invalid},
        {"an unknown purpose", [] { return with(image(), "purpose", "banner"); }, Outcome::invalid},
        {"a digest in capitals", [] { return with(image(), "sha256", std::string(64, 'A')); },
         Outcome::invalid},
        {"a short digest", [] { return with(image(), "sha256", std::string(63, 'a')); }, Outcome::invalid},
        {"a name of 180 units", [] { return with(image(), "name", std::string(180, 'n')); },
         Outcome::accepted},
        {"a name of 181 units", [] { return with(image(), "name", std::string(181, 'n')); },
         Outcome::invalid},
        {"an empty name", [] { return with(image(), "name", ""); }, Outcome::invalid},
        {"a size written as 12.0", [] { return with(image(), "byteSize", 12.0); }, Outcome::typeError},
        {"a size as text", [] { return with(image(), "byteSize", "12"); }, Outcome::typeError},
        {"a missing id", [] { return without(image(), "id"); }, Outcome::typeError},
        {"a name that is a number", [] { return with(image(), "name", 7); }, Outcome::typeError},
        {"a type error wins over broken rules",
         [] { return with(with(image(), "purpose", "banner"), "sha256", 1); }, Outcome::typeError},
        {"metadata that is a list", [] { return with(image(), "metadata", Json::array()); },
         Outcome::accepted},
        {"a poster of null", [] { return with(image(), "posterUrl", nullptr); }, Outcome::accepted},
        {"a poster in storage", [] { return with(video(), "posterUrl", kPosterUrl); }, Outcome::accepted},
        {"a poster that is a number", [] { return with(video(), "posterUrl", 3); }, Outcome::typeError},
        {"a poster on another port",
         [] {
             // Host and path are those of the accepted poster; the port alone makes it invalid.
             return with(video(), "posterUrl",
                         "https://media.corvena.test:8443/chat/0f8fad5b-d9cb-469f-a165-70867728950e/"
                         "0123456789abcdef0123456789abcdef-poster.jpg");
         },
         Outcome::invalid},
        {"a poster on a plain web address",
         [] { return with(video(), "posterUrl", "https://example.com/poster.jpg"); }, Outcome::invalid},
        {"a download address over http",
         [] {
             // Differs from the accepted video address in the scheme only.
             return with(video(), "downloadUrl",
                         "http://media.corvena.test/chat/0f8fad5b-d9cb-469f-a165-70867728950e/"
                         "0123456789abcdef0123456789abcdef.mp4");
         },
         Outcome::invalid},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Built outside the checks below, so an error in building the record is not mistaken for a
        // refusal by the reader.
        const Json json = c.json();
        switch (c.outcome) {
            case Outcome::accepted:
                EXPECT_NO_THROW(SocialImage::fromJson(json, kHosts));
                break;
            case Outcome::invalid:
                // Written out instead of EXPECT_THROW because the message is checked as well. It
                // is the same for every broken rule and does not tell which one it was.
                try {
                    SocialImage::fromJson(json, kHosts);
                    // Reached when the reader throws nothing. The failure is noted and the loop
                    // goes on with the next case.
                    ADD_FAILURE() << "accepted";
                } catch (const FormatException& error) {
                    EXPECT_STREQ(error.what(), "Invalid social image");
                }
                break;
            case Outcome::typeError:
                // A record can have both kinds of fault, such as an unknown purpose and a number
                // as digest. The type error must win, so a rule may not be reported before the
                // types of all fields are checked.
                EXPECT_THROW(SocialImage::fromJson(json, kHosts), TypeException);
                break;
        }
    }
}

TEST(SocialImageRecord, DerivedMembersAndDroppedMaps) {
    // A list as metadata does not make the record invalid, but it is dropped and reads as if the
    // field were absent.
    const SocialImage plain = SocialImage::fromJson(with(image(), "metadata", Json::array()), kHosts);
    EXPECT_FALSE(plain.metadata.has_value());
    EXPECT_FALSE(plain.asset.has_value());
    // Without an asset the record counts as available.
    EXPECT_TRUE(plain.isAvailable());
    EXPECT_FALSE(plain.isVideo());
    // The path is made from the id, since this record has no address of its own.
    EXPECT_EQ(plain.path(), QStringLiteral("/v1/media/images/0f8fad5b-d9cb-469f-a165-70867728950e/content"));

    // The second field of the asset has no part in the availability; it is there to show that the
    // reader keeps it.
    const SocialImage gone =
        SocialImage::fromJson(with(without(video(), "downloadUrl"), "asset",
                                   Json{{"availability", "unavailable"}, {"reviewStatus", "rejected"}}),
                              kHosts);
    EXPECT_TRUE(gone.isVideo());
    EXPECT_FALSE(gone.isAvailable());
    EXPECT_EQ(gone.asset->at("reviewStatus"), "rejected");  // carried along untouched

    // Just the word "unavailable" makes a record unavailable; an unknown word such as "later"
    // leaves it available.
    const SocialImage other =
        SocialImage::fromJson(with(image(), "asset", Json{{"availability", "later"}}), kHosts);
    EXPECT_TRUE(other.isAvailable());
}

TEST(SocialImageRecord, WrittenFormReadsBackTheSameRecord) {
    Json full = video();
    // With this and the two fields below, the record has all ten keys that the written form can
    // show here.
    full["posterUrl"] = kPosterUrl;
    full["metadata"] = Json{{"width", 1280}, {"height", 720}, {"schemaVersion", 2}};
    // The reader has no rule for "custom", so the comparison below also shows that unknown content
    // survives writing.
    full["asset"] = Json{{"availability", "available"}, {"custom", {1, 2}}};
    // The smallest record and the full one, so optional fields are tested both absent and present.
    for (const Json& json : {image(), full}) {
        const SocialImage record = SocialImage::fromJson(json, kHosts);
        const Json written = record.toJson();
        // This alone would miss a field written as null: a null poster is accepted and reads like
        // none. The list of keys below closes that gap.
        EXPECT_EQ(SocialImage::fromJson(written, kHosts), record);
        std::vector<std::string> keys;
        for (const auto& item : written.items()) {
            keys.push_back(item.key());
        }
        // The order counts and is not alphabetical, so it depends on the JSON type keeping keys as
        // they were inserted.
        std::vector<std::string> expected = {"id", "purpose", "name", "contentType", "byteSize", "sha256"};
        // One check is enough for all four keys, because the full record has all of them and the
        // plain image has none.
        if (json.contains("downloadUrl")) {
            expected.insert(expected.end(), {"downloadUrl", "posterUrl", "metadata", "asset"});
        }
        EXPECT_EQ(keys, expected);
    }
}

}  // namespace
}  // namespace corvena::model

// Numbers read from stored records and server answers that lie outside what
// a 64-bit integer holds: they are held at the range's ends, never converted
// out of range.
#include <gtest/gtest.h>

#include <limits>

#include "core/media/attachment_upload_item.h"
#include "core/model/record_fields.h"

namespace corvena::model {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

TEST(StoredNumbersTest, AnyNumberBecomesAnIntegerInsideTheRange) {
    const struct {
        Json value;
        std::optional<std::int64_t> expected;
    } cases[] = {
        {Json(42), 42},
        {Json(-7), -7},
        {Json(12.9), 12},
        {Json(-12.9), -12},
        {Json(1e19), kMax},
        {Json(-1e19), kMin},
        {Json(std::uint64_t{1} << 63), kMax},
        {Json(std::numeric_limits<std::uint64_t>::max()), kMax},
        {Json(std::numeric_limits<double>::infinity()), std::nullopt},
        {Json(std::nan("")), std::nullopt},
        {Json("12"), std::nullopt},
        {Json(nullptr), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.dump());
        EXPECT_EQ(clampedIntegerOf(&c.value), c.expected);
    }
    EXPECT_EQ(clampedIntegerOf(nullptr), std::nullopt);
}

TEST(StoredNumbersTest, AQueueRecordWithHugeNumbersReadsHeldAtTheEnds) {
    const Json part{{"chat", "chat"}, {"name", "a.png"},     {"kind", "image"}, {"caption", ""},
                    {"key", "p"},     {"status", "waiting"}, {"byteSize", 1e19}};
    const Json record{{"chat", "chat"},
                      {"name", "v.mp4"},
                      {"kind", "video"},
                      {"caption", ""},
                      {"key", "k"},
                      {"status", "waiting"},
                      {"byteSize", 1e19},
                      {"uploadedBytes", -1e300},
                      {"durationSeconds", 9.3e18},
                      {"parts", Json::array({part, part})}};
    const auto item = media::AttachmentUploadItem::fromJson(record, MediaHostRules{});
    EXPECT_EQ(item.recordedByteSize, kMax);
    EXPECT_EQ(item.uploadedBytes, kMin);
    EXPECT_EQ(item.durationSeconds, kMax);
    // Two parts at the maximum add up to the maximum, not to a wrapped sum.
    ASSERT_EQ(item.parts.size(), 2u);
    EXPECT_EQ(item.byteSize(), kMax);
    EXPECT_GE(item.progress(), 0.0);
}

}  // namespace
}  // namespace corvena::model

/*
 * Converts a queued post to and from its JSON row and tells which actions its state permits.
 * fromJson first refuses a row whose essential fields or media lists are broken, then clamps or
 * defaults the lesser fields, and last moves a status saved in mid-run to one from which work can
 * go on. The flag commitStarted steers that last step: once it is set, any row not yet published
 * comes back as confirming, and pausing and editing are ruled out. Status names go through one
 * table in both directions.
 */
#include "core/media/post_publication.h"

#include <QRegularExpression>
#include <algorithm>
#include <array>

#include "core/base/errors.h"
#include "core/base/iso_time.h"
#include "core/base/text_length.h"

namespace corvena::media {

using json::Json;

namespace {

// The position of a name is the numeric value of its PostPublishStatus, so both lists must keep
// the same order. The names are also saved in rows: after a rename, fromJson refuses rows that
// hold the old one.
constexpr std::array<const char*, 10> kStatusNames = {"waiting",    "uploading", "processing",   "publishing",
                                                      "confirming", "paused",    "retryWaiting", "failed",
                                                      "cancelled",  "published"};

const char* const kInvalidRow = "待发布动态索引无效，原草稿已保留";
const char* const kInvalidSizes = "待发布媒体大小索引无效";
const char* const kInvalidKinds = "待发布媒体类型索引无效";
const char* const kInvalidIds = "待发布媒体回执索引无效";

// Marked noreturn so the compiler knows that code after a refusal runs only with values that
// passed.
[[noreturn]] void refuse(const char* text) {
    throw StateException(text);
}

// The search is not anchored by itself, so each pattern must bring its own ^ and $ to cover the
// whole text.
bool matches(const QString& text, const char* pattern) {
    const QRegularExpression expression(QString::fromLatin1(pattern));
    return expression.match(text).hasMatch();
}

// Treats null like a missing field. The result points into `row` and is valid only as long as that
// is.
const Json* present(const Json& row, const char* name) {
    const auto found = row.find(name);
    return found == row.end() || found->is_null() ? nullptr : &*found;
}

// A wrong type gives nothing instead of throwing, which leaves it to fromJson whether to refuse
// the row or use a default.
std::optional<QString> textOf(const Json& row, const char* name) {
    const auto found = row.find(name);
    if (found == row.end() || !found->is_string()) {
        return std::nullopt;
    }
    return QString::fromStdString(found->get<std::string>());
}

std::optional<std::int64_t> integerOf(const Json* value) {
    if (value == nullptr || !value->is_number_integer()) {
        return std::nullopt;
    }
    // Values above INT64_MAX are capped instead of wrapping to a negative number. An "attempts" of
    // 18446744073709551615 thus clamps to kMaxAttempts, where a wrapped -1 would have become 0.
    if (value->is_number_unsigned()) {
        const auto unsignedValue = value->get<std::uint64_t>();
        return unsignedValue > static_cast<std::uint64_t>(INT64_MAX)
                   ? INT64_MAX
                   : static_cast<std::int64_t>(unsignedValue);
    }
    return value->get<std::int64_t>();
}

// A missing, non-string or unparsable time all give nothing. createdAt then fails the row, while
// nextAttemptAt just stays unset.
std::optional<QDateTime> timeOf(const Json& row, const char* name) {
    const auto text = textOf(row, name);
    if (!text) {
        return std::nullopt;
    }
    const auto parsed = IsoTime::parse(text->toStdString());
    if (!parsed) {
        return std::nullopt;
    }
    return parsed->toUtc();
}

Json timeJson(const std::optional<QDateTime>& time) {
    if (!time) {
        return Json();
    }
    return IsoTime::fromDateTime(time->toUTC()).toIsoUtc();
}

Json textJson(const std::optional<QString>& text) {
    return text ? Json(text->toStdString()) : Json();
}

// With a high of 3, a stored 7 becomes 3 and -2 becomes 0; a missing or non-integer value also
// gives 0. `high` must not be below `low`, so fromJson checks the totals before it uses them as
// bounds.
std::int64_t clamp(const Json* value, std::int64_t low, std::int64_t high) {
    const auto integer = integerOf(value);
    return integer ? std::clamp(*integer, low, high) : 0;
}

}  // namespace

QString postPublishStatusName(PostPublishStatus status) {
    // at() throws std::out_of_range for a value beyond the table.
    return QString::fromLatin1(kStatusNames.at(static_cast<std::size_t>(status)));
}

QString postPublishStatusText(PostPublishStatus status) {
    return QStringLiteral("PostPublishStatus.") + postPublishStatusName(status);
}

std::optional<PostPublishStatus> postPublishStatusFromName(const QString& name) {
    for (std::size_t index = 0; index < kStatusNames.size(); ++index) {
        // The comparison is exact and case-sensitive: "paused" is found, "Paused" is not.
        if (name == QLatin1String(kStatusNames[index])) {
            return static_cast<PostPublishStatus>(index);
        }
    }
    return std::nullopt;
}

bool PostPublication::canResume() const {
    // commitStarted is not consulted here. fromJson turns a row with that flag into confirming
    // unless it is published, and neither status can resume.
    return status == PostPublishStatus::paused || status == PostPublishStatus::retryWaiting ||
           status == PostPublishStatus::failed || status == PostPublishStatus::cancelled;
}

bool PostPublication::canPause() const {
    return !commitStarted &&
           (status == PostPublishStatus::waiting || status == PostPublishStatus::uploading ||
            status == PostPublishStatus::processing || status == PostPublishStatus::retryWaiting);
}

bool PostPublication::canEdit() const {
    // Unlike canResume, this leaves out retryWaiting, so a post waiting for its retry must first
    // reach paused, failed or cancelled.
    return !commitStarted && (status == PostPublishStatus::paused || status == PostPublishStatus::failed ||
                              status == PostPublishStatus::cancelled);
}

Json PostPublication::toJson() const {
    Json sizes = Json::array();
    for (const std::int64_t size : mediaByteSizes) {
        sizes.push_back(size);
    }
    Json kinds = Json::array();
    for (const QString& kind : mediaKinds) {
        kinds.push_back(kind.toStdString());
    }
    Json row = {{"key", key.toStdString()},
                {"body", body.toStdString()},
                {"fingerprint", fingerprint.toStdString()},
                {"createdAt", timeJson(createdAt)},
                {"mediaCount", mediaCount},
                {"totalBytes", totalBytes},
                {"mediaByteSizes", std::move(sizes)},
                {"mediaKinds", std::move(kinds)},
                {"status", postPublishStatusName(status).toStdString()},
                {"uploadedBytes", uploadedBytes},
                {"mediaIndex", mediaIndex},
                {"attempts", attempts},
                {"commitStarted", commitStarted}};
    // The ids are left out when unset, while the optional fields below are written as null.
    // fromJson reads both forms as unset.
    if (uploadedMediaIds) {
        Json ids = Json::array();
        for (const QString& id : *uploadedMediaIds) {
            ids.push_back(id.toStdString());
        }
        row["uploadedMediaIds"] = std::move(ids);
    }
    row["composerSession"] = textJson(composerSession);
    row["composerHandoffPending"] = composerHandoffPending;
    row["error"] = textJson(error);
    row["nextAttemptAt"] = timeJson(nextAttemptAt);
    row["replyPolicy"] = replyPolicy.toStdString();
    row["visibility"] = visibility.toStdString();
    return row;
}

PostPublication PostPublication::fromJson(const Json& row) {
    if (!row.is_object()) {
        refuse(kInvalidRow);
    }
    PostPublication publication;

    const auto key = textOf(row, "key");
    const auto body = textOf(row, "body");
    const auto fingerprint = textOf(row, "fingerprint");
    const auto mediaCount = integerOf(present(row, "mediaCount"));
    const auto totalBytes = integerOf(present(row, "totalBytes"));
    const auto createdAt = timeOf(row, "createdAt");
    const auto statusName = textOf(row, "status");
    const auto status = statusName ? postPublishStatusFromName(*statusName) : std::nullopt;
    // These fields have no usable default, so one bad value refuses the whole row. A key such as
    // postqueue_12_3 fits and postqueue_12 does not. The body is counted in code points, so an
    // emoji that takes two UTF-16 units counts once.
    if (!key || !matches(*key, "^postqueue_[0-9]+_[0-9]+$") || !body || text::isBlank(*body) ||
        text::codePoints(*body) > kMaxBody || !fingerprint || !matches(*fingerprint, "^[a-f0-9]{64}$") ||
        !mediaCount || *mediaCount < 0 || *mediaCount > kMaxMedia || !totalBytes || *totalBytes < 0 ||
        *totalBytes > kMaxTotalBytes || !createdAt || !status) {
        refuse(kInvalidRow);
    }
    publication.key = *key;
    publication.body = *body;
    publication.fingerprint = *fingerprint;
    publication.mediaCount = static_cast<int>(*mediaCount);
    publication.totalBytes = *totalBytes;
    publication.createdAt = *createdAt;
    publication.status = *status;

    const auto count = static_cast<std::size_t>(publication.mediaCount);
    // The list may be absent, but if present it needs one size per medium, each at least 1, adding
    // up to totalBytes: sizes of 100 and 200 demand a total of 300.
    if (const Json* sizes = present(row, "mediaByteSizes")) {
        if (!sizes->is_array() || sizes->size() != count) {
            refuse(kInvalidSizes);
        }
        std::int64_t sum = 0;
        for (const Json& size : *sizes) {
            const auto value = integerOf(&size);
            if (!value || *value < 1 || *value > kMaxTotalBytes) {
                refuse(kInvalidSizes);
            }
            sum += *value;
            publication.mediaByteSizes.push_back(*value);
        }
        if (sum != publication.totalBytes) {
            refuse(kInvalidSizes);
        }
    }
    if (const Json* kinds = present(row, "mediaKinds")) {
        if (!kinds->is_array() || kinds->size() != count) {
            refuse(kInvalidKinds);
        }
        for (const Json& kind : *kinds) {
            if (!kind.is_string() || (kind != "image" && kind != "video")) {
                refuse(kInvalidKinds);
            }
            publication.mediaKinds << QString::fromStdString(kind.get<std::string>());
        }
    }
    if (const Json* ids = present(row, "uploadedMediaIds")) {
        if (!ids->is_array() || ids->size() != count) {
            refuse(kInvalidIds);
        }
        // Gathered in a local list so that the ids are set only when each one has passed. With a
        // mediaCount of 0, an empty array gives a set but empty list, which differs from unset.
        QStringList read;
        for (const Json& id : *ids) {
            if (!id.is_string() ||
                !matches(QString::fromStdString(id.get<std::string>()), "^[0-9a-f-]{36}$")) {
                refuse(kInvalidIds);
            }
            read << QString::fromStdString(id.get<std::string>());
        }
        publication.uploadedMediaIds = read;
    }

    // Progress values are pulled into range instead of refused. The bounds come from the fields
    // validated above, so this must follow them.
    publication.uploadedBytes = clamp(present(row, "uploadedBytes"), 0, publication.totalBytes);
    publication.mediaIndex = static_cast<int>(clamp(present(row, "mediaIndex"), 0, publication.mediaCount));
    publication.attempts = static_cast<int>(clamp(present(row, "attempts"), 0, kMaxAttempts));
    // Only a JSON true sets the flag; a missing field, null, 1 or "true" all read as false.
    publication.commitStarted = row.value("commitStarted", Json()) == Json(true);
    publication.composerHandoffPending = row.value("composerHandoffPending", Json()) == Json(true);
    const auto replyPolicy = textOf(row, "replyPolicy");
    // An absent or unrecognised value takes the default here and does not refuse the row;
    // visibility below works the same way.
    publication.replyPolicy = replyPolicy && (*replyPolicy == u"followers" || *replyPolicy == u"friends")
                                  ? *replyPolicy
                                  : QStringLiteral("everyone");
    const auto visibility = textOf(row, "visibility");
    publication.visibility =
        visibility && (*visibility == u"followers" || *visibility == u"friends" || *visibility == u"private")
            ? *visibility
            : QStringLiteral("public");
    if (const auto error = textOf(row, "error")) {
        // left() counts UTF-16 units, not code points as the body limit does.
        publication.error = error->left(kMaxErrorUnits);
    }
    publication.nextAttemptAt = timeOf(row, "nextAttemptAt");
    if (const Json* session = present(row, "composerSession")) {
        if (!session->is_string()) {
            throw TypeException("composerSession must be a string");
        }
        publication.composerSession = QString::fromStdString(session->get<std::string>());
    }

    // A run that a restart cut short: a started commit can only be confirmed.
    switch (publication.status) {
        case PostPublishStatus::publishing:
        case PostPublishStatus::confirming:
            // Set even if the row says false. The next switch reads the flag, so this one must run
            // first.
            publication.commitStarted = true;
            break;
        default:
            break;
    }
    switch (publication.status) {
        case PostPublishStatus::uploading:
        case PostPublishStatus::processing:
        case PostPublishStatus::publishing:
        case PostPublishStatus::confirming:
            // A row saved as uploading returns to waiting if no commit had begun, and becomes
            // confirming if one had.
            publication.status =
                publication.commitStarted ? PostPublishStatus::confirming : PostPublishStatus::waiting;
            // The interrupted run left no retry to wait for. A retryWaiting row is not in this
            // group and keeps its time.
            publication.nextAttemptAt.reset();
            break;
        default:
            break;
    }
    // Catches the statuses that the switch left alone: failed with a started commit becomes
    // confirming, so it can be neither edited nor resumed. Published is final and stays.
    if (publication.commitStarted && publication.status != PostPublishStatus::published) {
        publication.status = PostPublishStatus::confirming;
    }
    return publication;
}

}  // namespace corvena::media

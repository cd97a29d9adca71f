#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/base/json_reader.h"

namespace corvena::media {

enum class PostPublishStatus {
    waiting,
    uploading,
    processing,
    publishing,
    confirming,
    paused,
    retryWaiting,
    failed,
    cancelled,
    published
};

// The bare value name ("retryWaiting"), as stored.
QString postPublishStatusName(PostPublishStatus status);
// "PostPublishStatus.retryWaiting".
QString postPublishStatusText(PostPublishStatus status);
std::optional<PostPublishStatus> postPublishStatusFromName(const QString& name);

// One post waiting in the publish queue: its text and settings, a summary of
// its media (the media live in the publication's draft store), progress,
// retry state, and whether its create request may already have reached the
// server. The queue mutates it in place and finds it by identity.
class PostPublication {
public:
    static constexpr qsizetype kMaxBody = 10000;
    static constexpr int kMaxMedia = 9;
    static constexpr std::int64_t kMaxTotalBytes = 1073741824;
    static constexpr int kMaxAttempts = 100000;
    static constexpr qsizetype kMaxErrorUnits = 400;

    QString key;
    QString body;
    QString fingerprint;
    QString replyPolicy = QStringLiteral("everyone");
    QString visibility = QStringLiteral("public");
    QDateTime createdAt;
    int mediaCount = 0;
    std::int64_t totalBytes = 0;
    std::vector<std::int64_t> mediaByteSizes;
    QStringList mediaKinds;

    PostPublishStatus status = PostPublishStatus::waiting;
    std::int64_t uploadedBytes = 0;
    int mediaIndex = 0;
    int attempts = 0;
    bool commitStarted = false;
    std::optional<QStringList> uploadedMediaIds;
    std::optional<QString> composerSession;
    bool composerHandoffPending = false;
    std::optional<QString> error;
    std::optional<QDateTime> nextAttemptAt;
    // Memory only: when the last attempt failed.
    std::optional<QDateTime> lastFailureAt;

    bool canResume() const;
    bool canPause() const;
    bool canEdit() const;
    // Not yet published (the queue's cap counts these).
    bool isUnpublished() const { return status != PostPublishStatus::published; }

    json::Json toJson() const;
    // StateException with the row's fixed text when a rule is broken
    // (TypeException for a "composerSession" of the wrong type); a run that
    // a restart interrupted reads back as waiting or confirming.
    static PostPublication fromJson(const json::Json& row);
};

}  // namespace corvena::media

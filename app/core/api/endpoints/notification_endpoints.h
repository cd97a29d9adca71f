#pragma once

#include <qcoro/qcorotask.h>

#include <QString>
#include <optional>
#include <vector>

#include "core/api/api_requester.h"
#include "core/model/social_models.h"

namespace corvena::api {

// The social notification inbox: pages, counters and read marks.
class NotificationEndpoints : public virtual ApiRequester {
public:
    QCoro::Task<model::SocialNotificationPage> notifications(bool unreadOnly = false,
                                                             std::optional<QString> cursor = std::nullopt);
    QCoro::Task<model::SocialNotificationState> notificationState();
    QCoro::Task<model::SocialNotificationPage> readNotifications(std::vector<QString> ids);
    // Marks the reply notifications of the post's replies that the user has seen.
    QCoro::Task<model::SocialNotificationPage> readObservedPostReplies(QString postId,
                                                                       std::vector<QString> ids);
};

}  // namespace corvena::api

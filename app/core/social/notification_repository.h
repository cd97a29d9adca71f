#pragma once

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

#include "core/model/social_models.h"
#include "core/repository/repository_records.h"

namespace corvena {
class PreferencesStore;
}
namespace corvena::api {
class RuvexApiClient;
}

namespace corvena::social {

// The notification counters the server reports.
struct NotificationState {
    QString latestSequence;
    qint64 revision = 0;
    qint64 unreadCount = 0;
};

// The account's notification inbox: a change notifier over the loaded items,
// their paging, the server's counters and the unread-only filter.
class ApiNotificationRepository : public QObject {
    Q_OBJECT

public:
    ApiNotificationRepository(std::weak_ptr<api::RuvexApiClient> client, PreferencesStore& preferences,
                              QString storageKey, QObject* parent = nullptr);

    const QString& storageKey() const { return _storageKey; }
    bool isDisposed() const { return _disposed; }

    const std::vector<model::SocialNotification>& items() const { return _items; }
    repository::PaginationStatus pagination() const { return _pagination; }
    const std::optional<NotificationState>& state() const { return _state; }
    bool unreadOnly() const { return _unreadOnly; }
    const std::optional<QString>& error() const { return _error; }

    QCoro::Task<void> refresh(std::optional<bool> unreadOnly = std::nullopt);
    QCoro::Task<void> loadMore();
    QCoro::Task<void> read(QStringList ids);
    QCoro::Task<void> refreshState();
    void invalidate(bool privacyChanged = false);
    void dispose();

signals:
    void changed();

private:
    std::weak_ptr<api::RuvexApiClient> _client;
    PreferencesStore& _preferences;
    QString _storageKey;
    std::vector<model::SocialNotification> _items;
    repository::PaginationStatus _pagination;
    std::optional<NotificationState> _state;
    bool _unreadOnly = false;
    std::optional<QString> _error;
    bool _disposed = false;
};

}  // namespace corvena::social

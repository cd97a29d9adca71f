#pragma once

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

#include "core/api/guards/repository_guards.h"
#include "core/api/guards/shared_flights.h"
#include "core/base/big_int.h"
#include "core/model/repository_records.h"
#include "core/model/social_models.h"

namespace corvena {
class PreferencesStore;
}
namespace corvena::api {
class RuvexApiClient;
}

namespace corvena::social {

// The account's notification inbox: a change notifier over the loaded items,
// their paging, the server's counters and the unread-only filter, with a copy
// of the counters and the first items kept in the preferences.
//
// Three guards keep it sound: a generation that drops every answer arriving
// after a reset, a filter change or disposal; counters that never go
// backwards; and strict checks of every page. Load failures land in the error
// text; only read confirmations throw.
class ApiNotificationRepository : public QObject {
    Q_OBJECT

public:
    static constexpr int kStoredItems = 100;
    static constexpr int kMaxReadIds = 100;
    static constexpr int kMaxPasses = 3;
    static constexpr int kStoredSchema = 1;

    // Restores the stored copy at once; an empty key turns persistence off.
    ApiNotificationRepository(std::weak_ptr<api::RuvexApiClient> client, PreferencesStore& preferences,
                              QString storageKey, QObject* parent = nullptr);
    ~ApiNotificationRepository() override;

    const QString& storageKey() const { return _storageKey; }
    bool isDisposed() const { return _disposed; }

    const std::vector<model::SocialNotification>& items() const { return _items; }
    repository::PaginationStatus pagination() const;
    const std::optional<model::SocialNotificationState>& state() const { return _state; }
    bool unreadOnly() const { return _unreadOnly; }
    const std::optional<QString>& error() const { return _error; }

    // The first page again; switches the filter when another value is given.
    // Callers while a first page loads share it (with one more pass).
    QCoro::Task<void> refresh(std::optional<bool> unreadOnly = std::nullopt);
    QCoro::Task<void> loadMore();
    // Marks loaded notifications read; throws on a refusal or mismatch.
    QCoro::Task<void> read(QStringList ids);
    QCoro::Task<void> refreshState();
    // Drops the loaded list and reloads; privacyChanged also forgets the state.
    void invalidate(bool privacyChanged = false);
    // Writes the copy and stops; later calls throw StateException.
    void dispose();

signals:
    void changed();

private:
    QCoro::Task<void> _startFirst();
    QCoro::Task<void> _fetchFirst();
    QCoro::Task<void> _fetchState();
    QCoro::Task<void> _read(QStringList ids);
    void _restore();
    void _persist();
    bool _accept(const model::SocialNotificationState& state);
    void _validatePage(const model::SocialNotificationPage& page,
                       const std::optional<QString>& previous) const;
    // Raises the generation and forgets the list, its cursor and the used cursors.
    void _resetList();
    void _active() const;
    void _notify();
    std::shared_ptr<api::RuvexApiClient> _api() const;

    std::weak_ptr<api::RuvexApiClient> _client;
    PreferencesStore& _preferences;
    QString _storageKey;
    std::vector<model::SocialNotification> _items;
    QSet<QString> _usedCursors;
    std::optional<model::SocialNotificationState> _state;
    std::optional<BigInt> _loadedRevision;
    std::optional<QString> _nextCursor;
    std::optional<QString> _error;
    qint64 _generation = 0;
    qint64 _privacyGeneration = 0;
    bool _disposed = false;
    bool _listRequested = false;
    bool _loading = false;
    bool _loadingMore = false;
    bool _unreadOnly = false;
    bool _listAgain = false;
    bool _stateAgain = false;
    // Key 0: the first-page load; key 1: the state load.
    repository::server::SharedFlights<int> _loads;
    repository::server::SharedFlights<QString> _reads;
    repository::server::DetachedTasks _detached;
    // Answers that arrive after this object is gone touch nothing.
    std::shared_ptr<int> _life = std::make_shared<int>(0);
};

}  // namespace corvena::social

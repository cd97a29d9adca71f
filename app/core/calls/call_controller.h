#pragma once

#include <QObject>
#include <QString>
#include <memory>

namespace corvena {
class PreferencesStore;
}
namespace corvena::api {
class RuvexApiClient;
}

namespace corvena::calls {

// The change notifier of the account's call state.
class CallController : public QObject {
    Q_OBJECT

public:
    CallController(std::weak_ptr<api::RuvexApiClient> client, QString userId, PreferencesStore& preferences,
                   QObject* parent = nullptr);

    const QString& userId() const { return _userId; }
    bool isDisposed() const { return _disposed; }

    // Raises the signal counter and refreshes the call state.
    void signal();
    void dispose();

signals:
    void changed();

private:
    std::weak_ptr<api::RuvexApiClient> _client;
    QString _userId;
    PreferencesStore& _preferences;
    bool _disposed = false;
};

}  // namespace corvena::calls

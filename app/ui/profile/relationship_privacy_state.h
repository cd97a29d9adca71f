#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>
#include <optional>

#include "ui/kit/owned_task.h"

namespace corvena::api {
class RuvexApiClient;
}

namespace corvena::repository {
class SocialRepository;
}

namespace corvena::ui {

// The two switches that hide the account's followers and following lists
// from other users. They move only after the server accepted; after any
// failure they stay locked until a reload reads the server again.
class RelationshipPrivacyState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made with the account's client")
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(bool saving READ saving NOTIFY changed)
    Q_PROPERTY(bool hideFollowers READ hideFollowers NOTIFY changed)
    Q_PROPERTY(bool hideFollowing READ hideFollowing NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(bool switchesEnabled READ switchesEnabled NOTIFY changed)

public:
    static constexpr const char* kLoadFailed = "隐私设置读取失败";
    static constexpr const char* kSaveFailed = "保存失败，请重试";

    // After an accepted change the repository's copy of the own page is read again.
    RelationshipPrivacyState(std::shared_ptr<api::RuvexApiClient> client,
                             repository::SocialRepository* repository, QObject* parent = nullptr);

    bool loading() const { return _loading; }
    bool saving() const { return _saving; }
    bool hideFollowers() const { return _hideFollowers; }
    bool hideFollowing() const { return _hideFollowing; }
    QString error() const { return _error.value_or(QString()); }
    bool switchesEnabled() const { return !_loading && !_saving && !_error; }

    Q_INVOKABLE void reload();
    Q_INVOKABLE void setHideFollowers(bool hide);
    Q_INVOKABLE void setHideFollowing(bool hide);
    Q_INVOKABLE void leave() { emit closeRequested(); }

    OwnedTask<void> load();
    OwnedTask<void> save(bool hideFollowers, bool hideFollowing);

signals:
    void changed();
    void closeRequested();

private:
    void detach(QCoro::Task<void> task);
    OwnedTask<void> refreshOwnProfile();

    std::shared_ptr<api::RuvexApiClient> _client;
    QPointer<repository::SocialRepository> _repository;
    bool _loading = true;
    bool _saving = false;
    bool _hideFollowers = false;
    bool _hideFollowing = false;
    std::optional<QString> _error;
};

}  // namespace corvena::ui

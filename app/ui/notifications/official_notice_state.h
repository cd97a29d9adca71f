#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <optional>

#include "core/model/social_models.h"
#include "ui/kit/owned_task.h"

namespace corvena {
class PreferencesStore;
}
namespace corvena::repository {
class SocialRepository;
}

namespace corvena::ui {

class AppShellState;

// The service's official announcement, shown once per account: the app
// content of the current repository is read when the chat list is built and
// whenever the repository changes; an announcement this account has not
// acknowledged opens its dialog, at most once per state. "知道了" records the
// acknowledgement in the device's preferences; closing it any other way
// leaves it for the next time the chat list is built.
class OfficialNoticeState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(corvena::ui::AppShellState* shell READ shell WRITE setShell NOTIFY shellChanged)
    Q_PROPERTY(bool dialogOpen READ dialogOpen NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString body READ body NOTIFY changed)

public:
    static constexpr const char* kKeyPrefix = "ruvex_official_notice:";

    explicit OfficialNoticeState(QObject* parent = nullptr);

    AppShellState* shell() const { return _shell; }
    void setShell(AppShellState* shell);
    // Without a shell (tests): the repository and the preferences directly.
    void bind(repository::SocialRepository* repository, PreferencesStore* preferences);

    bool dialogOpen() const { return _open.has_value(); }
    QString title() const { return _open ? _open->title : QString(); }
    QString body() const { return _open ? _open->body : QString(); }
    bool loading() const { return _loading; }
    // The key of the announcement already scheduled; empty before.
    const QString& scheduledKey() const { return _scheduledKey; }

    // "知道了".
    Q_INVOKABLE void acknowledge();
    // The close button, Escape or a tap outside.
    Q_INVOKABLE void dismiss();

    OwnedTask<void> load(QPointer<repository::SocialRepository> repository);

signals:
    void shellChanged();
    void changed();

private:
    void follow();
    void show(model::OfficialAnnouncement announcement, QString key);

    QPointer<AppShellState> _shell;
    QMetaObject::Connection _scopeConnection;
    QPointer<repository::SocialRepository> _repository;
    PreferencesStore* _preferences = nullptr;
    std::optional<model::OfficialAnnouncement> _announcement;
    bool _loading = false;
    QString _scheduledKey;
    // The announcement on screen and its preference key.
    std::optional<model::OfficialAnnouncement> _open;
    QString _openKey;
};

}  // namespace corvena::ui

/*
 * Fetches the repository's announcement and opens it as a dialog unless the device's preferences
 * record it as acknowledged. setShell and follow pass the shell's repository and preferences to
 * bind, which resets the earlier result and calls load for a new repository. load checks that its
 * repository is still the current one, then leaves show to a timer. From there acknowledge or
 * dismiss ends the dialog, and only acknowledge writes to the preferences.
 */
#include "ui/notifications/official_notice_state.h"

#include <QDebug>
#include <QTimer>

#include "core/repository/social_repository.h"
#include "core/repository/social_scope.h"
#include "core/storage/preferences_store.h"
#include "ui/kit/quiet_task.h"
#include "ui/shell/app_shell_state.h"
#include "ui/shell/shell_follow.h"

namespace corvena::ui {

OfficialNoticeState::OfficialNoticeState(QObject* parent) : QObject(parent) {}

void OfficialNoticeState::setShell(AppShellState* shell) {
    if (followShell(_shell, _scopeConnection, shell, this, &OfficialNoticeState::follow)) {
        emit shellChanged();
    }
}

void OfficialNoticeState::follow() {
    bind(_shell ? _shell->repository() : nullptr, _shell ? _shell->devicePreferences() : nullptr);
}

void OfficialNoticeState::bind(repository::SocialRepository* repository, PreferencesStore* preferences) {
    // Stored before the early return, so new preferences are taken over even when the repository
    // stays the same.
    _preferences = preferences;
    if (repository == _repository) {
        return;
    }
    _repository = repository;
    _announcement.reset();
    _scheduledKey.clear();
    if (repository != nullptr) {
        detachQuietly(this, load(repository), "official announcement");
    }
}

OwnedTask<void> OfficialNoticeState::load(QPointer<repository::SocialRepository> repository) {
    if (_loading || !repository) {
        co_return;
    }
    const QPointer<OfficialNoticeState> self(this);
    _loading = true;
    try {
        auto fetching = repository->fetchAppContent();
        const model::AppContent content = co_await std::move(fetching);
        if (!self) {
            co_return;
        }
        // The repository may have been replaced during the fetch, and a late result must not be
        // shown for its successor.
        if (!repository || _repository != repository || _preferences == nullptr || !content.announcement()) {
            _loading = false;
            co_return;
        }
        _announcement = content.announcement();
        // Namespace "a1" and id "n7" give "ruvex_official_notice:a1:n7", so a new id or another
        // namespace asks again.
        const QString key =
            QString::fromUtf8(kKeyPrefix) + repository->cacheNamespace() + u':' + _announcement->id;
        if (_preferences->getBool(key.toStdString()).value_or(false) || key == _scheduledKey) {
            _loading = false;
            co_return;
        }
        _scheduledKey = key;
        const model::OfficialAnnouncement announcement = *_announcement;
        // Runs from the event loop, where bind may have intervened, hence the copied announcement
        // and the repeated checks. With this as context, the timer is dropped if the state is
        // destroyed.
        QTimer::singleShot(0, this, [this, repository, announcement, key] {
            if (repository && _repository == repository && _announcement == announcement) {
                show(announcement, key);
            }
        });
    } catch (const std::exception&) {
        // Nothing to show; the announcement stays unacknowledged.
    }
    if (self) {
        _loading = false;
    }
}

void OfficialNoticeState::show(model::OfficialAnnouncement announcement, QString key) {
    _open = std::move(announcement);
    _openKey = std::move(key);
    emit changed();
}

void OfficialNoticeState::acknowledge() {
    if (!_open) {
        return;
    }
    // A failed write is only logged and the dialog still closes; without the stored key a later
    // state can show the announcement again.
    if (_preferences != nullptr && !_preferences->set(_openKey.toStdString(), true)) {
        qDebug().noquote() << "Corvena: the announcement's acknowledgement was not kept";
    }
    _open.reset();
    emit changed();
}

void OfficialNoticeState::dismiss() {
    if (_open) {
        _open.reset();
        emit changed();
    }
}

}  // namespace corvena::ui

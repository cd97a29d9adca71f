/*
 * Assembles and replaces the banner object that a view shows. The property setters all lead to one
 * deferred rebuild, which runs from the event loop, creates the banner with its client,
 * preferences, notice and link services, starts its load and then announces it. The host owns the
 * banner, so a pointer handed to the view is good only until the next rebuild.
 */
#include "ui/coins/advertising_banner_host.h"

#include <QDesktopServices>
#include <QTimer>

#include "core/repository/server/api_social_repository.h"
#include "ui/coins/advertising_banner_state.h"
#include "ui/kit/app_notice.h"
#include "ui/kit/quiet_task.h"

namespace corvena::ui {

AdvertisingBannerHost::AdvertisingBannerHost(QObject* parent) : QObject(parent) {}

AdvertisingBannerHost::~AdvertisingBannerHost() = default;

void AdvertisingBannerHost::setPlacement(const QString& value) {
    if (_placement != value) {
        _placement = value;
        _rebuild();
    }
}

void AdvertisingBannerHost::setChatId(const QString& value) {
    if (_chatId != value) {
        _chatId = value;
        _rebuild();
    }
}

void AdvertisingBannerHost::setCompact(bool value) {
    if (_compact != value) {
        _compact = value;
        _rebuild();
    }
}

QObject* AdvertisingBannerHost::repository() const {
    return _repository.data();
}

void AdvertisingBannerHost::setRepository(QObject* value) {
    // An object of another type casts to null and counts as no repository, so the rebuild then
    // leaves the host without a banner.
    auto* repo = qobject_cast<repository::SocialRepository*>(value);
    if (_repository != repo) {
        _repository = repo;
        _rebuild();
    }
}

void AdvertisingBannerHost::setNotices(AppNotice* value) {
    if (_notices != value) {
        _notices = value;
        emit changed();
    }
}

// Properties arrive one by one while the view is made: the banner is made once they settled.
void AdvertisingBannerHost::_rebuild() {
    // Getters already return the new value here, while the banner still belongs to the old ones
    // until the timer fires. Setting placement, chat and compact in a row emits this three times
    // but builds one banner.
    emit changed();
    if (_scheduled) {
        return;
    }
    _scheduled = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before the work, so a setter called by a handler of bannerChanged can schedule
        // another pass.
        _scheduled = false;
        // The old banner goes only after the view let go of it.
        const std::unique_ptr<AdvertisingBannerState> old = std::move(_banner);
        auto* server = qobject_cast<repository::server::ApiSocialRepository*>(_repository.data());
        if (server != nullptr && !_placement.isEmpty()) {
            AdvertisingBannerState::Services services;
            services.client = server->client();
            services.preferences = &server->preferencesStore();
            services.cacheNamespace = server->cacheNamespace();
            // Held weakly, because the notice object may be destroyed before the banner calls
            // back.
            const QPointer<AppNotice> notices = _notices;
            services.notice = [notices](const QString& text) {
                if (notices) {
                    notices->show(text);
                }
            };
            services.openUrl = [](const QUrl& url) { QDesktopServices::openUrl(url); };
            _banner = std::make_unique<AdvertisingBannerState>(
                _placement, _chatId.isEmpty() ? std::nullopt : std::optional<QString>(_chatId), _compact,
                services);
            detachQuietly(_banner.get(), _banner->load(), "advertising banner load");
        }
        emit bannerChanged();
    });
}

}  // namespace corvena::ui

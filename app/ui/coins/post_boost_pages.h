#pragma once

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>

#include "core/base/clock.h"
#include "core/model/social_models.h"
#include "core/repository/social_repository.h"
#include "ui/coins/post_boost_page_state.h"

namespace corvena {
class PreferencesStore;
}

namespace corvena::ui {

class AppNotice;
class Navigator;

// Opens the boost page of an own post on the navigator. The page keeps its
// pending purchase in the account's preferences (the device's for any other
// repository) and reports success through the window's toast.
class PostBoostPages : public QObject {
    Q_OBJECT

public:
    PostBoostPages(Navigator* navigator, AppNotice* notices, std::shared_ptr<const Clock> clock,
                   PreferencesStore* devicePreferences, QObject* parent = nullptr);

    // The page's controller, owned by its route; null without a navigator.
    PostBoostPageState* openBoostPage(repository::SocialRepository& repository, model::FeedPost post);

signals:
    // The boost page is short of coins: the coin recharge page of this account
    // should open; once it closes, call `page->rechargeClosed()` so the page reloads.
    void openCoinRecharge(repository::SocialRepository* repository, const QString& accountKey,
                          PostBoostPageState* page);

private:
    QPointer<Navigator> _navigator;
    QPointer<AppNotice> _notices;
    std::shared_ptr<const Clock> _clock;
    PreferencesStore* _devicePreferences;
};

}  // namespace corvena::ui

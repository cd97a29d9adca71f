#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

#include "core/base/clock.h"
#include "core/model/social_models.h"
#include "ui/kit/owned_task.h"

namespace corvena {
class PreferencesStore;
}
namespace corvena::repository {
class SocialRepository;
class SocialScope;
}  // namespace corvena::repository

namespace corvena::ui {

class AppNotice;
class Navigator;

// What the search page uses of the shell; everything outlives it.
struct SearchPagesServices {
    Navigator* navigator = nullptr;
    repository::SocialScope* scope = nullptr;
    AppNotice* notices = nullptr;
    PreferencesStore* preferences = nullptr;
    std::shared_ptr<const Clock> clock;
    std::function<QCoro::Task<void>(repository::SocialRepository&, model::FeedPost)> openPost;
    std::function<QCoro::Task<void>(QString userId)> openProfile;
    std::function<QCoro::Task<void>(QString groupId)> openGroupPreview;
};

// Opens the app-wide search page as one named route of the window's
// navigator; a second open returns to the page that is already there.
class SearchPages : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the shell")

public:
    explicit SearchPages(SearchPagesServices services, QObject* parent = nullptr);
    ~SearchPages() override;

    // Ctrl+K and the search entries; failures are logged.
    Q_INVOKABLE void open();
    // Pushes the page (or returns to the open one).
    OwnedTask<void> openSearchPage();

private:
    SearchPagesServices _services;
};

}  // namespace corvena::ui

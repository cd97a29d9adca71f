#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <chrono>
#include <memory>
#include <optional>

#include "core/api/timer_source.h"
#include "core/model/repository_records.h"
#include "core/model/social_models.h"
#include "ui/groups/group_discovery_state.h"
#include "ui/kit/app_notice.h"
#include "ui/kit/owned_task.h"
#include "ui/plaza/feed_list_model.h"
#include "ui/shell/app_shell_state.h"

namespace corvena::repository {
class SocialRepository;
}

namespace corvena::ui {

// The plaza section: the feed or the group directory under a header with
// the mode switch, the filter bar and the search field. The feed's filter,
// search text, posts and paging are the repository's; the panel keeps the
// scroll offset of each filter, hides the header while the feed scrolls
// down (compact layout), pages near the end, renews the cards' pass key
// after a visible refresh and reloads the feed when the earliest boost shown
// ends. The view reports scrolling through `scrolled` and jumps where
// `jumpRequested` says.
class PlazaPanelState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(corvena::ui::AppShellState* shell READ shell WRITE setShell NOTIFY shellChanged)
    Q_PROPERTY(corvena::ui::PlazaFeedModel* feed READ feed CONSTANT)
    Q_PROPERTY(bool compact READ compact WRITE setCompact NOTIFY layoutChanged)
    Q_PROPERTY(int mode READ mode NOTIFY modeChanged)
    Q_PROPERTY(bool chromeHidden READ chromeHidden NOTIFY chromeChanged)
    Q_PROPERTY(QString searchText READ searchText NOTIFY searchChanged)
    Q_PROPERTY(bool searchVisible READ searchVisible NOTIFY searchChanged)
    Q_PROPERTY(QString searchHint READ searchHint NOTIFY feedChanged)
    Q_PROPERTY(QString filter READ filterName NOTIFY feedChanged)
    Q_PROPERTY(bool serverFeed READ serverFeed NOTIFY feedChanged)
    Q_PROPERTY(bool followingFeed READ followingFeed NOTIFY feedChanged)
    Q_PROPERTY(bool userDirectory READ userDirectory NOTIFY feedChanged)
    Q_PROPERTY(QString primaryLabel READ primaryLabel NOTIFY feedChanged)
    Q_PROPERTY(QString primaryKey READ primaryKey NOTIFY feedChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY feedChanged)
    Q_PROPERTY(bool hasMore READ hasMore NOTIFY feedChanged)
    Q_PROPERTY(QString errorText READ errorText NOTIFY feedChanged)
    Q_PROPERTY(bool hasPosts READ hasPosts NOTIFY feedChanged)
    Q_PROPERTY(bool bannerShown READ bannerShown NOTIFY bannerShownChanged)
    Q_PROPERTY(bool showSpinner READ showSpinner NOTIFY feedChanged)
    Q_PROPERTY(bool showProgressStrip READ showProgressStrip NOTIFY feedChanged)
    Q_PROPERTY(QString emptyKind READ emptyKind NOTIFY feedChanged)
    Q_PROPERTY(QString footerKind READ footerKind NOTIFY feedChanged)
    Q_PROPERTY(QString retryLabel READ retryLabel NOTIFY feedChanged)
    Q_PROPERTY(QString doneText READ doneText NOTIFY feedChanged)
    Q_PROPERTY(bool hasQueue READ hasQueue NOTIFY shellChanged)
    // The window's notices, for the feed's banner.
    Q_PROPERTY(corvena::ui::AppNotice* notices READ notices NOTIFY shellChanged)
    Q_PROPERTY(QString passKey READ passKey NOTIFY passKeyChanged)
    Q_PROPERTY(QString accountId READ accountId NOTIFY feedChanged)
    Q_PROPERTY(QString accountName READ accountName NOTIFY feedChanged)
    Q_PROPERTY(QString accountHandle READ accountHandle NOTIFY feedChanged)
    Q_PROPERTY(bool profileAvailable READ profileAvailable NOTIFY feedChanged)
    // The group directory of the groups mode, made when the mode is first chosen.
    Q_PROPERTY(corvena::ui::GroupDiscoveryState* directory READ directory NOTIFY directoryChanged)

public:
    enum Mode { feedMode = 0, ecosystemMode = 1, groupsMode = 2 };
    Q_ENUM(Mode)

    static constexpr std::chrono::milliseconds kSearchPause{350};
    static constexpr std::chrono::milliseconds kBoostGrace{100};
    static constexpr double kPagingDistance = 650;
    static constexpr double kHideDelta = 14;
    static constexpr double kHideOffset = 40;
    static constexpr double kShowOffset = 8;
    static constexpr int kSearchLimit = 100;

    explicit PlazaPanelState(QObject* parent = nullptr);
    ~PlazaPanelState() override;

    // Tests fire the debounce and the boost timer by hand.
    void setTimerSource(std::shared_ptr<api::TimerSource> timers) { _timers = std::move(timers); }

    AppShellState* shell() const { return _shell; }
    void setShell(AppShellState* shell);
    AppNotice* notices() const { return _shell ? _shell->notices() : nullptr; }
    PlazaFeedModel* feed() const { return _feed; }
    bool compact() const { return _compact; }
    void setCompact(bool compact);
    int mode() const { return _mode; }
    GroupDiscoveryState* directory() const { return _directory.get(); }
    bool chromeHidden() const { return _chromeHidden; }
    const QString& searchText() const { return _searchText; }
    bool searchOpen() const { return _searchOpen; }
    bool searchVisible() const { return _mode == feedMode && (_searchOpen || !_searchText.isEmpty()); }
    QString searchHint() const;
    QString filterName() const;
    bool serverFeed() const;
    bool followingFeed() const;
    bool userDirectory() const;
    QString primaryLabel() const;
    QString primaryKey() const;
    bool loading() const { return _paging.loading; }
    bool hasMore() const { return _paging.hasMore; }
    QString errorText() const { return _paging.error.value_or(QString()); }
    bool hasPosts() const { return !_feed->empty(); }
    bool showSpinner() const { return !hasPosts() && loading(); }
    bool showProgressStrip() const { return hasPosts() && loading(); }
    // The advertising banner stands above shown posts, never above a search
    // (its miss or its matches).
    bool bannerShown() const { return _searchText.isEmpty() && hasPosts(); }
    // "" (none), "search" (no match for the search text), "following" or
    // "start": what the feed shows when it has no posts.
    QString emptyKind() const;
    // "" (nothing), "error" (text and retry), "more" (a load button) or
    // "done" (the end of the feed).
    QString footerKind() const;
    QString retryLabel() const;
    QString doneText() const;
    bool hasQueue() const;
    const QString& passKey() const { return _passKey; }
    QString accountId() const;
    QString accountName() const;
    QString accountHandle() const;
    bool profileAvailable() const;
    // The expiry the boost timer waits for.
    std::optional<QDateTime> scheduledExpiry() const { return _scheduledExpiry; }
    std::optional<double> storedOffset(model::FeedFilter filter) const;

    Q_INVOKABLE void selectMode(int mode);
    // Every keystroke of the search field; the search follows after a pause.
    Q_INVOKABLE void changeSearch(const QString& text);
    // The field's search key, and the end of the pause.
    Q_INVOKABLE void submitSearch(const QString& text);
    Q_INVOKABLE void clearSearch();
    Q_INVOKABLE void openSearch();
    // A topic chip of a card: searches the topic without its "#".
    Q_INVOKABLE void searchTopic(const QString& topic);
    // "recommended", "following" or "all".
    Q_INVOKABLE void selectFilter(const QString& name);
    // The primary tab: opens the picker (primaryPickerRequested) or switches.
    Q_INVOKABLE void tapPrimary();
    Q_INVOKABLE void tapFollowing();
    // Every scroll event of the feed list.
    Q_INVOKABLE void scrolled(double offset, double maxExtent);
    Q_INVOKABLE void loadMore();
    // The footer's button: the next page when there is one, else the feed again.
    Q_INVOKABLE void retry();
    // Pull-to-refresh and the refresh buttons.
    Q_INVOKABLE void refreshVisible();
    // The publish buttons: the composer page over the plaza.
    Q_INVOKABLE void publish();
    // The id under which a post's impression is recorded in this pass.
    Q_INVOKABLE QString impressionIdFor(const QString& interactionId);
    // The view is going away: the shell's navigation comes back.
    Q_INVOKABLE void release();

    OwnedTask<void> refreshVisibleFeed();

signals:
    void shellChanged();
    void layoutChanged();
    void modeChanged();
    void directoryChanged();
    void chromeChanged();
    void searchChanged();
    void feedChanged();
    void bannerShownChanged();
    void passKeyChanged();
    // The list jumps to this offset, clamped to its extent.
    void jumpRequested(double offset);
    void primaryPickerRequested();
    void composeRequested();
    void searchFieldTextRequested(const QString& text);
    void focusReleaseRequested();

private:
    void rebind();
    void refresh();
    void setChromeHidden(bool hidden);
    void restoreScroll();
    void nearBottom(double offset, double maxExtent);
    void onFeedScroll(double offset);
    void scheduleBoostExpiry();
    void armBoostTimer();
    void boostTimerFired();
    void renewPassKey();
    void openDirectory();
    void dropDirectory();
    repository::SocialRepository* liveRepository() const;

    QPointer<AppShellState> _shell;
    PlazaFeedModel* _feed = nullptr;
    std::shared_ptr<api::TimerSource> _timers;
    QPointer<repository::SocialRepository> _repository;
    QList<QMetaObject::Connection> _connections;
    std::unique_ptr<api::TimerHandle> _debounce;
    std::unique_ptr<api::TimerHandle> _boostTimer;
    std::optional<QDateTime> _scheduledExpiry;
    repository::PaginationStatus _paging;
    QString _searchText;
    bool _searchOpen = false;
    int _mode = feedMode;
    std::unique_ptr<GroupDiscoveryState> _directory;
    bool _compact = false;
    std::optional<model::FeedFilter> _lastSeenFilter;
    QHash<int, double> _offsets;
    QString _passKey;
    QHash<QString, QString> _impressionIds;
    bool _chromeHidden = false;
    double _lastOffset = 0;
    double _accumulatedDelta = 0;
    double _maxExtent = 0;
};

}  // namespace corvena::ui

#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <QAbstractListModel>
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/base/clock.h"
#include "core/base/json_reader.h"
#include "core/links/link_origins.h"
#include "platform/app_lifecycle.h"
#include "ui/kit/keyed_rows.h"
#include "ui/kit/owned_task.h"
#include "ui/me/membership_summary.h"

namespace corvena::repository {
class SocialRepository;
class SocialScope;
}  // namespace corvena::repository

namespace corvena::session {
class ThemeController;
}

namespace corvena::ui {

class AppNotice;
class AppShellState;
class Navigator;

// One row of the me tab.
struct MyRow {
    QString key;
    QString section;  // "space", "services", "security", "preferences"
    QString title;
    QString subtitle;
    QString icon;
    bool highlight = false;
    bool operator==(const MyRow&) const = default;
};

class MyRowsModel : public KeyedRowsModel<MyRow> {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the me tab")
public:
    enum Role { KeyRole = Qt::UserRole + 1, TitleRole, SubtitleRole, IconRole, HighlightRole, LastRole };
    using KeyedRowsModel::KeyedRowsModel;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
};

// What the me tab reaches of the app; everything outlives it.
struct MyPageServices {
    repository::SocialScope* scope = nullptr;
    Navigator* navigator = nullptr;
    AppNotice* notices = nullptr;
    std::shared_ptr<const Clock> clock = Clock::system();
    AppLifecycle* lifecycle = nullptr;
    // The light and dark choice of the wide layout; may be absent.
    session::ThemeController* theme = nullptr;
    // Where the contact card's profile link points.
    links::LinkOrigins linkOrigins;
    // Opens the page of a row key ("profile", "edit-profile", "bookmarks",
    // "relationships", "settings", "storage", "e2ee-devices", "login-devices");
    // may be empty.
    std::function<void(const QString&)> open;
    // Whether this build has the page of a row key; a row without one stays hidden.
    std::function<bool(const QString&)> offers;
    // The enterprise plans page, reached from the meeting-rights page; may be empty.
    std::function<void()> openEnterprisePlans;
};

// The "我的" section: who is signed in, the membership card, the rows that
// lead on, the layout at the window's width, and the account's membership
// and meeting-quota records that the card and the meeting-rights page read.
// An older membership load never overwrites a newer one.
class MyPageState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(corvena::ui::AppShellState* shell READ shell WRITE setShell NOTIFY shellChanged)
    Q_PROPERTY(qreal availableWidth READ availableWidth WRITE setAvailableWidth NOTIFY layoutChanged)
    Q_PROPERTY(bool active READ active WRITE setActive NOTIFY activeChanged)
    Q_PROPERTY(bool wide READ wide NOTIFY layoutChanged)
    Q_PROPERTY(qreal compactMargin READ compactMargin NOTIFY layoutChanged)
    Q_PROPERTY(qreal contentWidth READ contentWidth NOTIFY layoutChanged)
    Q_PROPERTY(qreal sideSpace READ sideSpace NOTIFY layoutChanged)
    Q_PROPERTY(bool heroSideBySide READ heroSideBySide NOTIFY layoutChanged)
    Q_PROPERTY(QString accountKey READ accountKey NOTIFY accountChanged)
    Q_PROPERTY(QString accountName READ accountName NOTIFY accountChanged)
    Q_PROPERTY(QString accountHandle READ accountHandle NOTIFY accountChanged)
    Q_PROPERTY(QString accountId READ accountId NOTIFY accountChanged)
    Q_PROPERTY(QString avatarLabel READ avatarLabel NOTIFY accountChanged)
    Q_PROPERTY(QString avatarUrl READ avatarUrl NOTIFY accountChanged)
    Q_PROPERTY(QString backgroundUrl READ backgroundUrl NOTIFY accountChanged)
    Q_PROPERTY(corvena::repository::SocialRepository* repository READ repository NOTIFY accountChanged)
    Q_PROPERTY(bool serverBacked READ serverBacked NOTIFY accountChanged)
    Q_PROPERTY(bool profilesOffered READ profilesOffered NOTIFY accountChanged)
    Q_PROPERTY(corvena::ui::MyRowsModel* spaceRows READ spaceRows CONSTANT)
    Q_PROPERTY(corvena::ui::MyRowsModel* serviceRows READ serviceRows CONSTANT)
    Q_PROPERTY(corvena::ui::MyRowsModel* securityRows READ securityRows CONSTANT)
    Q_PROPERTY(corvena::ui::MyRowsModel* preferenceRows READ preferenceRows CONSTANT)
    Q_PROPERTY(QString membershipTier READ membershipTier NOTIFY membershipChanged)
    Q_PROPERTY(QString membershipTitle READ membershipTitle NOTIFY membershipChanged)
    Q_PROPERTY(QString membershipSubtitle READ membershipSubtitle NOTIFY membershipChanged)
    Q_PROPERTY(bool membershipTappable READ membershipTappable NOTIFY accountChanged)
    Q_PROPERTY(bool refreshing READ refreshing NOTIFY refreshingChanged)
    // 0 system, 1 light, 2 dark; -1 without a theme controller.
    Q_PROPERTY(int themeMode READ themeMode NOTIFY themeChanged)

public:
    static constexpr const char* kRefreshFailed = "刷新暂未完成，请稍后重试";
    static constexpr std::chrono::seconds kResumeReloadGap{120};
    static constexpr qreal kWideFrom = 760;

    // The rows the tab shows, in order, for a repository of that kind and a layout.
    struct RowContext {
        bool serverBacked = false;
        bool profilesOffered = false;
        bool wide = false;
    };
    static std::vector<MyRow> rowsFor(const RowContext& context,
                                      const std::function<bool(const QString&)>& offers = {});

    // From QML: the services come with the shell.
    explicit MyPageState(QObject* parent = nullptr);
    explicit MyPageState(MyPageServices services, QObject* parent = nullptr);
    ~MyPageState() override;

    AppShellState* shell() const;
    void setShell(AppShellState* shell);
    qreal availableWidth() const { return _width; }
    void setAvailableWidth(qreal width);
    bool active() const { return _active; }
    void setActive(bool active);

    bool wide() const { return _width >= kWideFrom; }
    // The compact layout's side margins: a centred 560 column above 604.
    qreal compactMargin() const;
    // The wide layout's content column and its side space.
    qreal contentWidth() const;
    qreal sideSpace() const { return _width >= 960 ? 28 : 20; }
    bool heroSideBySide() const { return _width >= 900; }

    QString accountKey() const;
    QString accountName() const;
    QString accountHandle() const;
    QString accountId() const;
    QString avatarLabel() const;
    QString avatarUrl() const;
    QString backgroundUrl() const;
    repository::SocialRepository* repository() const { return _repository; }
    bool serverBacked() const;
    bool profilesOffered() const;

    MyRowsModel* spaceRows() { return &_space; }
    MyRowsModel* serviceRows() { return &_services_; }
    MyRowsModel* securityRows() { return &_security; }
    MyRowsModel* preferenceRows() { return &_preferences; }

    MembershipCardText membershipCard() const;
    QString membershipTier() const { return membershipCard().tier; }
    QString membershipTitle() const { return membershipCard().title; }
    QString membershipSubtitle() const { return membershipCard().subtitle; }
    bool membershipTappable() const { return serverBacked() && _services.navigator != nullptr; }
    bool refreshing() const { return _refreshing; }
    int themeMode() const;
    Q_INVOKABLE void setThemeMode(int mode);

    const std::optional<json::Json>& membershipRecord() const { return _membership; }
    const std::optional<json::Json>& quotaRecord() const { return _quota; }
    // For tests: how many membership loads started.
    int membershipLoads() const { return _loadSequence; }
    int membershipAnswers() const { return _answers; }

    // A row's tap.
    Q_INVOKABLE void open(const QString& key);
    // The membership card's tap: the membership page, then a reload.
    Q_INVOKABLE void openMembership();
    // The QR button: the page "我的二维码" with the contact card.
    Q_INVOKABLE void openContactCard();
    // "扫一扫": the scanner, with the contact card behind its switch.
    Q_INVOKABLE void openScanner();
    // Pull to refresh.
    Q_INVOKABLE void refresh();
    void reloadMembership();

    // The lifecycle handler: a resume while shown reloads the membership at
    // most once in 120 s.
    void didChangeAppLifecycleState(AppLifecycle::State state);

    // The meeting-rights page's quota load: the tab keeps the answer.
    OwnedTask<json::Json> fetchQuota();
    // The purchase after the hours were chosen; see MeetingQuotaPageState.
    OwnedTask<void> buyMeetingQuota(int hours, QString idempotencyKey);

signals:
    void shellChanged();
    void layoutChanged();
    void activeChanged();
    void accountChanged();
    void membershipChanged();
    void refreshingChanged();
    void themeChanged();

private:
    struct PendingLoad {
        int sequence = 0;
        bool done = false;
        bool failed = false;
        std::optional<json::Json> result;
    };

    void attach();
    void environmentChanged();
    void rebuildRows();
    void startMembershipLoad();
    OwnedTask<void> loadMembership(int sequence);
    OwnedTask<void> runRefresh();
    OwnedTask<void> runOpenMembership();
    bool sameAccount(const repository::SocialRepository* repository, const std::optional<QString>& id) const;

    MyPageServices _services;
    QPointer<AppShellState> _shell;
    QPointer<repository::SocialRepository> _repository;
    std::optional<QString> _accountId;
    QMetaObject::Connection _scopeConnection;
    QMetaObject::Connection _repositoryConnection;
    QMetaObject::Connection _lifecycleConnection;
    QMetaObject::Connection _themeConnection;
    qreal _width = 0;
    bool _active = false;
    bool _refreshing = false;
    std::optional<json::Json> _membership;
    std::optional<json::Json> _quota;
    PendingLoad _pending;
    int _loadSequence = 0;
    int _writtenSequence = 0;
    int _answers = 0;
    std::optional<std::chrono::milliseconds> _lastResumeReload;
    MyRowsModel _space;
    MyRowsModel _services_;
    MyRowsModel _security;
    MyRowsModel _preferences;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace corvena::ui

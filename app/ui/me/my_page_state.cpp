/*
 * Drives the me tab: it follows the signed-in account and feeds QML the profile text, four row
 * lists, the membership card and the layout. A shell or an injected service set leads through
 * attach() to environmentChanged(), which compares repository and account id, drops the old
 * account's records and starts a membership load. Network work runs in coroutines that may resume
 * after the tab is destroyed or the account switched, so they capture both beforehand and check
 * them before touching members. Rising sequence numbers decide which membership answer is kept and
 * which one the card shows.
 */
#include "ui/me/my_page_state.h"

#include "core/api/api_client.h"
#include "core/api/api_exceptions.h"
#include "core/base/text_length.h"
#include "core/repository/server/api_social_repository.h"
#include "core/repository/social_scope.h"
#include "core/session/theme_controller.h"
#include "ui/app_root.h"
#include "ui/coins/coin_hub_pages.h"
#include "ui/kit/app_notice.h"
#include "ui/kit/navigator.h"
#include "ui/kit/quiet_task.h"
#include "ui/me/contact_card_state.h"
#include "ui/me/meeting_quota_page_state.h"
#include "ui/me/scan_friend_opener.h"
#include "ui/membership/membership_routes.h"
#include "ui/membership/payment_pages.h"
#include "ui/plaza/post_services.h"
#include "ui/profile/profile_pages.h"
#include "ui/shell/app_shell_state.h"
#include "ui/shell/routes.h"

namespace corvena::ui {

using repository::server::ApiSocialRepository;

// An index without a row gives an invalid QVariant, as does an unknown role.
QVariant MyRowsModel::data(const QModelIndex& index, int role) const {
    const MyRow* row = rowAt(index);
    if (row == nullptr) {
        return {};
    }
    switch (role) {
        case KeyRole:
            return row->key;
        case TitleRole:
            return row->title;
        case SubtitleRole:
            return row->subtitle;
        case IconRole:
            return row->icon;
        case HighlightRole:
            return row->highlight;
        case LastRole:
            // Not stored in the row but worked out from its position: with three rows, index 2
            // answers true.
            return index.row() == rowCount() - 1;
        default:
            return {};
    }
}

// QML delegates bind to these names, so a rename here breaks them without a compile error. The
// icon is exposed as "glyph", unlike its field.
QHash<int, QByteArray> MyRowsModel::roleNames() const {
    return {{KeyRole, "key"},    {TitleRole, "title"},         {SubtitleRole, "subtitle"},
            {IconRole, "glyph"}, {HighlightRole, "highlight"}, {LastRole, "last"}};
}

// The table's order is the display order. A row needs both its layout or account condition and a
// page behind it; an empty `offers` counts as every page being there. For example, a narrow
// server-backed context without profiles and with empty `offers` gives advertising, rewards,
// meeting.
std::vector<MyRow> MyPageState::rowsFor(const RowContext& context,
                                        const std::function<bool(const QString&)>& offers) {
    struct Entry {
        MyRow row;
        bool shown;
    };
    const bool server = context.serverBacked;
    const bool profiles = context.profilesOffered;
    const bool wide = context.wide;
    const std::vector<Entry> table = {
        {{"profile", "space", "我的主页", "资料、动态与名片", "person"}, profiles},
        {{"bookmarks", "space", "收藏", "保存的动态", "bookmark"}, profiles},
        {{"relationships", "space", "好友与关注", "维系你的社交圈", "people"}, profiles},
        {{"advertising", "services", "广告中心", "管理推广与投放", "campaign"}, server},
        {{"rewards", "services", "奖励与金币", "金币、兑换与兑付", "account_balance_wallet", true}, true},
        {{"meeting", "services", "会议权益", "语音不限时 · 视频额度 · 企业定制", "video_camera_front"},
         server},
        {{"e2ee-devices", "security", "端到端加密设备", "管理已注册的 Olm 密钥设备", "lock_person"},
         wide && server},
        {{"login-devices", "security", "登录设备", "查看和管理已登录会话", "devices"}, wide && server},
        {{"settings", "security", "全部设置", "隐私、通知、账号与更新", "tune"}, wide},
        {{"storage", "preferences", "存储空间", "查看并管理本地媒体缓存", "storage"}, wide},
    };
    std::vector<MyRow> rows;
    // "meeting" skips the `offers` question because open() builds that page itself instead of
    // passing the key to the shell.
    for (const Entry& entry : table) {
        // The meeting-rights page is the tab's own.
        const bool built = entry.row.key == QLatin1String("meeting") || !offers || offers(entry.row.key);
        if (entry.shown && built) {
            rows.push_back(entry.row);
        }
    }
    return rows;
}

MyPageState::MyPageState(QObject* parent) : MyPageState(MyPageServices{}, parent) {}

MyPageState::MyPageState(MyPageServices services, QObject* parent)
    : QObject(parent),
      _services(std::move(services)),
      _space(this),
      _services_(this),
      _security(this),
      _preferences(this) {
    // The rows and the first membership load depend on the services, so this runs once all members
    // are built.
    attach();
}

MyPageState::~MyPageState() {
    *_alive = false;
}

AppShellState* MyPageState::shell() const {
    return _shell.data();
}

// A null shell is valid: the default services take over, and attach() then clears the account and
// its records. The callbacks hold the shell through a QPointer because they can be called after it
// has been deleted.
void MyPageState::setShell(AppShellState* shell) {
    if (_shell == shell) {
        return;
    }
    _shell = shell;
    MyPageServices services;
    if (shell != nullptr) {
        services.scope = shell->scope();
        services.navigator = shell->navigator();
        services.notices = shell->notices();
        services.clock = shell->clock();
        services.lifecycle = shell->lifecycle();
        services.linkOrigins = shell->linkOrigins();
        services.theme = shell->theme();
        const QPointer<AppShellState> owner(shell);
        // The money pages of the account shown, which the shell keeps on its repository.
        const auto moneyPages = [owner]() -> PaymentPages* {
            return owner && owner->scope() ? PaymentPages::of(owner->scope()->repository()) : nullptr;
        };
        services.openEnterprisePlans = [moneyPages] {
            if (PaymentPages* pages = moneyPages()) {
                pages->openEnterprisePlans();
            }
        };
        services.open = [owner, moneyPages](const QString& key) {
            if (!owner) {
                return;
            }
            if (key == QLatin1String("advertising")) {
                if (PaymentPages* pages = moneyPages()) {
                    openAdvertisingCenter(pages->services(), pages->repository());
                }
            } else if (key == QLatin1String("rewards")) {
                if (PaymentPages* pages = moneyPages()) {
                    const QPointer<PostActionServices> actions(owner->postActions());
                    const QPointer<Navigator> navigator(pages->services().navigator);
                    openCoinHub(pages->services(), pages->repository(),
                                [actions, navigator](QString postId) -> QCoro::Task<void> {
                                    return openCoinLedgerPost(navigator, actions, std::move(postId));
                                });
                }
            } else if (key == QLatin1String("profile")) {
                owner->profiles()->openOwnProfile();
            } else if (key == QLatin1String("edit-profile")) {
                owner->profiles()->openEditor();
            } else if (key == QLatin1String("relationships")) {
                owner->profiles()->openOwnRelationships(2);
            } else if (key == QLatin1String("bookmarks")) {
                owner->postActions()->openBookmarks();
            } else if (key == QLatin1String("settings")) {
                owner->openSettings();
            } else {
                // The remaining row keys, "storage", "e2ee-devices" and "login-devices", are
                // settings pages and go to the shell under their own key.
                owner->openSettingsPage(key);
            }
        };
        // rowsFor() asks this for each row except "meeting". The two money rows depend on the
        // payment pages existing, the four keys in `own` need just a living shell, and the rest
        // are settings pages the shell is asked about.
        services.offers = [owner, moneyPages](const QString& key) {
            static const QStringList own = {QStringLiteral("profile"), QStringLiteral("bookmarks"),
                                            QStringLiteral("relationships"), QStringLiteral("settings")};
            if (key == QLatin1String("advertising") || key == QLatin1String("rewards")) {
                return moneyPages() != nullptr;
            }
            return owner && (own.contains(key) || owner->offersSettingsPage(key));
        };
    }
    // Must come before attach(), which connects to whatever `_services` holds at that moment.
    _services = std::move(services);
    attach();
    emit shellChanged();
}

// Rewires the tab to the current services. The old connections are dropped by handle, which works
// even if their sender is already gone; without this, the previous scope, lifecycle or theme would
// go on calling in.
void MyPageState::attach() {
    QObject::disconnect(_scopeConnection);
    QObject::disconnect(_lifecycleConnection);
    QObject::disconnect(_themeConnection);
    if (_services.theme != nullptr) {
        _themeConnection =
            connect(_services.theme, &session::ThemeController::changed, this, &MyPageState::themeChanged);
    }
    if (_services.scope != nullptr) {
        _scopeConnection = connect(_services.scope, &repository::SocialScope::repositoryChanged, this,
                                   &MyPageState::environmentChanged);
    }
    if (_services.lifecycle != nullptr) {
        _lifecycleConnection = connect(_services.lifecycle, &AppLifecycle::stateChanged, this,
                                       &MyPageState::didChangeAppLifecycleState);
    }
    // Forgetting the account makes the comparison in environmentChanged() fail, so new services
    // start from empty records and a fresh load even when they bring the same repository.
    _repository = nullptr;
    _accountId.reset();
    environmentChanged();
}

// A null repository never counts as the same account. The id is compared as well because one
// repository object can change accounts while its pointer stays the same.
bool MyPageState::sameAccount(const repository::SocialRepository* repository,
                              const std::optional<QString>& id) const {
    return repository != nullptr && repository == _repository && id == _accountId;
}

// Runs on a scope change, on the repository's own `changed` signal and from attach(). Records are
// dropped when the account differs, while rows and account properties are refreshed on every call.
void MyPageState::environmentChanged() {
    repository::SocialRepository* current = _services.scope ? _services.scope->repository() : nullptr;
    const std::optional<QString> id = current ? current->accountId() : std::nullopt;
    if (!sameAccount(current, id) || (current == nullptr && _repository != nullptr)) {
        QObject::disconnect(_repositoryConnection);
        _repository = current;
        _accountId = id;
        _membership.reset();
        _quota.reset();
        // Resets the sequence to 0. Loads are numbered from 1, so a late answer for the previous
        // account cannot match this pending entry.
        _pending = {};
        if (current != nullptr) {
            // Connected back to this same method, so a new id within the same repository is
            // noticed too.
            _repositoryConnection = connect(current, &repository::SocialRepository::changed, this,
                                            &MyPageState::environmentChanged);
            startMembershipLoad();
        }
        emit membershipChanged();
    }
    rebuildRows();
    // Sent even when the account is unchanged, since name, handle and pictures are read live from
    // the repository and may be what changed.
    emit accountChanged();
}

// Deals the rows into the four models, keeping the order of rowsFor() within each. A section name
// other than the three tested lands in preferences.
void MyPageState::rebuildRows() {
    const RowContext context{serverBacked(), profilesOffered(), wide()};
    std::vector<MyRow> space, services, security, preferences;
    for (MyRow& row : rowsFor(context, _services.offers)) {
        auto& into = row.section == QLatin1String("space")      ? space
                     : row.section == QLatin1String("services") ? services
                     : row.section == QLatin1String("security") ? security
                                                                : preferences;
        into.push_back(std::move(row));
    }
    _space.update(std::move(space));
    _services_.update(std::move(services));
    _security.update(std::move(security));
    _preferences.update(std::move(preferences));
}

void MyPageState::setAvailableWidth(qreal width) {
    // qFuzzyCompare is unreliable when a value is 0, and the width starts at 0; adding 1 to both
    // sides avoids that.
    if (qFuzzyCompare(width + 1, _width + 1)) {
        return;
    }
    // Read before the width is stored, because wide() is derived from it. Going from 700 to 800
    // crosses 760 and rebuilds the rows; 800 to 900 just signals the layout.
    const bool wasWide = wide();
    _width = width;
    if (wasWide != wide()) {
        rebuildRows();
    }
    emit layoutChanged();
}

// Hands out the enum's own number, so the enum has to number system, light and dark as 0, 1 and 2
// to agree with the table in setThemeMode().
int MyPageState::themeMode() const {
    return _services.theme != nullptr ? static_cast<int>(_services.theme->mode()) : -1;
}

// A mode outside 0 to 2 is ignored. Nothing is signalled here: themeChanged follows from the
// controller's `changed` signal.
void MyPageState::setThemeMode(int mode) {
    static const session::AppearanceMode modes[] = {
        session::AppearanceMode::system, session::AppearanceMode::light, session::AppearanceMode::dark};
    if (_services.theme != nullptr && mode >= 0 && mode < 3) {
        _services.theme->setMode(modes[mode]);
    }
}

// Besides informing QML, this flag decides whether a resume reloads the membership.
void MyPageState::setActive(bool active) {
    if (_active != active) {
        _active = active;
        emit activeChanged();
    }
}

// At 800 the margin is (800 - 560) / 2 = 120, which leaves the 560 column; at 604 or less it is a
// fixed 16.
qreal MyPageState::compactMargin() const {
    return _width > 604 ? (_width - 560) / 2 : 16;
}

// Capped but never wider than the window: 1500 gives 1160, 1200 gives 1040 and 900 gives 900.
qreal MyPageState::contentWidth() const {
    const qreal limit = _width >= 1400 ? 1160 : 1040;
    return std::min(limit, _width);
}

QString MyPageState::accountKey() const {
    return _accountId.value_or(QString());
}

QString MyPageState::accountName() const {
    return _repository ? text::trimmed(_repository->accountName()) : QString();
}

QString MyPageState::accountHandle() const {
    return _repository ? text::trimmed(_repository->accountHandle().value_or(QString())) : QString();
}

QString MyPageState::accountId() const {
    return _accountId.value_or(QString());
}

// Takes a whole grapheme, so an emoji or a letter with combining marks is not cut in half. An
// empty name gives "?".
QString MyPageState::avatarLabel() const {
    const QString first = text::leadingGraphemes(accountName(), 1);
    return first.isEmpty() ? QStringLiteral("?") : first;
}

QString MyPageState::avatarUrl() const {
    return _repository ? text::trimmed(_repository->avatarUrl().value_or(QString())) : QString();
}

QString MyPageState::backgroundUrl() const {
    return _repository ? text::trimmed(_repository->backgroundUrl().value_or(QString())) : QString();
}

// Tells the server repository by its type; without a repository the cast gives null and the answer
// is false.
bool MyPageState::serverBacked() const {
    return qobject_cast<ApiSocialRepository*>(_repository.data()) != nullptr;
}

bool MyPageState::profilesOffered() const {
    return _repository && _repository->supportsPublicProfiles() && _repository->accountId().has_value();
}

// Prefers the latest load's answer and falls back to the kept record, so a reload or its failure
// leaves the old text standing. Loading and failure therefore show just while no record exists.
MembershipCardText MyPageState::membershipCard() const {
    const std::optional<json::Json>& record =
        _pending.done && !_pending.failed && _pending.result ? _pending.result : _membership;
    const bool loading = _repository && !_pending.done && !_membership;
    const bool failed = _pending.failed && !_membership;
    return MembershipCardText::of(record, loading, failed, _services.clock->now().toLocalTime());
}

// Replaces the pending entry before the load starts, because loadMembership() looks for its own
// number there when it finishes. Earlier loads keep running but can no longer settle the card.
void MyPageState::startMembershipLoad() {
    _pending = {++_loadSequence};
    detachQuietly(this, loadMembership(_pending.sequence), "membership load");
    emit membershipChanged();
}

void MyPageState::reloadMembership() {
    if (_repository) {
        startMembershipLoad();
    }
}

// Without a server repository the load ends with no result and no failure, so the card stops
// loading and shows its text for a missing record.
OwnedTask<void> MyPageState::loadMembership(int sequence) {
    // The weak pointer expires with the tab and is tested before any member is read after the
    // await. The account is captured as well, to recognise an answer that arrives after a switch.
    const std::weak_ptr<bool> alive = _alive;
    const QPointer<repository::SocialRepository> repository = _repository;
    const std::optional<QString> account = _accountId;
    auto* server = qobject_cast<ApiSocialRepository*>(repository.data());
    std::optional<json::Json> result;
    bool failed = false;
    if (server != nullptr) {
        // Shared ownership keeps the client alive during the request even if the repository is
        // deleted meanwhile.
        const std::shared_ptr<api::RuvexApiClient> client = server->client();
        try {
            auto loading = client->membershipCurrent();
            result = co_await std::move(loading);
        } catch (const std::exception&) {
            failed = true;
        }
    }
    if (alive.expired()) {
        co_return;
    }
    ++_answers;
    if (!sameAccount(repository.data(), account)) {
        co_return;
    }
    // If loads 1 and 2 overlap and 2 answers first, `_writtenSequence` becomes 2 and the late
    // answer 1 is discarded. If 1 answers first it is kept and shown until 2 arrives.
    if (result && sequence > _writtenSequence) {
        _membership = result;
        _writtenSequence = sequence;
    }
    // Just the newest load settles the pending state, so an older failure cannot mark a running
    // reload as failed.
    if (_pending.sequence == sequence) {
        _pending.done = true;
        _pending.failed = failed;
        _pending.result = sequence >= _writtenSequence ? result : std::nullopt;
    }
    emit membershipChanged();
}

// Measured on the clock's elapsed time. After a reload at 10 s, a resume at 100 s is skipped and
// one at 130 s reloads. Pull to refresh and other reloads do not move this mark.
void MyPageState::didChangeAppLifecycleState(AppLifecycle::State state) {
    if (state != AppLifecycle::State::resumed || !_active) {
        return;
    }
    const std::chrono::milliseconds now = _services.clock->elapsed();
    if (_lastResumeReload && now - *_lastResumeReload < kResumeReloadGap) {
        return;
    }
    _lastResumeReload = now;
    reloadMembership();
}

// A pull during a running refresh is ignored.
void MyPageState::refresh() {
    if (_repository && !_refreshing) {
        detachQuietly(this, runRefresh(), "me tab refresh");
    }
}

OwnedTask<void> MyPageState::runRefresh() {
    const std::weak_ptr<bool> alive = _alive;
    const QPointer<repository::SocialRepository> repository = _repository;
    _refreshing = true;
    emit refreshingChanged();
    bool failed = false;
    try {
        auto refreshing = repository->refresh();
        co_await std::move(refreshing);
    } catch (...) {
        failed = true;
    }
    if (alive.expired()) {
        co_return;
    }
    // Cleared before the repository check: leaving early on an account switch would otherwise keep
    // the flag set and block every later refresh.
    _refreshing = false;
    emit refreshingChanged();
    // The null test is needed besides the comparison, since two cleared QPointers are equal. A
    // switched account gets neither the failure notice nor the reload, having started its own
    // load.
    if (!repository || repository != _repository) {
        co_return;
    }
    if (failed && _services.notices != nullptr) {
        _services.notices->show(QString::fromUtf8(kRefreshFailed));
    }
    // Runs after a failed refresh too, as the membership is a separate request.
    reloadMembership();
}

// "meeting" is built here because its page shares this tab's quota and membership records; other
// keys go to the `open` service, if there is one.
void MyPageState::open(const QString& key) {
    if (key == QLatin1String("meeting")) {
        auto* server = qobject_cast<ApiSocialRepository*>(_repository.data());
        if (server == nullptr || _services.navigator == nullptr) {
            return;
        }
        MeetingQuotaPageServices page;
        page.initialQuota = _quota;
        page.membership = _membership;
        // The page's callbacks can run after the tab is gone. Loading and purchasing then throw,
        // while the cached quota comes back empty.
        const QPointer<MyPageState> self(this);
        page.load = [self]() -> QCoro::Task<json::Json> {
            if (!self) {
                throw std::runtime_error("the me tab is gone");
            }
            return self->fetchQuota();
        };
        page.purchase = [self](int hours, QString key) -> QCoro::Task<void> {
            if (!self) {
                throw std::runtime_error("the me tab is gone");
            }
            return self->buyMeetingQuota(hours, std::move(key));
        };
        page.cachedQuota = [self]() -> std::optional<json::Json> {
            return self ? self->_quota : std::nullopt;
        };
        page.clock = _services.clock;
        page.client = server->client();
        page.openEnterprisePlans = _services.openEnterprisePlans;
        auto* state = new MeetingQuotaPageState(std::move(page));
        const QPointer<Navigator> stack(_services.navigator);
        const int route = stack->push(QStringLiteral("meeting-quota"),
                                      AppRoot::viewUrl(QStringLiteral("me/MeetingQuotaPage.qml")), state);
        // Closes by route number, so this page is the one removed whatever lies on top of the
        // stack. The navigator as context ends the connection when it is destroyed.
        connect(state, &MeetingQuotaPageState::closeRequested, stack.data(), [stack, route] {
            if (stack) {
                stack->closeRoute(route);
            }
        });
        return;
    }
    if (_services.open) {
        _services.open(key);
    }
}

void MyPageState::openContactCard() {
    // The card needs a handle to show, so an account whose handle is blank after trimming opens
    // nothing.
    if (_services.navigator == nullptr || !_repository || accountHandle().isEmpty()) {
        return;
    }
    auto* card = new ContactCardState(_repository, _services.linkOrigins, _services.notices);
    const QPointer<Navigator> stack(_services.navigator);
    const int route = stack->push(QStringLiteral("my-qr"),
                                  AppRoot::viewUrl(QStringLiteral("me/MyContactCardPage.qml")), card);
    connect(card, &ContactCardState::closeRequested, stack.data(), [stack, route] {
        if (stack) {
            stack->closeRoute(route);
        }
    });
}

void MyPageState::openScanner() {
    openScanFriendPage(_shell, _services.navigator, _services.notices, _services.linkOrigins, _repository);
}

void MyPageState::openMembership() {
    if (membershipTappable()) {
        detachQuietly(this, runOpenMembership(), "membership page");
    }
}

// Relies on openMembership() having checked for a server repository, as the cast result is used
// without a test.
OwnedTask<void> MyPageState::runOpenMembership() {
    const std::weak_ptr<bool> alive = _alive;
    const QPointer<repository::SocialRepository> repository = _repository;
    auto* server = qobject_cast<ApiSocialRepository*>(repository.data());
    const std::shared_ptr<api::RuvexApiClient> client = server->client();
    json::Json tiers = json::Json::array();
    try {
        auto loading = client->membershipCatalog();
        const json::Json catalog = co_await std::move(loading);
        // The catalog may be an object with a "tiers" array or a bare array. Any other shape, like
        // a failed request, leaves the list empty and the page still opens.
        if (catalog.is_object() && catalog.contains("tiers") && catalog["tiers"].is_array()) {
            tiers = catalog["tiers"];
        } else if (catalog.is_array()) {
            tiers = catalog;
        }
    } catch (const std::exception&) {
        // The page still shows the tiers it knows.
    }
    if (alive.expired() || repository != _repository || _services.navigator == nullptr) {
        co_return;
    }
    // Taken after the await, so it reflects a membership answer that arrived while the catalog was
    // loading.
    const MembershipCardText card = membershipCard();
    MembershipShowcaseState::Account account{accountName(), accountId(), avatarUrl(), card.subtitle,
                                             card.active ? card.tier : QStringLiteral("free")};
    // The account's tier and this one can differ: an inactive "pro" record passes "free" as the
    // account's tier but "pro" here. A free account gets "plus".
    const QString tier = card.tier == QLatin1String("free") ? QStringLiteral("plus") : card.tier;
    auto* page = openMembershipShowcase(*_services.navigator, tiers, std::move(account), tier, repository);
    const QPointer<MyPageState> self(this);
    // The membership may have changed on the page, so its destruction triggers a reload, unless
    // the account's repository was replaced in the meantime.
    connect(page, &QObject::destroyed, this, [self, repository] {
        if (self && repository && repository == self->_repository) {
            self->reloadMembership();
        }
    });
}

// The caller receives the answer in any case; it is kept in `_quota` just when tab and account are
// still those of the start. Without a server repository it throws, and request errors pass through
// to the caller.
OwnedTask<json::Json> MyPageState::fetchQuota() {
    const std::weak_ptr<bool> alive = _alive;
    const QPointer<repository::SocialRepository> repository = _repository;
    const std::optional<QString> account = _accountId;
    auto* server = qobject_cast<ApiSocialRepository*>(repository.data());
    if (server == nullptr) {
        throw StateException("请登录正式账号后再查看会议权益");
    }
    const std::shared_ptr<api::RuvexApiClient> client = server->client();
    auto loading = client->meetingQuota();
    json::Json quota = co_await std::move(loading);
    // The liveness test comes first because the others read members. The repository's id is asked
    // again since `_accountId` is a copy that is updated by environmentChanged().
    if (!alive.expired() && repository && repository == _repository &&
        repository->accountId() == _accountId && account == _accountId) {
        _quota = quota;
    }
    co_return quota;
}

// The key comes from the caller and is passed on unchanged, so it is the caller who decides
// whether a retry counts as the same purchase.
OwnedTask<void> MyPageState::buyMeetingQuota(int hours, QString idempotencyKey) {
    const std::weak_ptr<bool> alive = _alive;
    const QPointer<repository::SocialRepository> repository = _repository;
    auto* server = qobject_cast<ApiSocialRepository*>(repository.data());
    if (server == nullptr) {
        co_return;
    }
    const std::shared_ptr<api::RuvexApiClient> client = server->client();
    const QPointer<AppNotice> notices(_services.notices);
    try {
        auto buying = client->purchaseMeetingVideo(hours, idempotencyKey);
        co_await std::move(buying);
    } catch (const api::ApiException& failure) {
        if (!alive.expired() && notices) {
            notices->show(
                QStringLiteral("购买失败（HTTP %1）：%2").arg(failure.statusCode()).arg(failure.message()));
        }
        throw;
    } catch (const api::ApiTransportException& failure) {
        if (!alive.expired() && notices) {
            notices->show(QStringLiteral("购买失败（ApiTransportException）：") + failure.message());
        }
        throw;
    } catch (const std::exception& failure) {
        if (!alive.expired() && notices) {
            notices->show(QStringLiteral("购买失败（Exception）：") + QString::fromUtf8(failure.what()));
        }
        throw;
    }
    if (alive.expired()) {
        co_return;
    }
    // Reads the membership again after the purchase; the kept quota stays as it is until
    // fetchQuota() runs.
    reloadMembership();
    if (notices) {
        notices->show(QStringLiteral("视频会议额度已到账"));
    }
}

}  // namespace corvena::ui

/*
 * Drives the saved accounts page through listing, switching, signing out, adding and avatars, and
 * at the end through its real QML view. Tests save accounts to the vault and then open the page
 * over a started root, which uses the account saved last. Each action is checked where it leaves a
 * trace: the page's rows and error, the root's current account, the vault and the server's
 * sessions or request log. The avatar cache is shared by the whole process, so it is emptied
 * around each test.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QCryptographicHash>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include "core/base/errors.h"
#include "core/repository/server/api_social_repository.h"
#include "core/repository/social_scope.h"
#include "core/session/connection_scope.h"
#include "core/session/root_state.h"
#include "core/session/session_storage.h"
#include "core/session/session_vault.h"
#include "core/session/theme_controller.h"
#include "core/storage/preferences_store.h"
#include "core/storage/secure_store.h"
#include "support/api_test_support.h"
#include "support/qml_view_harness.h"
#include "support/root_fixture.h"
#include "support/write_blocker.h"
#include "ui/app_root.h"
#include "ui/kit/theme_tokens.h"
#include "ui/me/accounts_page_state.h"
#include "ui/me/saved_account_avatar_state.h"

namespace corvena::ui {
namespace {

using apitest::RootServerTest;
using apitest::Transport;
using apitest::waitUntil;
using repository::server::ApiSocialRepository;
using session::AppearanceMode;
using session::RootState;
using session::SavedAccount;
using testing::QmlViewHarness;

const QString kImageId = u"5b0f3c1e-8a4d-4e2b-9c6f-1d7e3a9b2c40"_qs;
// Built from kImageId, which must stay above it: globals of one source file are initialised in the
// order they are written.
const QString kAvatarUrl = u"/v1/media/images/"_qs + kImageId + u"/content"_qs;

// A small PNG with a diagonal gradient, as an uploaded avatar would be.
QByteArray avatarPng() {
    // The pixels start out uninitialised; the gradient fill below covers the whole picture.
    QImage image(64, 64, QImage::Format_ARGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, 64, 64);
    gradient.setColorAt(0, QColor(0xff, 0x8a, 0x65));
    gradient.setColorAt(1, QColor(0x7e, 0x57, 0xc2));
    painter.fillRect(image.rect(), gradient);
    painter.end();
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return buffer.data();
}

// A signed-in repository whose flush fails while told to, as a full disk would make it.
class FlushFailingRepository final : public ApiSocialRepository {
public:
    // Takes the flag by reference, so a test can make a repository fail long after it was built.
    // The flag must outlive the repository.
    FlushFailingRepository(const bool& fail, std::shared_ptr<api::RuvexApiClient> client, api::ApiUser user,
                           PreferencesStore& preferences,
                           repository::server::ApiSocialRepositoryOptions options)
        : ApiSocialRepository(std::move(client), std::move(user), preferences, std::move(options)),
          _fail(fail) {}

    // As a coroutine it hands the exception to whoever awaits the task. The flag is read anew at
    // each flush.
    QCoro::Task<void> flush() override {
        if (_fail) {
            throw StorageException("disk full");
        }
        // The qualified name calls the base version directly; a plain flush() would come back here
        // without end.
        co_await ApiSocialRepository::flush();
    }

private:
    const bool& _fail;
};

class AccountsPageTest : public RootServerTest {
protected:
    void SetUp() override {
        // A picture left by an earlier test would be served from the cache and spoil the request
        // counts.
        SavedAccountAvatarState::clearCache();
        RootServerTest::SetUp();
    }

    void TearDown() override {
        // Users go before what they use: the view shows the page, the page works on the connection
        // and social scopes, and those follow the root. The base fixture is taken down last, since
        // the root was built from its services.
        _harness.reset();
        _page.reset();
        _social.reset();
        _connection.reset();
        _root.reset();
        SavedAccountAvatarState::clearCache();
        RootServerTest::TearDown();
    }

    // The server's record and content of the avatar image.
    void serveAvatar() {
        // Size and hash are computed from the very bytes served as content, so the record and the
        // picture agree.
        const QByteArray png = avatarPng();
        const api::Json record = {
            {"id", kImageId.toStdString()},
            {"purpose", "avatar"},
            {"contentType", "image/png"},
            {"byteSize", png.size()},
            {"sha256", QCryptographicHash::hash(png, QCryptographicHash::Sha256).toHex().toStdString()},
            {"name", "avatar.png"}};
        auto content = answer(kAvatarUrl, 200, png, {{"content-type", "image/png"}});
        // Limits this answer to reads of the content; the record has its own answer on the shorter
        // path.
        content.method = "GET";
        _server->addFault(std::move(content));
        _server->addFault(
            answer(u"/v1/media/images/"_qs + kImageId, 200, QByteArray::fromStdString(record.dump())));
    }

    // A started root with the last saved account in use, and the page over it.
    AccountsPageState& openPage(std::shared_ptr<const Clock> clock = Clock::system()) {
        // Accounts have to be saved before this call if the root is to start with one of them.
        _root = std::make_unique<RootState>(rootServices());
        _root->start();
        // Starting goes on after start() returns. The scopes below take the root's repository, so
        // they wait until it has settled on a home.
        EXPECT_TRUE(waitUntil([&] { return _root->home() != RootState::Home::progress; }));
        _connection = std::make_unique<session::ConnectionScope>(*_root);
        _social = std::make_unique<repository::SocialScope>(_root->repositoryPointer());
        // A switch or sign-out replaces the root's repository. Without this link the social scope
        // would go on with the former one. The scope is the context object, so the link ends with
        // it.
        QObject::connect(_root.get(), &RootState::changed, _social.get(),
                         [this] { _social->setRepository(_root->repositoryPointer()); });
        // The clock goes to the page alone, so a test can age the saved logins without disturbing
        // how the root starts.
        _page = std::make_unique<AccountsPageState>(*_connection, _social.get(), std::move(clock));
        QObject::connect(_page.get(), &AccountsPageState::closeRequested, [this] { ++_closes; });
        return *_page;
    }

    // Repositories built through this hook share the one _failFlush flag, whether they are already
    // in use or about to be installed.
    std::unique_ptr<ApiSocialRepository> makeRepository(std::shared_ptr<api::RuvexApiClient> c,
                                                        api::ApiUser user) override {
        repository::server::ApiSocialRepositoryOptions options;
        // A plain pointer: the store stays with the fixture and must outlive the repository.
        options.secureStore = _store.get();
        return std::make_unique<FlushFailingRepository>(_failFlush, std::move(c), std::move(user),
                                                        *_preferences, std::move(options));
    }

    // Gives -1 for a user who is not listed, which tests use as proof of removal. Where the row is
    // passed on to account() and dereferenced, the user must be listed.
    int rowOf(const QString& userId) const {
        auto* model = _page->accounts();
        for (int row = 0; row < model->rowCount(); ++row) {
            if (model->account(row)->user().id() == userId) {
                return row;
            }
        }
        return -1;
    }

    QVariant cell(const QString& userId, int role) const {
        return _page->accounts()->data(_page->accounts()->index(rowOf(userId)), role);
    }

    // Empty when the repository has no account id, so it can be compared with an id directly.
    QString currentUser() const { return _root->repository().accountId().value_or(QString()); }
    // Counts from the last clearing of the log, so a test compares it with an earlier count or
    // clears the log first.
    std::size_t requestsTo(const QString& path) const { return _server->log().withPath(path).size(); }

    std::unique_ptr<RootState> _root;
    std::unique_ptr<session::ConnectionScope> _connection;
    std::unique_ptr<repository::SocialScope> _social;
    std::unique_ptr<AccountsPageState> _page;
    std::unique_ptr<QmlViewHarness> _harness;
    // Adds up over a whole test: after one successful action it stays at 1 while later ones fail.
    int _closes = 0;
    bool _failFlush = false;
};

TEST_F(AccountsPageTest, TheListFollowsTheVaultAndMarksTheActiveAccount) {
    const Account alice = saveAccount(u"alice"_qs, u"Alice"_qs);
    // Saved last, so the root starts with bob and his row carries the mark.
    const Account bob = saveAccount(u"bob"_qs, u"Bob"_qs);
    AccountsPageState& page = openPage();
    ASSERT_EQ(page.count(), 2);
    EXPECT_EQ(rowOf(alice.id), 0);
    EXPECT_EQ(cell(alice.id, SavedAccountsModel::CaptionRole).toString(), u"@alice");
    EXPECT_FALSE(cell(alice.id, SavedAccountsModel::ActiveRole).toBool());
    EXPECT_TRUE(cell(bob.id, SavedAccountsModel::ActiveRole).toBool());
    EXPECT_EQ(page.removalTitle(rowOf(alice.id)), u"退出 @alice？");
    EXPECT_EQ(page.addLabel(), u"添加账号（2/5）");
    EXPECT_TRUE(page.canAdd());

    // The active card does nothing when tapped.
    const auto checks = requestsTo(u"/v1/auth/me"_qs);
    page.select(rowOf(bob.id));
    EXPECT_FALSE(page.busy());
    // The same count as before the tap shows that no session check was sent.
    EXPECT_EQ(requestsTo(u"/v1/auth/me"_qs), checks);

    // Changes of the vault reach the list row by row.
    int resets = 0;
    int inserted = 0;
    QObject::connect(page.accounts(), &QAbstractItemModel::modelReset, [&resets] { ++resets; });
    QObject::connect(page.accounts(), &QAbstractItemModel::rowsInserted, [&inserted] { ++inserted; });
    // Three more saves fill the list from 2 to 5, its limit. Each should arrive as one inserted
    // row, as a reset would make a view rebuild its rows.
    for (const QString& handle : {u"carol"_qs, u"dave"_qs, u"erin"_qs}) {
        saveAccount(handle, handle);
    }
    EXPECT_EQ(page.count(), 5);
    EXPECT_EQ(inserted, 3);
    EXPECT_EQ(resets, 0);
    // The mark follows the vault's active entry: no switch was made here, yet bob loses it.
    EXPECT_FALSE(cell(bob.id, SavedAccountsModel::ActiveRole).toBool()) << "a new save becomes active";
    EXPECT_EQ(page.addLabel(), u"添加账号（5/5）");
    EXPECT_FALSE(page.canAdd());
}

TEST_F(AccountsPageTest, SwitchingMakesTheSavedAccountActiveAndClosesThePage) {
    const Account alice = saveAccount(u"alice"_qs, u"Alice"_qs);
    const Account bob = saveAccount(u"bob"_qs, u"Bob"_qs);
    AccountsPageState& page = openPage();
    ASSERT_EQ(currentUser(), bob.id);

    // The row is looked up by user id, so the test does not depend on the list's order. The root,
    // the vault and the list must then all name alice.
    run(page.switchTo(*page.accounts()->account(rowOf(alice.id))));
    EXPECT_EQ(currentUser(), alice.id);
    EXPECT_EQ(_vault->active()->key(), alice.key);
    EXPECT_TRUE(cell(alice.id, SavedAccountsModel::ActiveRole).toBool());
    EXPECT_FALSE(cell(bob.id, SavedAccountsModel::ActiveRole).toBool());
    EXPECT_EQ(_closes, 1);
    EXPECT_FALSE(page.busy());
    EXPECT_TRUE(page.error().isEmpty());
}

// Refused by the server (its login revoked) or not reachable at all.
class AccountsPageSwitchFailureTest : public AccountsPageTest, public ::testing::WithParamInterface<bool> {};

// Runs once for each kind of failure. Both must give the same text and leave the root and the
// vault on bob; they differ in whether alice stays listed.
TEST_P(AccountsPageSwitchFailureTest, AFailedSwitchKeepsTheCurrentAccountAndShowsWhy) {
    const bool refused = GetParam();
    const Account alice = saveAccount(u"alice"_qs, u"Alice"_qs);
    const Account bob = saveAccount(u"bob"_qs, u"Bob"_qs);
    AccountsPageState& page = openPage();
    if (refused) {
        // The session is revoked after the page has opened, so the saved login still looks usable
        // and the switch is what finds out.
        _server->state().revokeSession(alice.token);
    } else {
        // Added after the root has started, so the broken connection meets the switch and not the
        // start.
        _server->addFault({.pathPattern = u"/v1/auth/me"_qs, .dropConnection = true});
    }
    run(page.switchTo(*page.accounts()->account(rowOf(alice.id))));
    EXPECT_EQ(page.error(), QString::fromUtf8(AccountsPageState::kSwitchFailed));
    EXPECT_FALSE(page.busy());
    EXPECT_EQ(_closes, 0);
    EXPECT_EQ(currentUser(), bob.id);
    EXPECT_EQ(_vault->active()->key(), bob.key);
    // A refused login leaves the list; an unreachable server keeps it.
    EXPECT_EQ(rowOf(alice.id) >= 0, !refused);
}

// Bool() gives false and then true: first the unreachable server, then the refused login.
INSTANTIATE_TEST_SUITE_P(RefusedOrUnreachable, AccountsPageSwitchFailureTest, ::testing::Bool());

TEST_F(AccountsPageTest, AnExpiredAccountSaysSoAndItsAvatarIsNotFetched) {
    serveAvatar();
    const Account alice = saveAccount(u"alice"_qs, u"Alice"_qs, kAvatarUrl);
    saveAccount(u"bob"_qs, u"Bob"_qs);
    // Two hours ahead is past the end of the saved logins, as the caption below confirms.
    auto later = std::make_shared<ManualClock>(QDateTime::currentDateTimeUtc().addSecs(2 * 3600));
    openPage(later);
    EXPECT_EQ(cell(alice.id, SavedAccountsModel::CaptionRole).toString(), u"@alice · 登录已过期");
    auto* avatar = qobject_cast<SavedAccountAvatarState*>(
        cell(alice.id, SavedAccountsModel::AvatarRole).value<QObject*>());
    ASSERT_NE(avatar, nullptr);
    // Settled without any waiting, because there is nothing to fetch.
    EXPECT_TRUE(avatar->settled());
    EXPECT_FALSE(avatar->hasImage());
    EXPECT_EQ(avatar->initial(), u"A");
    // The server was ready to serve this picture, so the zero comes from the expired login and not
    // from a missing image.
    EXPECT_EQ(requestsTo(u"/v1/media/images/"_qs + kImageId), 0u);
}

TEST_F(AccountsPageTest, SigningOutAnotherAccountLeavesTheCurrentOneAndThePageOpen) {
    const Account alice = saveAccount(u"alice"_qs, u"Alice"_qs);
    const Account bob = saveAccount(u"bob"_qs, u"Bob"_qs);
    // Carol is saved last and so is the account in use; the two removed below are both others.
    const Account carol = saveAccount(u"carol"_qs, u"Carol"_qs);
    AccountsPageState& page = openPage();

    run(page.remove(*page.accounts()->account(rowOf(alice.id))));
    EXPECT_EQ(rowOf(alice.id), -1);
    EXPECT_FALSE(_server->state().session(alice.token)) << "the server session was not ended";
    EXPECT_EQ(currentUser(), carol.id);
    EXPECT_EQ(_closes, 0);

    // The server's logout is best effort.
    _server->addFault(answer(u"/v1/auth/logout"_qs, 503, R"({"message":"down"})"));
    run(page.remove(*page.accounts()->account(rowOf(bob.id))));
    EXPECT_EQ(rowOf(bob.id), -1);
    // The refused logout leaves bob's session alive on the server, although his account is gone
    // from the list.
    EXPECT_TRUE(_server->state().session(bob.token));
    EXPECT_EQ(currentUser(), carol.id);
    EXPECT_TRUE(page.error().isEmpty());
    EXPECT_FALSE(page.busy());
}

TEST_F(AccountsPageTest, SigningOutTheAccountInUseSignsTheAppOutAndClosesThePage) {
    saveAccount(u"alice"_qs, u"Alice"_qs);
    const Account bob = saveAccount(u"bob"_qs, u"Bob"_qs);
    AccountsPageState& page = openPage();

    // Alice is still saved, but the app does not move on to her: it ends at the welcome page in
    // local mode with one account left in the list.
    run(page.remove(*page.accounts()->account(rowOf(bob.id))));
    EXPECT_EQ(_root->home(), RootState::Home::welcome);
    EXPECT_TRUE(_root->repository().isLocalMode());
    EXPECT_EQ(rowOf(bob.id), -1);
    EXPECT_FALSE(_server->state().session(bob.token));
    EXPECT_EQ(page.count(), 1);
    EXPECT_EQ(_closes, 1);
}

TEST_F(AccountsPageTest, ASignOutThatCannotBeStoredShowsTheRetryText) {
    const Account alice = saveAccount(u"alice"_qs, u"Alice"_qs);
    saveAccount(u"bob"_qs, u"Bob"_qs);
    AccountsPageState& page = openPage();
    {
        // Lives in its own block, so that writing works again before the checks and the teardown.
        const testing::WriteBlocker blocker(_secureDir.path(), testing::WriteBlocker::Mode::fullDisk);
        // Stops the test if writes still get through, as the sign-out would then succeed and the
        // checks below would mean nothing.
        ASSERT_TRUE(blocker.effective());
        run(page.remove(*page.accounts()->account(rowOf(alice.id))));
    }
    EXPECT_EQ(page.error(), QString::fromUtf8(AccountsPageState::kSignOutFailed));
    EXPECT_FALSE(page.busy());
    // The account stays listed, so the user can try again.
    EXPECT_GE(rowOf(alice.id), 0);
    EXPECT_EQ(_closes, 0);
}

TEST_F(AccountsPageTest, AddingWaitsForTheConnectionPageAndInstallsItsAccount) {
    const Account alice = saveAccount(u"alice"_qs, u"Alice"_qs);
    AccountsPageState& page = openPage();
    int asked = 0;
    QObject::connect(&page, &AccountsPageState::connectionPageRequested, [&asked] { ++asked; });

    // Leaving the connection page ends the action and nothing changes.
    page.add();
    page.add();
    EXPECT_EQ(asked, 1) << "a second start while busy is ignored";
    EXPECT_TRUE(page.busy());
    EXPECT_FALSE(page.canAdd());
    // Stands for the user going back; it releases the page so that the next add() can start.
    page.addingLeft();
    EXPECT_FALSE(page.busy());
    EXPECT_EQ(currentUser(), alice.id);

    // Signed in there: the connection page saved the session as active.
    page.add();
    // Saving also makes bob active in the vault, which is where the user for the new repository is
    // read from below.
    const Account bob = saveAccount(u"bob"_qs, u"Bob"_qs);
    // Hands the finished repository over to the page, which installs it in the root and then asks
    // to be closed.
    run(page.finishAdding(
        makeRepository(client(_server->httpOrigin(), bob.token), _vault->active()->user())));
    EXPECT_EQ(currentUser(), bob.id);
    EXPECT_TRUE(cell(bob.id, SavedAccountsModel::ActiveRole).toBool());
    EXPECT_EQ(_closes, 1);
    EXPECT_FALSE(page.busy());

    // A swap the root refuses (the current account cannot save its state) keeps the current account.
    _failFlush = true;
    page.add();
    const Account carol = saveAccount(u"carol"_qs, u"Carol"_qs);
    // Bob's repository is in use and reads the same flag, so its flush now fails and the swap to
    // carol is refused.
    run(page.finishAdding(
        makeRepository(client(_server->httpOrigin(), carol.token), _vault->active()->user())));
    EXPECT_EQ(page.error(), QString::fromUtf8(AccountsPageState::kAddFailed));
    EXPECT_FALSE(page.busy());
    // Still the one close from adding bob.
    EXPECT_EQ(_closes, 1);
    EXPECT_EQ(currentUser(), bob.id);
    // Set back before the teardown, so that a flush made while the root is taken apart would not
    // throw.
    _failFlush = false;
}

TEST(SavedAccountAvatarInitialTest, TheInitialIsTheFirstCharacterAsReadInUpperCase) {
    // A character here is what a reader sees as one, not one code unit. The family is three emoji
    // held together by two joiners, eight UTF-16 units in all; the flag is two code points, and
    // the accented e is a letter with a combining mark. Blanks at the start are skipped, and a
    // name with nothing else gives a question mark.
    const struct {
        QString name;
        QString initial;
    } cases[] = {
        {u"alice"_qs, u"A"_qs},
        {u"  bob "_qs, u"B"_qs},
        {u"   "_qs, u"?"_qs},
        {QString(), u"?"_qs},
        {u"张三"_qs, u"张"_qs},
        {u"e\u0301mile"_qs, u"E\u0301"_qs},
        {u"👩‍👩‍👧 family"_qs, u"👩‍👩‍👧"_qs},
        {u"🇨🇳 flag"_qs, u"🇨🇳"_qs},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        EXPECT_EQ(SavedAccountAvatarState::initialOf(c.name), c.initial);
    }
}

TEST_F(AccountsPageTest, AvatarsAreFetchedWithTheAccountsOwnTokenAndTheLatestTwentyAreKept) {
    serveAvatar();
    const Account alice = saveAccount(u"alice"_qs, u"Alice"_qs, kAvatarUrl);
    openPage();
    auto* avatar = qobject_cast<SavedAccountAvatarState*>(
        cell(alice.id, SavedAccountsModel::AvatarRole).value<QObject*>());
    ASSERT_TRUE(waitUntil([&] { return avatar->settled(); }));
    EXPECT_TRUE(avatar->hasImage());
    // The served picture is 64 by 64, so the state keeps it scaled down to the size it is shown
    // at.
    EXPECT_EQ(avatar->image().size(), QSize(42, 42));
    const auto fetches = _server->log().withPath(kAvatarUrl);
    ASSERT_EQ(fetches.size(), 1u);
    bool ownToken = false;
    for (const auto& [name, value] : fetches[0].headers) {
        // Headers are a list of pairs, so the whole list is searched for the one that carries
        // alice's token.
        ownToken |= name == "authorization" && value == "Bearer " + alice.token.toUtf8();
    }
    EXPECT_TRUE(ownToken);
    // The key joins the account's key and the picture's address, so accounts sharing one address
    // still have entries of their own.
    EXPECT_EQ(SavedAccountAvatarState::cachedKeys(), QStringList{alice.key + u':' + kAvatarUrl});

    // Twenty-one accounts with a picture: the oldest leaves the cache.
    const auto accountNumber = [&](int n) {
        // Made up without the vault: the ids differ, which gives each its own cache key, while
        // server, token and picture are shared so that every fetch can succeed. The far expiry
        // keeps them from counting as expired.
        return SavedAccount(_server->httpOrigin(), alice.token,
                            api::ApiUser({.id = u"user-"_qs + QString::number(n),
                                          .handle = u"u"_qs,
                                          .displayName = u"U"_qs,
                                          .avatarUrl = kAvatarUrl}),
                            *IsoTime::parse("2099-01-01T00:00:00Z"));
    };
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Alice's picture is already cached, so these twenty make twenty-one and push hers out. Each
    // state is gone after its turn; what remains is the shared cache.
    for (int n = 1; n <= 20; ++n) {
        SavedAccountAvatarState state(*_connection, accountNumber(n), now, 42);
        ASSERT_TRUE(waitUntil([&] { return state.settled(); }));
    }
    const QStringList kept = SavedAccountAvatarState::cachedKeys();
    ASSERT_EQ(kept.size(), SavedAccountAvatarState::kCacheLimit);
    EXPECT_FALSE(kept.contains(SavedAccountAvatarState::cacheKey(*_vault->active())));
    // The keys run from oldest to newest: number 1 is now in front and number 20 at the back.
    EXPECT_EQ(kept.front(), SavedAccountAvatarState::cacheKey(accountNumber(1)));
    EXPECT_EQ(kept.back(), SavedAccountAvatarState::cacheKey(accountNumber(20)));

    // A cached picture needs no request; an evicted one is fetched again.
    _server->log().clear();
    SavedAccountAvatarState cachedOne(*_connection, accountNumber(20), now, 42);
    // Checked right after construction, without waiting: a cached picture is taken at once.
    EXPECT_TRUE(cachedOne.settled());
    EXPECT_TRUE(cachedOne.hasImage());
    EXPECT_EQ(_server->log().count(), 0u);
    // The active account is alice, whose picture was pushed out above.
    SavedAccountAvatarState again(*_connection, *_vault->active(), now, 42);
    ASSERT_TRUE(waitUntil([&] { return again.settled(); }));
    EXPECT_EQ(requestsTo(kAvatarUrl), 1u);

    // A failed fetch shows the initial and caches nothing.
    SavedAccountAvatarState::clearCache();
    // Drops the answers set by serveAvatar, so that they cannot be given in place of the error.
    _server->clearFaults();
    _server->addFault(answer(u"/v1/media/images/"_qs + kImageId, 500, R"({"message":"down"})"));
    SavedAccountAvatarState failed(*_connection, *_vault->active(), now, 42);
    ASSERT_TRUE(waitUntil([&] { return failed.settled(); }));
    EXPECT_FALSE(failed.hasImage());
    EXPECT_TRUE(SavedAccountAvatarState::cachedKeys().isEmpty());
}

TEST_F(AccountsPageTest, ThePageSwitchesWhenARowIsClicked) {
    serveAvatar();
    const Account alice = saveAccount(u"alice"_qs, u"Alice Zhang"_qs, kAvatarUrl);
    const Account moon = saveAccount(u"mingyue"_qs, u"明月"_qs);
    const Account bob = saveAccount(u"bob"_qs, u"Bob"_qs);
    AccountsPageState& page = openPage();
    // Kept in the fixture and not as a local, so that the teardown destroys the view before the
    // page it shows.
    _harness = std::make_unique<QmlViewHarness>(QSize(760, 640));
    ThemeTokens::install(_harness->engine(), _theme.get());
    _harness->load(AppRoot::viewUrl(u"me/AccountsPage.qml"_qs),
                   {{u"controller"_qs, QVariant::fromValue(&page)}});
    QQuickItem* row = _harness->find(u"saved-account-"_qs + alice.id);
    ASSERT_NE(row, nullptr);
    ASSERT_NE(_harness->find(u"saved-account-active-"_qs + bob.id), nullptr);
    QQuickItem* add = _harness->find(u"add-account"_qs);
    ASSERT_NE(add, nullptr);
    EXPECT_TRUE(add->isEnabled());

    auto* avatar = qobject_cast<SavedAccountAvatarState*>(
        cell(alice.id, SavedAccountsModel::AvatarRole).value<QObject*>());
    // The picture arrives after the page is loaded; waiting for it puts it into the saved screens.
    ASSERT_TRUE(_harness->waitUntil([&] { return avatar->hasImage(); }));
    for (const AppearanceMode mode : {AppearanceMode::light, AppearanceMode::dark}) {
        ASSERT_TRUE(_theme->setMode(mode));
        const bool dark = mode == AppearanceMode::dark;
        const QColor background =
            dark ? ThemeTokens::darkPalette().background : ThemeTokens::lightPalette().background;
        // The pixel at (3, 3) lies in the page's corner, where nothing covers the background. It
        // is polled because the new colours show only after a repaint.
        EXPECT_TRUE(_harness->waitUntil([&] { return _harness->grab().pixelColor(3, 3) == background; }));
        EXPECT_TRUE(_harness->saveScreen(dark ? u"accounts-page-dark"_qs : u"accounts-page-light"_qs));
    }

    // Signing out asks first.
    _harness->click(_harness->find(u"saved-account-sign-out-"_qs + moon.id));
    QQuickItem* yes = nullptr;
    // The dialog may not be there right after the click, so each round looks it up again and
    // stores the item for the click below.
    ASSERT_TRUE(_harness->waitUntil([&] {
        yes = _harness->find(u"confirm-dialog-yes"_qs);
        return yes != nullptr && yes->isVisible();
    }));
    EXPECT_TRUE(_harness->saveScreen(u"accounts-page-sign-out-dark"_qs));
    _harness->click(yes);
    // Waits for the end of the action as well as for the row to go, so that the next click does
    // not fall into a sign-out still running.
    EXPECT_TRUE(_harness->waitUntil([&] { return rowOf(moon.id) < 0 && !page.busy(); }));
    EXPECT_EQ(_closes, 0);

    // Looked up again because the list has changed since the item was first found.
    row = _harness->find(u"saved-account-"_qs + alice.id);
    ASSERT_NE(row, nullptr);
    _harness->click(row);
    // The switch runs on after the click; the close request marks its success, and the current
    // account is read after that.
    EXPECT_TRUE(_harness->waitUntil([&] { return _closes == 1; }));
    EXPECT_EQ(currentUser(), alice.id);
}

}  // namespace
}  // namespace corvena::ui

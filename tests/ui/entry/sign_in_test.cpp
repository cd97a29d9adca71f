/*
 * Runs sign-in by QR code from end to end: a page shows a code, a second client approves it with
 * another user's token, and the tests check what reaches the vault, the repository and the
 * navigator. The fixture's start() brings up the root and its view, and approveOnPhone() plays the
 * phone against whichever connection page is on top. Results arrive asynchronously, so most checks
 * after an approval wait for a condition first. The tests at the end need no sign-in: they cover
 * which stored origin the page starts with and which text each failure gets.
 */
#include <gtest/gtest.h>

#include "core/api/api_exceptions.h"
#include "core/base/errors.h"
#include "core/links/qr_login_link.h"
#include "core/repository/server/api_social_repository.h"
#include "core/session/root_state.h"
#include "core/session/session_vault.h"
#include "core/storage/preferences_store.h"
#include "support/api_test_support.h"
#include "support/qml_view_harness.h"
#include "support/root_fixture.h"
#include "ui/app_root.h"
#include "ui/entry/api_connection_page_state.h"
#include "ui/entry/welcome_page_state.h"
#include "ui/kit/navigator.h"
#include "ui/kit/theme_tokens.h"
#include "ui/me/accounts_page_state.h"
#include "ui/me/qr_login_page_state.h"
#include "ui/root_view_state.h"

namespace corvena::ui {
namespace {

using apitest::RootServerTest;
using apitest::waitUntil;
using session::RootState;

// Sign-in through the welcome page and the saved-accounts page against the
// test server, with a second client standing in for the phone that approves.
class SignInTest : public RootServerTest {
protected:
    void SetUp() override {
        // The base has to run first, because the config below is built from the server's origin.
        RootServerTest::SetUp();
        // The sign-in page starts at the official origin: here, the test server.
        _config = options(_server->httpOrigin()).config;
    }

    void TearDown() override {
        // The view was built on a reference to the root, so it goes first; the base then tears
        // down what the root was using.
        _view.reset();
        _root.reset();
        RootServerTest::TearDown();
    }

    // Accounts a test wants present from the beginning must be saved before this call. Home then
    // settles on the shell; with an empty vault it settles on the welcome page.
    void start() {
        _root = std::make_unique<RootState>(rootServices());
        _view = std::make_unique<RootViewState>(*_root);
        _root->start();
        ASSERT_TRUE(waitUntil([&] { return _root->home() != RootState::Home::progress; }));
    }

    Navigator& navigator() const { return *_view->navigator(); }

    ApiConnectionPageState* connectionPage() const {
        // Gives null when the top page is of another kind, which is why callers check it before
        // use.
        return qobject_cast<ApiConnectionPageState*>(navigator().topController());
    }

    // Waits for the page's QR code and approves it as `phoneToken`'s user.
    void approveOnPhone(const QString& phoneToken) {
        ApiConnectionPageState* page = connectionPage();
        ASSERT_NE(page, nullptr);
        // The payload stays empty until the page has its code, so parsing earlier would fail.
        ASSERT_TRUE(waitUntil([&] { return !page->qrLogin()->payload().isEmpty(); }));
        // The link is read as a phone would read it, with both the current and the legacy web
        // address accepted. The challenge and token found in it are what ties the approval to this
        // page.
        const auto scanned = links::parseQrLoginLink(
            page->qrLogin()->payload(), {_config.publicWebOrigin(), _config.legacyPublicWebHost()});
        ASSERT_TRUE(scanned);
        run(client(_server->httpOrigin(), phoneToken)->approveQrLogin(scanned->challenge, scanned->token));
    }

    struct Phone {
        QString userId;
        QString token;
    };
    // Creates the user and a session on the server only. Nothing enters the vault, so the account
    // appears there only if the sign-in under test saves it.
    Phone phoneOf(const QString& handle, const QString& name) {
        const auto& user = _server->state().addUser(handle, name);
        return {user.id, _server->state().createSession(user.id).token};
    }

    std::unique_ptr<RootState> _root;
    std::unique_ptr<RootViewState> _view;
};

TEST_F(SignInTest, TheWelcomePageSignsInByPhoneApprovalAndTheRootShowsTheShell) {
    start();
    ASSERT_EQ(_root->home(), RootState::Home::welcome);
    const Phone phone = phoneOf(u"mei_lin"_qs, u"林梅"_qs);

    WelcomePageState& welcome = *_view->welcome();
    welcome.signIn();
    // Checked without waiting: the page must be busy as soon as signIn() returns, or the second
    // call below could open another page.
    EXPECT_TRUE(welcome.busy());
    welcome.signIn();
    EXPECT_EQ(navigator().depth(), 1) << "a second sign-in must not start while one runs";

    approveOnPhone(phone.token);
    ASSERT_TRUE(waitUntil([&] { return _root->home() == RootState::Home::shell; }));
    // The repository and the vault must both have moved to the approving user, not just the
    // visible page.
    EXPECT_EQ(_root->repository().accountId(), phone.userId);
    ASSERT_TRUE(_vault->active());
    EXPECT_EQ(_vault->active()->user().id(), phone.userId);
    EXPECT_EQ(navigator().depth(), 0);
    // Busy may clear a little after the shell appears, so it is waited for.
    EXPECT_TRUE(waitUntil([&] { return !welcome.busy(); }));
    EXPECT_TRUE(welcome.error().isEmpty());
}

TEST_F(SignInTest, LeavingTheConnectionPageChangesNothing) {
    start();
    _view->welcome()->signIn();
    ASSERT_NE(connectionPage(), nullptr);
    connectionPage()->leave();
    EXPECT_EQ(navigator().depth(), 0);
    EXPECT_TRUE(waitUntil([&] { return !_view->welcome()->busy(); }));
    EXPECT_TRUE(_vault->accounts().empty());
    EXPECT_EQ(_root->home(), RootState::Home::welcome);
}

TEST_F(SignInTest, ASecondAccountIsAddedFromTheAccountsPageAndTheFirstSwitchedBackTo) {
    // Saved before start(), so the root opens on the shell with Alice as the account to return to.
    const Account first = saveAccount(u"alice"_qs, u"Alice"_qs);
    start();
    ASSERT_EQ(_root->home(), RootState::Home::shell);
    const Phone phone = phoneOf(u"bob_2"_qs, u"Bob"_qs);

    _view->routes().openAccounts();
    auto* accounts = qobject_cast<AccountsPageState*>(navigator().topController());
    ASSERT_NE(accounts, nullptr);
    accounts->add();
    approveOnPhone(phone.token);
    // The repository's account is the signal to wait for, since the shell was already showing
    // before the second sign-in.
    ASSERT_TRUE(waitUntil([&] { return _root->repository().accountId() == phone.userId; }));
    EXPECT_EQ(_vault->accounts().size(), 2u);
    EXPECT_EQ(_vault->active()->user().id(), phone.userId);

    // The page closes once the new account is in; it is opened again to switch back.
    EXPECT_TRUE(waitUntil([&] { return navigator().depth() == 0; }));
    _view->routes().openAccounts();
    accounts = qobject_cast<AccountsPageState*>(navigator().topController());
    ASSERT_NE(accounts, nullptr);
    // A local copy keeps both iterators in one container and keeps the account passed to
    // switchTo() valid while the vault changes.
    const std::vector<session::SavedAccount> saved = _vault->accounts();
    const auto alice =
        std::find_if(saved.begin(), saved.end(), [&](const auto& account) { return account.key() == first.key; });
    ASSERT_NE(alice, saved.end());
    run(accounts->switchTo(*alice));
    EXPECT_EQ(_root->repository().accountId(), first.id);
    EXPECT_EQ(_vault->active()->key(), first.key);
}

TEST_F(SignInTest, ASixthAccountIsRefusedWithTheVaultsTextAndItsSessionEnds) {
    // Fills the vault exactly to its limit, so the next sign-in is the first one too many.
    for (int i = 0; i < session::SessionVault::kMaxAccounts; ++i) {
        saveAccount(u"user_"_qs + QString::number(i), u"User "_qs + QString::number(i));
    }
    // Lists the keys in vault order, so the later comparison catches a reordering as well as an
    // added or dropped account.
    const auto keys = [&] {
        QStringList list;
        for (const session::SavedAccount& account : _vault->accounts()) {
            list << account.key();
        }
        return list;
    };
    const QStringList before = keys();
    start();
    const Phone phone = phoneOf(u"sixth"_qs, u"Sixth"_qs);
    // Opened directly through the routes, because with saved accounts the root shows the shell and
    // not the welcome page.
    _view->routes().openConnection(false, [](auto) {});
    ApiConnectionPageState* page = connectionPage();
    approveOnPhone(phone.token);
    // A refusal by the vault ends the code as expired, with the vault's own text as the message on
    // both the login and the page.
    ASSERT_TRUE(waitUntil([&] { return page->qrLogin()->status() == u"expired"_qs; }));
    EXPECT_EQ(page->qrLogin()->message(), u"最多保存五个账号，请先退出一个账号。"_qs);
    EXPECT_EQ(page->error(), page->qrLogin()->message());
    EXPECT_EQ(keys(), before);
    // The approval had already created a session on the server, so it must be logged out, and
    // exactly once.
    EXPECT_TRUE(waitUntil([&] { return _server->log().withPath(u"/v1/auth/logout"_qs).size() == 1; }));
}

TEST_F(SignInTest, DecliningAPendingDeletionEndsTheNewSessionAndSavesNothing) {
    start();
    const Phone phone = phoneOf(u"leaving"_qs, u"Leaving"_qs);
    // The deletion is requested before the sign-in, so the account is already pending when the
    // approval arrives and the page asks about it.
    run(client(_server->httpOrigin(), phone.token)->requestAccountDeletion(u"secret"_qs));
    _view->routes().openConnection(false, [](auto) {});
    ApiConnectionPageState* page = connectionPage();
    approveOnPhone(phone.token);
    ASSERT_TRUE(waitUntil([&] { return navigator().topName() == u"account-deletion-pending"_qs; }));
    // Closing the question without an answer counts as declining.
    navigator().pop();
    // The code itself was used up, so the status is consumed even though no account is saved.
    ASSERT_TRUE(waitUntil([&] { return page->qrLogin()->status() == u"consumed"_qs; }));
    EXPECT_TRUE(_vault->accounts().empty());
    EXPECT_TRUE(waitUntil([&] { return _server->log().withPath(u"/v1/auth/logout"_qs).size() == 1; }));
}

// A stored last origin and whether the page should start with it; if not, the official origin is
// expected.
struct OriginCase {
    const char* stored;
    bool kept;
};

class ConnectionOriginTest : public RootServerTest, public ::testing::WithParamInterface<OriginCase> {};

TEST_P(ConnectionOriginTest, OnlyAPlainHttpsLastOriginReplacesTheOfficialOne) {
    // Written before the page is constructed, since its text is read right afterwards with no
    // wait.
    ASSERT_TRUE(_preferences->set(repository::server::ApiSocialRepository::kLastOriginKey,
                                  std::string(GetParam().stored)));
    RootState root(rootServices());
    session::ConnectionScope scope(root);
    const ApiConnectionPageState page(scope, {}, false);
    EXPECT_EQ(page.originText(),
              GetParam().kept ? QString::fromUtf8(GetParam().stored) : _config.officialApiOrigin());
}

// Only a bare https origin is kept. A path, a query, user info, a fragment, plain http or
// unparsable text each falls back to the official origin.
INSTANTIATE_TEST_SUITE_P(StoredOrigins, ConnectionOriginTest,
                         ::testing::Values(OriginCase{"https://api.other.example", true},
                                           OriginCase{"https://api.other.example/api", false},
                                           OriginCase{"https://api.other.example/?x=1", false},
                                           OriginCase{"https://me@api.other.example", false},
                                           OriginCase{"http://api.other.example", false},
                                           OriginCase{"https://api.other.example#top", false},
                                           OriginCase{"not a url", false}));

TEST(ConnectionFriendlyError, EachFailureHasItsText) {
    // Taking the failure by its concrete type matters: make_exception_ptr stores the static type,
    // so a base-class parameter would slice it and pick the wrong text.
    const auto text = [](auto failure, bool registration = false) {
        return ApiConnectionPageState::_friendlyError(std::make_exception_ptr(failure), registration);
    };
    EXPECT_EQ(text(StateException("最多保存五个账号，请先退出一个账号。")),
              u"最多保存五个账号，请先退出一个账号。"_qs);
    // Status 409 alone does not decide the text; the server's message does. "Email taken" and
    // "handle already taken" have their own texts, while "conflict" gets the general one.
    EXPECT_EQ(text(api::ApiException(409, u"Email taken"_qs)),
              u"该邮箱已被绑定，请使用其他邮箱，或登录已有账号。"_qs);
    EXPECT_EQ(text(api::ApiException(401, u"bad"_qs)), u"账号或密码不正确，请重新输入。"_qs);
    EXPECT_EQ(text(api::ApiException(500, u"boom"_qs)), u"暂时无法完成操作，请检查输入后重试。"_qs);
    EXPECT_EQ(text(api::ApiException(409, u"handle already taken"_qs)), u"这个账号已经存在，请直接登录。"_qs);
    // The same failure as above, but while registering the advice is to choose another name
    // instead of signing in.
    EXPECT_EQ(text(api::ApiException(409, u"handle already taken"_qs), true),
              u"这个用户名已经被注册了，换一个新的试试。已有账号请切换到“登录”。"_qs);
    EXPECT_EQ(text(api::ApiException(409, u"conflict"_qs)), u"暂时无法完成操作，请检查输入后重试。"_qs);
    // A transport failure already carries text meant for the user, so it is passed through
    // unchanged.
    EXPECT_EQ(text(api::ApiTransportException(u"网络不可用"_qs)), u"网络不可用"_qs);
    EXPECT_EQ(text(std::invalid_argument("bad origin")), u"服务器暂时不可用，请稍后再试。"_qs);
    EXPECT_EQ(text(std::runtime_error("other")), u"暂时无法完成操作，请稍后重试。"_qs);
}

}  // namespace
}  // namespace corvena::ui

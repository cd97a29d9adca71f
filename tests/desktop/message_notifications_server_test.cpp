// The whole way of a message notification: another user's message reaches the
// signed-in repository over the local test server's realtime socket, the
// toast reaches the host end of a local link, and the host's click comes
// back to the account's open callback.
#include <QTemporaryDir>
#include <QUuid>
#include <memory>
#include <optional>
#include <vector>

#include "core/desktop/system_notifications.h"
#include "core/desktop/windows_desktop_notifications.h"
#include "core/repository/server/api_social_repository.h"
#include "core/repository/server/chat_resync.h"
#include "core/storage/preferences_store.h"
#include "embedding/local_messenger.h"
#include "embedding/method_channel.h"
#include "support/api_test_support.h"
#include "support/realtime_test_timers.h"
#include "support/task_helpers.h"

namespace corvena::apitest {
namespace {

using desktop::SystemNotifications;
using desktop::WindowsDesktopNotifications;
using embedding::EncodableMap;
using embedding::EncodableValue;
using embedding::MethodCall;
using embedding::MethodResult;

// Opens the base's chat resynchronisation to the fixture, which has to wait until it is idle
// before a test may send anything.
class SignedInRepository final : public repository::server::ApiSocialRepository {
public:
    using ApiSocialRepository::ApiSocialRepository;

    repository::server::ChatResync& resync() { return *_chatResync; }
};

struct HostCall {
    std::string method;
    EncodableValue arguments;

    std::string text(const char* key) const {
        const EncodableValue* entry = arguments.find(key);
        // An absent or non-text argument becomes a marker, so a wrong call fails a comparison
        // readably instead of throwing on the variant access.
        return entry != nullptr && entry->is<std::string>() ? entry->as<std::string>() : "<missing>";
    }
};

class MessageNotificationsServerTest : public ApiServerTest {
protected:
    // The order matters: users and chat exist before the repository signs in, and the host handler
    // is in place before anything can call it. SetUp ends only when the socket is connected and
    // the first loads are over.
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        server = &startServer(Transport::Http);
        auto& state = server->state();
        alice = state.addUser(QStringLiteral("alice"), QStringLiteral("Alice")).id;
        bob = state.addUser(QStringLiteral("bob"), QStringLiteral("Bob")).id;
        chatId = state.addChat(QStringLiteral("group"), QStringLiteral("周末爬山"), {alice, bob}).id;
        host.setMethodCallHandler([this](const MethodCall& call, std::unique_ptr<MethodResult> result) {
            calls.push_back({call.method, call.arguments});
            // The window is reported as not in front, so a new message has to become a toast and
            // not just a sound.
            result->success(call.method == "isForeground" ? EncodableValue(false) : EncodableValue());
        });

        preferences = std::make_unique<PreferencesStore>(folder.filePath(QStringLiteral("preferences.json")));
        auto client = api::RuvexApiClient::create(state.createSession(alice).token, server->httpOrigin(),
                                                  options(), true);
        repository::server::ApiSocialRepositoryOptions settings;
        // The repository and its realtime part share one timers object.
        settings.timers = timers;
        settings.realtime.timers = timers;
        // The repository gets a bare pointer, so notifications has to outlive it.
        settings.notifications = &notifications;
        repository = std::make_unique<SignedInRepository>(
            client,
            api::ApiUser(api::ApiUser::Fields{alice, QStringLiteral("alice"), QStringLiteral("Alice")}),
            *preferences, settings);
        ASSERT_TRUE(waitUntil(
            [&] { return repository->realtimeTransport()->status() == api::RealtimeStatus::connected; }));
        testing::waitForTask(repository->homeLoadFuture());
        testing::waitForTask(repository->loadMessages(chatId));
        // The check of known chats that the socket's greeting starts: the
        // message must come over the socket, not with a reload.
        testing::waitForTask(repository->resync().idle());
    }

    void TearDown() override {
        // Released before the base class tears down, while the preferences and notifications it
        // was given still exist.
        repository.reset();
        ApiServerTest::TearDown();
    }

    std::vector<HostCall> callsOf(const std::string& method) const {
        std::vector<HostCall> found;
        for (const HostCall& call : calls) {
            if (call.method == method) {
                found.push_back(call);
            }
        }
        return found;
    }

    QTemporaryDir folder;
    TestServer* server = nullptr;
    QString alice;
    QString bob;
    QString chatId;
    // Members are built in this order and destroyed in reverse: both channel ends need the link,
    // notifications needs desktop, and the repository further down refers to preferences and
    // notifications.
    embedding::LocalMessengerLink link;
    embedding::MethodChannel host{link.host(), WindowsDesktopNotifications::kChannel};
    WindowsDesktopNotifications desktop{link.app()};
    SystemNotifications notifications{desktop, link.app()};
    std::unique_ptr<PreferencesStore> preferences;
    std::shared_ptr<ManualTimers> timers = std::make_shared<ManualTimers>();
    std::unique_ptr<SignedInRepository> repository;
    std::vector<HostCall> calls;
};

TEST_F(MessageNotificationsServerTest, AMessageOfAnotherUserBecomesOneToastThatOpensItsChat) {
    std::vector<std::pair<QString, std::optional<QString>>> opened;
    // The callback takes its arguments by value because it is a coroutine: they are moved into its
    // frame and stay valid should it be suspended. The handle passed below is what makes Bob's
    // "@Alice" count as a mention.
    notifications.activate(
        repository.get(), repository->cacheNamespace(),
        [&](QString chat, std::optional<QString> message) -> QCoro::Task<void> {
            opened.emplace_back(chat, message);
            co_return;
        },
        repository->accountHandle(), alice);

    // Bob sends through a client and session of his own, so the message can reach Alice's
    // repository only by way of the server.
    auto bobClient = client(server->httpOrigin(), server->state().createSession(bob).token);
    const Json sent = run(bobClient->sendMessage(chatId, QStringLiteral("@Alice 明早七点集合"), 0,
                                                 QUuid::createUuid().toString(QUuid::WithoutBraces)));
    const std::string messageId = sent.at("id").get<std::string>();

    // The send is answered independently of the socket's delivery, so the toast has to be waited
    // for.
    ASSERT_TRUE(waitUntil([&] { return !callsOf("showMessage").empty(); }));
    // Whatever else the link carries meanwhile, no second toast follows.
    testing::waitForTask(repository->detachedIdle());
    const auto toasts = callsOf("showMessage");
    ASSERT_EQ(toasts.size(), 1u);
    // The title is the group's name, not the sender's, and the body carries the mention prefix
    // before the unchanged text.
    EXPECT_EQ(toasts[0].text("title"), "周末爬山");
    EXPECT_EQ(toasts[0].text("body"), "@提及了你：@Alice 明早七点集合");
    EXPECT_EQ(toasts[0].text("chatId"), chatId.toStdString());
    EXPECT_EQ(toasts[0].text("messageId"), messageId);
    EXPECT_TRUE(callsOf("playMessageSound").empty());

    // The user's own message raises nothing.
    calls.clear();
    testing::waitForTask(repository->sendPendingText(chatId, QStringLiteral("好的")));
    testing::waitForTask(repository->detachedIdle());
    EXPECT_TRUE(callsOf("showMessage").empty());

    // The host reports the click on the toast.
    std::optional<embedding::MethodReply> answer;
    host.invokeMethod(
        "notificationTap",
        EncodableValue(EncodableMap{{"chatId", chatId.toStdString()}, {"messageId", messageId}}),
        [&](const embedding::MethodReply& reply) { answer = reply; });
    // The click travels over the link and is answered later; once the answer is here, the open
    // callback has run.
    ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }));
    EXPECT_TRUE(std::holds_alternative<embedding::MethodSuccess>(*answer));
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].first, chatId);
    EXPECT_EQ(opened[0].second, std::optional(QString::fromStdString(messageId)));

    // Reading the chat (here, on this device) takes the toast away.
    calls.clear();
    testing::waitForTask(repository->markVisibleMessageRead(chatId, QString::fromStdString(messageId)));
    ASSERT_TRUE(waitUntil([&] { return !callsOf("clear").empty(); }));

    // The repository's end closes the account's notifications and takes the toast away.
    calls.clear();
    // dispose closes the account but keeps the object alive, so the later tap meets a closed
    // account and not a destroyed repository.
    repository->dispose();
    ASSERT_TRUE(waitUntil([&] { return !callsOf("clear").empty(); }));
    // Emptied so that the next wait cannot be satisfied by the first click's answer.
    answer.reset();
    host.invokeMethod(
        "notificationTap",
        EncodableValue(EncodableMap{{"chatId", chatId.toStdString()}, {"messageId", messageId}}),
        [&](const embedding::MethodReply& reply) { answer = reply; });
    // The host still gets its answer after the account closed; what must not change is the count
    // of opened chats.
    ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }));
    EXPECT_EQ(opened.size(), 1u) << "a click after the account closed opens nothing";
}

}  // namespace
}  // namespace corvena::apitest

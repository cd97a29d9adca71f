// Which new messages become a desktop toast, a sound or nothing, what the
// toast says, and which clicks open a chat, against a host end of a local
// link that records every call and says whether the window is in front.
#include "core/desktop/system_notifications.h"

#include <gtest/gtest.h>

#include <QObject>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "core/base/errors.h"
#include "core/desktop/windows_desktop_notifications.h"
#include "core/desktop/windows_window.h"
#include "core/repository/social_repository.h"
#include "embedding/local_messenger.h"
#include "embedding/method_channel.h"
#include "repository/probe_repository.h"
#include "support/api_test_support.h"
#include "support/gate.h"
#include "support/task_helpers.h"

namespace corvena::desktop {
namespace {

using embedding::EncodableMap;
using embedding::EncodableValue;
using embedding::LocalMessengerLink;
using embedding::MethodCall;
using embedding::MethodChannel;
using embedding::MethodReply;
using embedding::MethodResult;
using model::Message;
using model::MessageAttachment;
using model::MessageReply;
using testing::waitForTask;

// The account's scope. A page on screen counts only if it was registered with this same scope and
// the same chat.
const QString kScope = QStringLiteral("https://api.example:u1");
const QString kUserId = QStringLiteral("u1");
const QString kChat = QStringLiteral("c1");

// A message of someone else in kChat; `fill` sets what a case needs.
Message message(const QString& id, const QString& text,
                const std::function<void(Message::Fields&)>& fill = {}) {
    // The sender is u2 while the signed-in user is u1, so the message counts as someone else's
    // unless `fill` says otherwise.
    Message::Fields fields;
    fields.id = id;
    fields.text = text;
    fields.sender =
        model::MessageSender{QStringLiteral("u2"), QStringLiteral("bob"), QStringLiteral("Bob"), {}};
    if (fill) {
        fill(fields);
    }
    return Message(std::move(fields));
}

// Kind and content type are set separately because the toast's label depends on both, and the
// cases below let them disagree.
MessageAttachment attachment(const QString& kind, const QString& contentType, const QString& name) {
    return MessageAttachment(MessageAttachment::Fields{.id = QStringLiteral("a-") + name,
                                                       .chatId = kChat,
                                                       .name = name,
                                                       .kind = kind,
                                                       .contentType = contentType});
}

// Only the sender of the quoted message varies, since that decides whether the toast calls it a
// reply to the user.
MessageReply replyTo(const QString& senderId) {
    return MessageReply(MessageReply::Fields{QStringLiteral("m0"), senderId, QStringLiteral("Someone"),
                                             QStringLiteral("earlier"), std::nullopt});
}

class SystemNotificationsTest : public ::testing::Test {
protected:
    void SetUp() override {
        host.setMethodCallHandler([this](const MethodCall& call, std::unique_ptr<MethodResult> result) {
            if (call.method == "isForeground") {
                // The question about the window is answered but not recorded, so `calls` holds
                // only what the host was told to do.
                result->success(foreground);
                return;
            }
            if (call.method == "showMessage") {
                const auto text = [&](const char* key) {
                    const EncodableValue* entry = call.arguments.find(key);
                    return entry != nullptr && entry->is<std::string>() ? entry->as<std::string>()
                                                                        : std::string("<missing>");
                };
                // A toast is flattened into one string, for example "showMessage Bob | hello | c1
                // | m1", so one comparison covers its title, body, chat and message id.
                calls.push_back("showMessage " + text("title") + " | " + text("body") + " | " +
                                text("chatId") + " | " + text("messageId"));
            } else {
                calls.push_back(call.method);
            }
            // The app side awaits this answer; without it the task that announced the message
            // would not finish.
            result->success();
        });
        activate(first);
    }

    // Signs an account in. The callback notes which repository it was made for, so a test can tell
    // whose chat a click opened. The handle is passed with spaces around it and a capital letter
    // on purpose: the mention cases expect "@alice_01" to match it all the same.
    void activate(const repository::SocialRepository& repository, const QString& scope = kScope) {
        notifications.activate(
            &repository, scope,
            [this, &repository](QString chatId, std::optional<QString> messageId) -> QCoro::Task<void> {
                opened.push_back({&repository, chatId, messageId});
                // With a gate set, the opening stays unfinished until the test opens it; without
                // one it completes at once.
                return openGate ? openGate->wait() : noWait();
            },
            QStringLiteral("  Alice_01 "), kUserId);
    }

    static QCoro::Task<void> noWait() { co_return; }

    // The host calls that one announcement of `message` in kChat made.
    std::vector<std::string> announce(const Message& shown,
                                      const repository::SocialRepository* repository = nullptr,
                                      const QString& chatId = kChat) {
        // Clearing first makes the result belong to this message alone, but it also drops whatever
        // a test collected before. A null repository stands for `first`, the one SetUp activates.
        calls.clear();
        waitForTask(
            notifications.show(repository ? repository : &first, chatId, QStringLiteral("Bob"), shown));
        return calls;
    }

    // The host's click on a toast, as it arrives at the app; answered once the chat opened.
    MethodReply tap(const EncodableValue& arguments, const std::string& method = "notificationTap") {
        // Sends the call from the host end and runs the event loop until the app answers. If no
        // answer comes, the expectation fails and a made-up error is returned, so callers never
        // read an empty optional.
        std::optional<MethodReply> answer;
        host.invokeMethod(method, arguments, [&](const MethodReply& reply) { answer = reply; });
        EXPECT_TRUE(apitest::waitUntil([&] { return answer.has_value(); }));
        return answer.value_or(embedding::MethodError{"unanswered", {}, {}});
    }

    static EncodableValue tapOf(const std::string& chatId, std::optional<std::string> messageId) {
        // Without a message id the key is left out altogether, not sent as null.
        EncodableMap map{{"chatId", chatId}};
        if (messageId) {
            map.emplace("messageId", *messageId);
        }
        return EncodableValue(std::move(map));
    }

    struct Opened {
        const repository::SocialRepository* repository;
        QString chatId;
        std::optional<QString> messageId;
    };

    // The link comes first because the members after it are built on its two ends, and
    // notifications in turn needs desktop. Reverse destruction takes them down before the link.
    LocalMessengerLink link;
    MethodChannel host{link.host(), WindowsDesktopNotifications::kChannel};
    WindowsDesktopNotifications desktop{link.app()};
    SystemNotifications notifications{desktop, link.app()};
    testing::ProbeRepository first;
    // Not activated by SetUp, so it plays the foreign account until a test activates it.
    testing::ProbeRepository second;
    // What the host answers to "isForeground" at that moment; a test changes it between messages.
    bool foreground = false;
    std::vector<std::string> calls;
    std::vector<Opened> opened;
    std::unique_ptr<testing::Gate> openGate;
};

TEST_F(SystemNotificationsTest, AToastUnlessTheChatIsOnScreenInFrontAndEachMessageOnce) {
    const std::string toast = "showMessage Bob | hello | c1 | ";
    // The blanks and the newline around the text do not reach the toast.
    EXPECT_EQ(announce(message(QStringLiteral("m1"), QStringLiteral("  hello\n"))),
              std::vector<std::string>{toast + "m1"});
    // The same message again (realtime, then a resynchronisation) stays quiet.
    EXPECT_TRUE(announce(message(QStringLiteral("m1"), QStringLiteral("hello"))).empty());
    // Two copies arriving together: the second stops before the host is asked anything.
    calls.clear();
    // Both calls are started before either is awaited. A QCoro task runs at once up to its first
    // suspension, so the second can stay quiet only if the first noted the message before it began
    // to wait for the host.
    auto once = notifications.show(&first, kChat, QStringLiteral("Bob"),
                                   message(QStringLiteral("m1b"), QStringLiteral("hello")));
    auto again = notifications.show(&first, kChat, QStringLiteral("Bob"),
                                    message(QStringLiteral("m1b"), QStringLiteral("hello")));
    waitForTask(std::move(once));
    waitForTask(std::move(again));
    EXPECT_EQ(calls, std::vector<std::string>{toast + "m1b"});
    // The same id in another chat is another message.
    EXPECT_EQ(announce(message(QStringLiteral("m1"), QStringLiteral("hello")), nullptr, QStringLiteral("c2")),
              std::vector<std::string>{"showMessage Bob | hello | c2 | m1"});

    // The page's callback reads this variable when a message arrives, so changing it takes effect
    // without registering again.
    bool visible = true;
    QObject page;
    notifications.observe(&page, kScope, kChat, [&] { return visible; });
    // A sound replaces the toast only when the window is in front, the page is visible, and the
    // page shows this very chat of this very account. The steps below break one condition at a
    // time. Each uses a new message id, because a repeated one would be silent for another reason.
    foreground = true;
    EXPECT_EQ(announce(message(QStringLiteral("m2"), QStringLiteral("hello"))),
              std::vector<std::string>{"playMessageSound"});
    foreground = false;
    EXPECT_EQ(announce(message(QStringLiteral("m3"), QStringLiteral("hello"))),
              std::vector<std::string>{toast + "m3"})
        << "the window is behind others";
    foreground = true;
    visible = false;
    EXPECT_EQ(announce(message(QStringLiteral("m4"), QStringLiteral("hello"))),
              std::vector<std::string>{toast + "m4"})
        << "the page is covered";

    // A viewer of another chat or another account does not count.
    visible = true;
    // Registering the same page again replaces its earlier entry: if the one for c1 were still
    // there, m5 would give a sound.
    notifications.observe(&page, kScope, QStringLiteral("c2"), [&] { return visible; });
    EXPECT_EQ(announce(message(QStringLiteral("m5"), QStringLiteral("hello"))),
              std::vector<std::string>{toast + "m5"});
    notifications.observe(&page, QStringLiteral("https://api.example:u9"), kChat, [&] { return visible; });
    EXPECT_EQ(announce(message(QStringLiteral("m6"), QStringLiteral("hello"))),
              std::vector<std::string>{toast + "m6"});
    // Back to the matching chat and account: the sound returns, so the two toasts before it came
    // from the mismatch.
    notifications.observe(&page, kScope, kChat, [&] { return visible; });
    EXPECT_EQ(announce(message(QStringLiteral("m7"), QStringLiteral("hello"))),
              std::vector<std::string>{"playMessageSound"});
    notifications.unobserve(&page);
    EXPECT_EQ(announce(message(QStringLiteral("m8"), QStringLiteral("hello"))),
              std::vector<std::string>{toast + "m8"});

    // A page that goes away takes its registration with it.
    {
        // Destroyed at the end of this block without unobserve. Its callback would keep answering
        // true, so m10 becomes a toast only if the registration went with the object.
        QObject gone;
        notifications.observe(&gone, kScope, kChat, [] { return true; });
        EXPECT_EQ(announce(message(QStringLiteral("m9"), QStringLiteral("hello"))),
                  std::vector<std::string>{"playMessageSound"});
    }
    EXPECT_EQ(announce(message(QStringLiteral("m10"), QStringLiteral("hello"))),
              std::vector<std::string>{toast + "m10"});

    // Nothing for the user's own, recalled or id-less messages, nor for an inactive repository.
    const std::pair<const char*, Message> silent[] = {
        {"own", message(QStringLiteral("m11"), QStringLiteral("hi"), [](auto& f) { f.isMine = true; })},
        {"recalled", message(QStringLiteral("m12"), QString(), [](auto& f) { f.redacted = true; })},
        {"no id", message(QString(), QStringLiteral("hi"))},
    };
    for (const auto& [name, shown] : silent) {
        EXPECT_TRUE(announce(shown).empty()) << name;
    }
    // `second` was not activated, so an otherwise ordinary message of its is dropped.
    EXPECT_TRUE(announce(message(QStringLiteral("m13"), QStringLiteral("hi")), &second).empty());
    // Those were not remembered either: m11's key is still free.
    EXPECT_EQ(announce(message(QStringLiteral("m11"), QStringLiteral("hi"))).size(), 1u);
}

TEST_F(SystemNotificationsTest, TheToastSaysWhatCameAndWhyItConcernsTheUser) {
    const auto image =
        attachment(QStringLiteral("image"), QStringLiteral("image/png"), QStringLiteral("a.png"));
    const auto video =
        attachment(QStringLiteral("video"), QStringLiteral("video/mp4"), QStringLiteral("b.mp4"));
    // The kind says file, but the video content type decides: this one is labelled as a video.
    const auto videoFile =
        attachment(QStringLiteral("file"), QStringLiteral("video/webm"), QStringLiteral("c"));
    const auto file =
        attachment(QStringLiteral("file"), QStringLiteral("application/pdf"), QStringLiteral("d.pdf"));
    // The reverse case: an image content type does not make it an image, and a sticker gets the
    // label for files.
    const auto sticker =
        attachment(QStringLiteral("sticker"), QStringLiteral("image/webp"), QStringLiteral("e.webp"));
    using Fill = std::function<void(Message::Fields&)>;
    // The body is built from two independent parts. What came is the generic text for an encrypted
    // message, else the attachment's label, else the trimmed text, else the generic text again.
    // Why it concerns the user is a prefix for a reply, a mention or both.
    const struct {
        const char* name;
        QString text;
        Fill fill;
        std::string body;
    } cases[] = {
        {"plain text, trimmed", QStringLiteral("\u3000 see you \uFEFF"), {}, "see you"},
        {"blank text", QStringLiteral(" \n"), {}, "新消息"},
        {"encrypted, whatever it holds", QStringLiteral("secret"),
         [&](auto& f) {
             // Neither the text nor the attachment's label may show, so the toast reads the same
             // as one for a blank message.
             f.e2ee = true;
             f.attachment = image;
         },
         "新消息"},
        {"image", QStringLiteral("caption"), [&](auto& f) { f.attachment = image; }, "[图片]"},
        {"video", QString(), [&](auto& f) { f.attachment = video; }, "[视频]"},
        {"file of video type", QString(), [&](auto& f) { f.attachment = videoFile; }, "[视频]"},
        {"other file", QString(), [&](auto& f) { f.attachment = file; }, "[文件]"},
        {"sticker", QString(), [&](auto& f) { f.attachment = sticker; }, "[文件]"},
        {"album: its first entry", QString(),
         [&](auto& f) {
             // Only the list is filled, so its first entry gives the label; the image behind it
             // changes nothing.
             f.attachments = {video, image};
         },
         "[视频]"},
        {"only the main attachment counts", QString(),
         [&](auto& f) {
             // The main attachment gives the label, even though the list also holds an image.
             f.attachment = file;
             f.attachments = {file, image};
         },
         "[文件]"},
        {"reply to the user", QStringLiteral("ok"), [](auto& f) { f.reply = replyTo(kUserId); },
         "回复了你：ok"},
        {"reply to someone else", QStringLiteral("ok"),
         [](auto& f) { f.reply = replyTo(QStringLiteral("u3")); }, "ok"},
        {"reply and @all", QStringLiteral("@all 开会"), [](auto& f) { f.reply = replyTo(kUserId); },
         "回复并提及了你：@all 开会"},
        {"reply with an image and a mention", QStringLiteral("@alice_01"),
         [&](auto& f) {
             // The mention is still read from the text although the toast shows only the
             // attachment's label, which is why the prefix names both reasons.
             f.reply = replyTo(kUserId);
             f.attachment = image;
         },
         "回复并提及了你：[图片]"},
        {"handle in other letter case", QStringLiteral("hi @ALICE_01!"), {}, "@提及了你：hi @ALICE_01!"},
        {"handle at the end", QStringLiteral("cc @alice_01"), {}, "@提及了你：cc @alice_01"},
        {"everyone", QStringLiteral("(@Everyone)"), {}, "@提及了你：(@Everyone)"},
        {"全体成员", QStringLiteral("@全体成员 请看"), {}, "@提及了你：@全体成员 请看"},
        {"所有人", QStringLiteral("@所有人"), {}, "@提及了你：@所有人"},
        {"handle followed by a letter", QStringLiteral("@alice_01x"), {}, "@alice_01x"},
        {"handle followed by a digit", QStringLiteral("@alice_012"), {}, "@alice_012"},
        {"handle followed by a hyphen", QStringLiteral("@alice_01-b"), {}, "@alice_01-b"},
        {"at sign after a letter", QStringLiteral("mail@alice_01"), {}, "mail@alice_01"},
        {"at sign after a digit", QStringLiteral("9@all"), {}, "9@all"},
        {"at sign after a slash", QStringLiteral("x.com/@alice_01"), {}, "x.com/@alice_01"},
        {"double at sign", QStringLiteral("@@all"), {}, "@@all"},
        {"another handle", QStringLiteral("@alice"), {}, "@alice"},
    };
    // Gives each case an id of its own, m1, m2 and so on; with a shared id the second case would
    // be taken for a repeat and stay silent.
    int n = 0;
    // The mention cases mark out the boundaries. An at sign does not count right after a letter, a
    // digit, a slash or another at sign, and a handle does not count if a letter, a digit or a
    // hyphen follows. So "(@Everyone)" is a mention, while "9@all" and "@alice_01-b" are not.
    for (const auto& c : cases) {
        const QString id = QStringLiteral("m%1").arg(++n);
        const auto made = announce(message(id, c.text, c.fill));
        // Comparing the whole list also proves that there was one toast and no sound beside it.
        EXPECT_EQ(made,
                  std::vector<std::string>{"showMessage Bob | " + c.body + " | c1 | " + id.toStdString()})
            << c.name;
    }
}

TEST_F(SystemNotificationsTest, TheHandleIsMatchedLiterallyAndOnlyWhenSet) {
    // Pattern characters of a handle are its own letters.
    notifications.activate(&first, kScope, {}, QStringLiteral("a.b+"), kUserId);
    EXPECT_EQ(announce(message(QStringLiteral("m1"), QStringLiteral("@a.b+ hi"))),
              std::vector<std::string>{"showMessage Bob | @提及了你：@a.b+ hi | c1 | m1"});
    // Read as a pattern, "a.b+" would match "axbb": the dot takes the x and "b+" takes both
    // letters b. A plain toast shows that the handle was compared as text.
    EXPECT_EQ(announce(message(QStringLiteral("m2"), QStringLiteral("@axbb hi"))),
              std::vector<std::string>{"showMessage Bob | @axbb hi | c1 | m2"});
    // Without a handle (or a blank one) nothing counts as a mention, not even @all.
    for (const std::optional<QString>& handle :
         {std::optional<QString>(), std::optional(QStringLiteral("  "))}) {
        // Each activation starts with an empty delivery memory, which is why the same id m3 can
        // give a toast in both rounds. No click is made here, so the open callback may stay empty.
        notifications.activate(&first, kScope, {}, handle, kUserId);
        EXPECT_EQ(announce(message(QStringLiteral("m3"), QStringLiteral("@all"))),
                  std::vector<std::string>{"showMessage Bob | @all | c1 | m3"});
    }
}

TEST_F(SystemNotificationsTest, CloseSilencesTheAccountAndItsOldToasts) {
    const Message shown = message(QStringLiteral("m1"), QStringLiteral("hi"));
    ASSERT_EQ(announce(shown).size(), 1u);
    // Shows that the click works while the account is active; otherwise the silence after closing
    // would prove nothing.
    ASSERT_TRUE(std::holds_alternative<embedding::MethodSuccess>(tap(tapOf("c1", "m1"))));
    ASSERT_EQ(opened.size(), 1u);

    // Clearing is for the active repository only, and ignores chat and message.
    calls.clear();
    waitForTask(notifications.clear(&second, kChat));
    EXPECT_TRUE(calls.empty());
    // Chat and message match nothing that was shown, yet the host gets a plain "clear".
    waitForTask(notifications.clear(&first, QStringLiteral("elsewhere"), QStringLiteral("m404")));
    EXPECT_EQ(calls, std::vector<std::string>{"clear"});

    // Another repository's close changes nothing.
    calls.clear();
    notifications.close(&second);
    // A new id is needed, since m1 was already delivered and would be silent whatever the close
    // had done.
    EXPECT_EQ(announce(message(QStringLiteral("m2"), QStringLiteral("hi"))).size(), 1u);

    calls.clear();
    notifications.close(&first);
    // close returns at once and its "clear" reaches the host later, so the test waits for it. Had
    // it not arrived yet, it could also turn up in the lists checked below.
    ASSERT_TRUE(apitest::waitUntil([&] { return !calls.empty(); }));
    EXPECT_EQ(calls, std::vector<std::string>{"clear"});
    EXPECT_TRUE(announce(message(QStringLiteral("m3"), QStringLiteral("hi"))).empty());
    waitForTask(notifications.clear(&first, kChat));
    EXPECT_TRUE(calls.empty());
    // A click on a toast of before is answered and opens nothing.
    const MethodReply late = tap(tapOf("c1", "m1"));
    // The host gets a success and not an error, so only the unchanged count of opened chats shows
    // that the click was dropped.
    EXPECT_TRUE(std::holds_alternative<embedding::MethodSuccess>(late));
    EXPECT_EQ(opened.size(), 1u);

    // Activating again starts a new memory: the first message may come again.
    activate(first);
    EXPECT_EQ(announce(shown).size(), 1u);
}

TEST_F(SystemNotificationsTest, AnAnswerThatArrivesAfterCloseShowsNothing) {
    // The host holds its answer about the window until the account was closed.
    std::unique_ptr<MethodResult> held;
    host.setMethodCallHandler([&](const MethodCall& call, std::unique_ptr<MethodResult> result) {
        if (call.method == "isForeground") {
            // Keeping the result object leaves show suspended in the middle of its work, which is
            // the moment this test is about.
            held = std::move(result);
            return;
        }
        calls.push_back(call.method);
        result->success();
    });
    bool done = false;
    // The coroutine takes parameters and captures nothing, because the closure is a temporary that
    // is gone after this statement while the coroutine is still suspended. Captures would dangle;
    // the references passed in point to objects that outlive it.
    auto showing = [](SystemNotifications& n, const repository::SocialRepository& r,
                      bool& flag) -> QCoro::Task<void> {
        co_await n.show(&r, kChat, QStringLiteral("Bob"),
                        message(QStringLiteral("m1"), QStringLiteral("hi")));
        flag = true;
    }(notifications, first, done);
    // The account may be closed only after show has asked about the window, or show would stop at
    // an earlier check.
    ASSERT_TRUE(apitest::waitUntil([&] { return held != nullptr; }));
    notifications.close(&first);
    // "Not in front" would normally lead to a toast, so show has to look again at whether the
    // account is still active once the answer is in.
    held->success(false);
    ASSERT_TRUE(apitest::waitUntil([&] { return done; }));
    // Waiting for both the end of show and the arrival of "clear" leaves no call under way that
    // could be missed in the comparison.
    ASSERT_TRUE(apitest::waitUntil([&] { return !calls.empty(); }));
    EXPECT_EQ(calls, std::vector<std::string>{"clear"}) << "no toast of a closed account";
}

TEST_F(SystemNotificationsTest, ATapOpensTheChatOfTheActiveAccount) {
    // The host's call is answered after the chat opened.
    openGate = std::make_unique<testing::Gate>();
    std::optional<MethodReply> answer;
    // The helper tap cannot be used here: it waits for the answer, which comes only after the gate
    // opens.
    host.invokeMethod("notificationTap", tapOf("c7", "m7"),
                      [&](const MethodReply& reply) { answer = reply; });
    ASSERT_TRUE(apitest::waitUntil([&] { return !opened.empty(); }));
    // The chat is already opening, but the host must not be told so before the opening is
    // complete.
    EXPECT_FALSE(answer.has_value());
    openGate->open();
    ASSERT_TRUE(apitest::waitUntil([&] { return answer.has_value(); }));
    EXPECT_TRUE(std::holds_alternative<embedding::MethodSuccess>(*answer));
    // The clicks that follow complete at once again.
    openGate.reset();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].repository, &first);
    EXPECT_EQ(opened[0].chatId, QStringLiteral("c7"));
    EXPECT_EQ(opened[0].messageId, std::optional(QStringLiteral("m7")));

    // A message id that is not a text is left out.
    tap(EncodableValue(EncodableMap{{"chatId", "c8"}, {"messageId", std::int64_t{8}}}));
    tap(tapOf("c9", std::nullopt));
    ASSERT_EQ(opened.size(), 3u);
    EXPECT_EQ(opened[1].messageId, std::nullopt);
    EXPECT_EQ(opened[2].chatId, QStringLiteral("c9"));
    EXPECT_EQ(opened[2].messageId, std::nullopt);

    // Calls without a usable chat, and other calls, are answered with no result.
    const std::pair<const char*, MethodReply> ignored[] = {
        {"empty chat id", tap(tapOf("", "m1"))},
        {"chat id not a text", tap(EncodableValue(EncodableMap{{"chatId", std::int32_t{5}}}))},
        {"no map", tap(EncodableValue("c1"))},
        {"no arguments", tap(EncodableValue())},
        {"another method", tap(tapOf("c1", "m1"), "somethingElse")},
    };
    for (const auto& [name, reply] : ignored) {
        // This has to be an assertion that stops the test, since std::get on the next line throws
        // if the reply is another alternative.
        ASSERT_TRUE(std::holds_alternative<embedding::MethodSuccess>(reply)) << name;
        EXPECT_TRUE(std::get<embedding::MethodSuccess>(reply).value.isNull()) << name;
    }
    EXPECT_EQ(opened.size(), 3u);

    // After another account was activated a click opens in that account only.
    activate(second, QStringLiteral("https://api.example:u2"));
    tap(tapOf("c1", "m1"));
    ASSERT_EQ(opened.size(), 4u);
    EXPECT_EQ(opened[3].repository, &second);

    // A failing open goes back to the host as the handler's failure.
    notifications.activate(
        &second, kScope,
        [](QString, std::optional<QString>) -> QCoro::Task<void> {
            throw StateException("账号已切换，请重新打开通知");
            // Never reached, but it makes the lambda a coroutine: the exception is then kept in
            // the task and comes out where the task is awaited, instead of leaving the call
            // itself.
            co_return;
        },
        std::nullopt, kUserId);
    const MethodReply failed = tap(tapOf("c1", "m1"));
    ASSERT_TRUE(std::holds_alternative<embedding::MethodError>(failed));
    // The exception's type and text do not decide the code; the host sees the channel's general
    // failure code.
    EXPECT_EQ(std::get<embedding::MethodError>(failed).code, "handler_failed");
}

TEST_F(SystemNotificationsTest, AMeetingAlertsTapGoesBackToTheMeeting) {
    std::vector<QString> returned;
    notifications.setMeetingOpener([&](QString chatId) { returned.push_back(chatId); });
    // The arguments run body, chat, id, title, while the recorded call below lists the title
    // first.
    waitForTask(notifications.showMeetingAlert(QStringLiteral("陈雨 举手申请上麦，点击返回会议室处理"), kChat,
                                               QStringLiteral("hand-raise-u7-1767225600000"),
                                               QStringLiteral("会议举手提醒")));
    EXPECT_EQ(calls, std::vector<std::string>{
                         "showMessage 会议举手提醒 | 陈雨 举手申请上麦，点击返回会议室处理 | c1 | "
                         "hand-raise-u7-1767225600000"});
    // The second alert was never shown, yet its click also goes to the meeting opener. The kind of
    // alert is therefore read from the id in the click, not from a memory of what was shown.
    for (const char* id : {"hand-raise-u7-1767225600000", "speak-invite-u7-1767225600001"}) {
        EXPECT_TRUE(std::holds_alternative<embedding::MethodSuccess>(tap(tapOf("c1", id)))) << id;
    }
    EXPECT_EQ(returned, (std::vector<QString>{QStringLiteral("c1"), QStringLiteral("c1")}));
    EXPECT_TRUE(opened.empty()) << "a meeting alert's tap looks for no message in the chat";
}

TEST_F(SystemNotificationsTest, ACallRingsOnceWhileTheWindowIsAwayAndItsTapGoesBackToTheCall) {
    std::vector<QString> returned;
    notifications.setCallOpener([&](QString callId) { returned.push_back(callId); });
    // Clears `calls` before each ring, so an empty result means that this ring did nothing.
    const auto ring = [&](const QString& callId) {
        calls.clear();
        waitForTask(notifications.showCall(callId, kChat, QStringLiteral("视频通话"),
                                           QStringLiteral("<b>Bob</b> 邀请你视频通话")));
        return calls;
    };
    // The name goes to the host as typed: the host escapes bodies for servers that read markup.
    EXPECT_EQ(ring(QStringLiteral("k1")),
              std::vector<std::string>{"showMessage 视频通话 | <b>Bob</b> 邀请你视频通话 | c1 | call:k1"});
    EXPECT_TRUE(ring(QStringLiteral("k1")).empty()) << "one ring per call";
    // k2 has not rung before, so its silence comes from the window being in front. Unlike a
    // message in an open chat, a call makes no sound through the host either.
    foreground = true;
    EXPECT_TRUE(ring(QStringLiteral("k2")).empty()) << "in front, the call page alone rings";

    // The toast's id is the call id behind "call:". The click turns "call:k1" back into "k1" and
    // hands that to the call opener, not the chat id.
    EXPECT_TRUE(std::holds_alternative<embedding::MethodSuccess>(tap(tapOf("c1", "call:k1"))));
    EXPECT_EQ(returned, std::vector<QString>{QStringLiteral("k1")});
    EXPECT_TRUE(opened.empty()) << "a call's tap looks for no message in the chat";
    // A message's tap still opens its chat.
    tap(tapOf("c1", "m9"));
    ASSERT_EQ(opened.size(), 1U);
    EXPECT_EQ(opened.front().messageId, QStringLiteral("m9"));
    // Once the account is closed, neither rings nor taps do anything.
    notifications.close(&first);
    // With the window away again a ring would normally show, so the closed account is the only
    // reason left for silence.
    foreground = false;
    // The "clear" sent by close may still arrive during this ring, so the list need not be empty;
    // it only must hold no toast. rfind from position 0 returns 0 exactly when the text starts
    // with "showMessage".
    for (const std::string& call : ring(QStringLiteral("k3"))) {
        EXPECT_NE(call.rfind("showMessage", 0), 0U) << call;
    }
    tap(tapOf("c1", "call:k1"));
    EXPECT_EQ(returned.size(), 1U);
}

TEST_F(SystemNotificationsTest, TheDeliveryMemoryKeepsTheNewestKeys) {
    // One more than the memory holds: with a limit of 2048 the messages run from m1 to m2049, and
    // recording the last pushes out m1.
    const int total = SystemNotifications::kMaxDelivered + 1;
    for (int n = 1; n <= total; ++n) {
        // Calls show directly because announce would clear `calls` each time, and the sum over all
        // messages is checked afterwards.
        waitForTask(notifications.show(&first, kChat, QStringLiteral("Bob"),
                                       message(QStringLiteral("m%1").arg(n), QStringLiteral("hi"))));
    }
    EXPECT_EQ(calls.size(), static_cast<std::size_t>(total));
    // The second is among the newest 2048; the first was dropped.
    EXPECT_TRUE(announce(message(QStringLiteral("m2"), QStringLiteral("hi"))).empty());
    EXPECT_TRUE(announce(message(QStringLiteral("m%1").arg(total), QStringLiteral("hi"))).empty());
    // This check has to come last. The two before it are repeats and add nothing to the memory,
    // but showing m1 again stores it and pushes out the oldest key, which is m2.
    EXPECT_EQ(announce(message(QStringLiteral("m1"), QStringLiteral("hi"))).size(), 1u);
}

TEST_F(SystemNotificationsTest, HostFailuresReachTheCaller) {
    host.setMethodCallHandler([](const MethodCall& call, std::unique_ptr<MethodResult> result) {
        if (call.method == "isForeground") {
            // The window is in front, but no page is registered for the chat, so a toast is still
            // attempted and meets the error below.
            result->success(true);
        } else {
            result->error("bad_arguments", "Missing notification arguments");
        }
    });
    try {
        waitForTask(notifications.show(&first, kChat, QStringLiteral("Bob"),
                                       message(QStringLiteral("m1"), QStringLiteral("hi"))));
        ADD_FAILURE() << "the toast was shown";
    } catch (const PlatformException& failure) {
        // The code the host gave arrives unchanged in the exception.
        EXPECT_EQ(failure.code(), "bad_arguments");
    }

    // An empty handler takes the host's end of the channel away; calls then fail as unimplemented
    // instead of waiting for an answer.
    host.setMethodCallHandler({});
    // The calls are wrapped in functions so that each one starts inside its own try block, and a
    // failure of one does not keep the others from being checked.
    const std::pair<const char*, std::function<QCoro::Task<void>()>> unanswered[] = {
        {"show",
         [&] {
             // Uses m2 because m1 was already announced above, and a message taken for a repeat
             // would return without asking the host.
             return notifications.show(&first, kChat, QStringLiteral("Bob"),
                                       message(QStringLiteral("m2"), QStringLiteral("hi")));
         }},
        {"clear", [&] { return notifications.clear(&first, kChat); }},
        {"sound", [&] { return desktop.playSound(); }},
        {"settings", [&] { return notifications.openSettings(); }},
    };
    for (const auto& [name, call] : unanswered) {
        try {
            waitForTask(call());
            ADD_FAILURE() << name << ": a host without the channel answered";
        } catch (const PlatformException& failure) {
            EXPECT_EQ(failure.code(), "missing_plugin") << name;
        }
    }
    // Closing never fails, with or without a host.
    notifications.close(&first);
    // close hands back no task to wait for, so the queued calls are run here, while the account is
    // closed and the host is still without a handler.
    testing::settleQueuedCalls();

    // Push does not exist here: the settings row shows the starting values.
    waitForTask(notifications.retryPush());
    EXPECT_EQ(notifications.property("pushState").toString(), QStringLiteral("未注册"));
    EXPECT_EQ(notifications.pushError(), std::nullopt);
    EXPECT_EQ(notifications.deliveryError(), std::nullopt);
    EXPECT_EQ(notifications.badgeError(), std::nullopt);
}

TEST_F(SystemNotificationsTest, TheFullScreenCallsShareTheChannelWithTheTapHandler) {
    // Built on the same app end as notifications, after the fixture has already registered for
    // clicks there.
    WindowsWindow window(link.app());
    host.setMethodCallHandler([](const MethodCall& call, std::unique_ptr<MethodResult> result) {
        if (call.method == "toggleFullscreen") {
            result->success(true);
        } else {
            result->success();
        }
    });
    // The host's true comes back as the result; the other methods are answered with no value.
    EXPECT_TRUE(waitForTask(window.toggleFullscreen()));
    waitForTask(window.exitFullscreen());
    // This click would open nothing if creating the window or its two calls had displaced the
    // handler that notifications put on the channel.
    EXPECT_TRUE(std::holds_alternative<embedding::MethodSuccess>(tap(tapOf("c1", "m1"))));
    EXPECT_EQ(opened.size(), 1u) << "the tap handler is still in place";
}

}  // namespace
}  // namespace corvena::desktop

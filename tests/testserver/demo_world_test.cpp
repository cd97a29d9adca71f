// The demo world read back the way the app reads it: the signed-in
// repository's chat and group lists, a group's history with pictures whose
// bytes really download and decode, replies that point at real messages, a
// forwarded record and call records in direct chats, and the plaza, the inbox
// and the friend list through the app's API client.
#include "demo_world.h"

#include <QFile>
#include <QImage>
#include <QSet>
#include <QTemporaryDir>
#include <QUuid>
#include <algorithm>
#include <map>

#include "core/api/media/media_file_download.h"
#include "core/api/media/storage_hosts.h"
#include "core/api/records/social_image_record.h"
#include "core/base/crypto.h"
#include "core/repository/server/api_social_repository.h"
#include "core/storage/preferences_store.h"
#include "demo_long_feed.h"
#include "demo_peers.h"
#include "object_store.h"
#include "support/api_test_support.h"
#include "support/realtime_test_timers.h"

namespace corvena::apitest {
namespace {

// Each test gets its own HTTP server seeded with the demo, and reads it back as the signed-in user
// through the repository or the bare API client. SetUp builds these in order of need: the seed
// gives the user, the user gives the session token, the token gives the client, and the client
// gives the repository. The server runs in the same process, so a test can also look into or
// change server->state() directly and then check what the app side sees of it.
class DemoWorldTest : public ApiServerTest {
protected:
    void SetUp() override {
        // The preferences file lives in this folder. A fatal failure in SetUp makes gtest skip the
        // test body.
        ASSERT_TRUE(folder.isValid());
        server = &startServer(Transport::Http);
        me = testserver::seedDemoWorld(*server);
        const QString token = server->state().createSession(me.id).token;
        apiClient = client(server->httpOrigin(), token);
        preferences = std::make_unique<PreferencesStore>(folder.filePath(QStringLiteral("preferences.json")));
        repository::server::ApiSocialRepositoryOptions settings;
        // The repository and its realtime part share one timer object, which the fixture also
        // holds so that a test can reach it.
        settings.timers = timers;
        settings.realtime.timers = timers;
        repo = std::make_unique<repository::server::ApiSocialRepository>(
            apiClient, api::ApiUser(api::ApiUser::Fields{me.id, me.handle, me.displayName}), *preferences,
            settings);
        // Waits for the home load, since tests read chats() and groups() straight away without
        // loading anything themselves.
        run(repo->homeLoadFuture());
    }

    void TearDown() override {
        // The repository goes before the base fixture's teardown, because it was built on the
        // client that talks to that fixture's server.
        repo.reset();
        ApiServerTest::TearDown();
    }

    // Returns a copy of the first chat with this title, or nothing. Titles therefore have to be
    // unique among the chats a test asks for, and callers assert on the result before they
    // dereference it.
    std::optional<model::ChatPreview> chatTitled(const QString& title) const {
        for (const auto& chat : repo->chats()) {
            if (chat.title() == title) {
                return chat;
            }
        }
        return std::nullopt;
    }

    // Removed together with the fixture. It holds the preferences file and, in the store tests,
    // the downloaded attachments.
    QTemporaryDir folder;
    // Points at the server that startServer returned by reference; it is not owned here.
    TestServer* server = nullptr;
    testserver::ServerUser me;
    std::shared_ptr<api::RuvexApiClient> apiClient;
    std::unique_ptr<PreferencesStore> preferences;
    std::shared_ptr<ManualTimers> timers = std::make_shared<ManualTimers>();
    // Declared last, so even without TearDown it would be destroyed before the preferences and the
    // client it was given.
    std::unique_ptr<repository::server::ApiSocialRepository> repo;
};

TEST_F(DemoWorldTest, TheChatListHoldsDirectChatsAndGroupsWithUnreadMessages) {
    const QList<model::ChatPreview> chats = repo->chats();
    ASSERT_EQ(chats.size(), 14);
    const auto groups =
        std::count_if(chats.begin(), chats.end(), [](const auto& c) { return c.kind() == u"group"; });
    EXPECT_EQ(groups, 5);
    // Counts chats, not messages: five chats have at least one unread message. The 5 expected of
    // 设计组 below is the number of unread messages in that one chat.
    EXPECT_EQ(std::count_if(chats.begin(), chats.end(), [](const auto& c) { return c.unreadCount() > 0; }),
              5);
    EXPECT_EQ(
        std::count_if(chats.begin(), chats.end(), [](const auto& c) { return c.isNotificationAssistant(); }),
        1);
    // Checked first because the next line dereferences a second lookup of the same title.
    ASSERT_TRUE(chatTitled(QStringLiteral("设计组")));
    EXPECT_EQ(chatTitled(QStringLiteral("设计组"))->unreadCount(), 5);

    const QList<model::GroupSummary> groupList = repo->groups();
    ASSERT_EQ(groupList.size(), 5);
    for (const auto& group : groupList) {
        EXPECT_TRUE(group.isMember()) << group.name().toStdString();
        EXPECT_FALSE(group.description().isEmpty()) << group.name().toStdString();
        EXPECT_GE(group.memberCount(), 4);
        EXPECT_LE(group.memberCount(), 8);
    }
}

// Loads one group's history and follows everything in it: every attachment is downloaded, every
// picture decoded and every reply traced to its target. The minimum counts at the end matter as
// much as the loop, because a history without attachments or replies would pass the loop
// untouched.
TEST_F(DemoWorldTest, AGroupHistoryHasPicturesThatDownloadRepliesToRealMessagesAndARecall) {
    const auto chat = chatTitled(QStringLiteral("设计组"));
    ASSERT_TRUE(chat);
    run(repo->loadMessages(chat->id()));
    const QList<model::Message> messages = repo->messagesFor(chat->id());
    ASSERT_GE(messages.size(), 25);

    int pictures = 0;
    int replies = 0;
    int files = 0;
    for (const auto& message : messages) {
        for (const auto& attachment : message.attachments()) {
            if (attachment.isImage()) {
                const QByteArray bytes = run(apiClient->downloadAttachment(attachment));
                // Qt works out the format from the bytes themselves and gives a null image when
                // they do not decode, so an error page or a cut-off file fails here.
                const QImage image = QImage::fromData(bytes);
                EXPECT_FALSE(image.isNull()) << attachment.name().toStdString();
                EXPECT_GT(image.width(), 0);
                ++pictures;
            } else {
                // What is not a picture has to be a plain file in this chat; a voice message or a
                // video would fail.
                EXPECT_EQ(attachment.kind(), QStringLiteral("file"));
                EXPECT_EQ(run(apiClient->downloadAttachment(attachment)).size(), attachment.byteSize());
                ++files;
            }
        }
        // The target is searched for among the loaded messages only, so a reply to something
        // outside this history fails too. The assertion comes before the iterator is dereferenced,
        // since end() must not be.
        if (const auto& reply = message.reply()) {
            const auto target = std::find_if(messages.begin(), messages.end(), [&](const auto& held) {
                return held.id() == reply->messageId();
            });
            ASSERT_NE(target, messages.end()) << reply->body().toStdString();
            // Strictly smaller, so a message that names itself as its target fails as well.
            EXPECT_LT(*target->sequence(), *message.sequence()) << "a reply answers an earlier message";
            ++replies;
        }
    }
    EXPECT_GE(pictures, 2);
    EXPECT_GE(files, 2);
    EXPECT_GE(replies, 3);
    // Exactly one message is recalled; unlike the counts above, this is not a minimum.
    EXPECT_EQ(std::count_if(messages.begin(), messages.end(), [](const auto& m) { return m.redacted(); }), 1);
}

// Walks every chat, collects the messages that carry a forwarded record or a call along with the
// title of their chat, and then checks the two collections. Going through all chats is what proves
// that there is one record and two calls in the whole demo, and not just in the chats named below.
TEST_F(DemoWorldTest, DirectChatsHoldAForwardedRecordOfAnotherChatAndTwoCallRecords) {
    std::vector<std::pair<QString, model::Message>> bundles;
    std::vector<std::pair<QString, model::Message>> calls;
    for (const auto& chat : repo->chats()) {
        // Loading every chat here also serves the later look at the chat with 刘洋, which reads its
        // messages without loading them again.
        run(repo->loadMessages(chat.id()));
        const QList<model::Message> messages = repo->messagesFor(chat.id());
        for (qsizetype index = 0; index < messages.size(); ++index) {
            const model::Message& message = messages[index];
            if (message.forwardBundle() || message.call()) {
                // Placed among the chat's history, not at its end.
                EXPECT_LT(index, messages.size() - 1) << chat.title().toStdString();
                (message.forwardBundle() ? bundles : calls).emplace_back(chat.title(), message);
            }
        }
    }

    ASSERT_EQ(bundles.size(), 1u);
    // Both names are references into bundles, which stays unchanged from here on.
    const auto& [bundleChat, forwarded] = bundles.front();
    EXPECT_EQ(bundleChat, QStringLiteral("徐琳"));
    EXPECT_TRUE(forwarded.forwarded());
    EXPECT_TRUE(forwarded.isMine());
    const model::ForwardBundle& bundle = *forwarded.forwardBundle();
    EXPECT_EQ(bundle.title(), QStringLiteral("林晓和刘洋的聊天记录"));
    // The entries are the newest messages of the chat with 刘洋, as that chat reads them.
    const auto source = chatTitled(QStringLiteral("刘洋"));
    ASSERT_TRUE(source);
    const QList<model::Message> original = repo->messagesFor(source->id());
    // The size is asserted on both sides before indexing: the loop reads four entries back from
    // the end of the source history, so a shorter history would give a negative index.
    ASSERT_EQ(bundle.items().size(), 4u);
    ASSERT_GE(original.size(), 4);
    for (std::size_t i = 0; i < bundle.items().size(); ++i) {
        const model::ForwardBundleEntry& entry = bundle.items()[i];
        // Lines up entry i with the last four messages in order. With 30 messages in the source
        // chat, entries 0 to 3 are compared with messages 26 to 29. The cast is needed because the
        // bundle counts in unsigned sizes and QList in signed ones.
        const model::Message& copied = original[original.size() - 4 + qsizetype(i)];
        SCOPED_TRACE(entry.body().toStdString());
        EXPECT_EQ(entry.body(), copied.text());
        EXPECT_EQ(entry.createdAt(), copied.createdAt());
        // The sender is optional and is dereferenced on the next line.
        ASSERT_TRUE(copied.sender());
        EXPECT_EQ(entry.sender().id, copied.sender()->id);
        // The two people take turns, starting with 刘洋: entries 0 and 2 are 刘洋's, 1 and 3 are 林晓's.
        EXPECT_EQ(entry.sender().displayName, i % 2 == 0 ? QStringLiteral("刘洋") : QStringLiteral("林晓"));
        // A record can only hold what was said before it was sent.
        EXPECT_LT(entry.createdAt(), forwarded.createdAt());
    }

    ASSERT_EQ(calls.size(), 2u);
    // Keyed by chat title. A map built from a range keeps one value for each key, so two calls in
    // the same chat would leave a single entry and fail the size check below.
    std::map<QString, model::Message> callIn(calls.begin(), calls.end());
    ASSERT_EQ(callIn.size(), 2u) << "the calls are in two chats";
    ASSERT_TRUE(callIn.contains(QStringLiteral("孙倩")));
    const model::Message& talk = callIn.at(QStringLiteral("孙倩"));
    EXPECT_TRUE(talk.isMine());
    EXPECT_EQ(talk.call()->kind(), QStringLiteral("audio"));
    EXPECT_EQ(talk.call()->outcome(), QStringLiteral("completed"));
    // 3725 seconds are one hour (3600), two minutes (120) and five seconds, which the subtitle
    // shows as 1:02:05 with minutes and seconds padded to two digits.
    EXPECT_EQ(talk.call()->durationSeconds(), 3725);
    EXPECT_EQ(talk.call()->subtitle(talk.isMine()), QStringLiteral("1:02:05"));
    ASSERT_TRUE(callIn.contains(QStringLiteral("王浩")));
    const model::Message& missed = callIn.at(QStringLiteral("王浩"));
    EXPECT_FALSE(missed.isMine());
    EXPECT_EQ(missed.call()->kind(), QStringLiteral("audio"));
    // With no talk time to show, the subtitle is a text instead of a clock time like the one
    // above.
    EXPECT_EQ(missed.call()->durationSeconds(), 0);
    EXPECT_EQ(missed.call()->subtitle(missed.isMine()), QStringLiteral("未接来电"));
}

// Reads three lists through the API client alone. For the plaza it goes one step further and
// fetches the bytes of a listed picture.
TEST_F(DemoWorldTest, ThePlazaTheInboxAndTheFriendListAreFilled) {
    const api::ApiPage<api::Json> feed = run(apiClient->posts(20, std::nullopt, model::FeedFilter::all, {}));
    ASSERT_GE(feed.items.size(), 10u);
    // Reading a key of a const JSON object does not add it when it is absent, so each post up to
    // the match has to carry an images list, even if that is empty.
    const auto withImages = std::find_if(feed.items.begin(), feed.items.end(),
                                         [](const api::Json& post) { return !post["images"].empty(); });
    ASSERT_NE(withImages, feed.items.end());
    // The record is read with the media host rules from the client's own configuration. Only its
    // id is used afterwards, to build the content path.
    const auto image = api::readSocialImage(
        (*withImages)["images"][0], api::StorageHosts::fromConfig(apiClient->config()).mediaHostRules());
    const QByteArray bytes = run(apiClient->socialImageBytes(QStringLiteral("/v1/media/images/") + image.id +
                                                             QStringLiteral("/content")));
    EXPECT_FALSE(QImage::fromData(bytes).isNull());

    const model::SocialNotificationPage inbox = run(apiClient->notifications(false, std::nullopt));
    EXPECT_GT(inbox.state().unreadCount(), 0);
    // Together with the line above, this proves that the inbox holds both read and unread entries:
    // with ten items, the unread count may be 1 to 9.
    EXPECT_LT(inbox.state().unreadCount(), std::int64_t(inbox.items().size())) << "older entries are read";
    // Each of these kinds has to occur at least once; the failure message names the one that is
    // absent.
    for (const auto kind :
         {model::SocialNotificationKind::follow, model::SocialNotificationKind::postLike,
          model::SocialNotificationKind::postComment, model::SocialNotificationKind::messageReply,
          model::SocialNotificationKind::mention, model::SocialNotificationKind::system}) {
        EXPECT_TRUE(std::any_of(inbox.items().begin(), inbox.items().end(), [kind](const auto& item) {
            return item.kind() == kind;
        })) << model::jsonName(kind).toStdString();
    }

    const auto friends = run(apiClient->relations(model::RelationshipList::friends));
    EXPECT_EQ(friends.items.size(), 12u);
}

// A plaza filled for scrolling: the seeded posts stay first, and each copy
// has pictures of its own address that download.
TEST_F(DemoWorldTest, ALongPlazaKeepsTheSeededPostsFirstAndGivesCopiesTheirOwnPictures) {
    // Keeps the order of the page, so comparing two results checks the positions of the posts as
    // well as which ones are there.
    const auto ids = [](const api::ApiPage<api::Json>& page) {
        QStringList out;
        for (const api::Json& post : page.items) {
            out.append(QString::fromStdString(post["id"].get<std::string>()));
        }
        return out;
    };
    // Taken before the feed grows, as the page to compare with afterwards.
    const QStringList first = ids(run(apiClient->posts(20, std::nullopt, model::FeedFilter::all, {})));
    // These pointers are read again after the copies are added, so the server state has to keep
    // existing posts at their addresses while it grows.
    const std::vector<const testserver::ServerPost*> seeded = server->state().posts();
    QSet<QString> seededImages;
    for (const testserver::ServerPost* post : seeded) {
        for (const testserver::ServerImage& image : post->images) {
            seededImages.insert(image.id);
        }
    }

    // The 300 is the total to reach, not the number to add: with 20 seeded posts, 280 copies would
    // follow.
    testserver::addDemoLongFeed(*server, me.id, 300);

    const std::vector<const testserver::ServerPost*> all = server->state().posts();
    ASSERT_EQ(all.size(), 300u);
    // A copy that slipped into the page, or a changed order, would make the two lists differ.
    EXPECT_EQ(ids(run(apiClient->posts(20, std::nullopt, model::FeedFilter::all, {}))), first);
    // Starts behind the seeded posts, which the state lists first, and takes the first copy that
    // has a picture.
    const auto copy = std::find_if(all.begin() + std::ptrdiff_t(seeded.size()), all.end(),
                                   [](const testserver::ServerPost* post) { return !post->images.empty(); });
    ASSERT_NE(copy, all.end());
    for (const testserver::ServerPost* post : seeded) {
        EXPECT_LT((*copy)->createdAt, post->createdAt) << "a copy is older than every seeded post";
    }
    // The id has to be new, and it also has to lead to bytes that decode, so a copy cannot pass
    // with an invented address that serves nothing.
    const QString imageId = (*copy)->images.front().id;
    EXPECT_FALSE(seededImages.contains(imageId));
    const QByteArray bytes = run(apiClient->socialImageBytes(QStringLiteral("/v1/media/images/") + imageId +
                                                             QStringLiteral("/content")));
    EXPECT_FALSE(QImage::fromData(bytes).isNull());
}

// The service's own lines as the app reads them: the seeded ones of the
// demo's groups, and the ones a join, a meeting and an encryption switch write.
TEST_F(DemoWorldTest, TheServiceWritesItsLinesForJoinsMeetingsAndEncryption) {
    // Loads the chat again on each call, so lines written since the last call are included, and
    // keeps only the service's own messages. Each becomes "event|sender|text", with the sender
    // left empty if there is none; ordinary messages are dropped.
    const auto linesOf = [&](const QString& chatId) {
        run(repo->loadMessages(chatId));
        QStringList lines;
        for (const model::Message& message : repo->messagesFor(chatId)) {
            if (message.systemEvent()) {
                lines << *message.systemEvent() + QLatin1Char('|') +
                             (message.sender() ? message.sender()->displayName : QString()) +
                             QLatin1Char('|') + message.text();
            }
        }
        return lines;
    };
    const auto design = chatTitled(QStringLiteral("设计组"));
    ASSERT_TRUE(design);
    // The seeded meeting is expected to have been started and ended by the group's second member.
    const QString host = server->state().user(server->state().chat(design->id())->memberIds[1])->displayName;
    EXPECT_EQ(linesOf(design->id()),
              (QStringList{"group_meeting_started|" + host + "|" + host + " 发起了群会议",
                           "group_meeting_ended|" + host + "|群会议已结束"}));

    // A meeting the user starts and ends.
    const QString callId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    run(apiClient->_request("POST", "/v1/calls",
                            api::RequestOptions{std::nullopt, Json{{"chatId", design->id().toStdString()},
                                                                   {"callId", callId.toStdString()},
                                                                   {"kind", "audio"}}}));
    run(apiClient->_request("POST", "/v1/calls/" + callId + "/action",
                            api::RequestOptions{std::nullopt, Json{{"action", "end"}}}));
    // Skips the two seeded lines checked above, leaving just the pair this meeting wrote.
    EXPECT_EQ(linesOf(design->id()).mid(2),
              (QStringList{"group_meeting_started|" + me.displayName + "|" + me.displayName + " 发起了群会议",
                           "group_meeting_ended|" + me.displayName + "|群会议已结束"}));

    // Someone new joins a public group of the user's.
    const auto dorm = chatTitled(QStringLiteral("大学室友"));
    ASSERT_TRUE(dorm);
    // allGroups() hands out const groups, so the match is looked up again by its id to get one
    // that can be changed.
    testserver::ServerGroup* group = nullptr;
    for (const testserver::ServerGroup* held : server->state().allGroups()) {
        if (held->chatId == dorm->id()) {
            group = server->state().group(held->id);
        }
    }
    ASSERT_NE(group, nullptr);
    // Opens the group and drops the approval step in the server's state, so that the join below
    // takes effect at once.
    group->visibility = QStringLiteral("public");
    group->joinRequiresApproval = false;
    const testserver::ServerUser& newcomer =
        server->state().addUser(QStringLiteral("xiao_xin"), QStringLiteral("小新"));
    // A second client with the newcomer's own session makes the join, while the signed-in user's
    // repository reads the resulting line.
    const auto theirs = client(server->httpOrigin(), server->state().createSession(newcomer.id).token);
    run(theirs->_request("POST", "/v1/groups/" + group->id + "/join", api::RequestOptions{}));
    // The whole list is compared here, so this chat must have had no service lines before. The
    // text is empty: the event and its sender are all that arrives.
    EXPECT_EQ(linesOf(dorm->id()), QStringList{"group_member_joined|小新|"});

    // End-to-end encryption switched on in a direct chat, then off.
    const auto chats = repo->chats();
    const auto direct =
        std::find_if(chats.begin(), chats.end(), [](const auto& chat) { return chat.kind() == u"direct"; });
    ASSERT_NE(direct, chats.end());
    const QString path = "/v1/chats/" + direct->id() + "/encryption";
    const auto held = server->state().chat(direct->id())->encryption;
    // A chat without an encryption record counts as version 0. Each switch has to name the version
    // it expects and raises it by one, so the second request below sends version + 1: from 0, the
    // two requests send 0 and then 1.
    const int version = held ? held->version : 0;
    const bool encrypted = held && held->mode == u"e2ee";
    ASSERT_FALSE(encrypted) << "the demo's first direct chat starts unencrypted";
    run(apiClient->_request(
        "PUT", path,
        api::RequestOptions{std::nullopt, Json{{"mode", "e2ee"}, {"expectedVersion", version}}}));
    run(apiClient->_request(
        "PUT", path,
        api::RequestOptions{std::nullopt, Json{{"mode", "standard"}, {"expectedVersion", version + 1}}}));
    // Again the full list, so the two switches are the only service lines in this chat.
    EXPECT_EQ(linesOf(direct->id()),
              (QStringList{"chat_encryption_changed|" + me.displayName + "|" + me.displayName +
                               " 开启了端到端加密，之后的消息仅双方设备可读",
                           "chat_encryption_changed|" + me.displayName + "|" + me.displayName +
                               " 关闭了端到端加密，之后的消息不再加密"}));
}

// Sends a message as the user and waits for the friend's side, played by DemoPeers, to read it and
// reply. The helper has to exist before the message is sent and stay in scope during the wait.
TEST_F(DemoWorldTest, AFriendReadsADirectMessageAndAnswersIt) {
    testserver::DemoPeers peers(*server, me.id,
                                {std::chrono::milliseconds(20), std::chrono::milliseconds(40)});
    const auto chats = repo->chats();
    const auto direct =
        std::find_if(chats.begin(), chats.end(), [](const auto& chat) { return chat.kind() == u"direct"; });
    ASSERT_NE(direct, chats.end());
    const QString chatId = direct->id();
    // A reference to the server's live chat, not a copy: the wait below watches its message list
    // grow.
    const testserver::ServerChat& chat = *server->state().chat(chatId);
    // A direct chat has two members in no fixed order, so the friend is whichever end is not the
    // user.
    const QString peer = chat.memberIds.front() == me.id ? chat.memberIds.back() : chat.memberIds.front();
    const std::size_t before = chat.messages.size();

    const Json sent = run(apiClient->sendMessage(chatId, QStringLiteral("周末一起吃饭吗"), 0,
                                                 QUuid::createUuid().toString(QUuid::WithoutBraces)));
    // The sequence travels as a decimal string in the JSON and has to be parsed before it can be
    // compared.
    const qint64 sequence = std::stoll(sent.at("sequence").get<std::string>());
    // Two more messages: the one just sent and the friend's answer.
    ASSERT_TRUE(waitUntil([&] { return chat.messages.size() == before + 2; }));
    // At least the sent message has been read; the read position may also have moved on to the
    // friend's own answer.
    EXPECT_GE(chat.readSequenceOf(peer), sequence);
    EXPECT_EQ(chat.messages.back().senderId, peer);
    EXPECT_FALSE(chat.messages.back().text.isEmpty());
}

TEST_F(DemoWorldTest, AFriendSomeoneIsSignedInAsLeavesTheAnswerToThem) {
    testserver::DemoPeers peers(*server, me.id,
                                {std::chrono::milliseconds(20), std::chrono::milliseconds(40)});
    // The direct chat of a friend, found by the friend's handle.
    const auto directWith = [&](const char* handle) -> testserver::ServerChat* {
        for (const testserver::ServerUser& user : server->state().users()) {
            if (user.handle != QLatin1String(handle)) {
                continue;
            }
            for (const testserver::ServerChat* chat : server->state().chatsOf(me.id)) {
                if (chat->kind == u"direct" &&
                    std::count(chat->memberIds.begin(), chat->memberIds.end(), user.id)) {
                    return server->state().chat(chat->id);
                }
            }
        }
        return nullptr;
    };
    testserver::ServerChat* signedIn = directWith("chenyu");
    testserver::ServerChat* answering = directWith("wang_hao");
    ASSERT_TRUE(signedIn && answering);
    const QString person =
        signedIn->memberIds.front() == me.id ? signedIn->memberIds.back() : signedIn->memberIds.front();
    // The session alone makes this friend count as signed in; its token is not used. It is created
    // after DemoPeers, so the helper has to notice sign-ins that happen during its life.
    server->state().createSession(person);
    const qint64 readBefore = signedIn->readSequenceOf(person);
    const std::size_t signedInBefore = signedIn->messages.size();
    const std::size_t answeringBefore = answering->messages.size();

    run(apiClient->sendMessage(signedIn->id, QStringLiteral("在吗"), 0,
                               QUuid::createUuid().toString(QUuid::WithoutBraces)));
    run(apiClient->sendMessage(answering->id, QStringLiteral("在吗"), 0,
                               QUuid::createUuid().toString(QUuid::WithoutBraces)));
    // The friend nobody is signed in as answers later than the other would have.
    ASSERT_TRUE(waitUntil([&] { return answering->messages.size() == answeringBefore + 2; }));
    // Only the user's own message was added. The answering friend, who was written to second,
    // gives the measure of how long to wait before concluding this.
    EXPECT_EQ(signedIn->messages.size(), signedInBefore + 1);
    EXPECT_EQ(signedIn->messages.back().senderId, me.id);
    EXPECT_EQ(signedIn->readSequenceOf(person), readBefore) << "nor is it read for them";
}

// The demo as scripts/demo runs it: the object store listens, and the app
// fetches the stored objects from it.
class DemoWorldStoreTest : public DemoWorldTest {
protected:
    // Adds to the base fixture a second client that takes its downloads from the object store over
    // TLS. The base SetUp has to run first, as it provides the server and the user.
    void SetUp() override {
        DemoWorldTest::SetUp();
        store = &testserver::ObjectStore::of(*server);
        // Has to come before port() is read below, since the transfers need the port the store
        // listens on.
        store->listen(certificates());
        api::ApiClientOptions clientOptions = options();
        clientOptions.config = AppConfig::withOverrides(
            Json{{"officialApiOrigin", kElsewhereOfficialOrigin.toStdString()},
                 {"currentDownloadHost", testserver::ObjectStore::host().toStdString()}});
        // Copied out first, because the options are moved into the client on the next line and
        // must not be read after that.
        const auto tls = clientOptions.sslConfiguration;
        storageClient = client(server->httpOrigin(), server->state().createSession(me.id).token,
                               std::move(clientOptions));
        api::MediaTransferOptions transfers;
        transfers.sslConfiguration = tls;
        transfers.storagePort = store->port();
        storageClient->configureMediaTransfers(transfers);
    }

    // The bytes of an attachment as the store serves them at the address the
    // service names for it.
    QByteArray fromStore(const model::MessageAttachment& attachment) {
        const Json info = run(storageClient->attachmentDownloadInfo(attachment));
        const QString url = QString::fromStdString(info.value("downloadUrl", std::string()));
        // The slash closes the port number: without it, an origin ending in port 4000 would also
        // match one with port 40001.
        EXPECT_TRUE(url.startsWith(store->origin() + QStringLiteral("/"))) << url.toStdString();
        const QString destination = folder.filePath(attachment.id());
        run(storageClient->downloadMediaFile({url, destination, attachment.byteSize(), attachment.sha256()}));
        QFile file(destination);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return file.readAll();
    }

    testserver::ObjectStore* store = nullptr;
    std::shared_ptr<api::RuvexApiClient> storageClient;
};

// First finds the direct chat that has a video, then fetches every attachment of that chat from
// the store and checks it by its kind. Size and digest are checked for all of them; voice messages
// and small files get no further check.
TEST_F(DemoWorldStoreTest, ADirectChatsVideoLargeFilePicturesAndVoiceComeFromTheStoreAsAnnounced) {
    const auto chats = repo->chats();
    std::optional<model::Message> videoMessage;
    QString chatId;
    for (const auto& chat : chats) {
        if (chat.kind() != u"direct") {
            continue;
        }
        run(repo->loadMessages(chat.id()));
        for (const auto& message : repo->messagesFor(chat.id())) {
            // Looks at a message's first attachment only. The search does not stop at a match, so
            // the last video found decides the chat.
            if (!message.attachments().empty() && message.attachments().front().isVideo()) {
                videoMessage = message;
                chatId = chat.id();
            }
        }
    }
    ASSERT_TRUE(videoMessage) << "a direct chat holds a video";

    QSet<QString> kinds;
    bool large = false;
    for (const auto& message : repo->messagesFor(chatId)) {
        for (const auto& attachment : message.attachments()) {
            SCOPED_TRACE(attachment.name().toStdString());
            // downloadMediaFile checks the size and digest the message announced.
            const QByteArray bytes = fromStore(attachment);
            ASSERT_EQ(bytes.size(), attachment.byteSize());
            EXPECT_EQ(crypto::sha256Hex(bytes), attachment.sha256());
            kinds.insert(attachment.kind());
            if (attachment.isVideo()) {
                // An MP4 file opens with a box whose first four bytes are its size, followed by
                // the type at bytes 4 to 7.
                EXPECT_EQ(bytes.mid(4, 4), "ftyp");
                EXPECT_TRUE(bytes.contains("avc1")) << "H.264";
                // An absent duration counts as 0 and fails like a zero one.
                EXPECT_GT(attachment.durationSeconds().value_or(0), 0);
                EXPECT_FALSE(QImage::fromData(run(apiClient->videoPoster(attachment))).isNull());
            } else if (attachment.isImage()) {
                EXPECT_FALSE(QImage::fromData(bytes).isNull());
            } else if (attachment.byteSize() > 10 * 1048576) {
                EXPECT_TRUE(attachment.name().endsWith(QStringLiteral(".zip")));
                // The signature of a ZIP archive's first entry.
                EXPECT_TRUE(bytes.startsWith("PK\x03\x04"));
                // The large-file transfer takes only addresses shaped like the service's chat objects.
                const Json info = run(storageClient->attachmentDownloadInfo(attachment));
                EXPECT_TRUE(QString::fromStdString(info["downloadUrl"].get<std::string>())
                                .contains(QStringLiteral("/chat/") + chatId + QStringLiteral("/")));
                large = true;
            }
        }
    }
    EXPECT_TRUE(large) << "a file above 10 MiB";
    // Compared as a whole set, so all four kinds have to occur and no fifth one may.
    EXPECT_EQ(kinds, (QSet<QString>{"image", "audio", "video", "file"}));
}

// Reads what only a group manager gets to see, the waiting join requests, and then the
// announcement in the app's content.
TEST_F(DemoWorldTest, TheUserRunsAGroupWithAJoinRequestWaitingAndAnAnnouncementToRead) {
    // The link's "ready" moves the group epoch, which would fail a read still in flight.
    ASSERT_TRUE(waitUntil([&] {
        // A repository without a realtime link has no "ready" to wait for, so that case passes at
        // once.
        return repo->realtimeTransport() == nullptr ||
               repo->realtimeTransport()->status() == api::RealtimeStatus::connected;
    }));
    // Waits for the repository's current load after the link is up, so that the groups below are
    // settled.
    run(repo->loadFuture());
    std::optional<model::GroupSummary> managed;
    // Does not stop at the first match: if the user managed several groups, the last one would be
    // used.
    for (const auto& group : repo->groups()) {
        if (group.canManage()) {
            managed = group;
        }
    }
    ASSERT_TRUE(managed);
    const auto requests = run(repo->groupJoinRequests(managed->id()));
    ASSERT_EQ(requests.items.size(), 1u);
    EXPECT_EQ(requests.items.front().status(), QStringLiteral("pending"));

    const model::AppContent content = run(repo->fetchAppContent());
    ASSERT_TRUE(content.announcement());
    EXPECT_FALSE(content.announcement()->title.isEmpty());
}

}  // namespace
}  // namespace corvena::apitest

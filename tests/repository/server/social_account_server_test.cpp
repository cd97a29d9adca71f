// The account's own side of a signed-in repository against the local test
// server: the own profile (restored, refreshed, edited, announced), chat pins
// where the last started request wins, publishing with its idempotency key,
// edits and deletions patching the feed, the profile pin, the user directory
// with the lookup of one handle, and the plaza search, and the inbox following its realtime event.
#include <gtest/gtest.h>

#include "core/api/api_exceptions.h"
#include "core/base/errors.h"
#include "support/social_server_fixture.h"

namespace corvena::apitest {
namespace {

using model::FeedFilter;
using model::Json;
using repository::server::ApiSocialRepository;

// Both direct chats and their messages are seeded before the repository exists, and sign-in comes
// last. The helpers then read the repository's state, count requests in the server's log, or drop
// one connection. The tests call them again after each step, because the values they return are
// snapshots.
class SocialAccountServerTest : public SocialServerTest {
protected:
    // The seeding sits between startWorld and signIn on purpose: ann and me are needed to create
    // the chats, and the repository should find the chats on the server when it signs in.
    void SetUp() override {
        startWorld();
        auto& state = server->state();
        auto& chat = state.addChat(QStringLiteral("direct"), QString(), {me, ann});
        chatId = chat.id;
        for (const char* text : {"第一条", "第二条", "第三条"}) {
            // The order matters to the tests: index 0 is "第一条", 1 is "第二条" and 2 is "第三条".
            messageIds << state.addMessage(chatId, ann, QString::fromUtf8(text)).id;
        }
        // This chat has the same two members as the first one, so when a pin row from it is
        // refused, the cause is the chat it belongs to and not the people in it.
        otherChatId = state.addChat(QStringLiteral("direct"), QString(), {ann, me}).id;
        otherMessageId = state.addMessage(otherChatId, ann, QStringLiteral("别处的消息")).id;
        signIn();
    }

    // Drops the connection of one matching request, which the repository sees as a transport
    // failure and not as an answer with a status. The path goes in as a pattern without escaping,
    // so pass paths free of regular expression characters.
    void failOnce(const QString& path, const QByteArray& method) {
        FaultRule rule;
        rule.method = method;
        rule.pathPattern = path;
        rule.dropConnection = true;
        // One use spends the rule, so a retry of the same request reaches the real server.
        rule.uses = 1;
        server->addFault(rule);
    }

    // The key depends on the signed-in repository's cache namespace, so repo must be alive when
    // this is called.
    std::string profileKey() const { return ("ruvex_profile_v1:" + repo->cacheNamespace()).toStdString(); }

    // Keeps the repository's order, so comparisons with a list also check that the newest pin
    // comes first.
    QStringList pinnedIds() const {
        QStringList ids;
        for (const auto& record : repo->groupPinnedRecordsForChat(chatId)) {
            ids << record.id;
        }
        return ids;
    }

    // A pinned row as the server writes it, with the message of `chat`.
    Json pinRow(const QString& chat, const QString& messageId, bool unpinned = false) const {
        // The chat shows up in a single field, the message's chatId. A row made for another chat
        // therefore looks well formed in all other respects.
        Json row{{"messageId", messageId.toStdString()},
                 {"pinnedAt", "2026-03-05T08:00:00Z"},
                 {"message",
                  {{"state", "local_server"},
                   {"id", messageId.toStdString()},
                   {"chatId", chat.toStdString()},
                   {"sequence", "1"},
                   {"senderId", ann.toStdString()},
                   {"body", "置顶"},
                   {"redacted", false},
                   {"createdAt", "2026-03-05T08:00:00Z"}}}};
        // An unpinned row keeps its pinnedAt and gains a later unpinnedAt, so a reader must look
        // at unpinnedAt to tell whether the pin is still active.
        if (unpinned) {
            row["unpinnedAt"] = "2026-03-05T09:00:00Z";
        }
        return row;
    }

    // The bare path reads a chat's pins; a pin change appends "/" and the message id to it.
    QString pinsPath(const QString& chat) const {
        return QStringLiteral("/v1/chats/") + chat + QStringLiteral("/pinned-messages");
    }

    // Counts all methods on the path together. Tests take the count before and after a step, and
    // an unchanged number proves that the step was settled without a request.
    std::size_t requestsTo(const QString& path) const { return server->log().withPath(path).size(); }

    // Searches the list shown under the current filter and returns a copy. No value means the post
    // is not shown there, and a copy taken before an edit does not follow the edit.
    std::optional<model::FeedPost> feedPost(const QString& id) const {
        for (const auto& post : repo->posts()) {
            if (post.id() == id) {
                return post;
            }
        }
        return std::nullopt;
    }

    QString chatId;
    QString otherChatId;
    QString otherMessageId;
    QStringList messageIds;
};

// --- The own profile ----------------------------------------------------------------------

TEST_F(SocialAccountServerTest, TheOwnProfileIsRefreshedSavedAndRestoredOnlyForTheSameAccountAndHandle) {
    // The collection load refreshed the profile from the server and saved it.
    ASSERT_TRUE(waitUntil([&] { return preferences->value(profileKey()).has_value(); }));
    EXPECT_EQ((*preferences->value(profileKey()))["id"], me.toStdString());

    // The name and bio written here differ from what the server holds, so a new repository that
    // shows them can have got them from the preferences alone.
    Json cached = *preferences->value(profileKey());
    cached["bio"] = "缓存里的签名";
    cached["displayName"] = "缓存名";
    ASSERT_TRUE(preferences->set(profileKey(), cached));
    // profileKey() reads repo, so the key has to be kept before repo is destroyed on the next
    // line.
    const std::string key = profileKey();
    repo.reset();

    struct Case {
        const char* name;
        QString sessionHandle;
        std::function<void(Json&)> bend;
        bool restored;
    };
    // Each case after the first spoils one condition: the session's handle, the stored id, or the
    // shape of the value, which becomes a plain string instead of an object.
    const std::vector<Case> cases{
        {"the same account and handle", QStringLiteral("tester"), [](Json&) {}, true},
        {"a handle changed elsewhere", QStringLiteral("tester_new"), [](Json&) {}, false},
        {"another account", QStringLiteral("tester"), [this](Json& copy) { copy["id"] = ann.toStdString(); },
         false},
        {"not a profile", QStringLiteral("tester"), [](Json& copy) { copy = Json("坏的"); }, false},
    };
    for (const Case& bent : cases) {
        // Bending a fresh copy keeps the damage of one case out of the next.
        Json copy = cached;
        bent.bend(copy);
        ASSERT_TRUE(preferences->set(key, copy));
        // The checks follow without waiting for a refresh, so restoring has to be done by the time
        // makeRepo returns. When the copy is rejected, the bio is empty and the name falls back to
        // "测试者".
        const auto fresh = makeRepo(bent.sessionHandle);
        EXPECT_EQ(fresh->profileBio(), bent.restored ? QStringLiteral("缓存里的签名") : QString())
            << bent.name;
        EXPECT_EQ(fresh->accountName(), bent.restored ? QStringLiteral("缓存名") : QStringLiteral("测试者"))
            << bent.name;
    }
}

TEST_F(SocialAccountServerTest, ProfileEditsReplaceTheProfileAndRefuseAnswersOfAnotherAccount) {
    // Outer blanks go from both fields while the line break inside the bio stays, so "  新的签名\n第二行
    // " is stored as two lines.
    run(repo->updateProfile(QStringLiteral(" 新名字 "), QStringLiteral("  新的签名\n第二行  "),
                            std::nullopt));
    EXPECT_EQ(repo->accountName(), QStringLiteral("新名字"));
    EXPECT_EQ(repo->profileBio(), QStringLiteral("新的签名\n第二行"));
    EXPECT_EQ(server->state().user(me)->bio, QStringLiteral("新的签名\n第二行"));
    // The saved copy is read without waiting: it must already hold the edit when updateProfile
    // ends, or the next start would restore the old name.
    EXPECT_EQ((*preferences->value(profileKey()))["displayName"], "新名字");

    // Both values lie one step over a limit: 201 characters against 200, and five lines, which
    // means four breaks, against three.
    for (const auto& [bio, refusal] :
         {std::pair{QString(201, u'字'), QStringLiteral("个性签名最多200字")},
          std::pair{QStringLiteral("一\n二\n三\n四\n五"), QStringLiteral("个性签名最多3次换行")}}) {
        const auto refused =
            failureOf<api::ApiException>(repo->updateProfile(QStringLiteral("名"), bio, std::nullopt));
        EXPECT_EQ(refused.statusCode(), 400);
        EXPECT_EQ(refused.message(), refusal);
    }

    // The handle is the account's own and just the id is ann's, so a check that compared handles
    // would let this answer through.
    Json stranger{{"id", ann.toStdString()}, {"handle", "tester"}, {"displayName", "别人"}, {"paid", false}};
    answerOnce(QStringLiteral("/v1/auth/profile"), "PATCH", stranger);
    EXPECT_EQ(
        failureOf<api::ApiException>(repo->updateProfile(QStringLiteral("别人"), QString(), std::nullopt))
            .message(),
        QStringLiteral("个人资料响应的账号不匹配"));
    // The same foreign answer is refused for a handle change too, with a message of its own.
    answerOnce(QStringLiteral("/v1/auth/handle"), "PATCH", stranger);
    EXPECT_EQ(failureOf<api::ApiException>(repo->changeHandle(QStringLiteral("other"))).message(),
              QStringLiteral("用户名响应的账号不匹配"));
    // Neither refused answer may leave a trace, so the name is still the one from the first edit.
    EXPECT_EQ(repo->accountName(), QStringLiteral("新名字"));

    // The handle is trimmed and lower-cased, so " Tester_Two " becomes "tester_two". The bio set
    // earlier must survive the change.
    run(repo->changeHandle(QStringLiteral(" Tester_Two ")));
    EXPECT_EQ(repo->accountHandle(), QStringLiteral("tester_two"));
    EXPECT_TRUE(repo->handleNextChangeAt().has_value());
    EXPECT_EQ(repo->profileBio(), QStringLiteral("新的签名\n第二行"));
}

TEST_F(SocialAccountServerTest, AnOwnPageReadBeforeAnEditDoesNotPutTheOldNameBack) {
    const QString page = QStringLiteral("/v1/users/") + me + QStringLiteral("/profile");
    // Every read of the page, the start-up merge's too, is held and answered with the old name.
    FaultRule held;
    // No number of uses is set, so the delay holds for repeated reads and the start-up merge
    // cannot use the rule up before the read under test.
    held.method = "GET";
    // The rule takes a regular expression, so the path is escaped to match literally.
    held.pathPattern = QRegularExpression::escape(page);
    held.delay = std::chrono::milliseconds(400);
    server->addFault(held);
    // The start-up merge may have asked for the page already, so the wait looks for a growing
    // count and not for a first request.
    const std::size_t before = server->log().withPath(page).size();
    // The read is started here and collected after the edit, which makes it the older of the two
    // although its answer arrives later.
    auto reading = repo->publicProfile(me);
    ASSERT_TRUE(waitUntil([&] { return server->log().withPath(page).size() > before; }));
    run(repo->updateProfile(QStringLiteral("新名字"), QStringLiteral("新简介"), std::nullopt));
    // The caller still receives the page as the server answered it. What must not happen is that
    // this page overwrites the repository's own, newer profile.
    EXPECT_NE(run(std::move(reading)).displayName(), QStringLiteral("新名字"));
    EXPECT_EQ(repo->accountName(), QStringLiteral("新名字"));
    EXPECT_EQ(repo->profileBio(), QStringLiteral("新简介"));
}

TEST_F(SocialAccountServerTest, ARealtimeProfileUpdateOfTheAccountReplacesNameAvatarAndBackground) {
    // The server holds what it announces, so a profile refresh meanwhile agrees.
    server->state().setDisplayName(me, QStringLiteral("实时名字"));
    server->state().setImages(me, QStringLiteral("/v1/media/images/a.png"),
                              QStringLiteral("https://cdn.example.test/b.png"));
    // Going on makes sense only if the event was delivered, and the one signed-in repository
    // accounts for the expected count of 1. The name is sent with blanks around it to check that
    // it is trimmed.
    const std::size_t reached =
        server->realtime().publish({me}, QStringLiteral("profile.updated"), [&](const QString&) {
            return Json{{"userId", me.toStdString()},
                        {"displayName", " 实时名字 "},
                        {"avatarUrl", "/v1/media/images/a.png"},
                        {"backgroundUrl", "https://cdn.example.test/b.png"}};
        });
    ASSERT_EQ(reached, 1u);
    // The start-up profile read may bring the name first; the event brings all three.
    const QString avatar = server->httpOrigin() + QStringLiteral("/v1/media/images/a.png");
    // An absolute address is kept as it is, while the avatar's relative path gets the server's
    // origin put in front.
    const QString background = QStringLiteral("https://cdn.example.test/b.png");
    EXPECT_TRUE(waitUntil([&] {
        return repo->accountName() == QStringLiteral("实时名字") && repo->avatarUrl() == avatar &&
               repo->backgroundUrl() == background;
    }));
    EXPECT_EQ(repo->avatarUrl(), avatar);
    EXPECT_EQ(repo->backgroundUrl(), background);

    // Without an avatar the avatar goes; without a background it stays.
    server->state().setImages(me, QString(), QStringLiteral("https://cdn.example.test/b.png"));
    server->realtime().publish({me}, QStringLiteral("profile.updated"), [&](const QString&) {
        return Json{{"userId", me.toStdString()}};
    });
    // Both conditions are awaited together, because the avatar is removed when the event has been
    // handled and not when publish returns.
    EXPECT_TRUE(
        waitUntil([&] { return !repo->avatarUrl().has_value() && repo->backgroundUrl() == background; }));
    EXPECT_EQ(repo->backgroundUrl(), background);
    // The second event carries no displayName either, and a missing name must not clear the known
    // one.
    EXPECT_EQ(repo->accountName(), QStringLiteral("实时名字"));
}

TEST_F(SocialAccountServerTest, AnOlderOwnPageLandingAfterARealtimeUpdateIsNotMerged) {
    const QString page = QStringLiteral("/v1/users/") + me + QStringLiteral("/profile");
    // The page is read with the old name and held; the event brings the new name meanwhile.
    const Json oldPage{
        {"id", me.toStdString()},
        {"handle", "tester"},
        {"displayName", "测试者"},
        {"bio", "旧简介"},
        {"followersCount", 0},
        {"followingCount", 0},
        {"isSelf", true},
        {"canMessage", false},
        {"relationship",
         {{"following", false}, {"followedBy", false}, {"blocked", false}, {"mutual", false}}}};
    // Every read of the page meanwhile, the start-up profile merge's too, gets the old page.
    FaultRule held = answer(page, 200, QByteArray::fromStdString(oldPage.dump()));
    // Limited to reads, with the prepared page as the answer. The hold of 400 ms leaves time for
    // the event to be applied first.
    held.method = "GET";
    held.delay = std::chrono::milliseconds(400);
    server->addFault(held);
    const std::size_t before = server->log().withPath(page).size();
    auto reading = repo->publicProfile(me);
    // The event may go out only once the read has been logged; otherwise the read could start
    // after the event and would not be the older one.
    ASSERT_TRUE(waitUntil([&] { return server->log().withPath(page).size() > before; }));
    server->state().setDisplayName(me, QStringLiteral("实时名字"));
    server->realtime().publish({me}, QStringLiteral("profile.updated"), [&](const QString&) {
        return Json{{"userId", me.toStdString()}, {"displayName", "实时名字"}};
    });
    // The new name has to be in place before the held page is collected, or the test would not
    // show which of the two wins.
    ASSERT_TRUE(waitUntil([&] { return repo->accountName() == QStringLiteral("实时名字"); }));
    EXPECT_EQ(run(std::move(reading)).displayName(), QStringLiteral("测试者"));
    EXPECT_EQ(repo->accountName(), QStringLiteral("实时名字"));
    // The event says nothing about the bio, and "旧简介" exists in the held page alone. Its absence
    // shows that the old page was dropped as a whole and not just for the fields the event
    // changed.
    EXPECT_NE(repo->profileBio(), QStringLiteral("旧简介"));
}

TEST_F(SocialAccountServerTest, PublicProfilesMustBeTheAskedAccountAndTheOwnPageMergesIntoTheProfile) {
    // A handle may be typed with blanks, an "@" and capitals: " @ANN " finds the same account as
    // ann's id on the next line.
    EXPECT_EQ(run(repo->publicProfile(QStringLiteral(" @ANN "))).id(), ann);
    EXPECT_FALSE(run(repo->publicProfile(ann)).isSelf());

    const QString annPage = QStringLiteral("/v1/users/") + ann + QStringLiteral("/profile");
    // Builds a page whose isSelf and canMessage contradict each other on purpose when self is set:
    // nobody messages their own account.
    const auto page = [&](const QString& id, const char* handle, bool self) {
        return Json{{"id", id.toStdString()},
                    {"handle", handle},
                    {"displayName", "某人"},
                    {"bio", ""},
                    {"followersCount", 0},
                    {"followingCount", 0},
                    {"isSelf", self},
                    {"canMessage", !self},
                    {"relationship",
                     {{"following", false}, {"followedBy", false}, {"blocked", false}, {"mutual", false}}}};
    };
    const QString stranger = QStringLiteral("5b0d0f3c-8d7e-4f57-9b1a-0c2e3d4f5a6b");
    // The first page has a foreign id. The second has the right id but claims to be the signed-in
    // user's own page, which cannot be true for ann.
    for (const Json& wrong : {page(stranger, "stranger", false), page(ann, "ann", true)}) {
        answerOnce(annPage, "GET", wrong);
        const auto refused = failureOf<api::ApiException>(repo->publicProfile(ann));
        EXPECT_EQ(refused.statusCode(), 502);
        EXPECT_EQ(refused.message(), QStringLiteral("个人主页响应的账号不匹配"));
    }

    // The own page brings a background; the handle-change time already known stays.
    run(repo->changeHandle(QStringLiteral("tester")));
    // Changing to the handle already in use still yields a time, which the merge below must not
    // lose.
    const auto nextChange = repo->handleNextChangeAt();
    ASSERT_TRUE(nextChange.has_value());
    // This page has no field for the next handle change. Replacing the profile with it instead of
    // merging would therefore wipe that time.
    Json own = page(me, "tester", true);
    own["displayName"] = "主页上的名字";
    own["backgroundUrl"] = "https://cdn.example.test/bg.png";
    answerOnce(QStringLiteral("/v1/users/") + me + QStringLiteral("/profile"), "GET", own);
    EXPECT_TRUE(run(repo->publicProfile(me)).isSelf());
    EXPECT_EQ(repo->accountName(), QStringLiteral("主页上的名字"));
    EXPECT_EQ(repo->backgroundUrl(), QStringLiteral("https://cdn.example.test/bg.png"));
    EXPECT_EQ(repo->handleNextChangeAt(), nextChange);
    // The merge is saved as well, so the background is there after a restart.
    EXPECT_EQ((*preferences->value(profileKey()))["backgroundUrl"], "https://cdn.example.test/bg.png");
}

// --- Chat pins --------------------------------------------------------------------------------

TEST_F(SocialAccountServerTest, PinChangesStoreTheActivePinsAndRefuseRowsOfAnotherChat) {
    // The group permission is false in this direct chat, yet the pin changes that follow succeed:
    // pinning here does not hang on that permission.
    EXPECT_FALSE(repo->canPinGroupMessages(chatId));
    run(repo->setChatPinnedMessage(chatId, messageIds[0], true));
    run(repo->setChatPinnedMessage(chatId, messageIds[2], true));
    // The message pinned last comes first, and the same message is the one the pinned bar shows.
    EXPECT_EQ(pinnedIds(), (QStringList{messageIds[2], messageIds[0]}));
    EXPECT_EQ(repo->groupPinnedMessageForChat(chatId)->text(), QStringLiteral("第三条"));

    answerOnce(pinsPath(chatId) + QStringLiteral("/") + messageIds[1], "PUT",
               Json{{"items", Json::array({pinRow(otherChatId, otherMessageId)})}});
    // A pin change reports a bad answer to its caller as a 502, in contrast to the refresh below,
    // which ends without an error.
    const auto refused =
        failureOf<api::ApiException>(repo->setChatPinnedMessage(chatId, messageIds[1], true));
    EXPECT_EQ(refused.statusCode(), 502);
    EXPECT_EQ(refused.message(), QStringLiteral("置顶消息所属会话不匹配"));
    // The refused answer must not replace the stored list, not even in part.
    EXPECT_EQ(pinnedIds(), (QStringList{messageIds[2], messageIds[0]}));

    // A refresh with such a row keeps what is stored, quietly.
    answerOnce(pinsPath(chatId), "GET", Json{{"items", Json::array({pinRow(otherChatId, otherMessageId)})}});
    run(repo->refreshGroupPinnedMessage(chatId));
    EXPECT_EQ(pinnedIds(), (QStringList{messageIds[2], messageIds[0]}));

    // Only unpinned rows: no pinned bar.
    answerOnce(pinsPath(chatId), "GET", Json{{"items", Json::array({pinRow(chatId, messageIds[2], true)})}});
    // The row is valid and belongs to this chat, so it does replace the stored pins. Since it is
    // unpinned, nothing active remains.
    run(repo->refreshGroupPinnedMessage(chatId));
    EXPECT_TRUE(pinnedIds().isEmpty());
    EXPECT_FALSE(repo->groupPinnedMessageForChat(chatId).has_value());

    // A chat the account is not part of is refused with a 404 and a text that tells the user what
    // to do first.
    const auto outsider = failureOf<api::ApiException>(repo->setChatPinnedMessage(
        QStringLiteral("7d7c2c2e-0c51-4d43-9b1e-3f2f4d9c1a11"), messageIds[0], true));
    EXPECT_EQ(outsider.statusCode(), 404);
    EXPECT_EQ(outsider.message(), QStringLiteral("请先加入群组或打开自己的会话"));
}

TEST_F(SocialAccountServerTest, TheLastStartedPinRequestWins) {
    run(repo->setChatPinnedMessage(chatId, messageIds[0], true));

    // An older refresh that answers last is dropped.
    answerOnce(pinsPath(chatId), "GET", Json{{"items", Json::array({pinRow(chatId, messageIds[1])})}}, 200,
               std::chrono::milliseconds(400));
    // The order of these two calls is the point of the test. The first request takes the one-time
    // answer with the 400 ms delay, and the second gets the server's real pins.
    auto older = repo->refreshGroupPinnedMessage(chatId);
    auto newer = repo->refreshGroupPinnedMessage(chatId);
    run(std::move(newer));
    // The older refresh must be run to its end, or the check would pass before its answer, which
    // names messageIds[1], had arrived.
    run(std::move(older));
    EXPECT_EQ(pinnedIds(), QStringList{messageIds[0]});

    // A refresh running while the user pins: the pin's answer stays.
    answerOnce(pinsPath(chatId), "GET", Json{{"items", Json::array()}}, 200, std::chrono::milliseconds(400));
    // Its held answer is an empty list, so applying it after the pin would clear both pins.
    auto refreshing = repo->refreshGroupPinnedMessage(chatId);
    run(repo->setChatPinnedMessage(chatId, messageIds[2], true));
    run(std::move(refreshing));
    EXPECT_EQ(pinnedIds(), (QStringList{messageIds[2], messageIds[0]}));

    // A transport failure keeps the pins; a 404 forgets them.
    failOnce(pinsPath(chatId), "GET");
    // A dropped connection says nothing about the pins, so the refresh ends without throwing and
    // the stored list stands.
    run(repo->refreshGroupPinnedMessage(chatId));
    EXPECT_EQ(pinnedIds(), (QStringList{messageIds[2], messageIds[0]}));
    answerOnce(pinsPath(chatId), "GET", Json{{"error", {{"code", "NOT_FOUND"}, {"message", "会话不存在"}}}},
               404);
    // A 404 is a definite answer that the chat is gone, so keeping its pins would show stale
    // messages.
    run(repo->refreshGroupPinnedMessage(chatId));
    EXPECT_TRUE(pinnedIds().isEmpty());
}

// --- Publishing, edits, deletion and the profile pin ----------------------------------------

TEST_F(SocialAccountServerTest, PublishingPutsThePostFirstOnceAndRefusesWhatCannotBePublished) {
    // The text is trimmed before sending, so the server stores "新动态" too. The post must lead the
    // list without a reload by the test.
    run(repo->publishPost(QStringLiteral("  新动态  "), {}, QStringLiteral("everyone"),
                          QStringLiteral("public")));
    ASSERT_FALSE(repo->posts().isEmpty());
    EXPECT_EQ(repo->posts().front().body(), QStringLiteral("新动态"));
    EXPECT_EQ(repo->posts().front().authorId(), me);
    EXPECT_EQ(server->state().posts().front()->body, QStringLiteral("新动态"));

    // Counted after the successful publishing, so the comparison below covers the refused attempts
    // alone.
    const std::size_t before = requestsTo(QStringLiteral("/v1/feed/posts"));
    repository::AttachmentDraft image{
        .name = QStringLiteral("a.png"), .kind = QStringLiteral("image"), .bytes = QByteArray("png")};
    struct Case {
        QString body;
        std::size_t drafts;
        const char* refusal;
    };
    // The first case has a picture but a blank text, so a picture does not replace the text. The
    // others lie at the edges: no text, 10001 characters against 10000, and ten pictures against
    // nine.
    for (const Case& wrong : {Case{QStringLiteral("   "), 1, "动态正文应在1至10000字以内"},
                              Case{QString(), 0, "动态正文应在1至10000字以内"},
                              Case{QString(10001, u'字'), 0, "动态正文应在1至10000字以内"},
                              Case{QStringLiteral("十张"), 10, "最多九张图片"}}) {
        const std::vector<repository::AttachmentDraft> drafts(wrong.drafts, image);
        // These refusals are std::invalid_argument and not ApiException, because they are decided
        // before anything is sent.
        EXPECT_STREQ(
            failureOf<std::invalid_argument>(
                repo->publishPost(wrong.body, drafts, QStringLiteral("everyone"), QStringLiteral("public")))
                .what(),
            wrong.refusal);
    }
    // The path's count would rise with a single request, so an equal count proves that all four
    // were stopped locally.
    EXPECT_EQ(requestsTo(QStringLiteral("/v1/feed/posts")), before);

    // An answer by another author is refused and shown nowhere.
    Json foreign{{"id", "0b7e1f7a-5d8e-4c4b-9f0e-2a1d3c4b5e6f"},
                 {"authorId", ann.toStdString()},
                 {"author", {{"id", ann.toStdString()}, {"displayName", "安妮"}}},
                 {"body", "别人的"},
                 {"createdAt", "2026-03-05T08:00:00Z"},
                 {"likesCount", 0}};
    answerOnce(QStringLiteral("/v1/feed/posts"), "POST", foreign);
    // The answer is well formed and the request succeeded, so the author's id is what gives it
    // away.
    const auto mismatch = failureOf<api::ApiException>(repo->publishPost(
        QStringLiteral("会被拒绝"), {}, QStringLiteral("everyone"), QStringLiteral("public")));
    EXPECT_EQ(mismatch.statusCode(), 502);
    EXPECT_EQ(mismatch.message(), QStringLiteral("发布响应的作者不匹配"));
    EXPECT_FALSE(feedPost(QStringLiteral("0b7e1f7a-5d8e-4c4b-9f0e-2a1d3c4b5e6f")).has_value());

    // While the feed shows whom I follow, my new post stays out of it.
    run(repo->selectFeedFilter(FeedFilter::following));
    run(repo->publishPost(QStringLiteral("关注页不显示"), {}, QStringLiteral("everyone"),
                          QStringLiteral("public")));
    // The publishing itself succeeds and only the display is withheld. An empty list passes this
    // loop as well.
    for (const auto& post : repo->posts()) {
        EXPECT_NE(post.body(), QStringLiteral("关注页不显示"));
    }
}

TEST_F(SocialAccountServerTest, ARetryAfterATransportFailureReusesTheKeyAndARefusalStartsANewOne) {
    // Reading the feed uses the same path, so only POST requests are collected. A request without
    // the header adds an empty entry, which keeps the positions in line with the attempts.
    const auto keys = [&] {
        QList<QByteArray> sent;
        for (const auto& record : server->log().withPath(QStringLiteral("/v1/feed/posts"))) {
            if (record.method == "POST") {
                sent << record.header("idempotency-key").value_or(QByteArray());
            }
        }
        return sent;
    };
    // Text, pictures and settings are the same in each attempt, so a difference between keys comes
    // from how the previous attempt ended.
    const auto publish = [&] {
        return repo->publishPost(QStringLiteral("同一条"), {}, QStringLiteral("everyone"),
                                 QStringLiteral("public"));
    };
    // After a dropped connection the client cannot know whether the post was created. Sending the
    // same key again lets the server recognise the repeat instead of publishing twice.
    failOnce(QStringLiteral("/v1/feed/posts"), "POST");
    EXPECT_ANY_THROW(run(publish()));
    run(publish());
    // The dropped attempt is in the log too, so two keys are expected, and they must be equal.
    ASSERT_EQ(keys().size(), 2);
    EXPECT_EQ(keys()[0], keys()[1]);

    // A 422 is a clear refusal, so nothing is left open and the next attempt counts as a new one.
    answerOnce(QStringLiteral("/v1/feed/posts"), "POST",
               Json{{"error", {{"code", "INVALID"}, {"message", "内容不合规"}}}}, 422);
    EXPECT_EQ(failureOf<api::ApiException>(publish()).statusCode(), 422);
    run(publish());
    // The four attempts carry the keys A, A, B and C: failure and retry share one, the refusal has
    // its own, and the last success has another.
    ASSERT_EQ(keys().size(), 4);
    EXPECT_NE(keys()[1], keys()[2]);  // the earlier key was settled by its success
    EXPECT_NE(keys()[2], keys()[3]);
}

TEST_F(SocialAccountServerTest, EditsAndDeletionsPatchThePostItsRepostsAndItsQuotes) {
    auto& state = server->state();
    const QString mine = state.addPost(me, QStringLiteral("原文")).id;
    auto& repost = state.addPost(ann, QString());
    // The type and source are set on the server's own row through the returned reference. This has
    // to happen before refreshFeed, so that the feed is loaded with the finished posts.
    repost.postType = QStringLiteral("repost");
    repost.sourcePostId = mine;
    auto& quote = state.addPost(ann, QStringLiteral("引用一下"));
    quote.postType = QStringLiteral("quote");
    quote.sourcePostId = mine;
    const QString repostId = repost.id;
    const QString quoteId = quote.id;
    // The recommended list holds the quote and is parked while all posts show.
    run(repo->refreshFeed());
    // Without the quote in this list, the later look at the recommended posts would prove nothing.
    ASSERT_TRUE(feedPost(quoteId).has_value());
    run(repo->selectFeedFilter(FeedFilter::all));
    ASSERT_TRUE(feedPost(quoteId).has_value());

    const model::FeedPost edited = run(repo->updatePost(mine, QStringLiteral("  改过的原文 ")));
    EXPECT_EQ(edited.body(), QStringLiteral("改过的原文"));
    EXPECT_EQ(feedPost(mine)->body(), QStringLiteral("改过的原文"));
    // A quote carries its own copy of the source post, so changing the original in the list is not
    // enough.
    EXPECT_EQ(feedPost(quoteId)->sourcePost()->body(), QStringLiteral("改过的原文"));
    run(repo->selectFeedFilter(FeedFilter::recommended));
    EXPECT_EQ(feedPost(quoteId)->sourcePost()->body(), QStringLiteral("改过的原文"));
    run(repo->selectFeedFilter(FeedFilter::all));

    // An answer for another post is refused.
    Json other = state.postRow(*state.post(quoteId), me);
    answerOnce(QStringLiteral("/v1/feed/posts/") + mine, "PUT", other);
    EXPECT_EQ(failureOf<api::ApiException>(repo->updatePost(mine, QStringLiteral("再改"))).statusCode(), 502);
    EXPECT_EQ(feedPost(mine)->body(), QStringLiteral("改过的原文"));

    run(repo->deletePost(mine));
    // A repost has no text of its own and goes with its source. The quote stays for its own text
    // and marks the source as unavailable.
    EXPECT_FALSE(feedPost(mine).has_value());
    EXPECT_FALSE(feedPost(repostId).has_value());
    ASSERT_TRUE(feedPost(quoteId).has_value());
    EXPECT_EQ(feedPost(quoteId)->sourcePost(), nullptr);
    EXPECT_TRUE(feedPost(quoteId)->sourceUnavailable());
    EXPECT_EQ(state.post(mine), nullptr);
}

TEST_F(SocialAccountServerTest, PinningAPostMovesTheMarkFromTheUsersOtherPost) {
    auto& state = server->state();
    const QString first = state.addPost(me, QStringLiteral("第一篇")).id;
    const QString second = state.addPost(me, QStringLiteral("第二篇")).id;
    auto& repost = state.addPost(ann, QString());
    repost.postType = QStringLiteral("repost");
    repost.sourcePostId = second;
    const QString repostId = repost.id;
    // The list of all posts is needed because the test looks at ann's repost as well as at the
    // user's two posts.
    run(repo->selectFeedFilter(FeedFilter::all));
    run(repo->refreshFeed());

    run(repo->setPostPinned(first, true));
    EXPECT_TRUE(feedPost(first)->pinned());
    // The revision grows by one for each finished change. Moving the mark from one post to another
    // is a single change, so the three calls end at 3.
    EXPECT_EQ(repo->postPinRevision(), 1);
    run(repo->setPostPinned(second, true));
    // A user has one pinned post, so pinning the second clears the first without a call for it.
    EXPECT_FALSE(feedPost(first)->pinned());
    EXPECT_TRUE(feedPost(second)->pinned());
    // The repost holds a copy of the second post, and that copy needs the mark too.
    EXPECT_TRUE(feedPost(repostId)->sourcePost()->pinned());
    // The record names the newly pinned post. The first post's loss of the mark is not reported
    // separately.
    EXPECT_EQ(repo->lastPostPinChange(),
              (repository::PostPinChange{.userId = me, .postId = second, .pinned = true}));

    // Unpinning does not give the mark back to the post that had it before.
    run(repo->setPostPinned(second, false));
    EXPECT_FALSE(feedPost(second)->pinned());
    EXPECT_FALSE(feedPost(first)->pinned());
    EXPECT_EQ(repo->postPinRevision(), 3);
}

// --- Directory and search ---------------------------------------------------------------------

TEST_F(SocialAccountServerTest, TheDirectoryPagesSearchedUsersAndLooksUpOneHandle) {
    auto& state = server->state();
    // The number is padded to two digits, so the handles run from "fan_00" to "fan_59".
    for (int index = 0; index < 60; ++index) {
        state.addUser(QStringLiteral("fan_%1").arg(index, 2, 10, QChar(u'0')),
                      QStringLiteral("粉丝%1").arg(index));
    }
    // This handle contains "fan" but not "fan_", so it stays out of the search and the 60 matches
    // split into pages of 50 and 10.
    state.addUser(QStringLiteral("plazafan"), QStringLiteral("广场"));
    const auto first = run(repo->searchUsers(QStringLiteral(" fan_ ")));
    EXPECT_EQ(first.items.size(), 50u);
    ASSERT_TRUE(first.nextCursor.has_value());
    const auto rest = run(repo->searchUsers(QStringLiteral("fan_"), first.nextCursor));
    EXPECT_EQ(rest.items.size(), 10u);
    EXPECT_FALSE(rest.nextCursor.has_value());
    // A query of one character is an error here, while the lookup below answers a handle that is
    // too short with an empty page.
    EXPECT_ANY_THROW(run(repo->searchUsers(QStringLiteral("f"))));

    const auto found = run(repo->lookupUser(QStringLiteral(" @PlazaFan")));
    ASSERT_EQ(found.items.size(), 1u);
    EXPECT_EQ(found.items[0].handle(), QStringLiteral("plazafan"));
    // "pf" has two characters where a handle needs three, so the unchanged count shows that it was
    // answered without the server.
    const std::size_t lookups = requestsTo(QStringLiteral("/v1/users/lookup"));
    EXPECT_TRUE(run(repo->lookupUser(QStringLiteral("pf"))).items.empty());
    EXPECT_EQ(requestsTo(QStringLiteral("/v1/users/lookup")), lookups);

    EXPECT_LE(run(repo->suggestUsers()).size(), 10u);
}

// A typed handle is trimmed, loses one "@" and is lower-cased; only what
// then matches "^[a-z0-9_]{3,32}$" is asked of the server.
TEST_F(SocialAccountServerTest, LookupUserAsksForEveryValidHandleAndNothingElse) {
    const QString fan = server->state().addUser(QStringLiteral("plaza_fan"), QStringLiteral("广场粉丝")).id;
    struct Case {
        QString typed;
        std::optional<QString> asked;  // none: no request
        bool found;
    };
    // The cases sit on both sides of the rule. 32 characters are asked and 33 are not;
    // "@@plaza_fan" keeps one "@" after the first is removed; "___" is a valid handle that belongs
    // to nobody, so it is asked but not found.
    const std::vector<Case> cases = {
        {QStringLiteral("@plaza_fan"), QStringLiteral("plaza_fan"), true},
        {QStringLiteral("plaza_fan"), QStringLiteral("plaza_fan"), true},
        {QStringLiteral(" @Plaza_FAN\t"), QStringLiteral("plaza_fan"), true},
        {QStringLiteral("___"), QStringLiteral("___"), false},
        {QString(32, u'z'), QString(32, u'z'), false},
        {QStringLiteral("@@plaza_fan"), std::nullopt, false},
        {QStringLiteral("@pf"), std::nullopt, false},
        {QString(33, u'z'), std::nullopt, false},
        {QStringLiteral("plaza-fan"), std::nullopt, false},
        {QStringLiteral("plaza fan"), std::nullopt, false},
        {QStringLiteral("广场粉丝"), std::nullopt, false},
        {QString(), std::nullopt, false},
    };
    const QString path = QStringLiteral("/v1/users/lookup");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        // The log keeps growing over the loop, so the count is taken anew for each case.
        const std::size_t before = requestsTo(path);
        const auto page = run(repo->lookupUser(c.typed));
        // This must stop the test on failure, because the next check reads the last log entry and
        // would otherwise look at an older request.
        ASSERT_EQ(requestsTo(path), before + (c.asked ? 1 : 0));
        if (c.asked) {
            EXPECT_EQ(server->log().withPath(path).back().query, QStringLiteral("handle=") + *c.asked);
        }
        ASSERT_EQ(page.items.size(), c.found ? 1u : 0u);
        if (c.found) {
            EXPECT_EQ(page.items[0].id(), fan);
            EXPECT_EQ(page.items[0].handle(), QStringLiteral("plaza_fan"));
        }
        EXPECT_FALSE(page.nextCursor.has_value());
    }
}

TEST_F(SocialAccountServerTest, PlazaSearchAndTrendingTerms) {
    auto& state = server->state();
    state.addPost(me, QStringLiteral("我的咖啡笔记"));
    state.addPost(ann, QStringLiteral("安妮的咖啡"));
    state.addPost(ann, QStringLiteral("别的话题"));
    // The filter is set to followed accounts to show that a search is not narrowed by it.
    run(repo->selectFeedFilter(FeedFilter::following));

    const std::size_t before = requestsTo(QStringLiteral("/v1/feed/posts"));
    // A blank query gives an empty result without asking the server, instead of an error.
    EXPECT_TRUE(run(repo->searchPosts(QStringLiteral("   "))).isEmpty());
    EXPECT_EQ(requestsTo(QStringLiteral("/v1/feed/posts")), before);
    QStringList authors;
    for (const auto& post : run(repo->searchPosts(QStringLiteral(" 咖啡 ")))) {
        authors << post.authorId();
    }
    // The order of the results is not part of this test, so both lists are sorted before they are
    // compared.
    authors.sort();
    QStringList expected{me, ann};
    expected.sort();
    EXPECT_EQ(authors, expected);  // my own post too, whatever the plaza shows

    // A single character must not be counted. Of the four calls, "咖啡" therefore has 2 hits, since
    // the blanks around the third are trimmed, "茶叶" has 1, and two terms remain with the higher
    // count first.
    run(repo->recordSearchHit(QStringLiteral("咖")));
    run(repo->recordSearchHit(QStringLiteral("咖啡")));
    run(repo->recordSearchHit(QStringLiteral(" 咖啡 ")));
    run(repo->recordSearchHit(QStringLiteral("茶叶")));
    const auto terms = run(repo->trendingSearches());
    ASSERT_EQ(terms.size(), 2u);
    EXPECT_EQ(terms[0]["term"], "咖啡");
    EXPECT_EQ(terms[0]["hits"], 2);
}

TEST_F(SocialAccountServerTest, ChatSearchTakesOneToOneHundredCodePoints) {
    QString hundred;
    for (int index = 0; index < 100; ++index) {
        // This character takes two UTF-16 units in a QString, so the finished text has size() 200
        // but 100 code points. A limit based on size() would refuse it.
        hundred += QString::fromUcs4(U"😀", 1);
    }
    EXPECT_TRUE(run(repo->searchMessages(chatId, hundred, std::nullopt)).items.empty());
    // One code point more makes 101, and a text of blanks counts as empty, so both ends of the
    // range are covered.
    for (const QString& wrong : {hundred + QString::fromUcs4(U"😀", 1), QStringLiteral("  ")}) {
        const auto refused = failureOf<api::ApiException>(repo->searchMessages(chatId, wrong, std::nullopt));
        EXPECT_EQ(refused.statusCode(), 400);
        EXPECT_EQ(refused.message(), QStringLiteral("搜索内容需为 1 到 100 字"));
    }
    // All three messages of the chat end alike, so the single hit shows that the text is matched
    // and not just the chat.
    const auto page = run(repo->searchMessages(chatId, QStringLiteral("第二"), std::nullopt));
    ASSERT_EQ(page.items.size(), 1u);
    EXPECT_EQ(page.items[0].id(), messageIds[1]);
}

// --- The inbox through the repository -------------------------------------------------------------

TEST_F(SocialAccountServerTest, TheInboxFollowsItsRealtimeEvent) {
    run(repo->refreshNotifications());
    EXPECT_TRUE(repo->notifications().empty());
    const QString id =
        server->state()
            .addNotification({.recipientId = me, .kind = QStringLiteral("follow"), .actorId = ann})
            .id;
    // The event carries no data, so the repository has to load the list again to learn of the new
    // entry.
    server->realtime().publish({me}, QStringLiteral("notifications.changed"),
                               [](const QString&) { return Json::object(); });
    ASSERT_TRUE(waitUntil([&] { return !repo->notifications().empty(); }));
    EXPECT_EQ(repo->notifications().front().id(), id);
    EXPECT_EQ(repo->notificationUnreadCount(), 1);

    // The server announces the read as a change, so the list reloads once more.
    run(repo->readNotifications({id}));
    // Waiting for loading to end as well makes sure the reload has finished. The list is taken
    // once into a local, so the checks on its front concern the same snapshot.
    ASSERT_TRUE(waitUntil([&] {
        const auto items = repo->notifications();
        return repo->notificationUnreadCount() == 0 && !items.empty() && items.front().readAt().has_value() &&
               !repo->notificationPagination().loading;
    }));
}

}  // namespace
}  // namespace corvena::apitest

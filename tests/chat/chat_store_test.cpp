/*
 * Checks that chat choices and user remarks are kept per account as JSON text in one preferences
 * file, survive a reopen, tolerate damaged content and report writes that fail. Each test works in
 * its own temporary folder and opens a PreferencesStore there, and ChatPreferences and UserRemarks
 * are then built on that store with a key per account. The store has to be created before them and
 * outlive them. Results are checked both through the getters and in the stored text.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <memory>

#include "core/base/errors.h"
#include "core/chat/chat_preferences.h"
#include "core/chat/user_remarks.h"
#include "core/storage/preferences_store.h"

namespace corvena::chat {
namespace {

using Json = json::Json;

// The two accounts share the server and differ only in the user, so a key built from the server
// alone would mix them up.
const std::string kAccountA = "https://api.example.test:user-a";
const std::string kAccountB = "https://api.example.test:user-b";

// Choices and remarks of an account live in the same store, and the separate prefixes keep one
// from overwriting the other.
std::string choicesKey(const std::string& account) {
    return ChatPreferences::kAccountKeyPrefix + account;
}
std::string remarksKey(const std::string& account) {
    return UserRemarks::kAccountKeyPrefix + account;
}

class ChatStoreTest : public ::testing::Test {
protected:
    // A subfolder and not the temporary folder itself, so that blockWrites() can put a file in its
    // place while the parent stays usable.
    QString folder() const { return _dir.filePath(QStringLiteral("prefs")); }
    std::unique_ptr<PreferencesStore> open() const {
        return std::make_unique<PreferencesStore>(folder() + QStringLiteral("/preferences.json"));
    }
    // A plain file where the store's folder was: every later write fails.
    void blockWrites(PreferencesStore& store) const {
        // Returns void because the ASSERT macros need it. The folder has to go first, since a file
        // cannot be created under a name that a folder holds.
        ASSERT_TRUE(QDir(folder()).removeRecursively());
        QFile blocker(folder());
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
        // A trial write proves that the block works; otherwise a later test of failures could fail
        // for the wrong reason.
        ASSERT_FALSE(store.set("probe", 1));
    }

private:
    QTemporaryDir _dir;
};

TEST_F(ChatStoreTest, AccountsStayApartAndSurviveReopen) {
    // Thirty digits, far beyond 64 bits, so the value survives only if it is stored as text and
    // not as a JSON number.
    const BigInt huge("123456789012345678901234567890");
    {
        const auto store = open();
        ChatPreferences a(*store, choicesKey(kAccountA));
        ChatPreferences b(*store, choicesKey(kAccountB));
        a.setFlag("chat-1", ChatFlag::muted, true);
        a.setFlag("chat-1", ChatFlag::pinned, true);
        // Together the two clears leave cutoff 42 and hidden false: the lower cutoff of the second
        // is ignored, but its flag still takes effect.
        a.clear("chat-1", 42, true);
        a.clear("chat-1", 5, false);  // the cutoff never goes down
        a.setGlobalCutoff("chat-1", huge);
        a.hideMessage("chat-1", "local-7");
        a.markVoicePlayed("chat-1", "v1");
        a.markVoiceTranscribed("chat-1", "v1");
        a.saveVoiceTranscript("chat-1", "v1", QStringLiteral("你好"), true);

        UserRemarks remarksA(*store, remarksKey(kAccountA));
        const UserRemarks remarksB(*store, remarksKey(kAccountB));
        remarksA.set("u1", QStringLiteral("  老王  "));

        EXPECT_FALSE(b.muted("chat-1"));
        EXPECT_EQ(b.cutoff("chat-1"), 0);
        EXPECT_FALSE(remarksB["u1"]);
    }

    const auto store = open();
    // Account B was only read. Reading must not create an entry, neither for choices nor for
    // remarks.
    EXPECT_FALSE(store->contains(choicesKey(kAccountB)));
    EXPECT_FALSE(store->contains(remarksKey(kAccountB)));
    const Json expected = Json::parse(R"({"chat-1":{"muted":true,"pinned":true,"cutoff":"42","hidden":false,
        "global":"123456789012345678901234567890","deletedMessages":["local-7"],"playedVoiceMessages":["v1"],
        "transcribedVoiceMessages":["v1"],"voiceTranscripts":{"v1":{"text":"你好","visible":true}}}})");
    // Compared as parsed JSON, so the order of the members does not matter.
    EXPECT_EQ(Json::parse(store->getString(choicesKey(kAccountA)).value()), expected);
    EXPECT_EQ(store->getString(remarksKey(kAccountA)), R"({"u1":"老王"})");

    const ChatPreferences a(*store, choicesKey(kAccountA));
    EXPECT_TRUE(a.muted("chat-1"));
    EXPECT_TRUE(a.pinned("chat-1"));
    EXPECT_FALSE(a.flag("chat-1", ChatFlag::hidden));
    EXPECT_EQ(a.cutoff("chat-1"), 42);
    EXPECT_EQ(a.globalCutoff("chat-1"), huge);
    EXPECT_TRUE(a.messageHidden("chat-1", "local-7"));
    EXPECT_TRUE(a.voicePlayed("chat-1", "v1"));
    EXPECT_TRUE(a.voiceTranscribed("chat-1", "v1"));
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(a.voiceTranscript("chat-1", "v1"), (VoiceTranscript{QStringLiteral("你好"), true}));
    EXPECT_FALSE(a.muted("chat-2"));
    EXPECT_EQ(UserRemarks(*store, remarksKey(kAccountA))["u1"], QStringLiteral("老王"));
}

TEST_F(ChatStoreTest, UnreadableStoredValuesStartEmptyAndAreReplaced) {
    // Three texts, one that is not JSON and two that parse to something other than an object, then
    // two stored values that are not text at all. Each round writes over what the previous one
    // saved.
    const std::vector<Json> unreadable = {"not json {", "[1,2]", "\"text\"", 5, Json::object()};
    for (const Json& stored : unreadable) {
        SCOPED_TRACE(stored.dump());
        const auto store = open();
        ASSERT_TRUE(store->set(choicesKey(kAccountA), stored));
        ASSERT_TRUE(store->set(remarksKey(kAccountA), stored));

        ChatPreferences choices(*store, choicesKey(kAccountA));
        UserRemarks remarks(*store, remarksKey(kAccountA));
        EXPECT_FALSE(choices.muted("chat-1"));
        EXPECT_TRUE(remarks.remarks().empty());

        choices.setFlag("chat-1", ChatFlag::muted, true);
        remarks.set("u1", "Li");
        EXPECT_EQ(store->getString(choicesKey(kAccountA)), R"({"chat-1":{"muted":true}})");
        EXPECT_EQ(store->getString(remarksKey(kAccountA)), R"({"u1":"Li"})");
    }
}

TEST_F(ChatStoreTest, DamagedMembersReadAsAbsent) {
    const auto store = open();
    ASSERT_TRUE(store->set(choicesKey(kAccountA), R"({
        "number": {"cutoff": 7, "global": "-3"},
        "word": {"cutoff": "abc", "global": 7.5, "muted": "yes"},
        "notObject": "oops",
        "voice": {"deletedMessages": "k1", "playedVoiceMessages": ["v1", 3],
                  "voiceTranscripts": {"t-number": {"text": 5, "visible": true}, "t-plain": {"text": "hi"}}}})"));
    ASSERT_TRUE(store->set(remarksKey(kAccountA), R"({"u1": 5, "u2": "   ", "u3": " 小李 "})"));

    ChatPreferences choices(*store, choicesKey(kAccountA));
    // A cutoff is accepted as a plain number too. A negative text, a word and a fraction all read
    // as 0, the same as no cutoff.
    EXPECT_EQ(choices.cutoff("number"), 7);
    EXPECT_EQ(choices.globalCutoff("number"), 0);
    EXPECT_EQ(choices.cutoff("word"), 0);
    EXPECT_EQ(choices.globalCutoff("word"), 0);
    EXPECT_FALSE(choices.muted("word"));
    // A plain string where a list belongs counts as an empty list, even though its text equals the
    // key asked for.
    EXPECT_FALSE(choices.messageHidden("voice", "k1"));
    EXPECT_TRUE(choices.voicePlayed("voice", "v1"));
    EXPECT_FALSE(choices.voiceTranscript("voice", "t-number"));
    // A transcript whose text is not a string is dropped, while one that only lacks its visible
    // member is kept and read as not visible.
    EXPECT_EQ(choices.voiceTranscript("voice", "t-plain"), (VoiceTranscript{QStringLiteral("hi"), false}));

    // The next save keeps what was readable and drops the rest.
    choices.markVoicePlayed("voice", "v2");
    const Json saved = Json::parse(store->getString(choicesKey(kAccountA)).value());
    EXPECT_FALSE(saved.contains("notObject"));
    // The number 3 in the list is dropped, while its readable neighbour v1 is kept and v2 added
    // behind it.
    EXPECT_EQ(saved["voice"]["playedVoiceMessages"], Json::parse(R"(["v1","v2"])"));
    EXPECT_EQ(saved["number"]["cutoff"], 7);

    const UserRemarks remarks(*store, remarksKey(kAccountA));
    EXPECT_EQ(remarks.remarks(), (UserRemarks::Map{{"u3", QStringLiteral("小李")}}));
}

TEST_F(ChatStoreTest, FailedWritesAreReported) {
    const auto store = open();
    ChatPreferences choices(*store, choicesKey(kAccountA));
    UserRemarks remarks(*store, remarksKey(kAccountA));
    choices.setGlobalCutoff("chat-1", 9);
    choices.hideMessage("chat-1", "kept");
    int notices = 0;
    // Connected before the first change, so the count of one below also proves that replace()
    // notifies.
    QObject::connect(&remarks, &UserRemarks::changed, [&notices] { ++notices; });
    remarks.replace({{"u1", "Ann"}});
    ASSERT_EQ(notices, 1);
    // Only now, after the starting values are saved; from here on, a call that reaches the file
    // throws.
    blockWrites(*store);

    // Nothing to write: no failure.
    EXPECT_NO_THROW(choices.setGlobalCutoff("chat-1", 9));
    EXPECT_NO_THROW(choices.hideMessage("chat-1", "kept"));
    // Trimmed, this equals the stored remark, so nothing is written and no notice is sent.
    EXPECT_NO_THROW(remarks.replace({{"u1", " Ann "}}));
    EXPECT_EQ(notices, 1);

    // A call that returns normally is recorded as a failure. Only StateException is caught, so
    // another exception type escapes and fails the test as well.
    const auto failsWith = [](const auto& write, const char* message) {
        try {
            write();
            ADD_FAILURE() << "the write did not fail";
        } catch (const StateException& error) {
            EXPECT_STREQ(error.what(), message);
        }
    };
    failsWith([&] { choices.setFlag("chat-1", ChatFlag::muted, true); }, ChatPreferences::kSaveFailed);
    // After a failed write the two calls differ: the flag keeps its new value in memory, while
    // hideMessage() leaves the new message visible and the one hidden earlier hidden.
    EXPECT_TRUE(choices.muted("chat-1"));
    failsWith([&] { choices.hideMessage("chat-1", "gone"); }, ChatPreferences::kSaveFailed);
    EXPECT_FALSE(choices.messageHidden("chat-1", "gone"));
    EXPECT_TRUE(choices.messageHidden("chat-1", "kept"));
    // A blank remark removes the remark, notifies and still tries to write.
    failsWith([&] { remarks.set("u1", "   "); }, UserRemarks::kSaveFailed);
    EXPECT_FALSE(remarks["u1"]);
    EXPECT_EQ(notices, 2);
}

}  // namespace
}  // namespace corvena::chat

// The composer and its region without a window: the length limits and the
// send-error text, when Enter sends, mentions, emoji, the hold-to-talk
// state machine with a fake recorder, timers fired by hand and a hand-moved
// clock, recorded voice messages staged before they are sent, and files
// taken through the preview into a real send queue.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <memory>

#include "core/base/clock.h"
#include "core/base/errors.h"
#include "core/media/attachment_files.h"
#include "core/media/attachment_sender.h"
#include "core/media/attachment_upload_queue.h"
#include "core/media/media_cache.h"
#include "core/media/wav_writer.h"
#include "core/repository/social_scope.h"
#include "core/repository/text_outbox.h"
#include "core/storage/preferences_store.h"
#include "repository/probe_repository.h"
#include "support/cache_home.h"
#include "support/gate.h"
#include "support/named_pipe.h"
#include "support/realtime_test_timers.h"
#include "ui/chat/composer/chat_composer_controller.h"
#include "ui/chat/composer/chat_composer_region.h"
#include "ui/chat/composer/composer_text.h"
#include "ui/chat/composer/voice_input_controller.h"
#include "ui/shell/app_shell_state.h"

namespace corvena::ui {
namespace {

using namespace std::chrono_literals;
using apitest::ManualTimers;
using media::AttachmentFiles;
using Units = ChatComposerController::Units;

// The length in UTF-16 units is the unit's own length times the count, so 150 copies of "😀" give a
// string of size 300 that holds 150 code points. The limit tests depend on this difference.
QString repeated(const QString& unit, int times) {
    QString text;
    for (int i = 0; i < times; ++i) {
        text += unit;
    }
    return text;
}

// The second flavour of composer in these tests: 300 UTF-16 units, where a default Config gives
// the chat limit of 4000 code points. LimitsCountCodePointsInChatsAndUtf16UnitsInCommentBoxes runs
// both through the same checks.
ChatComposerController::Config commentBox() {
    ChatComposerController::Config config;
    config.maxLength = 300;
    config.units = Units::utf16;
    config.showAttach = false;
    config.hintText = QStringLiteral("写下你的评论…");
    config.sendLabel = QStringLiteral("发布评论");
    return config;
}

// Drives a composer without a window or a real timer: a delay passes when the test fires it
// through `timers`. The composer does not exist until make() is called, and a second make()
// replaces it, so a table-driven test gets a fresh one for each case.
class ComposerTest : public ::testing::Test {
protected:
    // Signal spies have to be created after this call, because they attach to the instance it
    // builds and the previous instance is destroyed.
    void make(ChatComposerController::Config config = {}) {
        composer = std::make_unique<ChatComposerController>(std::move(config), timers, nullptr);
        composer->setEnabled(true);
    }
    // Reports an edit with the cursor and both selection ends behind the last character, as after
    // plain typing. Positions are UTF-16 indexes, so one "😀" moves the cursor by 2.
    void type(const QString& text, bool composing = false) {
        composer->edited(text, static_cast<int>(text.size()), static_cast<int>(text.size()),
                         static_cast<int>(text.size()), composing);
    }

    std::shared_ptr<ManualTimers> timers = std::make_shared<ManualTimers>();
    std::unique_ptr<ChatComposerController> composer;
};

// The counter appears at 90 % of the limit, which is 3600 of 4000 or 270 of 300. A text of exactly
// the limit can still be sent, and one more unit blocks it.
TEST_F(ComposerTest, LimitsCountCodePointsInChatsAndUtf16UnitsInCommentBoxes) {
    struct Case {
        const char* name;
        bool comments;
        QString text;
        bool counter;
        bool over;
        QString counterText;
    };
    const QString emoji = QString::fromUtf8("😀");  // one code point, two UTF-16 units
    // Emoji separate the two ways of counting. 4000 of them are 8000 UTF-16 units, yet the chat
    // counter reads 4000; 150 of them already fill the 300 units of a comment box, so one more "a"
    // makes 301.
    const std::vector<Case> cases{
        {"chat below 90 %", false, repeated(u"a"_qs, 3599), false, false, u"3599 / 4000"_qs},
        {"chat at 90 %", false, repeated(u"a"_qs, 3600), true, false, u"3600 / 4000"_qs},
        {"chat at the limit in emoji", false, repeated(emoji, 4000), true, false, u"4000 / 4000"_qs},
        {"chat one over", false, repeated(emoji, 4000) + u"字"_qs, true, true, u"4001 / 4000"_qs},
        {"comments at 90 %", true, repeated(u"评"_qs, 270), true, false, u"270 / 300"_qs},
        {"comments at the limit", true, repeated(emoji, 150), true, false, u"300 / 300"_qs},
        {"comments one unit over", true, repeated(emoji, 150) + u"a"_qs, true, true, u"301 / 300"_qs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        make(c.comments ? commentBox() : ChatComposerController::Config{});
        QSignalSpy sends(composer.get(), &ChatComposerController::sendRequested);
        type(c.text);
        EXPECT_EQ(composer->counterVisible(), c.counter);
        EXPECT_EQ(composer->overLimit(), c.over);
        EXPECT_EQ(composer->counterText(), c.counterText);
        EXPECT_EQ(composer->sendEnabled(), !c.over);
        // Enter is taken even when the text is too long, so the key does not fall through to the
        // field as a line break. The missing sendRequested signal is what shows that the text was
        // held back.
        EXPECT_TRUE(composer->enterPressed(false, false));
        EXPECT_EQ(sends.count(), c.over ? 0 : 1);
    }
}

// Two results are checked separately: whether the composer takes the key, and whether it sends.
// They differ for blank text, where Enter is swallowed but nothing goes out.
TEST_F(ComposerTest, EnterSendsOnlyWithoutCompositionListsOrModifiers) {
    struct Case {
        const char* name;
        QString text;
        bool composing;
        bool shift;
        bool alt;
        bool group;
        // The expected return value of enterPressed(): true means the composer handled the key,
        // false leaves it to the field or to the open mention list.
        bool consumed;
        bool sent;
    };
    const std::vector<Case> cases{
        {"plain Enter", u"你好"_qs, false, false, false, false, true, true},
        {"during an input-method composition", u"你好 ni"_qs, true, false, false, false, false, false},
        {"Shift+Enter breaks the line", u"你好"_qs, false, true, false, false, false, false},
        {"Alt+Enter is left to the field", u"你好"_qs, false, false, true, false, false, false},
        {"while mention-all is offered", u"大家 @"_qs, false, false, false, true, false, false},
        {"mention-all after a full-width space", u"大家好\u3000@"_qs, false, false, false, true, false,
         false},
        {"after a line break below the \"@\"", u"大家 @\n"_qs, false, false, false, true, true, true},
        {"blank text", u"   "_qs, false, false, false, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        make();
        // The first argument turns mention-all on. With it "大家 @" offers the entry and Enter is
        // not consumed, while in "大家 @\n" the line break has ended the mention and Enter sends.
        composer->setGroupChat(c.group, false);
        QSignalSpy sends(composer.get(), &ChatComposerController::sendRequested);
        type(c.text, c.composing);
        EXPECT_EQ(composer->enterPressed(c.shift, c.alt), c.consumed);
        EXPECT_EQ(sends.count(), c.sent ? 1 : 0);
    }

    // Ctrl+Enter sends during a composition, ending it first.
    make();
    QSignalSpy sends(composer.get(), &ChatComposerController::sendRequested);
    QSignalSpy commits(composer.get(), &ChatComposerController::commitComposition);
    // The text is typed with spaces around it while a composition is running. send(true) goes
    // through where enterPressed() declines, trims the text to "你好" and emits commitComposition
    // once.
    type(u" 你好 "_qs, true);
    EXPECT_TRUE(composer->send(true));
    ASSERT_EQ(sends.count(), 1);
    EXPECT_EQ(sends.at(0).at(0).toString(), u"你好"_qs);
    EXPECT_EQ(commits.count(), 1);
}

// Builds an active ordinary member. The handle and the display name are kept distinct because a
// chosen mention inserts the handle, not the name.
model::GroupMember member(const QString& id, const QString& handle, const QString& name) {
    model::GroupMember::Fields fields;
    fields.id = id;
    fields.handle = handle;
    fields.displayName = name;
    fields.role = QStringLiteral("member");
    fields.active = true;
    return model::GroupMember(std::move(fields));
}

// Follows one mention from the "@" to the inserted text. Mention-all is matched locally and shows
// at once, whereas the member search waits for its timer and then for an asynchronous answer,
// which may come too late to be used.
TEST_F(ComposerTest, MentionsOfferMembersAfterTheDelayAndEveryoneByPrefix) {
    make();
    composer->setGroupChat(true, true);
    QStringList queries;
    // Holds the search coroutine at its co_await until open() is called, so the test can change
    // the text while an answer is still outstanding.
    testing::Gate answer;
    composer->setMemberSearch(
        [&](QString query) -> QCoro::Task<QList<model::GroupMember>> {
            // Recorded before the wait, so a search shows up in `queries` as soon as it starts,
            // even while its answer is held back.
            queries.append(query);
            co_await answer.wait();
            QList<model::GroupMember> found;
            // Eight matches are returned on purpose, more than the six candidates the composer is
            // expected to list.
            for (int i = 0; i < 8; ++i) {
                found.append(member(QString::number(i), u"bob%1"_qs.arg(i), u"鲍勃%1"_qs.arg(i)));
            }
            co_return found;
        },
        {});

    // "@" after a space: everyone at once, members after 180 ms.
    type(u"周末 @"_qs);
    EXPECT_TRUE(composer->mentionAllOffered());
    timers->fireOnly(180ms);
    EXPECT_EQ(queries, QStringList{QString()});
    // The answer to a query the user typed past is dropped.
    type(u"周末 @Bo"_qs);
    // The first search now delivers its eight members, but the text has moved on to "@Bo". The
    // candidates must stay empty, or the list would show matches for a word that is no longer
    // there.
    answer.open();
    QCoreApplication::processEvents();
    EXPECT_TRUE(composer->candidates().isEmpty());
    EXPECT_FALSE(composer->mentionAllOffered());  // "bo" starts none of the words
    // The edit to "@Bo" started a new delay. The gate is already open, so this search finishes
    // within the next processEvents().
    timers->fireOnly(180ms);
    QCoreApplication::processEvents();
    // The typed "Bo" reaches the search in lower case.
    EXPECT_EQ(queries.last(), u"bo"_qs);
    ASSERT_EQ(composer->candidates().size(), 6);

    QSignalSpy edits(composer.get(), &ChatComposerController::changed);
    // The index is zero-based, so 1 picks the member with handle "bob1". The stretch from the "@"
    // to the cursor is replaced by "@bob1" and a space, while "周末 " in front stays.
    composer->chooseMember(1);
    EXPECT_EQ(composer->text(), u"周末 @bob1 "_qs);
    // The replacement counts as one edit. A second signal here would mean the text was reported in
    // an intermediate state.
    EXPECT_EQ(edits.count(), 1);
    EXPECT_TRUE(composer->candidates().isEmpty());

    // Everyone by one of its words; a letter before the "@" matches nothing.
    for (const QString& word : {u"@al"_qs, u"@every"_qs, u"@全体"_qs, u"@所有"_qs}) {
        // No timer is fired in this loop, so the offer has to come from the edit itself.
        type(word);
        EXPECT_TRUE(composer->mentionAllOffered()) << word.toStdString();
    }
    type(u"mail@"_qs);
    EXPECT_FALSE(composer->mentionAllOffered());
    type(u"好 @所"_qs);
    // Whichever word led to the offer, the inserted text is the fixed "@全体成员" followed by a space:
    // here the partial "@所" is replaced by it.
    composer->chooseMentionAll();
    EXPECT_EQ(composer->text(), u"好 @全体成员 "_qs);
}

// Which mention the text up to the cursor is typing: every Unicode space
// counts as a space before the "@", and the word ends only at the cursor.
TEST(ComposerMentionPatterns, SeeUnicodeSpacesAndEndOnlyAtTheCursor) {
    // `cursor` and `start` are UTF-16 indexes; `start` is the position of the "@" and `word` is
    // what lies between it and the cursor. In "周末 @bo" the "@" is at 3, and with the cursor at 6
    // the word is "bo". An empty optional means no mention is being typed.
    struct Case {
        const char* name;
        QString text;
        qsizetype cursor;
        std::optional<composer::MentionAt> member;
        std::optional<composer::MentionAt> everyone;
    };
    using At = composer::MentionAt;
    // The two patterns are independent. "@bo" is a possible member but starts no mention-all word,
    // "@全体" is the reverse, and "@al" is both. Text behind the cursor does not count: in "@bob 你好"
    // with the cursor at 2 the word is "b".
    const std::vector<Case> cases{
        {"at the start", u"@"_qs, 1, At{0, u""_qs}, At{0, u""_qs}},
        {"after an ASCII space", u"周末 @bo"_qs, 6, At{3, u"bo"_qs}, std::nullopt},
        {"after a full-width space", u"大家好\u3000@"_qs, 5, At{4, u""_qs}, At{4, u""_qs}},
        {"after a no-break space", u"ok\u00a0@al"_qs, 6, At{3, u"al"_qs}, At{3, u"al"_qs}},
        {"after an em space", u"好\u2003@全体"_qs, 5, std::nullopt, At{2, u"全体"_qs}},
        {"after a line break", u"hi\n@every"_qs, 9, At{3, u"every"_qs}, At{3, u"every"_qs}},
        {"a line break after the \"@\"", u"大家 @\n"_qs, 5, std::nullopt, std::nullopt},
        {"a line break after the word", u"@bob\n"_qs, 5, std::nullopt, std::nullopt},
        {"the cursor before that line break", u"大家 @\n"_qs, 4, At{3, u""_qs}, At{3, u""_qs}},
        {"the cursor inside the word", u"@bob 你好"_qs, 2, At{0, u"b"_qs}, std::nullopt},
        {"a letter before the \"@\"", u"mail@"_qs, 5, std::nullopt, std::nullopt},
        {"a Han character before the \"@\"", u"你好@"_qs, 3, std::nullopt, std::nullopt},
        {"a cursor past the end", u"@"_qs, 2, std::nullopt, std::nullopt},
    };
    // Compares presence first, then the fields. When both are empty the `!got` test ends the
    // expression before either optional is dereferenced.
    const auto same = [](const std::optional<At>& got, const std::optional<At>& wanted) {
        return got.has_value() == wanted.has_value() &&
               (!got || (got->start == wanted->start && got->word == wanted->word));
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(same(composer::memberMentionAt(c.text, c.cursor), c.member));
        EXPECT_TRUE(same(composer::mentionAllAt(c.text, c.cursor), c.everyone));
    }
}

TEST_F(ComposerTest, AnEmojiReplacesTheSelection) {
    make();
    QSignalSpy applied(composer.get(), &ChatComposerController::applyEdit);
    // The cursor is at 2 and the selection runs from 1 to 2, which covers "上". The emoji takes its
    // place, and its two UTF-16 units put the caret at 1 + 2 = 3.
    composer->edited(u"早上好"_qs, 2, 1, 2, false);
    composer->insertEmoji(QString::fromUtf8("☀️"));
    EXPECT_EQ(composer->text(), QString::fromUtf8("早☀️好"));
    ASSERT_EQ(applied.count(), 1);
    EXPECT_EQ(applied.at(0).at(1).toInt(), 3);  // after U+2600 U+FE0F
    EXPECT_EQ(composer->emojis().size(), 64);
    // The heart in the list carries the variation selector U+FE0F, so the entry is two UTF-16
    // units long. A bare U+2764 would not compare equal.
    EXPECT_EQ(composer->emojis().at(40), QString::fromUtf8("\u2764\uFE0F"));
}

// A space is added in front of the mention unless the text there is empty or already ends in a
// space or line break. The mention itself ends in a space, and the caret lands behind that.
TEST_F(ComposerTest, ASenderMentionIsSpacedFromTheTextBeforeIt) {
    struct Case {
        const char* name;
        QString text;
        int selectionStart;
        int selectionEnd;
        QString expected;
        int caret;
    };
    // The caret is the insertion point, plus 1 if a space is added, plus 5 for "@bob ". After "hi"
    // that is 2 + 1 + 5 = 8; over the selected "you" in "hi you!" it is 3 + 5 = 8, with "!" left
    // behind it.
    const QList<Case> cases = {
        {"empty composer", u""_qs, 0, 0, u"@bob "_qs, 5},
        {"right after a letter", u"hi"_qs, 2, 2, u"hi @bob "_qs, 8},
        {"after a space", u"hi "_qs, 3, 3, u"hi @bob "_qs, 8},
        {"after a line break", u"hi\n"_qs, 3, 3, u"hi\n@bob "_qs, 8},
        {"over a selected word", u"hi you!"_qs, 3, 6, u"hi @bob !"_qs, 8},
        {"invalid selection goes to the end", u"ok"_qs, -1, -1, u"ok @bob "_qs, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        make();
        // For the invalid selection the cursor is clamped to 0 while both selection ends stay at
        // -1. The mention is still expected at the end, so the insertion must not fall back to
        // that cursor.
        composer->edited(c.text, std::max(0, c.selectionEnd), c.selectionStart, c.selectionEnd, false);
        // Both spies start after edited(), so their counts cover the insertion alone.
        QSignalSpy applied(composer.get(), &ChatComposerController::applyEdit);
        QSignalSpy drafts(composer.get(), &ChatComposerController::changed);
        composer->insertSenderMention(u"bob"_qs);
        EXPECT_EQ(composer->text(), c.expected);
        ASSERT_EQ(applied.count(), 1);
        EXPECT_EQ(applied.at(0).at(1).toInt(), c.caret);
        // The draft follows, and the field is asked to take the focus.
        ASSERT_EQ(drafts.count(), 1);
        // The request is a counter on a composer made fresh for this case, so 1 stands for one
        // request.
        EXPECT_EQ(composer->focusRequest(), 1);
    }
}

// --- The region: sending through the outbox --------------------------------

class OutboxRepository final : public testing::ProbeRepository {
public:
    // Texts pass through an outbox backed by these preferences before they reach sendLocal(), so
    // the store has to exist before the repository and outlive it.
    explicit OutboxRepository(PreferencesStore& preferences) { useLocalOutbox(preferences); }
    QList<model::ChatPreview> chats() const override {
        model::ChatPreview::Fields fields;
        fields.id = QStringLiteral("c1");
        fields.title = QStringLiteral("小林");
        fields.kind = QStringLiteral("direct");
        return {model::ChatPreview(std::move(fields))};
    }
    bool canWriteChat(const QString&) const override { return true; }
    bool isChatValidated(const QString&) const override { return true; }
    // The end of the outbox path. Chat and text are joined as "c1:text", so one string comparison
    // checks both the target and the content. The reply id is not recorded.
    QCoro::Task<void> sendLocal(QString chatId, QString text, std::optional<QString>) override {
        sent.append(chatId + u':' + text);
        co_return;
    }
    // Drafts live in a hash the tests can read and fill directly. A chat without an entry gets a
    // default-constructed string, not an error.
    QString draftFor(const QString& key) const override { return drafts.value(key); }
    void setDraft(const QString& key, const QString& text) override { drafts.insert(key, text); }

    QStringList sent;
    QHash<QString, QString> drafts;
};

// Connects a real region and shell to the recording repository for one direct chat, "c1". The
// derived fixtures add an attachment sender on top.
class RegionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The draft has to be stored before setChatId(), since opening the chat is what loads it
        // into the composer.
        repository.drafts.insert(u"c1"_qs, u"上次没写完"_qs);
        AppShellServices services;
        services.scope = &scope;
        shell = std::make_unique<AppShellState>(std::move(services));
        region.setShell(shell.get());
        region.setChatId(u"c1"_qs);
    }
    // The order of these members matters. Each of the first four is built from the one above it,
    // and destruction runs backwards, so the region goes before the shell it points to and the
    // temporary folder goes last.
    QTemporaryDir dir;
    PreferencesStore preferences{dir.filePath(QStringLiteral("prefs.json"))};
    OutboxRepository repository{preferences};
    repository::SocialScope scope{&repository};
    std::unique_ptr<AppShellState> shell;
    ChatComposerRegion region;
};

TEST_F(RegionTest, ATextOverFourThousandCodePointsStaysWithTheCountAndFourThousandGoOut) {
    ChatComposerController* composer = region.composer();
    EXPECT_EQ(composer->text(), u"上次没写完"_qs);  // the chat's draft

    const QString over = repeated(QString::fromUtf8("😀"), 4001);
    composer->setText(over);
    composer->send(true);  // Ctrl+Enter passes the composer's own limit
    // The refusal is already set when send() returns. It names the limit and the actual count in
    // code points, 4001, although the string has 8002 UTF-16 units.
    EXPECT_EQ(region.sendError(), u"消息最多4000字，当前4001字，请分条发送"_qs);
    EXPECT_EQ(composer->text(), over);
    // Gives a wrongly queued text the chance to reach the repository before the check that nothing
    // was sent.
    QCoreApplication::processEvents();
    EXPECT_TRUE(repository.sent.isEmpty());

    const QString limit = repeated(QString::fromUtf8("😀"), 4000);
    // The positions are UTF-16 indexes, so the end of 4000 emoji is 8000.
    composer->edited(limit, 8000, 8000, 8000, false);  // an edit also clears the strip
    EXPECT_TRUE(region.sendError().isEmpty());
    EXPECT_EQ(repository.drafts.value(u"c1"_qs), limit);
    EXPECT_TRUE(composer->enterPressed(false, false));
    // Delivery goes through the event loop, so the test waits for the repository to receive the
    // text before it looks at what was cleared.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !repository.sent.isEmpty(); }));
    EXPECT_EQ(repository.sent.first(), u"c1:"_qs + limit);
    // Once stored the composer and the draft are empty.
    EXPECT_TRUE(composer->text().isEmpty());
    EXPECT_TRUE(repository.drafts.value(u"c1"_qs).isEmpty());
    EXPECT_FALSE(region.sending());
}

TEST_F(RegionTest, AChosenStickerClosesThePanel) {
    ChatComposerController* composer = region.composer();
    composer->togglePanel();
    ASSERT_TRUE(composer->panelOpen());
    region.sendSticker(QVariantMap{{u"id"_qs, u"0b7d6c1e-3a52-4f0e-9d2b-6f1c8e4a5b90"_qs}});
    // Checked without running the event loop: the panel closes within sendSticker() itself,
    // whatever becomes of the sticker.
    EXPECT_FALSE(composer->panelOpen());
}

// --- Voice ------------------------------------------------------------------

// Writes a few bytes on start; its elapsed time is the test's clock.
class FakeRecorder final : public VoiceRecorder {
public:
    // Belongs to the fixture because recorders are made by a factory for the controller and may be
    // gone when the test checks the result. It works both ways: `access` and `failStart` steer the
    // recorder, the rest reports what it did.
    struct Log {
        CaptureAccess access = CaptureAccess::ready;
        bool failStart = false;
        int cancels = 0;
        QString path;
    };
    FakeRecorder(std::shared_ptr<ManualClock> clock, Log* log) : _clock(std::move(clock)), _log(log) {}
    CaptureAccess access() override { return _log->access; }
    void start(const QString& path) override {
        // Throws before the path is noted or a file is written, so a failed start leaves nothing
        // on disk.
        if (_log->failStart) {
            throw StateException("no microphone");
        }
        _log->path = path;
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        // A header with a data size of 0 is enough here: the tests need a real file whose size can
        // be compared and whose deletion can be seen, not sound.
        file.write(media::WavWriter::header(16000, 1, 0));
        _startedAt = _clock->elapsed();
    }
    // The length comes from the manual clock, measured from start(). Advancing the clock by 700 ms
    // therefore yields a recording of 700 ms however many timers were fired.
    VoiceRecording stop() override { return {_log->path, (_clock->elapsed() - _startedAt).count()}; }
    void cancel() override { ++_log->cancels; }

private:
    std::shared_ptr<ManualClock> _clock;
    Log* _log;
    std::chrono::milliseconds _startedAt{0};
};

class VoiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        voice.setAllowed(true);
        // Collects what the controller hands over. An empty `handed` after a release is how the
        // tests see that a recording was discarded.
        voice.setHandover([this](repository::AttachmentDraft draft) { handed.push_back(std::move(draft)); });
    }
    // A press on the voice button held past the hold delay.
    void holdAndRecord() {
        voice.pointerDown(1, 100, 500, true);
        // Recording begins when this 420 ms timer fires. A release before that counts as a tap.
        timers->fireOnly(420ms);
        ASSERT_TRUE(voice.recording());
    }

    apitest::CacheHome home;
    std::shared_ptr<ManualTimers> timers = std::make_shared<ManualTimers>();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    FakeRecorder::Log log;
    // The factory gives the controller a new recorder on request, and they share one log and one
    // clock, so a change to `log` applies to the next press.
    VoiceInputController voice{timers, clock, [this] { return std::make_unique<FakeRecorder>(clock, &log); }};
    std::vector<repository::AttachmentDraft> handed;
};

TEST_F(VoiceTest, AHoldThenTwoSecondsHandsOverAWavOfKindAudio) {
    holdAndRecord();
    clock->advance(2000ms);
    // Moving the clock fires no timers, so the ticker is fired by hand, once for each of the two
    // seconds.
    timers->fire(timers->live().front());
    timers->fire(timers->live().front());
    EXPECT_EQ(voice.timeLabel(), u"0:02"_qs);
    voice.pointerUp(1);

    ASSERT_EQ(handed.size(), 1U);
    const auto& draft = handed.front();
    // The clock stands still between the release and this line, so the time in the name can be
    // compared exactly.
    EXPECT_EQ(draft.name, u"voice-%1.wav"_qs.arg(clock->now().toMSecsSinceEpoch()));
    EXPECT_EQ(draft.kind, u"audio"_qs);
    EXPECT_EQ(draft.durationSeconds, 2);
    ASSERT_TRUE(draft.path.has_value());
    EXPECT_EQ(*draft.path, log.path);
    // Recorded in the user's private folder, never a shared temporary one.
    EXPECT_TRUE(AttachmentFiles::isVoiceRecordingFile(log.path));
    EXPECT_EQ(draft.byteSize, QFile(*draft.path).size());
    EXPECT_FALSE(voice.active());
    // The release must also stop the ticker; a live one would keep ticking for a recording that is
    // over.
    EXPECT_TRUE(timers->live().empty());
}

// No ticker is fired here, so the length has to come from the recorder. 699 ms is refused and 700
// ms accepted; seconds are rounded up, so 700 ms becomes 1 and 1001 ms becomes 2.
TEST_F(VoiceTest, TheRecordedMillisecondsDecideShortRecordingsAndTheDuration) {
    struct Case {
        std::chrono::milliseconds held;
        bool handed;
        qint64 seconds;
    };
    for (const Case& c :
         {Case{500ms, false, 0}, Case{699ms, false, 0}, Case{700ms, true, 1}, Case{1001ms, true, 2}}) {
        SCOPED_TRACE(c.held.count());
        // The fixture is shared by the cases, so an earlier hand-over has to be cleared before the
        // size is checked.
        handed.clear();
        QSignalSpy notices(&voice, &VoiceInputController::notice);
        holdAndRecord();
        clock->advance(c.held);
        voice.pointerUp(1);
        ASSERT_EQ(handed.size(), c.handed ? 1U : 0U);
        if (c.handed) {
            EXPECT_EQ(handed.front().durationSeconds, c.seconds);
        } else {
            EXPECT_EQ(notices.last().at(0).toString(), u"录音太短"_qs);
            // A recording that is too short is deleted as well as withheld, so no sound stays on
            // disk.
            EXPECT_FALSE(QFile::exists(log.path));
        }
    }
}

TEST_F(VoiceTest, TapsSlidesAndFailuresEndWithoutAHandOver) {
    // A tap switches voice mode; a press that moved more than 18 px does not.
    voice.pointerDown(1, 100, 500, true);
    // The hold timer has not been fired, so this release ends a tap.
    voice.pointerUp(1);
    EXPECT_TRUE(voice.voiceMode());
    voice.toggleVoiceMode();
    voice.pointerDown(1, 100, 500, true);
    // 20 px sideways, just past the 18 px that a tap allows. Voice mode was switched off above and
    // must stay off.
    voice.pointerMove(1, 120, 500);
    voice.pointerUp(1);
    EXPECT_FALSE(voice.voiceMode());

    // Sliding up more than 52 px and releasing discards the recording.
    holdAndRecord();
    clock->advance(3000ms);
    // From 500 up to 440 is 60 px, past the 52 px limit. Entering the zone changes the card text;
    // the recording is discarded on release.
    voice.pointerMove(1, 100, 440);
    EXPECT_TRUE(voice.cancelZone());
    EXPECT_EQ(voice.cardText(), u"松开取消发送"_qs);
    voice.pointerUp(1);
    EXPECT_TRUE(handed.empty());
    EXPECT_FALSE(QFile::exists(log.path));

    // The chat turning read-only discards a running recording.
    holdAndRecord();
    clock->advance(3000ms);
    // The recording ends without a release. Permission is given back below, because the remaining
    // presses would otherwise be ignored for the wrong reason.
    voice.setAllowed(false);
    EXPECT_FALSE(voice.active());
    EXPECT_TRUE(handed.empty());
    voice.setAllowed(true);

    QSignalSpy notices(&voice, &VoiceInputController::notice);
    // A missing microphone is told apart from a refused one.
    const std::pair<CaptureAccess, QString> refusals[] = {
        {CaptureAccess::refused, u"需要麦克风权限才能发送语音"_qs},
        {CaptureAccess::missing, u"未检测到麦克风，请连接麦克风后再录制语音"_qs},
    };
    for (const auto& [access, text] : refusals) {
        log.access = access;
        voice.pointerDown(1, 100, 500, true);
        timers->fireOnly(420ms);
        EXPECT_EQ(notices.last().at(0).toString(), text);
        EXPECT_FALSE(voice.active());
        // Ends the press although no recording began, so the next round starts from a clean
        // pointer state.
        voice.pointerUp(1);
    }
    // Access is ready again, so the next failure can come from start() alone. The text of its
    // exception is not shown; the user gets a general message.
    log.access = CaptureAccess::ready;
    log.failStart = true;
    voice.pointerDown(1, 100, 500, true);
    timers->fireOnly(420ms);
    EXPECT_EQ(notices.last().at(0).toString(), u"录音启动失败，请稍后重试"_qs);
    EXPECT_FALSE(voice.active());
}

TEST_F(VoiceTest, TheRecordingEndsByItselfAt299Seconds) {
    holdAndRecord();
    clock->advance(299s);
    // The ticker is fetched once and reused for the whole loop. No pointerUp() follows: the last
    // tick has to end the recording and hand it over.
    const auto ticker = timers->live().front();
    for (int i = 0; i < 299; ++i) {
        ManualTimers::fire(ticker);
    }
    ASSERT_EQ(handed.size(), 1U);
    EXPECT_EQ(handed.front().durationSeconds, 299);
}

// --- The region: recorded voice messages ------------------------------------

QByteArray contentOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Takes what the region sends, with the bytes its files held at that moment.
class TakingSender final : public media::AttachmentSender {
public:
    bool available() const override { return open; }
    QCoro::Task<void> send(QString, std::vector<repository::AttachmentDraft> drafts, QString,
                           std::optional<QString>) override {
        // Thrown before anything is recorded, so `sent` stays empty on a refusal. As this is a
        // coroutine, the caller meets the exception when it awaits the task.
        if (refusal) {
            throw media::AttachmentEnqueueException(*refusal);
        }
        for (const auto& draft : drafts) {
            sent.push_back(draft);
            // A draft without a path still adds an entry, which keeps `bytes` and `sent` aligned
            // by index.
            bytes.push_back(draft.path ? contentOf(*draft.path) : QByteArray());
        }
        // Needed although nothing is awaited: without a co_ keyword the function would not be a
        // coroutine and would have to return a task by hand.
        co_return;
    }

    bool open = true;
    std::optional<QString> refusal;
    std::vector<repository::AttachmentDraft> sent;
    std::vector<QByteArray> bytes;
};

class RegionVoiceTest : public RegionTest {
protected:
    void SetUp() override {
        // The base fixture first sets up the shell and opens the chat; the sender is added to that
        // region.
        RegionTest::SetUp();
        region.setAttachmentSender(sender);
    }
    // Writes a real file at a path from AttachmentFiles, then describes it by path with `bytes`
    // left empty. The duration of 2 is simply stated: 3200 bytes at 32000 a second would be 0.1 s.
    repository::AttachmentDraft record() {
        const QString path = AttachmentFiles::newWindowsVoiceRecordingPath(1700000000123);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(wav);
        return repository::AttachmentDraft{.name = u"voice-1700000000123.wav"_qs,
                                           .kind = u"audio"_qs,
                                           .bytes = QByteArray(),
                                           .path = path,
                                           .byteSize = wav.size(),
                                           .durationSeconds = 2};
    }
    // A staging folder that does not exist gives an empty listing too, so this also holds before
    // anything was staged.
    static bool nothingStaged() {
        return QDir(AttachmentFiles::stagingDirectory()).entryList(QDir::Files).isEmpty();
    }

    apitest::CacheHome home;
    std::shared_ptr<TakingSender> sender = std::make_shared<TakingSender>();
    QByteArray wav = media::WavWriter::header(16000, 1, 3200) + QByteArray(3200, '\x05');
};

TEST_F(RegionVoiceTest, AVoiceMessageGoesOutAsAStagedCopyAndTheRecordingIsDeleted) {
    const auto draft = record();
    region.sendVoice(draft);
    // Staging and sending run asynchronously, so the sender's record is awaited before it is
    // inspected.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sender->sent.empty(); }));
    ASSERT_EQ(sender->sent.size(), 1u);
    const auto& staged = sender->sent.front();
    EXPECT_EQ(staged.name, draft.name);
    EXPECT_EQ(staged.durationSeconds, 2);
    ASSERT_TRUE(staged.path.has_value());
    EXPECT_TRUE(AttachmentFiles::isDeletableStagedFile(*staged.path)) << "the queue deletes it once sent";
    EXPECT_EQ(sender->bytes.front(), wav);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !QFileInfo::exists(*draft.path); }));
    // Read again after the recording is gone, which shows that the staged file is a copy of its
    // own.
    EXPECT_EQ(contentOf(*staged.path), wav);

    // Nothing takes attachments: the recording goes at once.
    sender->open = false;
    QSignalSpy notices(shell.get(), &AppShellState::notice);
    const auto refused = record();
    region.sendVoice(refused);
    // Checked without waiting: when the sender is unavailable, the file is deleted before
    // sendVoice() returns.
    EXPECT_FALSE(QFileInfo::exists(*refused.path));
    ASSERT_EQ(notices.count(), 1);
    EXPECT_EQ(notices.last().at(0).toString(), u"附件发送暂未开放，请稍后再试"_qs);
}

TEST_F(RegionVoiceTest, AFailedHandOverSendsNothingAndKeepsTheRecordingForAnotherTry) {
    // Stands in for a copy step that goes wrong. The copy keeps its size and differs in one bit,
    // "R" (0x52) becoming 0x53, so a check of the size alone would let it pass.
    const auto flipFirstByte = [](const QString& from, const QString& to) {
        QByteArray bytes = contentOf(from);
        bytes[0] = char(bytes[0] ^ 0x01);
        QFile out(to);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
    };
    const struct {
        const char* what;
        AttachmentFiles::VoiceCopy copy;
        std::optional<QString> refusal;
        QString notice;
    } cases[] = {
        {"the staged copy differs", flipFirstByte, std::nullopt, u"语音未能加入发送队列，请重试"_qs},
        {"the queue refuses", {}, u"写入发送队列失败：设备空间不足"_qs, u"写入发送队列失败：设备空间不足"_qs},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.what);
        region.setVoiceCopy(item.copy);
        sender->refusal = item.refusal;
        QSignalSpy notices(shell.get(), &AppShellState::notice);
        const auto draft = record();
        region.sendVoice(draft);
        ASSERT_TRUE(QTest::qWaitFor([&] { return notices.count() > 0; }));
        EXPECT_EQ(notices.last().at(0).toString(), item.notice);
        EXPECT_TRUE(sender->sent.empty());
        // A failed attempt removes its staged copy but leaves the recording whole, so the same
        // draft can be sent again.
        EXPECT_TRUE(nothingStaged());
        EXPECT_EQ(contentOf(*draft.path), wav);
    }
}

// --- Files through the preview into a real send queue -----------------------

// Queues what the region sends, as the repository does; `unexplained` makes
// the hand-over fail in a way the queue has no text for.
class QueueSender final : public media::AttachmentSender {
public:
    explicit QueueSender(media::AttachmentUploadQueue& queue) : _queue(queue) {}
    bool available() const override { return true; }
    QCoro::Task<void> send(QString chatId, std::vector<repository::AttachmentDraft> drafts, QString caption,
                           std::optional<QString> replyToMessageId) override {
        // Counted before the possible failure, so a count of 0 proves that the region never got as
        // far as sending.
        ++calls;
        if (unexplained) {
            // A plain runtime_error carries no text meant for the user. The region must show its
            // general notice instead of "connection reset".
            throw std::runtime_error("connection reset");
        }
        for (auto& draft : drafts) {
            const QString key = QStringLiteral("attachment-%1").arg(calls);
            auto enqueuing = _queue.enqueue(caption, chatId, std::move(draft), key, replyToMessageId);
            co_await std::move(enqueuing);
        }
    }

    int calls = 0;
    bool unexplained = false;

private:
    media::AttachmentUploadQueue& _queue;
};

class RegionQueueTest : public RegionTest {
protected:
    void SetUp() override {
        RegionTest::SetUp();
        region.setAttachmentSender(sender);
    }
    QString write(const QString& name, const QByteArray& bytes) {
        const QString path = dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    apitest::CacheHome home;
    media::MediaCache cache{QStringLiteral("https://api.test:user")};
    // The two callbacks at the end complete at once and do nothing, so no test here touches the
    // network. The queue is declared before the sender, which keeps a reference to it.
    media::AttachmentUploadQueue queue{
        preferences,
        QStringLiteral("ruvex_uploads_v1:https://api.test:user"),
        cache,
        model::MediaHostRules{},
        [](QString, QString) -> QCoro::Task<void> { co_return; },
        [](media::AttachmentUploadQueue::Item, api::UploadControl*,
           media::AttachmentUploadQueue::Progress) -> QCoro::Task<void> { co_return; }};
    std::shared_ptr<QueueSender> sender = std::make_shared<QueueSender>(queue);
};

// Opening a named pipe for reading can block until something writes to it. The intake therefore
// has to recognise the file type before it opens the file, or the window would hang.
TEST_F(RegionQueueTest, ANamedPipeIsRefusedAtEveryDoorAndNothingIsQueued) {
    const QString pipe = dir.filePath(u"管道.pdf"_qs);
    ASSERT_TRUE(testing::makeNamedPipe(pipe));
    const QList<QUrl> files{QUrl::fromLocalFile(pipe)};
    QMimeData copied;
    copied.setUrls(files);
    // The three ways a file can enter the region. They share one expectation, so a check that
    // covered just one of them would fail here.
    const struct {
        const char* door;
        std::function<void()> take;
    } doors[] = {
        {"picked", [&] { region.filesPicked(files); }},
        {"dropped", [&] { region.dropFiles(files); }},
        {"pasted", [&] { region.pasteFrom(&copied); }},
    };
    // Watches the pipe for the whole loop; finish() is asked once at the end for the three
    // attempts together.
    testing::PipeWatch watch(pipe);
    for (const auto& door : doors) {
        SCOPED_TRACE(door.door);
        QSignalSpy notices(shell.get(), &AppShellState::notice);
        door.take();
        ASSERT_EQ(notices.count(), 1);
        EXPECT_EQ(notices.last().at(0).toString(), u"文件不存在或不可读，请重新选择"_qs);
        EXPECT_FALSE(region.previewOpen());
        EXPECT_FALSE(region.sending());
    }
    EXPECT_FALSE(watch.finish()) << "the intake waited on the pipe";
    EXPECT_EQ(sender->calls, 0);
    EXPECT_TRUE(queue.itemsFor(u"c1"_qs).isEmpty());
}

// The queue tells why it refused a file that changed after the preview; only
// a failure without a reason of its own shows the general text.
TEST_F(RegionQueueTest, AFileChangedAfterThePreviewShowsTheQueuesReason) {
    const struct {
        const char* what;
        // Runs between the preview and the confirmation, the gap in which a file can change after
        // it has been accepted.
        std::function<void(const QString&)> change;
        bool unexplained;
        QString notice;
    } cases[] = {
        {"removed", [](const QString& path) { QFile::remove(path); }, false,
         u"读取待发送文件失败：暂存文件或目录不存在，请重新选择附件"_qs},
        {"grown",
         [](const QString& path) {
             QFile file(path);
             ASSERT_TRUE(file.open(QIODevice::Append));
             // Adds 4 bytes, so the file has 2052 instead of the 2048 seen at the preview.
             file.write("more");
         },
         false, u"读取待发送文件失败：附件文件大小已变化，请重新选择"_qs},
        {"unexplained", [](const QString&) {}, true, u"附件发送失败，请重试"_qs},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Written anew for each case, because the one before may have removed or enlarged it.
        const QString path = write(u"行程.pdf"_qs, QByteArray(2048, 'p'));
        region.filesPicked({QUrl::fromLocalFile(path)});
        ASSERT_TRUE(region.previewOpen());
        c.change(path);
        sender->unexplained = c.unexplained;
        QSignalSpy notices(shell.get(), &AppShellState::notice);
        region.confirmPreview(u"下周的安排"_qs);
        ASSERT_TRUE(QTest::qWaitFor([&] { return notices.count() > 0; }));
        EXPECT_EQ(notices.last().at(0).toString(), c.notice);
        EXPECT_FALSE(region.sending());
        EXPECT_TRUE(queue.itemsFor(u"c1"_qs).isEmpty());
    }
}

TEST(WavWriterTest, TheHeaderDescribes16kHzMono16BitAndTheFinalSizes) {
    // Numbers are stored low byte first: 36 + 32000 = 32036 is 0x7d24 and appears as 24 7d 00 00.
    // The byte rate is 16000 samples times 2 bytes, which happens to equal the 32000 bytes of data
    // in this example.
    const QByteArray expected = QByteArray::fromHex(
        "52494646"  // "RIFF"
        "247d0000"  // 36 + 32000
        "57415645"  // "WAVE"
        "666d7420"  // "fmt "
        "10000000"  // 16
        "0100"
        "0100"      // PCM, one channel
        "803e0000"  // 16000 Hz
        "007d0000"  // 32000 bytes a second
        "0200"
        "1000"        // block of 2, 16 bits
        "64617461"    // "data"
        "007d0000");  // 32000
    EXPECT_EQ(media::WavWriter::header(16000, 1, 32000), expected);

    QTemporaryDir dir;
    const QString path = dir.filePath(u"v.wav"_qs);
    media::WavWriter writer(16000, 1);
    writer.open(path);
    writer.append(QByteArray(3200, '\x01'));
    writer.append(QByteArray(3200, '\x02'));
    // The data size is not known until the last append, so the header on disk is complete after
    // finish(): 3200 + 3200 = 6400 bytes behind 44 bytes of header.
    writer.finish();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    EXPECT_EQ(bytes.size(), 44 + 6400);
    EXPECT_EQ(bytes.left(44), media::WavWriter::header(16000, 1, 6400));

    media::WavWriter blocked(16000, 1);
    // The folder "missing" does not exist in the new temporary directory. open() reports that by
    // throwing and does not create the folder.
    EXPECT_THROW(blocked.open(dir.filePath(u"missing/v.wav"_qs)), StorageException);
}

}  // namespace
}  // namespace corvena::ui

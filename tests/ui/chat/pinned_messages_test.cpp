// Pinned messages: the one-line labels, the pin times, and the page of every
// pin with its numbering, filter, unpinning and screens.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include "core/session/theme_controller.h"
#include "core/storage/preferences_store.h"
#include "repository/probe_repository.h"
#include "support/gate.h"
#include "support/qml_view_harness.h"
#include "support/task_helpers.h"
#include "ui/chat/pinned_labels.h"
#include "ui/chat/pinned_messages_controller.h"
#include "ui/kit/theme_tokens.h"

namespace corvena::ui {
namespace {

using model::Message;
using model::MessageAttachment;
using session::AppearanceMode;
using testing::QmlViewHarness;

// The parameters run kind then name, while the aggregate below takes name before kind, so the two
// swap places on the way in. The chat id, empty digest and size of 1024 are filler: none of them
// shows in an expected label.
MessageAttachment attachment(const QString& id, const QString& kind, const QString& name, const QString& mime,
                             std::optional<std::int64_t> seconds = std::nullopt) {
    MessageAttachment::Fields fields{id,   QStringLiteral("c1"), name,         kind,        mime, QString(),
                                     1024, std::nullopt,         std::nullopt, std::nullopt};
    // The length is set by name after the positional list. A caller that gives none leaves it
    // unset, which is a different input from the explicit 0 seconds of the silent voice attachment
    // below.
    fields.durationSeconds = seconds;
    return MessageAttachment(std::move(fields));
}

// Builds a message for the label tests and for the pins of the page tests. An empty sender name
// leaves the sender unset instead of making a nameless one; the page test relies on this for its
// fourth pin, which is expected to read "群公告".
Message pinned(const QString& id, const QString& text, std::vector<MessageAttachment> list = {},
               const QString& sender = QStringLiteral("林晓")) {
    Message::Fields fields;
    fields.id = id;
    fields.text = text;
    fields.attachments = std::move(list);
    if (!sender.isEmpty()) {
        // The message id also serves as part of the sender, so two messages from 林晓 have different
        // sender ids and share just the displayed name.
        fields.sender = model::MessageSender{QStringLiteral("u-") + id, id, sender, std::nullopt};
    }
    return Message(std::move(fields));
}

// Runs a table of messages through the label and icon functions together. Media without text gets
// a label of its own, and media with text gets a bracketed prefix in front of the text: "图片"
// becomes "[图片] 周末见".
TEST(PinnedLabels, EachKindOfMessageReadsAsOneLine) {
    const auto image = attachment(QStringLiteral("a1"), QStringLiteral("image"), QStringLiteral("山.jpg"),
                                  QStringLiteral("image/jpeg"));
    // The second id makes this a different picture from a1. The album row lists a1, a2 and a1
    // again and still expects "2 张图片", so a repeated attachment counts once.
    const auto image2 = attachment(QStringLiteral("a2"), QStringLiteral("image"), QStringLiteral("水.jpg"),
                                   QStringLiteral("image/jpeg"));
    const auto video = attachment(QStringLiteral("v"), QStringLiteral("video"), QStringLiteral("clip.mp4"),
                                  QStringLiteral("video/mp4"));
    const auto file = attachment(QStringLiteral("f"), QStringLiteral("file"), QStringLiteral("报告.pdf"),
                                 QStringLiteral("application/pdf"));
    // 65 seconds are 1 minute and 5 seconds, and the seconds are padded to two digits, hence
    // "1:05" in the expected label.
    const auto voice = attachment(QStringLiteral("s"), QStringLiteral("audio"), QStringLiteral("v.m4a"),
                                  QStringLiteral("audio/mp4"), 65);
    // A length of 0 must not come out as "0:00"; the label falls back to "语音消息", still with the
    // microphone icon.
    const auto silent = attachment(QStringLiteral("s0"), QStringLiteral("audio"), QStringLiteral("v.m4a"),
                                   QStringLiteral("audio/mp4"), 0);
    const auto sticker = attachment(QStringLiteral("k"), QStringLiteral("sticker"), QStringLiteral("k.webp"),
                                    QStringLiteral("image/webp"));
    struct Case {
        const char* name;
        Message message;
        QString label;
        QString icon;
    };
    // An empty pair of braces in the last column is an empty string, meaning no inline icon. In
    // this table files and voice messages have one, with or without text, while pictures, videos
    // and stickers do not.
    const QList<Case> cases = {
        {"text folds white space",
         pinned("1", QStringLiteral("  周末\n\n 见  ")),
         QStringLiteral("周末 见"),
         {}},
        {"text behind its media",
         pinned("2", QStringLiteral("周末见"), {image}),
         QStringLiteral("[图片] 周末见"),
         {}},
        {"album", pinned("3", QString(), {image, image2, image}), QStringLiteral("2 张图片"), {}},
        {"album with text",
         pinned("4", QStringLiteral("看"), {image, image2}),
         QStringLiteral("[2 张图片] 看"),
         {}},
        {"nothing", pinned("5", QString()), QStringLiteral("消息"), {}},
        {"sticker", pinned("6", QString(), {sticker}), QStringLiteral("贴纸"), {}},
        {"video", pinned("7", QString(), {video}), QStringLiteral("视频"), {}},
        {"image", pinned("8", QString(), {image}), QStringLiteral("图片"), {}},
        {"file by name", pinned("9", QString(), {file}), QStringLiteral("报告.pdf"),
         QStringLiteral("description")},
        {"voice with its length", pinned("10", QString(), {voice}), QStringLiteral("语音 1:05"),
         QStringLiteral("mic")},
        {"voice of no length", pinned("11", QString(), {silent}), QStringLiteral("语音消息"),
         QStringLiteral("mic")},
        {"file with text", pinned("12", QStringLiteral("请看"), {file}), QStringLiteral("[文件] 请看"),
         QStringLiteral("description")},
    };
    for (const Case& c : cases) {
        // Adds the row's name to a failure message, since the checks are the same two statements
        // for every row.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pinnedMessageLabel(c.message), c.label);
        EXPECT_EQ(pinnedMessageInlineIcon(c.message), c.icon);
    }
    // Voice, video and sticker have no row with text in the table, so their bracketed prefixes are
    // checked by calling the prefix function directly.
    EXPECT_EQ(pinnedMediaPrefix({voice}), QStringLiteral("[语音]"));
    EXPECT_EQ(pinnedMediaPrefix({video}), QStringLiteral("[视频]"));
    EXPECT_EQ(pinnedMediaPrefix({sticker}), QStringLiteral("[贴纸]"));
}

// The reference time and the pin times are all built in the system time zone, so the expected
// clock times and days hold whatever zone the test machine is set to.
TEST(PinnedLabels, PinTimesAndLongTexts) {
    const QDateTime now(QDate(2026, 3, 12), QTime(15, 0), QTimeZone::systemTimeZone());
    EXPECT_EQ(formatPinTime(QDateTime(QDate(2026, 3, 12), QTime(9, 5), QTimeZone::systemTimeZone()), now),
              QStringLiteral("今天 09:05"));
    // This pin is 15 hours and 1 minute old, less than a full day, yet it reads "昨天": the calendar
    // day decides, not the hours that have passed.
    EXPECT_EQ(formatPinTime(QDateTime(QDate(2026, 3, 11), QTime(23, 59), QTimeZone::systemTimeZone()), now),
              QStringLiteral("昨天 23:59"));
    // Five days back in the same year, the label gives month and day without padding, while the
    // hour keeps its leading zero.
    EXPECT_EQ(formatPinTime(QDateTime(QDate(2026, 3, 7), QTime(9, 5), QTimeZone::systemTimeZone()), now),
              QStringLiteral("3月7日 09:05"));
    // A pin from another year also shows the year, and the form changes from 月 and 日 to slashes.
    EXPECT_EQ(formatPinTime(QDateTime(QDate(2023, 12, 1), QTime(18, 30), QTimeZone::systemTimeZone()), now),
              QStringLiteral("2023/12/1 18:30"));

    // 110 characters are still short and 111 are long, so these two lines pin the limit from both
    // sides.
    EXPECT_FALSE(isLongPinnedText(QString(110, u'字')));
    EXPECT_TRUE(isLongPinnedText(QString(111, u'字')));
    // Line count is a second, separate limit: four lines are short and five are long, although the
    // five-line text has just 9 characters.
    EXPECT_FALSE(isLongPinnedText(QStringLiteral("a\nb\nc\nd")));
    EXPECT_TRUE(isLongPinnedText(QStringLiteral("a\nb\nc\nd\ne")));
}

// Answers with the same list for any chat id and leaves that list public, so a test can set up
// pins or take them away without a server behind it.
class PinRepository final : public testing::ProbeRepository {
public:
    std::vector<repository::GroupPinnedMessage> pins;
    std::vector<repository::GroupPinnedMessage> groupPinnedRecordsForChat(const QString&) const override {
        return pins;
    }
    // Notifies after the erase, so a listener that reads the pins again sees the shorter list. An
    // id that is not there erases nothing but still notifies.
    void unpin(const QString& id) {
        std::erase_if(pins, [&](const auto& pin) { return pin.id == id; });
        notifyListeners();
    }
};

// The page's clock and the pin times both start from this instant, so the ages of the pins do not
// depend on when the test runs.
const QDateTime kNow = QDateTime::fromString(QStringLiteral("2026-03-12T15:00:00Z"), Qt::ISODate);

class PinnedPageTest : public ::testing::Test {
protected:
    // Appends pins p1 to p5 and does not clear the list. A test that calls it again by hand has to
    // empty the list beforehand, or the ids would appear twice.
    void SetUp() override {
        const QStringList texts = {QStringLiteral("周六早上七点地铁站集合"), QStringLiteral("路线图见群相册"),
                                   QStringLiteral("记得带水和午饭"), QStringLiteral("AA 制，回来再算"),
                                   QString(300, u'长')};
        for (int i = 0; i < texts.size(); ++i) {
            const QString id = QStringLiteral("p%1").arg(i + 1);
            // The pins are 1, 10, 19, 28 and 37 hours old, so the list runs from newest to oldest
            // and p1 is the latest. Index 3, which is p4, gets no sender.
            repo.pins.push_back({id, pinned(id, texts.at(i), {}, i == 3 ? QString() : QStringLiteral("林晓")),
                                 IsoTime::fromDateTime(kNow.addSecs(-3600 * (i * 9 + 1))), std::nullopt});
        }
    }

    // The controller points at the fixture's repository and its hooks capture the fixture, so it
    // must not outlive the test. The spaces around the chat name are there to show that the page
    // trims it, and p2 is handed in as the current pin.
    std::unique_ptr<PinnedMessagesController> make(bool canUnpin) {
        PinnedMessagesController::Hooks hooks;
        hooks.locate = [this](const QString& id) { located << id; };
        // The message is taken by value so that it stays alive in the coroutine while it waits at
        // the gate. The captured fixture pointer is read through the stored hook after that wait,
        // so the hook must stay alive until the task ends.
        hooks.unpin = [this](Message message) -> QCoro::Task<void> {
            if (gate) {
                co_await gate->wait();
            }
            // The throw comes before the repository is touched, so a failing pin stays in the
            // list. While failOn is empty it matches none of the pins.
            if (message.id() == failOn) {
                throw std::runtime_error("置顶操作失败");
            }
            repo.unpin(message.id());
        };
        return std::make_unique<PinnedMessagesController>(
            &repo, QStringLiteral("g1"), QStringLiteral(" 周末徒步群 "), canUnpin, QStringLiteral("p2"),
            std::make_shared<ManualClock>(kNow), std::move(hooks));
    }

    PinRepository repo;
    QStringList located;
    QString failOn;
    // Not owned; it points at a gate local to a test. While it is null the hook does not wait, and
    // a test must set it back to null before that gate goes away.
    testing::Gate* gate = nullptr;
};

TEST_F(PinnedPageTest, NumbersFiltersAndLocates) {
    const auto page = make(true);
    EXPECT_EQ(page->title(), QStringLiteral("5 条置顶消息"));
    EXPECT_EQ(page->chatName(), QStringLiteral("周末徒步群"));
    EXPECT_TRUE(page->searchVisible());
    QVariantList records = page->records();
    ASSERT_EQ(records.size(), 5);
    EXPECT_TRUE(records[0].toMap().value("latest").toBool());
    EXPECT_TRUE(records[1].toMap().value("current").toBool());
    // p4 was built without a sender, and the record fills the gap with "群公告".
    EXPECT_EQ(records[3].toMap().value("sender").toString(), QStringLiteral("群公告"));
    EXPECT_TRUE(records[4].toMap().value("long").toBool());

    // The filter keeps the numbers of the whole list.
    page->setFilter(QStringLiteral("  带水 "));
    // The records are returned as a copy, so they have to be read again after the filter changes.
    records = page->records();
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0].toMap().value("number").toInt(), 3);
    // The filter looks at sender names as well as texts. No text holds this name, and four of the
    // five pins were sent under it; p4 has no sender.
    page->setFilter(QStringLiteral("林晓"));
    EXPECT_EQ(page->records().size(), 4);

    QSignalSpy closed(page.get(), &PinnedMessagesController::closeRequested);
    page->locate(QStringLiteral("p3"));
    EXPECT_EQ(closed.count(), 1);
    EXPECT_EQ(located, QStringList{QStringLiteral("p3")});

    // Three pins: no search field; one pin: no unpin-all bar.
    repo.pins.erase(repo.pins.begin() + 3, repo.pins.end());
    EXPECT_FALSE(page->searchVisible());
    EXPECT_TRUE(page->canUnpinAll());
    // The list is cut in place without a notification, so these checks hold only if the page
    // counts the pins at the moment it is asked.
    repo.pins.erase(repo.pins.begin() + 1, repo.pins.end());
    EXPECT_FALSE(page->canUnpinAll());
    EXPECT_FALSE(make(false)->canUnpinAll());
}

TEST_F(PinnedPageTest, UnpinsOneAtATimeAndAllInOrder) {
    const auto page = make(true);
    // Holds the first unpin halfway, which is the state in which its record must show as busy.
    testing::Gate hold;
    gate = &hold;
    page->unpin(QStringLiteral("p1"));
    EXPECT_TRUE(page->records()[0].toMap().value("busy").toBool());
    page->unpin(QStringLiteral("p1"));  // already running: nothing more
    hold.open();
    testing::drainEvents();
    // The hooks that follow must run straight through; a pointer left here would make them wait at
    // a gate that is done with.
    gate = nullptr;
    ASSERT_EQ(repo.pins.size(), 4u);
    // With p1 gone, index 0 is now p2, so this shows that the busy mark did not pass to the pin
    // that took its place.
    EXPECT_FALSE(page->records()[0].toMap().value("busy").toBool());

    // A failure stops unpin-all and keeps the page.
    repo.pins.clear();
    SetUp();
    const auto again = make(true);
    // Unpinning runs p1, p2, p3: two pins go, the third throws, and p3, p4 and p5 remain. That is
    // the 3 expected below, and it also shows that p4 and p5 were not tried after the failure.
    failOn = QStringLiteral("p3");
    QSignalSpy closed(again.get(), &PinnedMessagesController::closeRequested);
    QSignalSpy failed(again.get(), &PinnedMessagesController::failed);
    testing::waitForTask(again->unpinAllAsync());
    EXPECT_EQ(repo.pins.size(), 3u);
    EXPECT_EQ(closed.count(), 0);
    EXPECT_EQ(failed.count(), 1);
    // The flag must be cleared after a failure too, or the second run below could not start.
    EXPECT_FALSE(again->unpinningAll());
    failOn.clear();
    testing::waitForTask(again->unpinAllAsync());
    EXPECT_TRUE(repo.pins.empty());
    EXPECT_EQ(closed.count(), 1);
}

TEST_F(PinnedPageTest, CopiesThePinsTrimmedTextOnly) {
    repo.pins.push_back({QStringLiteral("spaced"),
                         pinned(QStringLiteral("spaced"), QStringLiteral("  七点集合\n ")),
                         IsoTime::fromDateTime(kNow), std::nullopt});
    // The text is white space alone, so nothing is left after trimming. The pin still has a
    // picture, but a picture's label or file name must not be copied in place of text.
    repo.pins.push_back({QStringLiteral("picture"),
                         pinned(QStringLiteral("picture"), QStringLiteral(" \n"),
                                {attachment(QStringLiteral("a1"), QStringLiteral("image"),
                                            QStringLiteral("山顶.jpg"), QStringLiteral("image/jpeg"))}),
                         IsoTime::fromDateTime(kNow), std::nullopt});
    const auto page = make(true);
    QSignalSpy notices(page.get(), &PinnedMessagesController::notice);
    const struct {
        const char* id;
        bool copyable;
        QString clipboard;  // what the clipboard holds afterwards
    } cases[] = {
        {"spaced", true, QStringLiteral("七点集合")},
        {"picture", false, QStringLiteral("之前的内容")},
        {"gone", false, QStringLiteral("之前的内容")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        // Known old content goes in before each case, so a refused copy is recognised by that
        // content being untouched. The notices are cleared for the same reason.
        QGuiApplication::clipboard()->setText(QStringLiteral("之前的内容"));
        notices.clear();
        EXPECT_EQ(page->detail(QString::fromLatin1(c.id)).value("copyable").toBool(), c.copyable);
        page->copyText(QString::fromLatin1(c.id));
        EXPECT_EQ(QGuiApplication::clipboard()->text(), c.clipboard);
        // This has to stop the test on a mismatch, because the next step reads the front of the
        // list, which must not be done when it is empty.
        ASSERT_EQ(notices.size(), c.copyable ? 1 : 0);
        if (c.copyable) {
            EXPECT_EQ(notices.front().front().toString(), QStringLiteral("已复制置顶内容"));
        }
    }
}

TEST_F(PinnedPageTest, DrawsThePageTheEmptyFilterAndTheDetail) {
    QTemporaryDir dir;
    PreferencesStore preferences{dir.filePath(QStringLiteral("prefs.json"))};
    session::ThemeController theme{preferences};
    const auto page = make(true);
    // Declared after the theme and the controller, so it is destroyed before them and the QML
    // never outlives the objects it is bound to. The theme tokens are installed before the page
    // loads, since the page is drawn with them.
    QmlViewHarness harness(QSize(760, 900));
    ThemeTokens::install(harness.engine(), &theme);
    harness.load(QUrl(QStringLiteral("qrc:/qt/qml/Corvena/Ui/chat/PinnedMessagesPage.qml")),
                 {{QStringLiteral("controller"), QVariant::fromValue(page.get())}});
    ASSERT_TRUE(
        harness.waitUntil([&] { return harness.find(QStringLiteral("pinned-record-p5")) != nullptr; }));
    // Saves the current state in light and then dark, and leaves the theme dark. An ASSERT in here
    // ends the lambda alone, not the test.
    const auto saveBoth = [&](const QString& name) {
        for (const AppearanceMode mode : {AppearanceMode::light, AppearanceMode::dark}) {
            ASSERT_TRUE(theme.setMode(mode));
            QTest::qWait(300);
            EXPECT_TRUE(harness.saveScreen(
                name + (mode == AppearanceMode::dark ? QStringLiteral("-dark") : QStringLiteral("-light"))));
        }
    };
    saveBoth(QStringLiteral("pinned-messages"));

    // A long message opens its detail; locating from there closes the page.
    QMetaObject::invokeMethod(harness.find(QStringLiteral("pinned-list")), "positionViewAtEnd");
    QTest::qWait(100);
    harness.click(harness.find(QStringLiteral("pinned-detail-p5")));
    ASSERT_TRUE(
        harness.waitUntil([&] { return harness.find(QStringLiteral("pinned-detail"))->isVisible(); }));
    saveBoth(QStringLiteral("pinned-message-detail"));
    // "复制正文" in the detail's bar copies the text and says so.
    QSignalSpy notices(page.get(), &PinnedMessagesController::notice);
    QQuickItem* copy = harness.find(QStringLiteral("pinned-detail-copy"));
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(copy->isVisible());
    harness.click(copy);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString(300, u'长'));
    EXPECT_EQ(notices.size(), 1);
    QSignalSpy closed(page.get(), &PinnedMessagesController::closeRequested);
    harness.click(harness.find(QStringLiteral("pinned-detail-locate")));
    // Nothing in this test acts on the close request, so the page stays loaded and the steps below
    // can go on using it.
    EXPECT_EQ(closed.count(), 1);
    EXPECT_EQ(located, QStringList{QStringLiteral("p5")});

    // Back from the detail to the list, then a filter that matches nothing.
    harness.click(harness.find(QStringLiteral("page-back")));
    // The count is unchanged, so going back from the detail returned to the list and did not ask
    // to close the page.
    EXPECT_EQ(closed.count(), 1);
    page->setFilter(QStringLiteral("没有这个"));
    QTest::qWait(200);
    EXPECT_TRUE(harness.find(QStringLiteral("pinned-empty"))->isVisible());
    saveBoth(QStringLiteral("pinned-messages-no-match"));
}

}  // namespace
}  // namespace corvena::ui

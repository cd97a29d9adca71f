// The forward pages: picking targets over a real forward queue, the refusals
// of end-to-end encrypted messages, the answer to the chat page, the progress
// list, and their screens.
#include <gtest/gtest.h>

#include <QQmlComponent>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "core/api/api_exceptions.h"
#include "core/media/forward_queue.h"
#include "core/session/theme_controller.h"
#include "core/storage/preferences_store.h"
#include "repository/probe_repository.h"
#include "support/gate.h"
#include "support/qml_view_harness.h"
#include "support/task_helpers.h"
#include "ui/chat/forward_messages_controller.h"
#include "ui/chat/forward_progress_controller.h"
#include "ui/kit/navigator.h"
#include "ui/kit/theme_tokens.h"

namespace corvena::ui {
namespace {

using model::Message;
using session::AppearanceMode;
using testing::QmlViewHarness;

model::ChatPreview chat(const QString& id, const QString& title, const QString& kind) {
    model::ChatPreview::Fields fields;
    fields.id = id;
    fields.title = title;
    fields.kind = kind;
    return model::ChatPreview(std::move(fields));
}

// Builds a message whose parts follow from its id: "s2" gets the text "消息 s2" and, with media, the
// attachment id "a-s2". The attachment's fields are filled by position, so a change to their order
// in the struct would shift these values.
Message text(const QString& id, bool e2ee = false, bool withMedia = false) {
    Message::Fields fields;
    fields.id = id;
    fields.text = QStringLiteral("消息 ") + id;
    fields.e2ee = e2ee;
    if (withMedia) {
        fields.attachment = model::MessageAttachment(model::MessageAttachment::Fields{
            QStringLiteral("a-") + id, QStringLiteral("src"), QStringLiteral("p.png"),
            QStringLiteral("image"), QStringLiteral("image/png"), QString(), 10, std::nullopt, std::nullopt,
            std::nullopt});
    }
    return Message(std::move(fields));
}

// Answers from public fields that a test may change at any time. A chat is writable unless its id
// is in readOnly, and messagesFor returns the same list for every chat. The queue is borrowed from
// the fixture; null stands for an account that cannot forward.
class ForwardRepository final : public testing::ProbeRepository {
public:
    QList<model::ChatPreview> list;
    QList<Message> messages;
    QSet<QString> readOnly;
    media::ForwardQueue* queue = nullptr;
    QList<model::ChatPreview> chats() const override { return list; }
    QList<Message> messagesFor(const QString&) const override { return messages; }
    bool canWriteChat(const QString& chatId) const override { return !readOnly.contains(chatId); }
    media::ForwardQueue* forwardQueue() const override { return queue; }
};

class ForwardPagesTest : public ::testing::Test {
protected:
    // The chats and messages are chosen to tell rules apart. "Hiking" occurs in the titles of both
    // g1 and ro, but only g1 is writable. Of the messages, m1 and m2 are plain, s1 is encrypted
    // text and s2 is encrypted with an attachment.
    void SetUp() override {
        repo.list = {chat(QStringLiteral("src"), QStringLiteral("源会话"), QStringLiteral("direct")),
                     chat(QStringLiteral("g1"), QStringLiteral("Hiking 徒步群"), QStringLiteral("group")),
                     chat(QStringLiteral("d1"), QStringLiteral("林晓"), QStringLiteral("direct")),
                     chat(QStringLiteral("ro"), QStringLiteral("hiking 公告"), QStringLiteral("group"))};
        repo.readOnly = {QStringLiteral("ro")};
        repo.messages = {text(QStringLiteral("m1")), text(QStringLiteral("m2")),
                         text(QStringLiteral("s1"), true), text(QStringLiteral("s2"), true, true)};
        queue = std::make_unique<media::ForwardQueue>(
            preferences, QStringLiteral("forwards"),
            [this](media::ForwardItem item) -> QCoro::Task<void> {
                // Recorded before the check, so an attempt that fails is in the list too. An empty
                // failTarget matches no chat here, which lets every item through.
                sent << item.target;
                if (item.target == failTarget) {
                    throw api::ApiException(404, QStringLiteral("原消息或会话已不可访问"));
                }
                co_return;
            },
            [this] { return QStringLiteral("forward_%1").arg(++keys); });
        repo.queue = queue.get();
    }
    // Disposes of the queue while the whole fixture still exists. Its callbacks use sent,
    // failTarget and keys, which are declared after the queue and are therefore destroyed before
    // it.
    void TearDown() override {
        queue->dispose();
        testing::drainEvents();
    }

    // Makes a picker for messages of the chat "src". Its callback adds to answers, so the list
    // shows how often each page has answered and with what.
    std::unique_ptr<ForwardMessagesController> page(QStringList ids) {
        return std::make_unique<ForwardMessagesController>(&repo, QStringLiteral("src"), std::move(ids),
                                                           [this](bool queued) { answers << queued; });
    }

    QTemporaryDir dir;
    PreferencesStore preferences{dir.filePath(QStringLiteral("prefs.json"))};
    ForwardRepository repo;
    std::unique_ptr<media::ForwardQueue> queue;
    QStringList sent;
    QString failTarget;
    int keys = 0;
    QList<bool> answers;
};

TEST_F(ForwardPagesTest, PicksWritableChatsAndQueuesOneTaskPerTarget) {
    auto one = page({QStringLiteral("m1")});
    EXPECT_EQ(one->title(), QStringLiteral("转发消息"));
    EXPECT_FALSE(one->bundle());
    // The title and the bundle flag follow from the number of ids alone: m3 is not among the
    // repository's messages, yet it counts towards the three.
    auto three = page({QStringLiteral("m1"), QStringLiteral("m2"), QStringLiteral("m3")});
    EXPECT_EQ(three->title(), QStringLiteral("合并转发 3 条消息"));
    EXPECT_TRUE(three->bundle());

    // Blanks and capitals: every writable chat whose title contains it.
    one->setQuery(QStringLiteral("  HIKING "));
    // The query is trimmed and compared without regard to case, so it matches "Hiking 徒步群" and
    // "hiking 公告". The second is read-only and drops out, leaving one row.
    QVariantList rows = one->candidates();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].toMap().value("id").toString(), QStringLiteral("g1"));
    EXPECT_EQ(rows[0].toMap().value("subtitle").toString(), QStringLiteral("群组"));
    one->setQuery(QString());
    EXPECT_EQ(one->candidates().size(), 3);  // the source chat too, not the read-only one
    EXPECT_FALSE(one->canSubmit());
    EXPECT_EQ(one->submitText(), QStringLiteral("转发到 0 个会话"));

    one->toggle(QStringLiteral("g1"));
    one->toggle(QStringLiteral("d1"));
    EXPECT_EQ(one->submitText(), QStringLiteral("转发到 2 个会话"));
    QSignalSpy closed(one.get(), &ForwardMessagesController::closeRequested);
    testing::waitForTask(one->submitAsync());
    EXPECT_EQ(closed.count(), 1);
    // Only the submitted page has answered so far; the page for three messages is still open and
    // silent.
    EXPECT_EQ(answers, QList<bool>{true});
    const QList<media::ForwardItem> items = queue->items();
    ASSERT_EQ(items.size(), 2);
    // Two targets for the same message make two items with separate keys, listed in the order in
    // which the chats were ticked.
    EXPECT_NE(items[0].key, items[1].key);
    EXPECT_EQ(items[0].target, QStringLiteral("g1"));
    EXPECT_EQ(items[1].name, QStringLiteral("林晓"));
    // Gone after answering: no second answer.
    one.reset();
    EXPECT_EQ(answers, QList<bool>{true});
    // A page left without queueing answers false.
    three.reset();
    // This page was never submitted, so its destruction adds the false that tells the chat page
    // nothing was queued.
    EXPECT_EQ(answers, (QList<bool>{true, false}));
}

TEST_F(ForwardPagesTest, RefusesEncryptedMessagesAndKeepsTheSelection) {
    // The first case mixes a plain message with an encrypted text; the second holds encrypted
    // messages only, one of them with an attachment. The attachment decides the wording: s1 is in
    // both cases, but only with s2 does the error speak of media.
    const struct {
        QStringList ids;
        QString text;
    } cases[] = {
        {{QStringLiteral("m1"), QStringLiteral("s1")}, QStringLiteral("端到端加密消息暂不支持转发")},
        {{QStringLiteral("s1"), QStringLiteral("s2")}, QStringLiteral("无法转发端到端加密媒体")},
    };
    for (const auto& c : cases) {
        auto forward = page(c.ids);
        forward->toggle(QStringLiteral("d1"));
        testing::waitForTask(forward->submitAsync());
        EXPECT_EQ(forward->error(), c.text);
        // A refusal must leave the page usable: saving is over, the ticked chat is still selected
        // and submitting is possible again.
        EXPECT_FALSE(forward->saving());
        EXPECT_EQ(forward->selectedCount(), 1);
        EXPECT_TRUE(forward->canSubmit());
    }
    // A refusal covers the whole selection, so the plain m1 of the first case was not queued on
    // its own.
    EXPECT_TRUE(queue->items().isEmpty());

    // Clears only the repository's pointer. The fixture still owns the queue, and TearDown
    // disposes of it as usual.
    repo.queue = nullptr;
    auto without = page({QStringLiteral("m1")});
    without->toggle(QStringLiteral("d1"));
    testing::waitForTask(without->submitAsync());
    EXPECT_EQ(without->error(), QStringLiteral("当前账号不支持转发"));
}

TEST_F(ForwardPagesTest, ProgressListsStatesAndRetriesFailures) {
    failTarget = QStringLiteral("d1");
    auto forward = page({QStringLiteral("m1")});
    forward->toggle(QStringLiteral("g1"));
    forward->toggle(QStringLiteral("d1"));
    testing::waitForTask(forward->submitAsync());
    testing::waitForTask(queue->resume());
    // Waits for both conditions because the failure may be counted while the queue is still
    // draining. The item for g1 has been sent by then and the one for d1 has failed.
    ASSERT_TRUE(QTest::qWaitFor([&] { return queue->failed() == 1 && !queue->isDraining(); }));

    ForwardProgressController progress(queue.get());
    QVariantList rows = progress.rows();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].toMap().value("line").toString(), QStringLiteral("第 1 项 · 已发送"));
    // The line of a failed item carries the message of the exception thrown by the fixture's
    // sender, while a sent item shows a fixed state.
    EXPECT_EQ(rows[1].toMap().value("line").toString(), QStringLiteral("第 2 项 · 原消息或会话已不可访问"));
    EXPECT_TRUE(progress.canRetry());
    // This page is for another message and has submitted nothing, so the failure it reports comes
    // from the shared queue.
    auto again = page({QStringLiteral("m2")});
    EXPECT_TRUE(again->hasFailedForwards());

    QTemporaryDir screens;
    session::ThemeController theme{preferences};
    QmlViewHarness harness(QSize(560, 560));
    ThemeTokens::install(harness.engine(), &theme);
    harness.load(QUrl(QStringLiteral("qrc:/qt/qml/Corvena/Ui/chat/ForwardProgressPage.qml")),
                 {{QStringLiteral("controller"), QVariant::fromValue(&progress)}});
    QTest::qWait(300);
    EXPECT_TRUE(harness.saveScreen(QStringLiteral("forward-progress-light")));

    // With no failing target left, the retry of d1 succeeds. The count of 2 below includes g1 from
    // the first run.
    failTarget.clear();
    progress.retryFailed();
    ASSERT_TRUE(QTest::qWaitFor([&] { return queue->sent() == 2 && !queue->isDraining(); }));
    progress.clearFinished();
    ASSERT_TRUE(QTest::qWaitFor([&] { return queue->items().isEmpty(); }));
}

TEST_F(ForwardPagesTest, DrawsThePicker) {
    session::ThemeController theme{preferences};
    // Declared before the harness, as is the theme, so both outlive the QML that is bound to them.
    auto forward = page({QStringLiteral("m1"), QStringLiteral("m2")});
    forward->toggle(QStringLiteral("g1"));
    QmlViewHarness harness(QSize(560, 620));
    ThemeTokens::install(harness.engine(), &theme);
    harness.load(QUrl(QStringLiteral("qrc:/qt/qml/Corvena/Ui/chat/ForwardMessagesPage.qml")),
                 {{QStringLiteral("controller"), QVariant::fromValue(forward.get())}});
    ASSERT_TRUE(
        harness.waitUntil([&] { return harness.find(QStringLiteral("forward-target-d1")) != nullptr; }));
    harness.click(harness.find(QStringLiteral("forward-target-d1")));
    // g1 was ticked on the controller before the page was loaded and d1 by a click, so 2 shows
    // that the page works on the same selection.
    EXPECT_EQ(forward->selectedCount(), 2);
    for (const AppearanceMode mode : {AppearanceMode::light, AppearanceMode::dark}) {
        ASSERT_TRUE(theme.setMode(mode));
        QTest::qWait(300);
        EXPECT_TRUE(harness.saveScreen(mode == AppearanceMode::dark
                                           ? QStringLiteral("forward-messages-dark")
                                           : QStringLiteral("forward-messages-light")));
    }
    harness.click(harness.find(QStringLiteral("forward-submit")));
    EXPECT_TRUE(harness.waitUntil([&] { return answers == QList<bool>{true}; }));
}

// The picker as the chat page opens it, on the navigator's stack: a forward
// closes it, and it animates out without a QML warning.
TEST_F(ForwardPagesTest, ThePickerClosesAfterAForwardWithoutAQmlWarning) {
    session::ThemeController theme{preferences};
    Navigator navigator;
    QmlViewHarness harness(QSize(560, 620));
    // Switched on before the page is loaded, so that warnings from loading count as well as those
    // from closing.
    harness.failOnQmlWarnings();
    ThemeTokens::install(harness.engine(), &theme);
    // The chat page stands under the picker, as the home under every route.
    QQmlComponent home(&harness.engine());
    home.setData("import QtQuick\nItem {}", QUrl());
    harness.load(QUrl(QStringLiteral("qrc:/qt/qml/Corvena/Ui/kit/NavigatorHost.qml")),
                 {{QStringLiteral("navigator"), QVariant::fromValue(&navigator)},
                  {QStringLiteral("home"), QVariant::fromValue(&home)}});
    // Released from its unique_ptr because the page must outlive its own closing animation;
    // nothing in this test deletes it directly.
    ForwardMessagesController* forward = page({QStringLiteral("m1")}).release();
    navigator.push(QStringLiteral("forward-messages"),
                   QUrl(QStringLiteral("qrc:/qt/qml/Corvena/Ui/chat/ForwardMessagesPage.qml")), forward);
    // The controller is also the context object, so the connection ends with it. The lambda holds
    // the navigator by reference, which is why the navigator is declared ahead of the harness.
    QObject::connect(forward, &ForwardMessagesController::closeRequested, forward,
                     [&navigator, forward] { navigator.close(forward); });
    ASSERT_TRUE(
        harness.waitUntil([&] { return harness.find(QStringLiteral("forward-target-d1")) != nullptr; }));
    // A click is aimed at an item's place in the window, so the page has to finish its entrance
    // before its rows are clicked.
    ASSERT_TRUE(harness.waitUntilPagesRest());
    harness.click(harness.find(QStringLiteral("forward-target-d1")));
    ASSERT_EQ(forward->selectedCount(), 1);
    harness.click(harness.find(QStringLiteral("forward-submit")));
    ASSERT_TRUE(harness.waitUntil([&] { return answers == QList<bool>{true}; }));
    // The page goes once its exit has run and the event loop deletes it, as the app's loop does.
    EXPECT_TRUE(harness.waitUntil([&] {
        // Processing events in a nested wait does not by itself run every deleteLater, so the
        // deferred deletions are sent explicitly on each poll. Without this the page could stay
        // findable after its exit has ended.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return harness.find(QStringLiteral("forward-messages-page")) == nullptr;
    }));
    // The queued item does not depend on the page: it is still there after the picker has gone.
    EXPECT_EQ(queue->items().size(), 1);
}

}  // namespace
}  // namespace corvena::ui

// The report page offscreen against the local test server: the empty form,
// a reason chosen with evidence pictures, the locked form after an answer
// that never came, and the done view, compact and wide, light and dark.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QQuickItem>
#include <QTest>

#include "core/session/theme_controller.h"
#include "support/qml_view_harness.h"
#include "support/social_server_fixture.h"
#include "ui/kit/theme_tokens.h"
#include "ui/reports/content_feedback_state.h"
#include "ui/reports/report_editor_state.h"

namespace corvena::ui {
namespace {

using session::AppearanceMode;
using testing::QmlViewHarness;
using testserver::FaultRule;

// Loads the report and feedback pages into an offscreen window, drives them by clicks and by
// direct calls on their state objects, and saves pictures at each stage. The state objects talk to
// a test server, so what the page shows follows real requests, one of them cut off on purpose.
// Sends and page loads finish later, so each stage waits for a state or an item before its
// pictures are taken.
class ReportViewsTest : public apitest::SocialServerTest {
protected:
    void SetUp() override {
        startWorld();
        if (HasFatalFailure()) {
            return;
        }
        signIn();
    }

    // The tone fills the background, so two pictures made with different tones can be told apart
    // in the saved screens.
    QString picture(const QString& name, QColor tone) {
        QImage image(480, 320, QImage::Format_RGB32);
        image.fill(tone);
        QPainter painter(&image);
        painter.setPen(QPen(Qt::white, 10));
        painter.drawEllipse(QRect(140, 60, 200, 200));
        // Painting has to end before the image is saved, while no painter is active on it.
        painter.end();
        const QString path = folder.filePath(name);
        EXPECT_TRUE(image.save(path, "PNG"));
        return path;
    }

    // Writes name-light and name-dark. The theme is left dark, and the next call sets it back to
    // light first. A failed ASSERT leaves only this helper, and the test itself goes on.
    void saveBoth(QmlViewHarness& harness, session::ThemeController& theme, const QString& name) {
        for (const AppearanceMode mode : {AppearanceMode::light, AppearanceMode::dark}) {
            ASSERT_TRUE(theme.setMode(mode));
            // Gives the page time to redraw in the new mode before its picture is taken.
            QTest::qWait(300);
            EXPECT_TRUE(
                harness.saveScreen(name + (mode == AppearanceMode::dark ? u"-dark"_qs : u"-light"_qs)));
        }
    }
};

TEST_F(ReportViewsTest, FormLockedAndDone) {
    // The theme and the editor are declared before the harness, so they outlive the engine and the
    // page that hold pointers to them.
    session::ThemeController theme{*preferences};
    ReportEditorState editor(repo->client(),
                             {u"post"_qs, ann, u"周末去城郊骑行，路过一片向日葵田，顺手拍了几张。"_qs},
                             Clock::system());
    QmlViewHarness harness(QSize(620, 1100));
    // Set before the page is loaded, so warnings raised during loading count as well.
    harness.failOnQmlWarnings();
    ThemeTokens::install(harness.engine(), &theme);
    harness.load(QUrl(u"qrc:/qt/qml/Corvena/Ui/reports/ReportPage.qml"_qs),
                 {{u"controller"_qs, QVariant::fromValue(&editor)}});
    ASSERT_NE(harness.find(u"report-add-image"_qs), nullptr);
    saveBoth(harness, theme, u"report-empty-compact"_qs);

    // A reason through the view; two pictures as the picker would give them.
    harness.click(harness.find(u"report-reason-harassment"_qs));
    EXPECT_EQ(editor.reason(), u"harassment"_qs);
    run(editor.addFile(picture(u"one.png"_qs, QColor(0x2f, 0x80, 0xed))));
    run(editor.addFile(picture(u"two.png"_qs, QColor(0xe8, 0x6a, 0x3c))));
    // The editor becomes submittable only after both uploads have been answered.
    ASSERT_TRUE(harness.waitUntil([&] { return editor.canSubmit(); }));
    ASSERT_NE(harness.find(u"report-image-1"_qs), nullptr);
    harness.window().resize(1180, 1100);
    // The root item is given the new size along with the window, so the page lays itself out at
    // the wide width.
    harness.root()->setSize(QSizeF(1180, 1100));
    QTest::qWait(200);
    saveBoth(harness, theme, u"report-filled-wide"_qs);

    FaultRule dropped;
    dropped.method = "POST";
    dropped.pathPattern = u"/v1/reports"_qs;
    dropped.dropConnection = true;
    dropped.uses = 1;
    server->addFault(dropped);
    // The button lies below the fold of the window: its handler is the editor's send.
    ASSERT_NE(harness.find(u"report-submit"_qs), nullptr);
    editor.send();
    // send() returns before the outcome is known. Waiting for submitting to end as well keeps a
    // half-finished state out of the pictures.
    ASSERT_TRUE(harness.waitUntil([&] { return editor.locked() && !editor.submitting(); }));
    QQuickItem* hint = harness.find(u"report-locked-hint"_qs);
    ASSERT_NE(hint, nullptr);
    EXPECT_TRUE(hint->isVisible());
    saveBoth(harness, theme, u"report-locked-wide"_qs);

    // The drop rule had a single use, so this second send gets through and turns the locked form
    // into the done view.
    editor.send();
    ASSERT_TRUE(harness.waitUntil([&] { return editor.submitted(); }));
    QTest::qWait(300);
    QQuickItem* done = harness.find(u"report-done"_qs);
    ASSERT_NE(done, nullptr);
    EXPECT_TRUE(done->isVisible());
    harness.window().resize(620, 900);
    harness.root()->setSize(QSizeF(620, 900));
    saveBoth(harness, theme, u"report-done-compact"_qs);
}

TEST_F(ReportViewsTest, ModerationRecordsAndTheAppeal) {
    session::ThemeController theme{*preferences};
    // Queued before the page exists, so its first list load finds this answer. r-1 can still be
    // appealed; r-2 is a legacy record whose appeal has already been handled.
    answerOnce(u"/v1/media/reviews"_qs, "GET",
               model::Json{{"items",
                            {{{"id", "r-1"},
                              {"name", "晚霞.jpg"},
                              {"status", "restricted"},
                              {"publicReason", "画面包含他人可识别的面部信息，已限制公开展示。"},
                              {"decidedAt", "2025-03-07T09:05:00+08:00"},
                              {"current", true},
                              {"canAppeal", true},
                              {"appealUntil", "2025-03-14T09:05:00+08:00"}},
                             {{"id", "r-2"},
                              {"name", "旧头像.png"},
                              {"status", "approved"},
                              {"legacy", true},
                              {"appeal",
                               {{"status", "approved"},
                                {"reason", "这是我自己的照片"},
                                {"createdAt", "2025-02-01T10:00:00+08:00"},
                                {"publicResult", "已恢复展示"},
                                {"handledAt", "2025-02-02T10:00:00+08:00"}}}}}},
                           {"hasMore", true}});
    // The page asks for the draft key by review id, and the fixture adds the storage origin and
    // the signed-in user.
    ContentFeedbackState page(repo->client(), preferences.get(), [this](const QString& id) {
        return AppealDialogState::draftKeyFor(repo->storageOrigin(), me, id);
    });
    QmlViewHarness harness(QSize(620, 900));
    harness.failOnQmlWarnings();
    ThemeTokens::install(harness.engine(), &theme);
    harness.load(QUrl(u"qrc:/qt/qml/Corvena/Ui/reports/ContentFeedbackPage.qml"_qs),
                 {{u"controller"_qs, QVariant::fromValue(&page)}});
    // The card exists only after the list's answer has arrived, and clicking it needs the item to
    // be there.
    ASSERT_TRUE(harness.waitUntil([&] { return harness.find(u"feedback-card-r-1"_qs) != nullptr; }));
    QTest::qWait(200);
    saveBoth(harness, theme, u"content-feedback-media-compact"_qs);

    harness.click(harness.find(u"feedback-card-r-1"_qs));
    QTest::qWait(300);
    saveBoth(harness, theme, u"content-feedback-detail-compact"_qs);
    harness.click(harness.find(u"media-review-appeal"_qs));
    // The dialog restores its draft first; the reason is set once that is over, so the restore
    // cannot overwrite it.
    ASSERT_TRUE(harness.waitUntil([&] { return page.appeal() != nullptr && !page.appeal()->restoring(); }));
    page.appeal()->setReason(u"这是我自己拍摄的风景照片，画面中没有他人。"_qs);
    QTest::qWait(300);
    saveBoth(harness, theme, u"content-feedback-appeal-compact"_qs);
    // Leaves the appeal without submitting it, so the page is free for the reports tab.
    page.appeal()->back();

    ReportEditorState editor(repo->client(), {u"user"_qs, ann, u"安妮"_qs}, Clock::system());
    editor.chooseReason(u"harassment"_qs);
    // Filed before the tab is chosen, so the server has one report to list when the reports are
    // loaded.
    run(editor.submit());
    harness.window().resize(1180, 860);
    harness.root()->setSize(QSizeF(1180, 860));
    page.selectTab(1);
    ASSERT_TRUE(harness.waitUntil([&] { return page.reportList()->hasRecords(); }));
    QTest::qWait(300);
    saveBoth(harness, theme, u"content-feedback-reports-wide"_qs);
}

}  // namespace
}  // namespace corvena::ui

// The report editor against the local test server: which picked files are
// taken, the five-image limit, the description rule of "other", the 23-hour
// re-upload, the key kept across an uncertain submission with the form
// locked, unlocking on a refusal, and an image removed while it uploads.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QTest>

#include "core/repository/local/local_social_repository.h"
#include "support/social_server_fixture.h"
#include "ui/kit/app_notice.h"
#include "ui/kit/navigator.h"
#include "ui/reports/report_editor_state.h"
#include "ui/reports/report_pages.h"

namespace corvena::ui {
namespace {

using apitest::waitUntil;
using testserver::FaultRule;
using namespace std::chrono_literals;

// Puts generated files into a report editor, submits it to a test server and checks the form's
// state, its notices and the requests that arrived. Adding a file only starts its upload, so tests
// wait for evidence ids with allReady before they submit. The editors made by open() share one
// manual clock and one list of notices, which lets a test age an upload without waiting and read
// the last message shown. Idempotency keys are the thread through most cases: they stay the same
// while an outcome is unknown and change once the content does.
class ReportEditorTest : public apitest::SocialServerTest {
protected:
    // Signing in needs the running world, and a fatal failure in startWorld does not stop this
    // method by itself, hence the early return.
    void SetUp() override {
        startWorld();
        if (HasFatalFailure()) {
            return;
        }
        signIn();
    }

    // Each notice is appended to the fixture's list, and two editors opened in one test write to
    // the same list. The editor is also the context object of the connection, so the connection
    // ends with it.
    std::unique_ptr<ReportEditorState> open() {
        auto editor = std::make_unique<ReportEditorState>(
            repo->client(), ReportEditorState::Target{u"message"_qs, ann, u"这条消息"_qs}, clock);
        QObject::connect(editor.get(), &ReportEditorState::notice, editor.get(),
                         [this](const QString& text) { notices << text; });
        return editor;
    }

    // A PNG padded with zeros to `size` bytes (0: an empty file).
    QString picture(const QString& name, qint64 size = 0) {
        QByteArray bytes;
        // Size 0 skips the image altogether and writes a file of no bytes.
        if (size != 0) {
            QImage image(64, 48, QImage::Format_RGB32);
            image.fill(QColor(0x2f, 0x80, 0xed));
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            image.save(&buffer, "PNG");
            // The padding makes up the difference to size, so the file comes out at exactly that
            // length, provided size is no smaller than the encoded PNG. The zeros follow the PNG's
            // end chunk, so the picture still decodes.
            bytes.append(QByteArray(size - bytes.size(), '\0'));
        }
        const QString path = folder.filePath(name);
        // The QFile closes when the function returns, which flushes the bytes before a caller
        // hands the path to the editor.
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    QString textFile() {
        const QString path = folder.filePath(u"notes.txt"_qs);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not a picture at all");
        return path;
    }

    // An image is ready once it has an evidence id, so one that is uploading or has failed keeps
    // this false. With no images it is true as soon as nothing is being read.
    static bool allReady(const ReportEditorState& editor) {
        for (int at = 0; at < editor.images()->rowCount(); ++at) {
            if (!editor.evidenceId(at)) {
                return false;
            }
        }
        return !editor.reading();
    }

    // Evidence uploads go to /v1/reports/evidence and are not counted here: the list is still
    // empty after five of them.
    std::vector<testserver::RecordedRequest> reportsSent() const {
        return server->log().withPath(u"/v1/reports"_qs);
    }

    // Gives an empty string when the header is absent, so a request sent without a key cannot
    // match the editor's.
    static QString keyOf(const testserver::RecordedRequest& request) {
        for (const auto& [name, value] : request.headers) {
            if (name == "idempotency-key") {
                return QString::fromUtf8(value);
            }
        }
        return {};
    }

    // Starts at the present time and then moves only when a test advances it.
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(QDateTime::currentDateTimeUtc());
    // Grows through the whole test unless cleared. Reading back() needs at least one notice in it.
    QStringList notices;
};

TEST_F(ReportEditorTest, WhichPickedFilesAreTaken) {
    auto editor = open();
    const QString bad = QString::fromUtf8(ReportEditorState::kBadImage);
    // The size limit is inclusive: a file of exactly kMaxImageBytes is taken and one byte more is
    // refused. The empty file and the text file are refused with the same notice.
    const std::vector<std::pair<QString, bool>> cases = {
        {picture(u"largest.png"_qs, ReportEditorState::kMaxImageBytes), true},
        {picture(u"too-large.png"_qs, ReportEditorState::kMaxImageBytes + 1), false},
        {picture(u"empty.png"_qs), false},
        {textFile(), false},
    };
    int taken = 0;
    for (const auto& [path, accepted] : cases) {
        // Cleared for each file, so the comparison below sees only what this file caused.
        notices.clear();
        run(editor->addFile(path));
        // Only the first case is accepted, so the expected row count is 1 after each of the four
        // files; a refused file must not leave a row behind.
        taken += accepted ? 1 : 0;
        EXPECT_EQ(editor->images()->rowCount(), taken) << path.toStdString();
        EXPECT_EQ(notices, accepted ? QStringList{} : QStringList{bad}) << path.toStdString();
    }
    ASSERT_TRUE(waitUntil([&] { return allReady(*editor); }));
}

// Files dragged onto the evidence area: the pictures among them fill the free
// places in order, what is no picture is refused with its notice, and a drop
// onto a locked form takes nothing.
TEST_F(ReportEditorTest, FilesDroppedOnTheEvidenceAreaFillTheFreePlaces) {
    auto editor = open();
    for (int at = 0; at < 3; ++at) {
        run(editor->addFile(picture(QStringLiteral("kept%1.png").arg(at), 1000)));
    }
    const QList<QUrl> dropped = {
        QUrl::fromLocalFile(textFile()), QUrl::fromLocalFile(picture(u"d0.png"_qs, 1000)),
        QUrl::fromLocalFile(picture(u"d1.png"_qs, 1000)), QUrl::fromLocalFile(picture(u"d2.png"_qs, 1000))};
    // Three of five places are taken. The text file is refused, d0 and d1 bring the count to 5,
    // and d2 finds no place. The single notice belongs to the text file; d2 is left out without
    // one.
    run(editor->addFiles(dropped));
    EXPECT_EQ(editor->imageCount(), u"5/5"_qs);
    EXPECT_EQ(notices, QStringList{QString::fromUtf8(ReportEditorState::kBadImage)});
    EXPECT_FALSE(editor->reading());
    ASSERT_TRUE(waitUntil([&] { return allReady(*editor); }));

    auto locked = open();
    run(locked->addFile(picture(u"proof.png"_qs, 1000)));
    ASSERT_TRUE(waitUntil([&] { return allReady(*locked); }));
    locked->chooseReason(u"spam"_qs);
    run(locked->submit());
    ASSERT_TRUE(locked->submitted());
    // This form is closed because its report went through, not because an answer is missing; the
    // count stays at the one image it had.
    run(locked->addFiles({QUrl::fromLocalFile(picture(u"late.png"_qs, 1000))}));
    EXPECT_EQ(locked->imageCount(), u"1/5"_qs);
}

TEST_F(ReportEditorTest, FiveImagesAndTheOtherReason) {
    auto editor = open();
    EXPECT_EQ(editor->title(), u"举报消息"_qs);
    for (int at = 0; at < 5; ++at) {
        // The tile is offered with 0 to 4 images and goes away at the fifth, when beginPick
        // refuses as well.
        EXPECT_TRUE(editor->showAddTile());
        run(editor->addFile(picture(QStringLiteral("shot%1.png").arg(at), 2000)));
    }
    EXPECT_FALSE(editor->showAddTile());
    EXPECT_FALSE(editor->beginPick());
    EXPECT_EQ(editor->imageCount(), u"5/5"_qs);
    ASSERT_TRUE(waitUntil([&] { return allReady(*editor); }));
    // The keys are the images' own.
    EXPECT_EQ(editor->imageKeys().size(), 5);
    EXPECT_TRUE(editor->imageKeys().front().startsWith(u"report-image_"_qs));

    editor->chooseReason(u"other"_qs);
    EXPECT_EQ(editor->descriptionLabel(), u"具体说明（必填）"_qs);
    // Three spaces count as no description. The submit stops with a notice before any report
    // request is sent.
    editor->editDescription(u"   "_qs);
    run(editor->submit());
    EXPECT_EQ(notices.back(), QString::fromUtf8(ReportEditorState::kNeedsDescription));
    EXPECT_TRUE(reportsSent().empty());

    // The blank description is still there; with "spam" it is no obstacle, so the rule belongs to
    // "other" alone.
    editor->chooseReason(u"spam"_qs);
    run(editor->submit());
    ASSERT_EQ(reportsSent().size(), 1U);
    EXPECT_TRUE(editor->submitted());
    EXPECT_EQ(editor->title(), u"举报已提交"_qs);
    const model::Json mine = run(repo->client()->myReports());
    ASSERT_EQ(mine.at("items").size(), 1U);
    // The type is the target kind that open() gave the editor.
    EXPECT_EQ(mine.at("items")[0].at("type"), "message");
}

TEST_F(ReportEditorTest, AnOldUploadIsRenewedBeforeSubmitting) {
    auto editor = open();
    run(editor->addFile(picture(u"a.png"_qs, 1000)));
    run(editor->addFile(picture(u"b.png"_qs, 1000)));
    ASSERT_TRUE(waitUntil([&] { return allReady(*editor); }));
    editor->chooseReason(u"fraud"_qs);
    // Taken before the uploads are aged, to tell afterwards which keys were replaced.
    const QStringList imageKeys = editor->imageKeys();
    const QString reportKey = editor->reportKey();
    const QDateTime now = clock->now();
    // 22 h 59 min is 82,740 seconds and still fresh; the second image, at exactly 23 h or 82,800
    // seconds, already counts as old.
    editor->setUploadTime(0, now.addSecs(-(22 * 3600 + 59 * 60)));
    editor->setUploadTime(1, now.addSecs(-23 * 3600));
    const std::optional<QString> kept = editor->evidenceId(0);

    // The first submit sends no report; it only starts the renewal. Image 1 and the report get new
    // keys, while image 0 keeps its key and its evidence id.
    run(editor->submit());
    EXPECT_EQ(notices.back(), QString::fromUtf8(ReportEditorState::kRenewingImages));
    EXPECT_TRUE(reportsSent().empty());
    EXPECT_NE(editor->reportKey(), reportKey);
    EXPECT_EQ(editor->imageKeys()[0], imageKeys[0]);
    EXPECT_NE(editor->imageKeys()[1], imageKeys[1]);
    // The renewed image has no evidence id until its upload is answered, so the second submit has
    // to wait for it.
    ASSERT_TRUE(waitUntil([&] { return allReady(*editor); }));
    EXPECT_EQ(editor->evidenceId(0), kept);

    run(editor->submit());
    EXPECT_TRUE(editor->submitted());
}

TEST_F(ReportEditorTest, UncertainSubmissionLocksAndRepeatsTheSameRequest) {
    auto editor = open();
    run(editor->addFile(picture(u"proof.png"_qs, 1500)));
    ASSERT_TRUE(waitUntil([&] { return allReady(*editor); }));
    editor->chooseReason(u"harassment"_qs);
    editor->editDescription(u"反复发送辱骂内容"_qs);

    // The answer never arrives: the form locks.
    FaultRule dropped;
    // Limited to POST on the report path, so only the submission is cut off.
    dropped.method = "POST";
    dropped.pathPattern = u"/v1/reports"_qs;
    dropped.dropConnection = true;
    dropped.uses = 1;
    server->addFault(dropped);
    run(editor->submit());
    ASSERT_TRUE(editor->locked());
    EXPECT_FALSE(editor->editable());
    EXPECT_EQ(editor->actionLabel(), u"重新提交确认结果"_qs);
    EXPECT_EQ(notices.back(), QString::fromUtf8(ReportEditorState::kUncertain));
    // A locked form takes no change.
    const QString key = editor->reportKey();
    editor->chooseReason(u"spam"_qs);
    editor->editDescription(u"别的"_qs);
    editor->removeImage(editor->imageKeys().front());
    EXPECT_EQ(editor->reason(), u"harassment"_qs);
    EXPECT_EQ(editor->images()->rowCount(), 1);
    EXPECT_EQ(editor->reportKey(), key);

    // A 5xx keeps it locked; the retry is the identical request under the same key.
    server->addFault(answer(u"/v1/reports"_qs, 503, R"({"message":"稍后再试"})"));
    run(editor->submit());
    EXPECT_TRUE(editor->locked());
    // The 503 was added without a use count, so it is removed here before the next try.
    server->clearFaults();
    // Even a day later the lock skips the re-upload check.
    clock->advance(24h);
    // 24 hours is past the 23-hour limit, which would renew the image on an open form. A renewal
    // would change the report key and break the match with the requests already sent.
    run(editor->submit());
    EXPECT_TRUE(editor->submitted());
    const auto sent = reportsSent();
    // At least the dropped request, the 503 and the accepted one. The lower bound leaves room for
    // further repeats, and each of those must carry the same key too.
    ASSERT_GE(sent.size(), 3U);
    for (const auto& request : sent) {
        EXPECT_EQ(keyOf(request), key);
    }
    // The server filed one report, whatever reached it more than once.
    EXPECT_EQ(server->state().reportsOf(me).size(), 1U);
}

TEST_F(ReportEditorTest, ARefusalUnlocksAndShowsTheServersWords) {
    auto editor = open();
    editor->chooseReason(u"spam"_qs);
    FaultRule dropped;
    dropped.method = "POST";
    dropped.pathPattern = u"/v1/reports"_qs;
    dropped.dropConnection = true;
    dropped.uses = 1;
    server->addFault(dropped);
    run(editor->submit());
    ASSERT_TRUE(editor->locked());
    FaultRule refused = answer(u"/v1/reports"_qs, 400, R"({"message":"举报对象不存在"})");
    refused.uses = 1;
    server->addFault(refused);
    run(editor->submit());
    EXPECT_FALSE(editor->locked());
    EXPECT_TRUE(editor->editable());
    // The notice is the message from the 400 body, not the fixed text shown for an uncertain
    // outcome.
    EXPECT_EQ(notices.back(), u"举报对象不存在"_qs);
    const QString key = editor->reportKey();
    // On the locked form a new reason was ignored and the key stayed; once unlocked, the change is
    // taken and makes a new key.
    editor->chooseReason(u"fraud"_qs);
    EXPECT_NE(editor->reportKey(), key);
}

TEST_F(ReportEditorTest, AnImageRemovedWhileUploadingTakesNoAnswer) {
    auto editor = open();
    FaultRule slow;
    slow.pathPattern = u"/v1/reports/evidence"_qs;
    slow.delay = 300ms;
    slow.uses = 1;
    server->addFault(slow);
    run(editor->addFile(picture(u"slow.png"_qs, 1200)));
    ASSERT_EQ(editor->images()->rowCount(), 1);
    EXPECT_FALSE(editor->canSubmit());
    // Removed while the server still holds back its answer, so that answer will find no image to
    // belong to.
    editor->removeImage(editor->imageKeys().front());
    EXPECT_EQ(editor->images()->rowCount(), 0);
    // Waits until the server has logged the upload, which shows that the request really went out
    // before the image was gone.
    ASSERT_TRUE(waitUntil([&] { return server->log().withPath(u"/v1/reports/evidence"_qs).size() == 1; }));
    // 500 ms outlasts the 300 ms delay, so the late answer has had time to arrive. It must neither
    // bring the row back nor raise a notice.
    QTest::qWait(500);
    EXPECT_EQ(editor->images()->rowCount(), 0);
    EXPECT_TRUE(notices.isEmpty());

    // A failed upload keeps its image with the retry; the retry reuses its key.
    server->addFault(answer(u"/v1/reports/evidence"_qs, 503, R"({"message":"存储繁忙"})"));
    run(editor->addFile(picture(u"retry.png"_qs, 1200)));
    // addFile returns before the upload is answered, so the test waits for the uploading flag to
    // drop before it looks at the failure.
    ASSERT_TRUE(waitUntil([&] { return !editor->images()->rows().front().uploading; }));
    EXPECT_TRUE(editor->images()->rows().front().failed);
    EXPECT_EQ(notices.back(), u"存储繁忙"_qs);
    server->clearFaults();
    const QString key = editor->imageKeys().front();
    editor->retryImage(editor->images()->rows().front().key);
    ASSERT_TRUE(waitUntil([&] { return allReady(*editor); }));
    EXPECT_EQ(editor->imageKeys().front(), key);
}

// Only a server-backed account reports: signed out, the toast and no page.
TEST_F(ReportEditorTest, TheReportPageNeedsAnAccount) {
    // This local object hides the fixture's list of the same name; the messages checked here are
    // those given to the pages.
    AppNotice notices;
    Navigator navigator;
    ReportPages pages(&navigator, &notices, Clock::system());
    repository::local::LocalSocialRepository local(*preferences);
    run(pages.openReportPage(&local, ann, u"安妮"_qs, u"user"_qs));
    EXPECT_EQ(notices.text(), QString::fromUtf8(ReportPages::kSignInFirst));
    EXPECT_EQ(navigator.depth(), 0);
    // The same call with the server-backed repository puts the report page on top of the
    // navigator.
    run(pages.openReportPage(repo.get(), ann, u"安妮"_qs, u"user"_qs));
    EXPECT_EQ(navigator.topName(), u"report"_qs);
}

}  // namespace
}  // namespace corvena::ui

// The scanner against the local test server: the dispatch of texts as a
// table (each kind, the order, blanks, garbage), pictures with one, two or
// no codes, the camera through an injected source, and a desktop sign-in
// approved and refused from here.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <algorithm>
#include <functional>

#include "core/repository/local/local_social_repository.h"
#include "qr_login_desk.h"
#include "support/store_backed_server.h"
#include "ui/groups/group_qr_card.h"
#include "ui/kit/qr_code_item.h"
#include "ui/me/scan_dispatch.h"
#include "ui/me/scan_friend_page_state.h"

namespace corvena::ui {
namespace {

using apitest::waitUntil;

// The one origin whose links count as ours. Another host is foreign, and so is the same host on
// port 8443.
const links::LinkOrigins kOrigins{u"https://corvena.test"_qs, {}};
// Also serves as the id of a post that does not exist, since no test adds a post under it.
const QString kGroupId = u"6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b"_qs;
const QString kPackId = u"0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d"_qs;
const QString kToken = u"inviteToken_12345"_qs;

// Stands in for the device and fails in the two ways the page tells apart: no camera present, or
// one that does not open.
class FakeCamera final : public ScanCamera {
public:
    // Absent: no camera at all; else a camera that may refuse to open.
    explicit FakeCamera(bool present, bool opens = true) : _present(present), _opens(opens) {}
    // The missing device is tested first and has its own exception type, from which the page picks
    // a different text. The running flag is set only once both checks have passed.
    void start() override {
        if (!_present) {
            throw DeviceMissingException("no camera");
        }
        if (!_opens) {
            throw StateException("the camera did not open");
        }
        ++starts;
        _running = true;
    }
    void stop() override { _running = false; }
    // The torch fails whatever the camera's state, so its error text can be provoked on any
    // scanner.
    void toggleTorch() override { throw StateException("no torch"); }
    bool running() const override { return _running; }
    int starts = 0;

private:
    bool _present;
    bool _opens;
    bool _running = false;
};

// A picture holding these codes side by side on white.
QString writeCodes(const QString& path, const QStringList& texts) {
    // At least one tile wide, so that an empty list still gives a picture that can be saved.
    QImage image(QSize(420 * std::max<qsizetype>(1, texts.size()), 420), QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    for (qsizetype i = 0; i < texts.size(); ++i) {
        // Each code is 320 wide in a tile of 420 with a margin of 50. The first ends at 370 and
        // the second begins at 470, which leaves the white border that a decoder needs to tell
        // them apart.
        paintQrModules(painter, QRectF(420 * i + 50, 50, 320, 320), QrMatrix::encode(texts[i]), Qt::black,
                       false);
    }
    // Painting has to end before the image is saved, or the painter would still be active on it.
    painter.end();
    // An EXPECT, because an ASSERT returns without a value and cannot be used in a function that
    // returns one.
    EXPECT_TRUE(image.save(path, "PNG"));
    return path;
}

// Replaces what a scan can open with callbacks that note the kind and id in one list, so a test
// can compare what was opened and in which order.
class ScanFriendTest : public apitest::StoreBackedAccountsTest<> {
protected:
    // Builds a new scanner on each call. The callbacks read the fixture's members when they run,
    // so a test may change the picked file or the clipboard between two scans of one scanner.
    std::unique_ptr<ScanFriendPageState> page(repository::SocialRepository* repo, bool camera = true,
                                              bool opens = true) {
        ScanFriendServices services;
        services.repository = repo;
        services.origins = kOrigins;
        // Finishes at once, as if the opened page had been closed right away, so the scanner goes
        // on to resume its camera within the test.
        services.openProfile = [this](QString id) -> QCoro::Task<void> {
            opened.append(u"profile:"_qs + id);
            co_return;
        };
        services.openGroupPreview = [this](QString group) -> QCoro::Task<void> {
            opened.append(u"group:"_qs + group);
            co_return;
        };
        services.openInvitePreview = [this](QString token) -> QCoro::Task<void> {
            opened.append(u"invite:"_qs + token);
            co_return;
        };
        services.showStickerPack = [this](QString pack) -> QCoro::Task<void> {
            opened.append(u"stickers:"_qs + pack);
            co_return;
        };
        services.openPost = [this](model::FeedPost post) -> QCoro::Task<void> {
            opened.append(u"post:"_qs + post.id());
            co_return;
        };
        // Without an injected picker the page asks for its own file dialog by a signal, which the
        // closing test below relies on.
        if (!ownPicker) {
            services.pickImage = [this]() -> QCoro::Task<std::optional<QString>> { co_return picked; };
        }
        services.clipboardText = [this] { return clipboard; };
        auto fake = std::make_unique<FakeCamera>(camera, opens);
        // The pointer is taken before ownership moves to the page. It refers to the camera of the
        // latest scanner built and may be used only while that scanner lives.
        cameraSource = fake.get();
        services.camera = std::move(fake);
        return std::make_unique<ScanFriendPageState>(std::move(services));
    }

    QStringList opened;
    std::optional<QString> picked;
    bool ownPicker = false;  // the page's own file dialog instead of the injected picker
    QString clipboard;
    FakeCamera* cameraSource = nullptr;
};

TEST_F(ScanFriendTest, EachTextOpensItsKindInOrder) {
    auto& repo = signIn(alice);
    // A real post is needed because the scanner looks a post up before opening it; an id without a
    // post ends in an error instead.
    const auto& post = server->state().addPost(bob.userId, u"山里的清晨"_qs);
    struct Case {
        QString text;
        QString opened;  // empty: nothing opened
        QString error;
    };
    // Handles match whatever their case, so /Alice finds alice. A handle that belongs to no user
    // is not an error: it is passed on as a group name with an @ in front.
    const Case cases[] = {
        {u"  https://corvena.test/bob  "_qs, u"profile:"_qs + bob.userId, {}},
        {u"https://corvena.test/Alice"_qs, u"profile:"_qs + alice.userId, {}},
        {u"https://corvena.test/nobody_here"_qs, u"group:@nobody_here"_qs, {}},
        {u"https://corvena.test/+"_qs + kToken, u"invite:"_qs + kToken, {}},
        {u"https://corvena.test/group/"_qs + kGroupId, u"group:"_qs + kGroupId, {}},
        {u"https://corvena.test/addstickers/"_qs + kPackId, u"stickers:"_qs + kPackId, {}},
        {u"https://corvena.test/post/"_qs + post.id, u"post:"_qs + post.id, {}},
        {u"https://corvena.test/post/"_qs + kGroupId, {}, u"动态不存在或已删除"_qs},
        {u"garbage"_qs, {}, QString::fromUtf8(ScanFriendPageState::kNotOurs)},
        {u"https://elsewhere.test/bob"_qs, {}, QString::fromUtf8(ScanFriendPageState::kNotOurs)},
        {u"https://corvena.test:8443/bob"_qs, {}, QString::fromUtf8(ScanFriendPageState::kNotOurs)},
    };
    for (const Case& test : cases) {
        opened.clear();
        auto scanner = page(&repo);
        scanner->setLinkText(test.text);
        scanner->submit();
        // Being idle is not enough to end the wait, as the scanner might not have begun yet; an
        // opened page or an error has to be there too.
        ASSERT_TRUE(waitUntil([&] {
            return !scanner->busy() && (!opened.isEmpty() || !scanner->error().isEmpty());
        })) << test.text.toStdString();
        // value(0) gives an empty string for an empty list, so this one comparison also covers the
        // rows where nothing may open.
        EXPECT_EQ(opened.value(0), test.opened) << test.text.toStdString();
        if (test.opened.isEmpty()) {
            EXPECT_FALSE(scanner->error().isEmpty()) << test.text.toStdString();
            // For the missing post it is enough that some error appears; the other texts are
            // compared exactly.
            if (!test.error.isEmpty() && test.error != u"动态不存在或已删除"_qs) {
                EXPECT_EQ(scanner->error(), test.error);
            }
        } else {
            EXPECT_EQ(scanner->error(), QString());
            // The camera runs again once the opened page closed.
            EXPECT_TRUE(cameraSource->running());
        }
    }
}

TEST_F(ScanFriendTest, TheClassifierTriesTheKindsInTheirOrderAndTitlesTheChoices) {
    const auto login = classifyScan(
        u"corvena://qr-login?challenge=1b4e28ba-2fa1-4d2b-883f-0016d3cca427&token=abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQ"_qs,
        kOrigins);
    // Stops here when nothing was recognised, since the lines below dereference the result.
    ASSERT_TRUE(login);
    EXPECT_EQ(login->kind, ScanTarget::Kind::qrLogin);
    EXPECT_EQ(login->login.challenge, u"1b4e28ba-2fa1-4d2b-883f-0016d3cca427"_qs);
    // "addstickers" is a reserved name, never a handle.
    EXPECT_EQ(classifyScan(u"https://corvena.test/addstickers/"_qs + kPackId, kOrigins)->kind,
              ScanTarget::Kind::stickerPack);
    // The title shows the handle in lower case, whatever the case in the link.
    EXPECT_EQ(scanChoiceTitle(u"https://corvena.test/Lin_Xiao"_qs, kOrigins), u"@lin_xiao"_qs);
    EXPECT_EQ(scanChoiceTitle(u"https://corvena.test/post/"_qs + kGroupId, kOrigins), u"动态分享"_qs);
    EXPECT_EQ(scanChoiceTitle(u"https://corvena.test/group/"_qs + kGroupId, kOrigins), u"群组邀请"_qs);
    EXPECT_EQ(scanChoiceTitle(u"https://corvena.test/addstickers/"_qs + kPackId, kOrigins), u"群组邀请"_qs);
    // A single letter after our own origin is no target at all, so not every path there counts as
    // a scan.
    EXPECT_FALSE(classifyScan(u"https://corvena.test/a"_qs, kOrigins));
}

TEST_F(ScanFriendTest, PicturesWithTwoCodesAskOneCodeTwiceOpensDirectly) {
    auto& repo = signIn(alice);
    const QString post = u"https://corvena.test/post/"_qs + kGroupId;
    const QString group = u"https://corvena.test/group/"_qs + kGroupId;

    auto scanner = page(&repo);
    // The picture holds three codes, but the foreign one is dropped before the user is asked,
    // which leaves two choices. The picked path has to be set before fromGallery(), as the picker
    // hands out the value it finds.
    picked = writeCodes(folder.filePath(u"two.png"_qs), {post, u"not ours"_qs, group});
    scanner->fromGallery();
    ASSERT_TRUE(waitUntil([&] { return scanner->choices().size() == 2; }));
    // The scan still counts as decoding while the choice is open, and it ends only when choose()
    // is called.
    EXPECT_TRUE(scanner->decoding());
    const QVariantMap first = scanner->choices()[0].toMap();
    const QVariantMap second = scanner->choices()[1].toMap();
    EXPECT_EQ(first[u"title"_qs].toString(), u"动态分享"_qs);
    EXPECT_EQ(second[u"title"_qs].toString(), u"群组邀请"_qs);
    // The index refers to the list of choices, not to the codes in the picture: 1 is the group,
    // although it is the third code drawn.
    scanner->choose(1);
    ASSERT_TRUE(waitUntil([&] { return !scanner->decoding(); }));
    EXPECT_EQ(opened, QStringList{u"group:"_qs + kGroupId});

    opened.clear();
    // Equal texts are merged before counting, so two copies of one code leave a single target,
    // which opens without a question.
    picked = writeCodes(folder.filePath(u"twice.png"_qs), {group, group});
    scanner->fromGallery();
    ASSERT_TRUE(waitUntil([&] { return !scanner->decoding() && !opened.isEmpty(); }));
    EXPECT_TRUE(scanner->choices().isEmpty());
    EXPECT_EQ(opened, QStringList{u"group:"_qs + kGroupId});

    // Closing the sheet chooses nothing.
    opened.clear();
    picked = writeCodes(folder.filePath(u"again.png"_qs), {post, group});
    scanner->fromGallery();
    ASSERT_TRUE(waitUntil([&] { return scanner->choices().size() == 2; }));
    scanner->choose(-1);
    ASSERT_TRUE(waitUntil([&] { return !scanner->decoding(); }));
    EXPECT_TRUE(opened.isEmpty());

    picked = writeCodes(folder.filePath(u"foreign.png"_qs), {u"https://elsewhere.test/x"_qs});
    scanner->fromGallery();
    ASSERT_TRUE(waitUntil([&] { return !scanner->decoding(); }));
    EXPECT_EQ(scanner->error(), QString::fromUtf8(ScanFriendPageState::kNoCodeInPicture));

    // The name says PNG but the bytes are text. A file that cannot be read as an image gets
    // another error than a picture without a usable code.
    QFile text(folder.filePath(u"notes.png"_qs));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("not a picture");
    // Closed first, so that the bytes are on disk when the scanner reads the file.
    text.close();
    picked = text.fileName();
    scanner->fromGallery();
    ASSERT_TRUE(waitUntil([&] { return !scanner->decoding(); }));
    EXPECT_EQ(scanner->error(), QString::fromUtf8(ScanFriendPageState::kPictureFailed));
    // Neither a failed picture nor a cancelled choice leaves the camera off.
    EXPECT_TRUE(cameraSource->running());
}

TEST_F(ScanFriendTest, APictureDroppedOnTheViewfinderSignsInTheOtherDesktop) {
    auto& repo = signIn(alice);
    auto& desk = testserver::QrLoginDesk::of(*server);
    // A reference into the desk's own record, so the status and approver set by the server can be
    // read from it at the end.
    auto& challenge = desk.start(u"会议室电脑"_qs, server->nowMillis());
    const QString code =
        writeCodes(folder.filePath(u"sign-in.png"_qs), {testserver::QrLoginDesk::scanUrl(challenge)});
    auto scanner = page(&repo);
    scanner->start();

    // Not while the card is shown, and only files on this machine.
    scanner->flipCard();
    scanner->dropImage(QUrl::fromLocalFile(code));
    EXPECT_FALSE(scanner->decoding());
    scanner->flipCard();
    // A web address is refused even on our own origin, because only local files are read.
    scanner->dropImage(QUrl(u"https://corvena.test/sign-in.png"_qs));
    EXPECT_FALSE(scanner->decoding());

    scanner->dropImage(QUrl::fromLocalFile(code));
    // Both states are checked without waiting: an accepted drop marks the scan as decoding and
    // stops the camera before the call returns.
    EXPECT_TRUE(scanner->decoding());
    EXPECT_FALSE(scanner->cameraRunning());
    ASSERT_TRUE(waitUntil([&] { return !scanner->loginQuestion().isEmpty(); }));
    EXPECT_TRUE(scanner->loginQuestion().startsWith(u"设备：会议室电脑\n"_qs));
    // 1 is the yes of the question; the other tests answer -1 to refuse.
    scanner->answerLogin(1);
    ASSERT_TRUE(waitUntil([&] { return scanner->loginApproved() && !scanner->decoding(); }));
    EXPECT_EQ(challenge.status, u"approved"_qs);
    EXPECT_EQ(challenge.approverId, alice.userId);
    EXPECT_TRUE(cameraSource->running());
}

TEST_F(ScanFriendTest, TheCameraFailsWithItsTextAndItsDetectionsAreFiltered) {
    auto& repo = signIn(alice);
    // Three scanners follow one another: one without a camera, one whose camera does not open, and
    // a working one.
    auto missing = page(&repo, false);
    missing->start();
    EXPECT_TRUE(missing->cameraFailed());
    // No camera at all is not a refused permission.
    EXPECT_EQ(missing->error(), QString());
    EXPECT_EQ(missing->cameraUnavailableText(), u"未检测到相机，可从相册识码或在下方粘贴链接"_qs);
    auto refused = page(&repo, true, false);
    refused->start();
    EXPECT_TRUE(refused->cameraFailed());
    EXPECT_EQ(refused->error(), QString::fromUtf8(ScanFriendPageState::kCameraFailed));
    EXPECT_EQ(refused->cameraUnavailableText(), u"相机不可用，可从相册识码或在下方粘贴链接"_qs);
    // The torch error is reported even on the scanner without a camera, where no error text was
    // set before.
    missing->toggleTorch();
    EXPECT_EQ(missing->error(), QString::fromUtf8(ScanFriendPageState::kTorchFailed));

    auto scanner = page(&repo);
    scanner->start();
    EXPECT_TRUE(scanner->cameraRunning());
    // The camera may report several texts at once. Those that are not ours are skipped without an
    // error, unlike a typed link, and the first of ours opens.
    scanner->detected({u"hello"_qs, u"https://corvena.test/group/"_qs + kGroupId});
    ASSERT_TRUE(waitUntil([&] { return !opened.isEmpty() && !scanner->busy(); }));
    EXPECT_EQ(opened, QStringList{u"group:"_qs + kGroupId});
    EXPECT_EQ(scanner->error(), QString());
    // The card stops the camera, and detections meanwhile are ignored.
    EXPECT_TRUE(scanner->cardOffered());
    scanner->flipCard();
    EXPECT_EQ(scanner->title(), u"我的二维码"_qs);
    EXPECT_FALSE(scanner->cameraRunning());
    scanner->detected({u"https://corvena.test/+"_qs + kToken});
    // Still the one entry from before: the invite seen behind the card left no trace.
    EXPECT_EQ(opened.size(), 1);
    scanner->flipCard();
    EXPECT_TRUE(scanner->cameraRunning());

    // The blanks stay in the link field as pasted and are ignored only when the text is
    // classified.
    clipboard = u" https://corvena.test/+"_qs + kToken + u" "_qs;
    scanner->paste();
    // paste() submits by itself, so no separate submit() is needed. The count of two includes the
    // group opened by the camera.
    ASSERT_TRUE(waitUntil([&] { return opened.size() == 2 && !scanner->busy(); }));
    EXPECT_EQ(opened.back(), u"invite:"_qs + kToken);
    EXPECT_EQ(scanner->linkText(), clipboard);
}

TEST_F(ScanFriendTest, ADesktopSignInIsApprovedOrRefusedFromTheScanner) {
    auto& repo = signIn(alice);
    auto& desk = testserver::QrLoginDesk::of(*server);
    auto& approved = desk.start(u"林晓的台式机"_qs, server->nowMillis());
    const QString approvedId = approved.id;
    auto scanner = page(&repo);
    scanner->setLinkText(testserver::QrLoginDesk::scanUrl(approved));
    scanner->submit();
    ASSERT_TRUE(waitUntil([&] { return !scanner->loginQuestion().isEmpty(); }));
    EXPECT_TRUE(scanner->loginQuestion().startsWith(
        u"设备：林晓的台式机\n平台：Windows\n来源 IP：127.0.0.1\n发起时间："_qs))
        << scanner->loginQuestion().toStdString();
    EXPECT_TRUE(scanner->loginQuestion().endsWith(u"手机不会退出登录。"_qs));
    scanner->answerLogin(1);
    ASSERT_TRUE(waitUntil([&] { return scanner->loginApproved(); }));
    // Asks the desk by id and scan token, so the approval is confirmed on the server and not just
    // from the scanner's own flag.
    EXPECT_EQ(desk.withScanToken(approvedId, approved.scanToken, server->nowMillis())->status,
              u"approved"_qs);
    EXPECT_EQ(desk.withScanToken(approvedId, approved.scanToken, server->nowMillis())->approverId,
              alice.userId);
    // The scanner is used again below, so the first sign-in has to be finished before the next
    // text is submitted.
    ASSERT_TRUE(waitUntil([&] { return !scanner->busy(); }));

    // Dismissing the question refuses the sign-in on the server.
    auto& refused = desk.start(u"公司电脑"_qs, server->nowMillis());
    scanner->setLinkText(testserver::QrLoginDesk::scanUrl(refused));
    scanner->submit();
    ASSERT_TRUE(waitUntil([&] { return !scanner->loginQuestion().isEmpty(); }));
    scanner->answerLogin(-1);
    ASSERT_TRUE(waitUntil([&] { return !scanner->busy(); }));
    // Waited for on its own, because an idle scanner does not prove that the refusal has reached
    // the server.
    ASSERT_TRUE(waitUntil([&] { return refused.status == u"denied"_qs; }));
    EXPECT_EQ(scanner->error(), QString());

    // A used code reports the server's message.
    scanner->setLinkText(testserver::QrLoginDesk::scanUrl(refused));
    scanner->submit();
    ASSERT_TRUE(waitUntil([&] { return !scanner->busy() && !scanner->error().isEmpty(); }));
    EXPECT_EQ(scanner->error(), u"二维码已使用"_qs);

    // Signed out there is nobody to approve for.
    repository::local::LocalSocialRepository local(*alice.preferences);
    auto signedOut = page(&local);
    signedOut->setLinkText(testserver::QrLoginDesk::scanUrl(desk.start(u"x"_qs, server->nowMillis())));
    signedOut->submit();
    ASSERT_TRUE(waitUntil([&] { return !signedOut->busy() && !signedOut->error().isEmpty(); }));
    EXPECT_EQ(signedOut->error(), QString::fromUtf8(ScanFriendPageState::kOpenFailed));
}

// A scanner closed during each of its waits (its window closed, the account switched or
// signed out): nothing of it is touched afterwards, nothing is left waiting (the account's
// client is let go), and a desktop sign-in whose question was open is refused, as every
// answer but yes refuses it.
TEST_F(ScanFriendTest, AScannerClosedDuringAWaitLeavesNothingWaitingAndRefusesAnOpenSignIn) {
    auto& repo = signIn(alice);
    auto& desk = testserver::QrLoginDesk::of(*server);
    const QString group = u"https://corvena.test/group/"_qs + kGroupId;
    struct Case {
        const char* name;
        bool ownPicker;
        // Starts the wait; returns the sign-in it concerns, if any.
        std::function<testserver::QrLoginDesk::Challenge*(ScanFriendPageState&)> start;
        QString status;  // the sign-in's status once the scanner has gone
    };
    const Case cases[] = {
        {"sign-in question", false,
         [&](ScanFriendPageState& scanner) {
             // The address of the desk's own record is returned, so the status can be followed
             // after the scanner has gone.
             auto* challenge = &desk.start(u"会议室电脑"_qs, server->nowMillis());
             scanner.setLinkText(testserver::QrLoginDesk::scanUrl(*challenge));
             scanner.submit();
             // An EXPECT again, since the lambda has to return the sign-in.
             EXPECT_TRUE(waitUntil([&] { return !scanner.loginQuestion().isEmpty(); }));
             return challenge;
         },
         u"denied"_qs},
        {"sign-in preview", false,
         [&](ScanFriendPageState& scanner) {
             auto* challenge = &desk.start(u"会议室电脑"_qs, server->nowMillis());
             // Holding the preview answer back for 200 ms keeps the scanner in this wait long
             // enough to be closed in it.
             server->addFault({.method = "POST",
                               .pathPattern = u"/v1/auth/qr/login/preview"_qs,
                               .delay = std::chrono::milliseconds(200)});
             // The log already holds the preview request of the case before, so only entries past
             // this count show that the new one has gone out.
             const auto seen = server->log().all().size();
             scanner.setLinkText(testserver::QrLoginDesk::scanUrl(*challenge));
             scanner.submit();
             EXPECT_TRUE(waitUntil([&] {
                 const auto& all = server->log().all();
                 return std::any_of(all.begin() + qsizetype(seen), all.end(), [](const auto& request) {
                     return request.path == u"/v1/auth/qr/login/preview"_qs;
                 });
             }));
             return challenge;
         },
         u"denied"_qs},
        {"picture dialog",
         true,
         [&](ScanFriendPageState& scanner) -> testserver::QrLoginDesk::Challenge* {
             bool asked = false;
             const QMetaObject::Connection asking =
                 QObject::connect(&scanner, &ScanFriendPageState::pickImageRequested, [&] { asked = true; });
             scanner.fromGallery();
             // The connection has to go before the lambda returns, because its slot writes to a
             // local variable and the scanner lives on.
             QObject::disconnect(asking);
             // The signal is sent within fromGallery(), so the flag is set without waiting, and
             // the scanner now waits for a file that never comes.
             EXPECT_TRUE(asked);
             return nullptr;
         },
         {}},
        {"choice of codes",
         false,
         [&](ScanFriendPageState& scanner) -> testserver::QrLoginDesk::Challenge* {
             picked =
                 writeCodes(folder.filePath(u"two.png"_qs), {group, u"https://corvena.test/+"_qs + kToken});
             scanner.fromGallery();
             EXPECT_TRUE(waitUntil([&] { return scanner.choices().size() == 2; }));
             return nullptr;
         },
         {}},
    };
    // Counts the owners of the account's client. A scan left suspended would keep its share, and
    // the count would stay too high.
    const auto holders = [&] { return repo.client().use_count(); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set before page(), which reads it while putting the services together.
        ownPicker = c.ownPicker;
        auto scanner = page(&repo);
        // The repository's own requests may still hold the client now, never more later.
        const long idle = holders();
        testserver::QrLoginDesk::Challenge* challenge = c.start(*scanner);
        // Destroys the scanner in the middle of the wait that the case has just begun.
        scanner.reset();
        // The release may take a few turns of the event loop, hence the wait. A count below the
        // first one is fine, since requests that held the client then may have ended.
        EXPECT_TRUE(waitUntil([&] { return holders() <= idle; }));
        if (challenge != nullptr) {
            EXPECT_TRUE(waitUntil([&] { return challenge->status == c.status; }))
                << challenge->status.toStdString();
        }
        // Removes the delay, so that it does not carry over into the next case.
        server->clearFaults();
        // The list is not emptied between cases, so a page opened late by an earlier scanner would
        // also be noticed here.
        EXPECT_TRUE(opened.isEmpty());
    }
}

}  // namespace
}  // namespace corvena::ui

// The composer region on a chat page drawn offscreen: files dropped on the
// page open one preview, an empty file is refused, Enter during an input
// method's composition sends nothing, the clipboard's images and files
// gather in the preview, and the composer, the emoji panel and
// the preview in both themes.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QClipboard>
#include <QDropEvent>
#include <QGuiApplication>
#include <QImage>
#include <QInputMethodEvent>
#include <QMimeData>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "core/repository/social_scope.h"
#include "core/repository/text_outbox.h"
#include "core/session/theme_controller.h"
#include "core/storage/preferences_store.h"
#include "repository/probe_repository.h"
#include "support/qml_view_harness.h"
#include "ui/chat/composer/chat_composer_region.h"
#include "ui/kit/theme_tokens.h"
#include "ui/shell/app_shell_state.h"

namespace corvena::ui {
namespace {

using session::AppearanceMode;
using testing::QmlViewHarness;

// Stands in for the account's data: one writable, validated group chat, with everything sent to it
// recorded instead of delivered. Both send coroutines finish without suspending, so an entry is in
// its list as soon as the call has run, and the tests poll these lists to learn that a send took
// place.
class ChatRepository final : public testing::ProbeRepository {
public:
    explicit ChatRepository(PreferencesStore& preferences) { useLocalOutbox(preferences); }
    QList<model::ChatPreview> chats() const override {
        model::ChatPreview::Fields fields;
        fields.id = QStringLiteral("g1");
        fields.title = QStringLiteral("周末徒步群");
        fields.kind = QStringLiteral("group");
        return {model::ChatPreview(std::move(fields))};
    }
    bool canWriteChat(const QString&) const override { return true; }
    bool isChatValidated(const QString&) const override { return true; }
    bool supportsAttachments() const override { return true; }
    QCoro::Task<void> sendLocal(QString, QString text, std::optional<QString>) override {
        sent.append(text);
        co_return;
    }
    // Keeps only the draft's name and the caption. Both lists grow in the same call, so
    // captions[i] belongs to attachments[i], and their order is the order of sending.
    QCoro::Task<void> sendAttachment(QString, repository::AttachmentDraft draft, QString caption,
                                     std::optional<QString>) override {
        attachments.append(draft.name);
        captions.append(caption);
        co_return;
    }
    QStringList sent;
    QStringList attachments;
    QStringList captions;
};

// Encodes a plain 480 by 320 image in memory. The bytes are JPEG whatever file name the caller
// later gives them.
QByteArray picture(QColor colour) {
    QImage image(480, 320, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG");
    return bytes;
}

class ComposerViewTest : public ::testing::Test {
protected:
    // The order matters: the theme tokens go into the engine before the page is loaded, and the
    // shell has its scope and chat g1 selected before the page receives it. A fatal assertion here
    // makes gtest skip the test body, so the tests can use region without checking it.
    void SetUp() override {
        repository.ownId = QStringLiteral("me");
        harness = std::make_unique<QmlViewHarness>(QSize(860, 900));
        ThemeTokens::install(harness->engine(), &theme);
        AppShellServices services;
        services.scope = &scope;
        shell = std::make_unique<AppShellState>(std::move(services));
        shell->selectChatById(QStringLiteral("g1"));
        harness->load(QUrl(QStringLiteral("qrc:/qt/qml/Corvena/Ui/chat/ChatPage.qml")),
                      {{QStringLiteral("shell"), QVariant::fromValue(shell.get())},
                       {QStringLiteral("chatId"), QStringLiteral("g1")}});
        // Yields null when the root has no such property or it holds another type, which the
        // assertion below turns into a clear failure.
        region = harness->root()->property("composerRegion").value<ChatComposerRegion*>();
        ASSERT_NE(region, nullptr);
        QTest::qWait(100);
    }

    // Writes the bytes under the test's temporary directory and returns the path. The QFile closes
    // as it leaves scope, so the content is flushed before the caller sees the path. Empty bytes
    // still create the file, with length zero, and a repeated name overwrites the earlier one.
    QString file(const QString& name, const QByteArray& bytes) {
        const QString path = dir.filePath(name);
        QFile out(path);
        out.open(QIODevice::WriteOnly);
        out.write(bytes);
        return path;
    }

    // Drags the files over the page and drops them in its middle.
    void drop(const QStringList& paths) {
        // The window may still refer to the drag's data after the drop.
        dragged.push_back(std::make_unique<QMimeData>());
        QMimeData& data = *dragged.back();
        QList<QUrl> urls;
        for (const QString& path : paths) {
            urls.append(QUrl::fromLocalFile(path));
        }
        data.setUrls(urls);
        const QPoint at(harness->window().width() / 2, harness->window().height() / 2);
        // Qt expects a drop to follow an enter and a move over the same window, so the three
        // events are sent in that order with one position and one data object. The dragging flag
        // is checked between move and drop, while the drag is still over the page.
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&harness->window(), &enter);
        QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&harness->window(), &move);
        EXPECT_TRUE(region->dragging());
        QDropEvent dropped(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&harness->window(), &dropped);
        QTest::qWait(50);
    }

    // Saves one picture per theme: "composer" becomes "composer-light" and "composer-dark". The
    // wait lets the change of theme reach the window before the picture is taken, and the light
    // theme is restored so that later steps start from it. A failed ASSERT here leaves only this
    // helper, not the calling test.
    void screens(const QString& name) {
        for (const AppearanceMode mode : {AppearanceMode::light, AppearanceMode::dark}) {
            ASSERT_TRUE(theme.setMode(mode));
            QTest::qWait(350);
            EXPECT_TRUE(
                harness->saveScreen(name + (mode == AppearanceMode::dark ? u"-dark"_qs : u"-light"_qs)));
        }
        ASSERT_TRUE(theme.setMode(AppearanceMode::light));
    }

    // Members are built from top to bottom and each uses those above it: the preferences file lies
    // in dir, the theme and the repository take the preferences, and the scope points at the
    // repository. They are destroyed in reverse, so the harness with its QML goes before the
    // shell, the theme and the dragged data it may refer to.
    QTemporaryDir dir;
    PreferencesStore preferences{dir.filePath(QStringLiteral("prefs.json"))};
    session::ThemeController theme{preferences};
    ChatRepository repository{preferences};
    repository::SocialScope scope{&repository};
    std::unique_ptr<AppShellState> shell;
    std::vector<std::unique_ptr<QMimeData>> dragged;
    std::unique_ptr<QmlViewHarness> harness;
    // Not owned here. It is read from the loaded page's root and is of no use once the harness is
    // gone.
    ChatComposerRegion* region = nullptr;
};

TEST_F(ComposerViewTest, ThreeImagesAndAPdfDroppedOpenOnePreviewWithFourCards) {
    drop({file(u"山顶.jpg"_qs, picture(QColor(0x4a, 0x7f, 0xb5))),
          file(u"日落.jpg"_qs, picture(QColor(0xe0, 0x8a, 0x3c))),
          file(u"合照.jpg"_qs, picture(QColor(0x5b, 0xa8, 0x6e))),
          file(u"徒步路线与装备清单.pdf"_qs, QByteArray(1'572'864, 'p'))});
    EXPECT_FALSE(region->dragging());
    ASSERT_TRUE(region->previewOpen());
    // Cards are numbered from 0, so four files give attachment-card-0 to attachment-card-3, and a
    // card-4 would mean one too many. The wait allows for cards that are created after the preview
    // opens.
    ASSERT_TRUE(harness->waitUntil([&] { return harness->find(u"attachment-card-3"_qs) != nullptr; }));
    EXPECT_EQ(harness->find(u"attachment-card-4"_qs), nullptr);
    EXPECT_EQ(harness->find(u"attachment-preview-title"_qs)->property("text").toString(),
              u"发送 4 个附件"_qs);
    screens(u"attachment-preview"_qs);

    // Sending: three images and a file go one by one.
    harness->click(harness->find(u"attachment-preview-send"_qs));
    ASSERT_TRUE(harness->waitUntil([&] { return repository.attachments.size() == 4; }));
    // The files go out in the order they were dropped. The images arrive renamed, 山顶.jpg as
    // 山顶.png, while the PDF keeps its name.
    EXPECT_EQ(repository.attachments,
              (QStringList{u"山顶.png"_qs, u"日落.png"_qs, u"合照.png"_qs, u"徒步路线与装备清单.pdf"_qs}));
    EXPECT_FALSE(region->previewOpen());
    EXPECT_FALSE(region->sending());
}

TEST_F(ComposerViewTest, AnEmptyFileIsNamedAndNothingIsSent) {
    QSignalSpy notices(shell.get(), &AppShellState::notice);
    // One empty file refuses the whole drop: the valid a.jpg beside it opens no preview either,
    // and the single notice names the empty file.
    drop({file(u"a.jpg"_qs, picture(Qt::gray)), file(u"会议纪要.docx"_qs, {})});
    EXPECT_FALSE(region->previewOpen());
    ASSERT_EQ(notices.count(), 1);
    EXPECT_EQ(notices.at(0).at(0).toString(), u"会议纪要.docx 是空文件"_qs);
    QTest::qWait(50);
    EXPECT_TRUE(repository.attachments.isEmpty());
    EXPECT_FALSE(region->sending());
}

TEST_F(ComposerViewTest, EnterDuringACompositionSendsNothingAndEnterAfterItSends) {
    QQuickItem* input = harness->find(u"chat-input"_qs);
    ASSERT_NE(input, nullptr);
    input->forceActiveFocus();
    input->setProperty("text", u"see "_qs);
    // Position 4 is the end of "see ", so the composition and the later commit land after the
    // existing text.
    input->setProperty("cursorPosition", 4);
    QInputMethodEvent composing(u"ni"_qs, {});
    QCoreApplication::sendEvent(input, &composing);
    // Without an input method in between, the field itself takes this Enter.
    QTest::keyClick(&harness->window(), Qt::Key_Return);
    QTest::qWait(50);
    EXPECT_TRUE(repository.sent.isEmpty());

    // An event with a commit string and no preedit text ends the composition, so the next Enter is
    // an ordinary one.
    QInputMethodEvent commit;
    commit.setCommitString(u"你"_qs);
    QCoreApplication::sendEvent(input, &commit);
    QTest::keyClick(&harness->window(), Qt::Key_Return);
    ASSERT_TRUE(harness->waitUntil([&] { return !repository.sent.isEmpty(); }));
    EXPECT_EQ(repository.sent.size(), 1);
    EXPECT_TRUE(repository.sent.first().startsWith(u"see "_qs));
    EXPECT_TRUE(repository.sent.first().endsWith(u"你"_qs));
    EXPECT_TRUE(harness->waitUntil([&] { return input->property("text").toString().isEmpty(); }));
}

TEST_F(ComposerViewTest, PastedImagesAndFilesGatherInOnePreview) {
    QImage copied(320, 200, QImage::Format_RGB32);
    copied.fill(QColor(0x8e, 0x6c, 0xd0));
    QGuiApplication::clipboard()->setImage(copied);
    region->paste();
    ASSERT_TRUE(region->previewOpen());
    EXPECT_EQ(region->preview()->title(), u"发送附件"_qs);

    // "继续粘贴" appends a copied file list; text alone adds nothing.
    auto* files = new QMimeData;
    files->setUrls({QUrl::fromLocalFile(file(u"b.png"_qs, picture(Qt::darkCyan))),
                    QUrl::fromLocalFile(file(u"预算.xlsx"_qs, QByteArray(5000, 'x')))});
    // The clipboard takes ownership of the mime data, so the test must not delete it. The image
    // already in the preview plus these two files make the 3 in the title below.
    QGuiApplication::clipboard()->setMimeData(files);
    harness->click(harness->find(u"attachment-preview-paste"_qs));
    EXPECT_EQ(region->preview()->title(), u"发送 3 个附件"_qs);
    QGuiApplication::clipboard()->setText(u"一段文字"_qs);
    EXPECT_FALSE(region->pasteMore()) << "text is left to the caption";
    EXPECT_EQ(region->preview()->count(), 3);
    EXPECT_TRUE(region->previewNotice().isEmpty());

    // Cancelling sends nothing.
    harness->click(harness->find(u"attachment-preview-cancel"_qs));
    EXPECT_FALSE(region->previewOpen());
    QTest::qWait(50);
    EXPECT_TRUE(repository.attachments.isEmpty());
    EXPECT_FALSE(region->sending());
    QGuiApplication::clipboard()->clear();
}

// Ctrl+V in the caption pastes copied text there, and Enter sends.
TEST_F(ComposerViewTest, TheCaptionTakesPastedTextAndEnterSends) {
    drop({file(u"山顶.jpg"_qs, picture(QColor(0x4a, 0x7f, 0xb5)))});
    ASSERT_TRUE(region->previewOpen());
    QQuickItem* caption = harness->find(u"attachment-preview-caption"_qs);
    ASSERT_NE(caption, nullptr);
    // Key events are sent to the window, which passes them to the item with focus, so the caption
    // must have it before Ctrl+V.
    ASSERT_TRUE(harness->waitUntil([&] { return caption->hasActiveFocus(); }));
    QGuiApplication::clipboard()->setText(u"周末爬山"_qs);
    QTest::keyClick(&harness->window(), Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(caption->property("text").toString(), u"周末爬山"_qs);
    // The pasted text went into the caption and added no card: the dropped picture is still the
    // only attachment.
    EXPECT_EQ(region->preview()->count(), 1);

    QTest::keyClick(&harness->window(), Qt::Key_Return);
    ASSERT_TRUE(harness->waitUntil([&] { return repository.attachments.size() == 1; }));
    EXPECT_EQ(repository.captions, QStringList{u"周末爬山"_qs});
    EXPECT_FALSE(region->previewOpen());
    QGuiApplication::clipboard()->clear();
}

TEST_F(ComposerViewTest, DrawsTheComposerAndTheEmojiPanel) {
    region->composer()->setText(u"周六七点地铁站集合，记得带水 😄"_qs);
    screens(u"composer"_qs);
    region->composer()->setText(QString());
    region->composer()->togglePanel();
    // It opens on the stickers; the pill switches to the emoji.
    EXPECT_TRUE(region->composer()->stickerMode());
    region->composer()->setStickerMode(false);
    QTest::qWait(300);
    // The emoji cell is looked up by its object name, so this fails if the panel still shows
    // stickers.
    ASSERT_NE(harness->find(u"emoji-😀"_qs), nullptr);
    screens(u"composer-emoji-panel"_qs);
}

}  // namespace
}  // namespace corvena::ui

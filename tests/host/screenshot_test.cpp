/*
 * Runs the screenshot overlay as a user would, from start to clipboard, and checks the pixels that
 * come out. The fixture puts a known picture on the X screen and waits until the server shows it
 * before it creates a controller. Tests then open the overlay through Start, the window channel or
 * Alt+A, send mouse and key events to it, and read the session for the selection, tool and
 * annotations. Confirming or cancelling closes the overlay, after which overlay() is null. The
 * last tests need no overlay and call composeSelection on small images to see where marks land.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFontInfo>
#include <QInputMethodEvent>
#include <QPainter>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

#include "channel_harness.h"
#include "host/screenshot_controller.h"
#include "host_fakes.h"
#include "xvfb_session.h"

// The screenshot overlay on a private X server: the desktop shows a known
// picture, the test drives the overlay with mouse and keys, and another
// process reads what landed on the clipboard.
namespace {

using namespace corvena::host::screenshot;
using corvena::host::ScreenshotController;
using corvena::host::WindowChannel;

// The channel the app side calls startScreenshot on and receives screenshotCopied from.
constexpr const char* kChannel = "ruvex/window";

// Every pixel differs from its neighbours, so a cut one pixel off shows.
QImage knownDesktop(QSize size) {
    // Format_RGB32 stores a pixel as one QRgb, which is what allows the rows to be written through
    // the cast pointer. Columns 251 apart share their red value, but their blue differs by 35 or
    // 36, so a cut shifted by a whole period shows too.
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            row[x] = qRgb(x % 251, y % 241, (x / 7 + 3 * y) % 256);
        }
    }
    return image;
}

// Stands for every other program: a borderless window showing the picture.
class Backdrop final : public QWidget {
public:
    // Bypassing the window manager keeps the window at (0, 0) without a frame, so screen
    // coordinates equal picture coordinates and desktop.pixel can be compared with the screen
    // directly.
    explicit Backdrop(QImage picture)
        : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint),
          _picture(std::move(picture)) {
        // The picture covers the whole widget, so Qt need not clear the background before
        // painting.
        setAttribute(Qt::WA_OpaquePaintEvent);
        setGeometry(QRect(QPoint(0, 0), _picture.size()));
    }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).drawImage(0, 0, _picture); }

private:
    QImage _picture;
};

// Runs the event loop for the given time, so that X events and timers are handled before the test
// goes on; a plain sleep would leave them waiting.
void settle(int ms = 30) {
    QTest::qWait(ms);
    QCoreApplication::processEvents();
}

// Writes a picture for looking at, and only when the environment variable names a folder that can
// be created. The result of saving is ignored, so this cannot fail a test.
void savePicture(const QString& name, const QImage& image) {
    const QString folder = qEnvironmentVariable("CORVENA_SCREENS_DIR");
    if (!folder.isEmpty() && QDir().mkpath(folder)) {
        image.save(QDir(folder).filePath(name + QStringLiteral(".png")));
    }
}

// What another program pasting would get.
struct Pasted {
    QStringList formats;
    QImage png;
    QImage bmp;
    QByteArray text;
};

// Starts a helper process that writes the clipboard's contents as files into a temporary folder,
// then loads them. A format that was not written gives an empty byte array and with it a null
// image, which callers have to test for. The files are read in full before the folder is deleted
// on return.
Pasted pasteElsewhere() {
    QTemporaryDir folder;
    QProcess reader;
    reader.start(corvena::testing::binDir() + QStringLiteral("/../tests-bin/host_clipboard_reader"),
                 {folder.path()});
    // The clipboard's owner is this process: it must go on answering.
    QDeadlineTimer deadline(20000);
    // On X11 the owner of the clipboard hands over the data on request. Waiting for the helper
    // without handling events would leave both processes waiting for each other, so the loop
    // alternates between the two until the helper ends or 20 seconds are up.
    while (reader.state() != QProcess::NotRunning && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        reader.waitForFinished(10);
    }
    Pasted pasted;
    const auto read = [&](const char* name) {
        QFile file(folder.filePath(QString::fromLatin1(name)));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    // Skipping empty parts drops the blank entry that a final newline would produce.
    pasted.formats = QString::fromUtf8(read("formats.txt")).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    pasted.png = QImage::fromData(read("clip.png"), "PNG");
    pasted.bmp = QImage::fromData(read("clip.bmp"), "BMP");
    pasted.text = read("clip.txt");
    return pasted;
}

// Shared set-up: the backdrop, a fake main window, the list of copy reports and the controller
// under test.
class ScreenshotTest : public ::testing::Test {
protected:
    // The controller comes last, after the picture is known to be on the screen; a capture taken
    // earlier could hold whatever was there before. A failed ASSERT here keeps the test body from
    // running.
    void SetUp() override {
        QScreen* screen = QGuiApplication::primaryScreen();
        ASSERT_NE(screen, nullptr);
        desktop = knownDesktop(screen->virtualGeometry().size());
        backdrop = std::make_unique<Backdrop>(desktop);
        backdrop->show();
        // The X server shows the picture once the window has painted.
        const QPoint probe(777, 555);
        QDeadlineTimer deadline(10000);
        // Reads one pixel back from the root window until it matches. At (777, 555) the picture
        // has red 777 % 251 = 24, green 73 and blue 240, a colour that a blank screen would not
        // show.
        while (screen->grabWindow(0, probe.x(), probe.y(), 1, 1).toImage().pixel(0, 0) !=
                   desktop.pixel(probe) &&
               !deadline.hasExpired()) {
            settle(20);
        }
        ASSERT_FALSE(deadline.hasExpired()) << "the backdrop did not show";
        makeController(false);
    }

    // Replaces the controller. hostWindow is the window whose own Alt+A is watched when the
    // desktop-wide key is off; it may be null. The callback records for each copy whether the main
    // window was in front.
    void makeController(bool globalHotkey, QWindow* hostWindow = nullptr) {
        // The old controller has to go first. make_unique builds the new one before the assignment
        // destroys the old, so without this both would exist for a moment and could compete for
        // the same global key.
        screenshots.reset();
        screenshots = std::make_unique<ScreenshotController>(
            window, hostWindow, [this](bool inFront) { copies.push_back(inFront); },
            ScreenshotController::Options{.globalHotkey = globalHotkey});
    }

    // Null while no capture is open. Fetch it again after an action that may close the overlay
    // rather than keeping the pointer.
    ScreenshotOverlay* overlay() const { return screenshots->overlay(); }
    const ScreenshotSession& session() const { return screenshots->session(); }

    // Press, a move to the midpoint, a move to the end, release. The midpoint gives the overlay an
    // intermediate position as a real drag would. Events go straight to the widget, so the end
    // point may lie outside the screen.
    void drag(QPoint from, QPoint to) {
        QTest::mousePress(overlay(), Qt::LeftButton, {}, from);
        QTest::mouseMove(overlay(), (from + to) / 2);
        QTest::mouseMove(overlay(), to);
        QTest::mouseRelease(overlay(), Qt::LeftButton, {}, to);
    }
    void click(QPoint at) { QTest::mouseClick(overlay(), Qt::LeftButton, {}, at); }
    // Finds the button in the current layout and clicks its centre. Returning straight after the
    // click matters, because a click can change the very layout the loop walks through. A missing
    // button is reported without stopping the test.
    void clickButton(int kind) {
        for (const ToolbarButton& button : session().layout().buttons) {
            if (button.kind == kind) {
                click(button.rect.toRect().center());
                return;
            }
        }
        ADD_FAILURE() << "no button " << kind;
    }
    // The same for the style row; the caller passes the layout's widths or colours, and value is
    // the stroke width or the RGB number. Read the list anew for each call, since a choice may
    // change the layout.
    void clickChoice(const std::vector<StyleChoice>& choices, int value) {
        for (const StyleChoice& choice : choices) {
            if (choice.value == value) {
                click(choice.rect.toRect().center());
                return;
            }
        }
        ADD_FAILURE() << "no choice " << value;
    }
    // The part of the known picture that a copy of r must reproduce pixel for pixel.
    QImage expectedCut(const QRect& r) const { return desktop.copy(r); }

    // Members are destroyed in reverse order, so the controller goes first, while the fake window
    // and the copies list that its callback writes to still exist. Keep it declared last.
    QImage desktop;
    std::unique_ptr<Backdrop> backdrop;
    corvena::testing::FakeWindow window;
    std::vector<bool> copies;
    std::unique_ptr<ScreenshotController> screenshots;
};

// Goes in through the window channel instead of calling Start, so the method name and its reply
// are covered as well. The overlay must span the whole virtual desktop and begin without a
// selection.
TEST_F(ScreenshotTest, ChannelMethodFreezesTheWholeDesktop) {
    corvena::embedding::LocalMessengerLink link;
    corvena::testing::AppSide app(link);
    corvena::testing::FakeSaveDialog dialog;
    WindowChannel channel(link.host(), window, dialog, QStringLiteral("0.4.40.223"), screenshots.get());

    EXPECT_EQ(app.callText(kChannel, "startScreenshot"), "true");
    ScreenshotOverlay* opened = overlay();
    ASSERT_NE(opened, nullptr);
    EXPECT_TRUE(opened->isVisible());
    EXPECT_EQ(opened->geometry(), QRect(QPoint(0, 0), desktop.size()));
    EXPECT_FALSE(session().hasSelection());

    // The desktop changes under the overlay; its picture does not.
    backdrop->hide();
    settle();
    // The comparison is made after hiding the backdrop, so a picture taken again later would
    // differ. Both sides are brought to one format first, because QImage equality also depends on
    // it.
    EXPECT_EQ(opened->capture().convertToFormat(QImage::Format_RGB32), desktop);
    savePicture(QStringLiteral("host-screenshot-choosing"), opened->grab().toImage());

    // A second start brings the open overlay forward and takes no new picture.
    EXPECT_EQ(app.callText(kChannel, "startScreenshot"), "true");
    EXPECT_EQ(overlay(), opened);

    // With nothing selected, a single Escape closes the overlay, and no copy is reported.
    QTest::keyClick(opened, Qt::Key_Escape);
    EXPECT_EQ(overlay(), nullptr);
    EXPECT_TRUE(copies.empty());
}

// The steps share one overlay, and each starts from what the previous one left. The move from
// (200, 150) to (240, 130) shifts {100, 100, 300, 200} by (40, -20) to {140, 80, 340, 180}. Where
// the press lands decides the meaning: on a handle it resizes, inside it moves, outside it starts
// a new selection. Inserting or reordering a step therefore changes the expectations after it.
TEST_F(ScreenshotTest, SelectionIsDrawnMovedAndResizedWithTheMouse) {
    ASSERT_TRUE(screenshots->Start());
    enum class Act { Drag, RightClick };
    struct Step {
        const char* what;
        Act act;
        QPoint from, to;
        Edges expected;  // all zero for no selection
    };
    // The first drag is 40 pixels high but only 2 wide, and one side that is too short is enough
    // to drop it. In the handle step, the top-left corner goes from (0, 80) to (600, 500), past
    // the corner (450, 400); on release the edges are put in order, which gives {450, 400, 600,
    // 500}.
    const Step steps[] = {
        {"a drag under 4 pixels wide", Act::Drag, {100, 100}, {102, 140}, {}},
        {"dragged up and left", Act::Drag, {300, 200}, {100, 100}, {100, 100, 300, 200}},
        {"moved from inside", Act::Drag, {200, 150}, {240, 130}, {140, 80, 340, 180}},
        {"moved against the left edge", Act::Drag, {200, 150}, {-1000, 150}, {0, 80, 200, 180}},
        {"bottom-right handle", Act::Drag, {200, 180}, {450, 400}, {0, 80, 450, 400}},
        {"top-left handle past the opposite corner", Act::Drag, {0, 80}, {600, 500}, {450, 400, 600, 500}},
        {"a new selection past the screen edge", Act::Drag, {900, 700}, {1900, 1300}, {900, 700, 1600, 1000}},
        {"right click drops the selection", Act::RightClick, {1000, 800}, {}, {}},
    };
    for (const Step& step : steps) {
        if (step.act == Act::Drag) {
            drag(step.from, step.to);
        } else {
            QTest::mouseClick(overlay(), Qt::RightButton, {}, step.from);
        }
        // The overlay must survive every step, the right click included: with a selection present,
        // that click removes only the selection.
        ASSERT_NE(overlay(), nullptr) << step.what;
        // An empty expected value has width 0, which stands for no selection.
        EXPECT_EQ(session().hasSelection(), step.expected.width() > 0) << step.what;
        if (session().hasSelection()) {
            const Edges s = session().selection();
            EXPECT_EQ(QRect(s.toRect()), step.expected.toRect()) << step.what;
            EXPECT_FALSE(session().layout().empty()) << step.what;
        }
    }
    // Without a selection Enter does nothing, and a second right click closes.
    QTest::keyClick(overlay(), Qt::Key_Return);
    ASSERT_NE(overlay(), nullptr);
    QTest::mouseClick(overlay(), Qt::RightButton, {}, QPoint(10, 10));
    EXPECT_EQ(overlay(), nullptr);
    EXPECT_TRUE(copies.empty());
}

// Follows the list of marks through one capture; marks counts what should be in it. The selection
// runs from (200, 200) to (700, 600), and the marks are drawn inside it.
TEST_F(ScreenshotTest, ToolsMarkOnlyWhenDraggedAndUndoStepByStep) {
    ASSERT_TRUE(screenshots->Start());
    drag({200, 200}, {700, 600});
    struct ToolCase {
        int tool;
        QPoint from, to;
    };
    // The drags include the shortest that still count: 3 pixels along one axis is enough for a
    // rectangle or an ellipse, and the pen takes a movement of (2, 1).
    const ToolCase cases[] = {
        {Rectangle, {300, 300}, {303, 300}}, {Ellipse, {300, 300}, {300, 297}},
        {Arrow, {300, 300}, {420, 380}},     {Pen, {300, 300}, {302, 301}},
        {Mosaic, {300, 300}, {600, 500}},
    };
    std::size_t marks = 0;
    for (const ToolCase& c : cases) {
        // Switching from one tool to another needs one click. A click on the tool already in use
        // would turn it off, so no tool appears twice in the table.
        clickButton(c.tool);
        ASSERT_EQ(session().tool(), c.tool);
        click(c.from);  // a click without movement adds nothing
        EXPECT_EQ(session().annotations().size(), marks) << c.tool;
        drag(c.from, c.to);
        ASSERT_EQ(session().annotations().size(), ++marks) << c.tool;
        EXPECT_EQ(session().annotations().back().kind, c.tool);
    }
    // A 2-pixel drag of a shape is not a mark.
    clickButton(Rectangle);
    drag({300, 300}, {302, 302});
    EXPECT_EQ(session().annotations().size(), marks);

    // With a tool chosen a press outside neither marks nor selects.
    drag({900, 900}, {1000, 950});
    EXPECT_EQ(QRect(session().selection().toRect()), QRect(200, 200, 500, 400));

    // The style row sets what later marks take.
    clickChoice(session().layout().widths, 7);
    // The layout is fetched again here, after the click on the width. The choices apply to the
    // next mark; the checks below look at the one drawn right after.
    clickChoice(session().layout().colours, 0x34C759);
    drag({250, 250}, {350, 350});
    ASSERT_EQ(session().annotations().size(), ++marks);
    EXPECT_EQ(session().annotations().back().width, 7);
    EXPECT_EQ(session().annotations().back().colour, 0x34C759u);
    savePicture(QStringLiteral("host-screenshot-annotated"), overlay()->grab().toImage());

    // A second click on the chosen tool puts it down; moving carries the marks.
    clickButton(Rectangle);
    EXPECT_EQ(session().tool(), NoTool);
    const QPoint before = session().annotations().front().start;
    drag({450, 450}, {500, 470});
    EXPECT_EQ(session().annotations().front().start, before + QPoint(50, 20));

    // The button and Ctrl+Z do the same job. Two undos take away two marks, so the move before
    // them does not count as a step of its own: 6 marks become 4.
    clickButton(UndoButton);
    QTest::keyClick(overlay(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(session().annotations().size(), marks - 2);
    QTest::keyClick(overlay(), Qt::Key_Escape);
    EXPECT_EQ(overlay(), nullptr);

    // Colour and width carry over to the next capture; the tool does not.
    ASSERT_TRUE(screenshots->Start());
    EXPECT_EQ(session().colour(), 0x34C759u);
    EXPECT_EQ(session().width(), 7);
    EXPECT_EQ(session().tool(), NoTool);
    EXPECT_TRUE(session().annotations().empty());
    QTest::keyClick(overlay(), Qt::Key_Escape);
}

// The text tool opens an editor at the click, and the mark exists only once the text is committed.
// Return commits, Shift+Return starts a new line, and undo discards an open box before it touches
// any mark.
TEST_F(ScreenshotTest, TextBoxTypesChineseCommitsAndUndoes) {
    ASSERT_TRUE(screenshots->Start());
    drag({200, 200}, {700, 600});
    clickButton(Text);
    click({300, 300});
    QPlainTextEdit* box = overlay()->textBox();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->geometry(), QRect(300, 300, 320, 120));
    // The default stroke width gives 22 pixels; choosing width 7 below changes the open box to 28,
    // the same steps as textSizeFor.
    EXPECT_EQ(box->font().pixelSize(), 22);
    // Chinese arrives through the input method.
    QInputMethodEvent typed;
    typed.setCommitString(QStringLiteral("截图"));
    QApplication::sendEvent(box, &typed);
    QTest::keyClick(box, Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClicks(box, QStringLiteral("Aa"));
    // A width or colour choice keeps the box open and restyles it.
    clickChoice(session().layout().widths, 7);
    clickChoice(session().layout().colours, 0xFFCC00);
    // The same pointer proves that the box was restyled and not closed and opened again, so the
    // text typed so far is kept.
    ASSERT_EQ(overlay()->textBox(), box);
    EXPECT_EQ(box->font().pixelSize(), 28);
    EXPECT_TRUE(box->styleSheet().contains(QStringLiteral("#ffcc00")));
    savePicture(QStringLiteral("host-screenshot-text-box"), overlay()->grab().toImage());
    QTest::keyClick(box, Qt::Key_Return);
    EXPECT_EQ(overlay()->textBox(), nullptr);
    ASSERT_EQ(session().annotations().size(), 1u);
    // The text of the mark holds both ways of typing and the line break between them. Its size is
    // the restyled 28, and its start is the clicked point.
    EXPECT_EQ(session().annotations()[0].text, QStringLiteral("截图\nAa"));
    EXPECT_EQ(session().annotations()[0].fontSize, 28);
    EXPECT_EQ(session().annotations()[0].start, QPoint(300, 300));

    // Blanks alone leave no mark.
    click({320, 420});
    QTest::keyClicks(overlay()->textBox(), QStringLiteral("  "));
    QTest::keyClick(overlay()->textBox(), Qt::Key_Return);
    EXPECT_EQ(session().annotations().size(), 1u);

    // Undo with a box open only closes the box; the next one removes the mark.
    click({320, 420});
    QTest::keyClicks(overlay()->textBox(), QStringLiteral("x"));
    // The shortcut is sent to the overlay, not to the box. The first one throws away the
    // uncommitted "x" and leaves the earlier mark, which the second one removes.
    QTest::keyClick(overlay(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(overlay()->textBox(), nullptr);
    EXPECT_EQ(session().annotations().size(), 1u);
    QTest::keyClick(overlay(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_TRUE(session().annotations().empty());
    QTest::keyClick(overlay(), Qt::Key_Escape);
}

// Follows a copy through its whole effect: the callback, the toast and the bytes another process
// receives. Here the main window is not in front, which is what brings up the toast.
TEST_F(ScreenshotTest, EnterCopiesExactlyTheSelectionAndShowsTheToast) {
    ASSERT_TRUE(screenshots->Start());
    const QRect cut(101, 57, 240, 173);
    // Selection edges are half-open, so the drag ends at left + width and top + height, (341,
    // 230). QRect::bottomRight() would be (340, 229) and lose a row and a column.
    drag(cut.topLeft(), cut.topLeft() + QPoint(cut.width(), cut.height()));
    QTest::keyClick(overlay(), Qt::Key_Return);
    EXPECT_EQ(overlay(), nullptr);
    EXPECT_EQ(copies, std::vector<bool>{false});

    // The main window was not in front: the toast tells the user.
    CopiedToast* toast = screenshots->toast();
    ASSERT_NE(toast, nullptr);
    EXPECT_EQ(toast->text(), QStringLiteral("已复制"));
    const QRect work = QGuiApplication::primaryScreen()->availableGeometry();
    // The toast is 132 x 44, centred across the work area, with 92 - 44 = 48 pixels left below it.
    // On a work area of 1600 x 1000 that puts it at (734, 908).
    EXPECT_EQ(toast->geometry(), QRect((work.width() - 132) / 2, work.height() - 92, 132, 44));
    // The timer's settings are checked instead of waiting 1.8 seconds for the toast to vanish.
    EXPECT_TRUE(toast->lifetime().isActive());
    EXPECT_EQ(toast->lifetime().interval(), 1800);
    EXPECT_TRUE(toast->lifetime().isSingleShot());
    // A copy made while the main window is behind must not pull it forward.
    EXPECT_TRUE(window.actions.empty());
    savePicture(QStringLiteral("host-screenshot-toast"), toast->grab().toImage());

    // A new capture takes the toast away before it looks at the screen.
    ASSERT_TRUE(screenshots->Start());
    EXPECT_EQ(screenshots->toast(), nullptr);
    QTest::keyClick(overlay(), Qt::Key_Escape);

    // The cancelled capture left the copy on the clipboard.
    const Pasted pasted = pasteElsewhere();
    EXPECT_TRUE(pasted.formats.contains(QStringLiteral("image/png"))) << qPrintable(pasted.formats.join(' '));
    EXPECT_TRUE(pasted.formats.contains(QStringLiteral("image/bmp"))) << qPrintable(pasted.formats.join(' '));
    ASSERT_FALSE(pasted.png.isNull());
    EXPECT_FALSE(pasted.png.hasAlphaChannel());
    EXPECT_EQ(pasted.png.convertToFormat(QImage::Format_RGB32), expectedCut(cut));
    ASSERT_FALSE(pasted.bmp.isNull());
    EXPECT_EQ(pasted.bmp.convertToFormat(QImage::Format_RGB32), expectedCut(cut));
}

// Repeats the same capture once for each way of confirming and compares every copy with the first.
// The main window counts as in front this time, so the app is told and the window brought forward,
// and no toast appears.
TEST_F(ScreenshotTest, EveryWayToConfirmCopiesTheSameMarkedPictureAndTellsTheApp) {
    corvena::embedding::LocalMessengerLink link;
    corvena::testing::AppSide app(link);
    corvena::testing::FakeSaveDialog dialog;
    // The controller needs its callback at construction, while the channel needs the finished
    // controller. The pointer breaks the circle: it is filled in once the channel exists, and no
    // copy may happen before that.
    WindowChannel* reported = nullptr;
    screenshots = std::make_unique<ScreenshotController>(
        window, nullptr,
        [&](bool inFront) {
            copies.push_back(inFront);
            reported->ScreenshotCopied(inFront);
        },
        ScreenshotController::Options{.globalHotkey = false});
    WindowChannel channel(link.host(), window, dialog, QStringLiteral("0.4.40.223"), screenshots.get());
    reported = &channel;
    app.listen(kChannel);
    // Read when a copy is made; true leads to the reported inFront value and to the bringForward
    // calls counted at the end.
    window.foreground = true;

    const QRect cut(300, 200, 400, 300);
    enum class Way { Enter, CtrlC, DoubleClick, ConfirmButton };
    QImage first;
    for (Way way : {Way::Enter, Way::CtrlC, Way::DoubleClick, Way::ConfirmButton}) {
        ASSERT_TRUE(screenshots->Start());
        drag(cut.topLeft(), cut.topLeft() + QPoint(cut.width(), cut.height()));
        clickButton(Rectangle);
        drag({350, 250}, {450, 330});
        // Puts the tool down again. The double click at (600, 400) is inside the selection, where
        // an active tool would take the press for itself.
        clickButton(Rectangle);
        switch (way) {
            case Way::Enter:
                // Key_Enter is the keypad's key; the main Return key is covered by the test above.
                QTest::keyClick(overlay(), Qt::Key_Enter);
                break;
            case Way::CtrlC:
                QTest::keyClick(overlay(), Qt::Key_C, Qt::ControlModifier);
                break;
            case Way::DoubleClick:
                QTest::mouseDClick(overlay(), Qt::LeftButton, {}, QPoint(600, 400));
                break;
            case Way::ConfirmButton:
                clickButton(ConfirmButton);
                break;
        }
        ASSERT_EQ(overlay(), nullptr);
        const QImage copied = QGuiApplication::clipboard()->image().convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(copied.size(), cut.size());
        if (first.isNull()) {
            first = copied;
            // The mark is in the picture, the rest is the desktop as it was.
            EXPECT_NE(copied.pixel(50, 60), desktop.pixel(350, 260));
            EXPECT_EQ(copied.pixel(200, 200), desktop.pixel(500, 400));
        }
        EXPECT_EQ(copied, first);
        EXPECT_EQ(screenshots->toast(), nullptr);
    }
    // The app side receives its messages through the event loop, so they are let through before
    // being counted.
    corvena::testing::AppSide::settle();
    EXPECT_EQ(copies, std::vector<bool>(4, true));
    ASSERT_EQ(app.received(kChannel).size(), 4u);
    EXPECT_EQ(app.received(kChannel).front().method, "screenshotCopied");
    EXPECT_EQ(std::count(window.actions.begin(), window.actions.end(), "bringForward"), 4);
}

// Text is put on the clipboard first, so an unwanted write would replace it. One Escape closes the
// overlay even with a selection, a tool and a mark present.
TEST_F(ScreenshotTest, EscapeLeavesTheClipboardAlone) {
    QGuiApplication::clipboard()->setText(QStringLiteral("kept"));
    ASSERT_TRUE(screenshots->Start());
    drag({100, 100}, {500, 400});
    clickButton(Pen);
    drag({200, 200}, {300, 260});
    QTest::keyClick(overlay(), Qt::Key_Escape);
    EXPECT_EQ(overlay(), nullptr);
    EXPECT_TRUE(copies.empty());
    EXPECT_EQ(screenshots->toast(), nullptr);

    const Pasted pasted = pasteElsewhere();
    EXPECT_EQ(pasted.text, QByteArray("kept"));
    EXPECT_FALSE(pasted.formats.contains(QStringLiteral("image/png")));
}

// Covers both routes for the shortcut: the key registered for the whole desktop, and the one the
// main window handles itself when that registration is turned off.
TEST_F(ScreenshotTest, AltAStartsACaptureFromAnywhere) {
    makeController(true);
    ASSERT_TRUE(screenshots->IsHotKeyRegistered());
    // xdotool sends the keys through the X server, which is needed to reach a global key; QTest
    // events stay inside Qt. This process keeps handling events while the tool runs.
    const auto press = [] {
        QProcess xdotool;
        xdotool.start(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("alt+a")});
        QDeadlineTimer deadline(10000);
        while (xdotool.state() != QProcess::NotRunning && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            xdotool.waitForFinished(10);
        }
    };
    press();
    QDeadlineTimer deadline(10000);
    // The key press arrives some time after xdotool has ended, so the overlay is waited for, up to
    // 10 seconds.
    while (overlay() == nullptr && !deadline.hasExpired()) {
        settle(20);
    }
    ScreenshotOverlay* opened = overlay();
    ASSERT_NE(opened, nullptr);
    // A second press during an open capture must leave the same overlay in place.
    press();
    settle(100);
    EXPECT_EQ(overlay(), opened);
    QTest::keyClick(opened, Qt::Key_Escape);

    // Without the desktop-wide key the main window takes Alt+A itself.
    QWindow host;
    // The key events go directly to host, so the window need not be shown. A without Alt, sent
    // last, must open nothing.
    makeController(false, &host);
    EXPECT_FALSE(screenshots->IsHotKeyRegistered());
    QTest::keyClick(&host, Qt::Key_A, Qt::AltModifier);
    ASSERT_NE(overlay(), nullptr);
    QTest::keyClick(overlay(), Qt::Key_Escape);
    QTest::keyClick(&host, Qt::Key_A);
    EXPECT_EQ(overlay(), nullptr);
}

// A mark together with sample points: marked ones must have the mark's colour, untouched ones the
// background's.
struct MarkCase {
    const char* what;
    Annotation mark;
    std::vector<QPoint> marked;  // in the copied picture
    std::vector<QPoint> untouched;
};

// Fills in an annotation in overlay coordinates. The colour stays at Annotation's default, which
// the shape tests expect to be 0xFF3B30. Pen and mosaic strokes are given through points.
Annotation mark(int kind, QPoint start, QPoint end, int width, std::vector<QPoint> points = {}) {
    Annotation a;
    a.kind = kind;
    a.start = start;
    a.end = end;
    a.width = width;
    a.points = std::move(points);
    return a;
}

// Composes one mark at a time onto plain grey, so a pixel is either the mark's colour or
// unchanged. The sample points keep off the smoothed edges, where a blend of both would fail the
// exact comparison.
TEST(ScreenshotMarksTest, ShapesLandOnTheCopiedPicture) {
    QImage capture(300, 220, QImage::Format_RGB32);
    capture.fill(QColor(0x808080));
    const Edges selection{50, 50, 250, 200};  // the picture's (0, 0) is overlay (50, 50)
    // The rectangle's left side at overlay x 70 is column 20 of the picture; with a stroke of 4,
    // column 20 is painted and column 23 is clear. The arrow's tip is at (160, 60) with a head of
    // 26, so at column 150 the head reaches about 5.5 pixels to each side: row 64 is inside it and
    // row 68 is not.
    const MarkCase cases[] = {
        {"rectangle",
         mark(Rectangle, {70, 70}, {170, 150}, 4),
         {{20, 60}, {120, 60}, {70, 20}, {70, 100}},
         {{70, 60}, {10, 60}, {23, 60}, {116, 60}}},
        {"ellipse",
         mark(Ellipse, {70, 70}, {170, 150}, 4),
         {{20, 60}, {120, 60}, {70, 20}, {70, 100}},
         {{21, 21}, {70, 60}, {119, 99}}},
        {"arrow",
         mark(Arrow, {60, 110}, {210, 110}, 4),
         {{60, 60}, {150, 64}, {136, 71}, {136, 48}},
         {{60, 63}, {150, 68}, {136, 75}, {165, 60}}},
        {"pen",
         mark(Pen, {}, {}, 4, {{60, 160}, {160, 160}, {160, 190}}),
         {{50, 110}, {110, 125}},
         {{50, 114}, {105, 125}}},
    };
    for (const MarkCase& c : cases) {
        const QImage picture = composeSelection(capture, selection, {c.mark});
        ASSERT_EQ(picture.size(), QSize(200, 150)) << c.what;
        for (QPoint p : c.marked) {
            EXPECT_EQ(picture.pixel(p), qRgb(0xFF, 0x3B, 0x30)) << c.what << " at " << p.x() << "," << p.y();
        }
        for (QPoint p : c.untouched) {
            EXPECT_EQ(picture.pixel(p), qRgb(0x80, 0x80, 0x80)) << c.what << " at " << p.x() << "," << p.y();
        }
    }
}

// The frame comes before the mosaic in the list and must still end up on top, so the result does
// not simply follow the drawing order.
TEST(ScreenshotMarksTest, ShapesStayAboveMosaicsAndThePictureIsOpaque) {
    // A capture with see-through pixels, as a transparent window might leave.
    QImage capture(300, 220, QImage::Format_ARGB32);
    for (int y = 0; y < capture.height(); ++y) {
        for (int x = 0; x < capture.width(); ++x) {
            capture.setPixel(x, y, qRgba(x % 256, y % 256, 7, x < 150 ? 255 : 0));
        }
    }
    const Edges selection{50, 50, 250, 200};
    const Annotation frame = mark(Rectangle, {70, 70}, {170, 150}, 4);
    const Annotation blur = mark(Mosaic, {60, 110}, {240, 110}, 3, {{60, 110}, {240, 110}});
    const QImage picture = composeSelection(capture, selection, {frame, blur});

    QImage mosaicOnly = capture.copy(selection.toRect()).convertToFormat(QImage::Format_RGB32);
    // Builds the expected mosaic separately, from the capture with its alpha removed. The width 3
    // has to match the one in blur, since it sets the cell size.
    stampMosaicStroke(capture.convertToFormat(QImage::Format_RGB32), selection, mosaicOnly, blur.points, 3);
    EXPECT_EQ(picture.pixel(20, 60), qRgb(0xFF, 0x3B, 0x30));  // the frame, drawn first, is on top
    EXPECT_EQ(picture.pixel(60, 70), mosaicOnly.pixel(60, 70));
    EXPECT_NE(picture.pixel(60, 70), capture.pixel(110, 120));
    EXPECT_EQ(picture.pixel(60, 10), capture.pixel(110, 60));  // outside the stroke's reach
    // The capture is transparent from column 150 on, which is column 100 of the picture, so the
    // samples cover both halves.
    for (int x = 0; x < picture.width(); x += 7) {
        EXPECT_EQ(qAlpha(picture.pixel(x, 5)), 255) << x;
    }
}

// Glyph shapes depend on the installed font, so the test counts pixels by colour instead of
// comparing with a fixed picture.
TEST(ScreenshotMarksTest, TextIsDrawnInTheCjkFaceWithAShadow) {
    const QFont font = uiFont(22, true);
    // QFontInfo reports the font actually found, not the one asked for. A machine without a CJK
    // face fails here, before the pixel counts become puzzling.
    EXPECT_TRUE(QFontInfo(font).family().contains(QStringLiteral("CJK")))
        << qPrintable(QFontInfo(font).family());
    EXPECT_TRUE(QFontMetrics(font).inFontUcs4(U'截'));

    QImage capture(300, 220, QImage::Format_RGB32);
    capture.fill(QColor(0x808080));
    Annotation words = mark(Text, {60, 60}, {}, 3);
    words.text = QStringLiteral("截图文字");
    words.fontSize = 22;
    words.colour = 0xFFCC00;
    const QImage picture = composeSelection(capture, {50, 50, 250, 200}, {words});
    // The text starts at (60, 60) - (50, 50) = (10, 10). Font metrics are relative to the
    // baseline, so the ascent is added to bring the box down to the top of the line.
    const QRect area =
        QFontMetrics(font).boundingRect(words.text).translated(10, 10 + QFontMetrics(font).ascent());
    int ink = 0;
    int shadow = 0;
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            const QRgb p = picture.pixel(x, y);
            // The margin is one pixel wider on the right and below. Outside it the background must
            // be exactly unchanged, which also limits how far the shadow may spread.
            if (!area.adjusted(-2, -2, 3, 3).contains(x, y)) {
                ASSERT_EQ(p, qRgb(0x80, 0x80, 0x80)) << x << "," << y;
            }
            // Only pure text colour counts as ink. For the shadow, red and green must both be
            // below 0x60: the grey is 0x80 and the text is brighter in both, so blending those two
            // cannot produce such a dark pixel.
            ink += p == qRgb(0xFF, 0xCC, 0x00) ? 1 : 0;
            shadow += qRed(p) < 0x60 && qGreen(p) < 0x60 ? 1 : 0;
        }
    }
    EXPECT_GT(ink, 40);
    EXPECT_GT(shadow, 5);
}

}  // namespace

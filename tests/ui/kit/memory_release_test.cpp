// Giving memory back after a page is left: leaving several pages in a row
// releases once, after the pages have gone; the pages of font files read for
// glyphs are dropped, and nothing written to a private copy is lost; the
// engine lets go of the types of a page that is gone. A section left waits
// to rebuild the scenes until the window is left alone.
#include "ui/kit/memory_release.h"

#include <gtest/gtest.h>
#include <private/qqmlengine_p.h>
#include <sys/mman.h>

#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "kit_scene.h"
#include "support/qml_view_harness.h"
#include "ui/kit/theme_tokens.h"

namespace corvena::ui {
namespace {

using corvena::testing::QmlViewHarness;

// The three calls in leave() run in one go without the event loop turning between them, so they
// stand for several pages going at once. The delay is in milliseconds, short enough to keep the
// test quick.
const char* const kScene = R"(
import QtQuick
import Corvena.Ui

Item {
    property alias release: release
    MemoryRelease { id: release; delay: 20 }
    function leave() {
        release.pageLeft()
        release.pageLeft()
        release.pageLeft()
    }
}
)";

// Counts released signals over two rounds: three calls inside one delay give the first signal, a
// single later call gives the second. The final size of 2 would be missed if each call had its own
// release or if the first release used the object up.
TEST(MemoryReleaseTest, PagesLeftInARowReleaseOnceAndAPageLeftLaterAgain) {
    kittest::SceneFiles files;
    QmlViewHarness harness{QSize(100, 100)};
    ThemeTokens::install(harness.engine(), nullptr);
    harness.load(files.write(u"Scene.qml"_qs, kScene));
    ASSERT_NE(harness.root(), nullptr);
    auto* release = harness.root()->property("release").value<MemoryRelease*>();
    ASSERT_NE(release, nullptr);
    QSignalSpy released(release, &MemoryRelease::released);

    // The method is invoked directly on this thread, so no timer can fire before it returns. A
    // signal already counted on the next line would mean that pageLeft() released synchronously.
    ASSERT_TRUE(QMetaObject::invokeMethod(harness.root(), "leave"));
    EXPECT_EQ(released.size(), 0);  // not while the pages may still be going
    ASSERT_TRUE(released.wait(5000));
    // Later leaves are new: one more release, not one for each call before.
    release->pageLeft();
    ASSERT_TRUE(released.wait(5000));
    EXPECT_EQ(released.size(), 2);
}

const char* const kLoaderScene = R"(
import QtQuick
import Corvena.Ui

Item {
    property alias release: release
    property alias loader: loader
    MemoryRelease { id: release; delay: 20 }
    Loader { id: loader }
}
)";

// Takes one page through load, unload, release and reload. The type has to be seen as loaded
// first, otherwise its absence after the release would prove nothing.
TEST(MemoryReleaseTest, TheTypesOfAPageThatIsGoneAreDroppedAndItLoadsAgain) {
    kittest::SceneFiles files;
    const QUrl page =
        files.write(u"LeftPage.qml"_qs, "import QtQuick\nRectangle { width: 10; height: 10 }\n");
    QmlViewHarness harness{QSize(100, 100)};
    ThemeTokens::install(harness.engine(), nullptr);
    harness.load(files.write(u"Scene.qml"_qs, kLoaderScene));
    ASSERT_NE(harness.root(), nullptr);
    auto* release = harness.root()->property("release").value<MemoryRelease*>();
    auto* loader = harness.root()->property("loader").value<QQuickItem*>();
    ASSERT_TRUE(release != nullptr && loader != nullptr);
    const auto shown = [&] { return loader->property("item").value<QQuickItem*>() != nullptr; };
    // Asks the engine's private type cache by URL, so this follows the compiled type and not the
    // item that shown() looks at.
    const auto loaded = [&] { return QQmlEnginePrivate::get(&harness.engine())->isTypeLoaded(page); };

    loader->setProperty("source", page);
    ASSERT_TRUE(harness.waitUntil(shown));
    EXPECT_TRUE(loaded());
    QSignalSpy released(release, &MemoryRelease::released);
    loader->setProperty("source", QUrl());
    // Loader gives up its old item through a deferred delete. Delivering those events now makes
    // sure that no instance still holds the type when the release runs; otherwise the type could
    // rightly stay loaded.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    release->pageLeft();
    ASSERT_TRUE(released.wait(5000));
    EXPECT_FALSE(loaded());

    // Loading the same URL again shows that the engine can rebuild a dropped type from its file.
    loader->setProperty("source", page);
    EXPECT_TRUE(harness.waitUntil(shown));
}

// The resident KiB of this process's mappings that start at `address`.
qint64 residentAt(const void* address) {
    QFile smaps(QStringLiteral("/proc/self/smaps"));
    if (!smaps.open(QIODevice::ReadOnly)) {
        // No real size is negative, so the caller's check for a value above zero stops the test
        // when smaps can't be read.
        return -1;
    }
    // smaps prints addresses as bare lowercase hex, which is what number(..., 16) gives. The
    // trailing '-' makes the whole start address match: 0x7f12a000 becomes "7f12a000-" and can't
    // match a longer address with the same leading digits.
    const QByteArray start = QByteArray::number(reinterpret_cast<quintptr>(address), 16) + '-';
    bool inside = false;
    for (const QByteArray& line : smaps.readAll().split('\n')) {
        // A mapping's first line starts with its address range, "start-end perms ...".
        if (line.left(line.indexOf(' ')).contains('-')) {
            inside = line.startsWith(start);
        } else if (inside && line.startsWith("Rss:")) {
            // For "Rss:     512 kB", mid(4) cuts the label, simplified() leaves "512 kB" and the
            // first word gives 512.
            return line.mid(4).simplified().split(' ').value(0).toLongLong();
        }
    }
    return -1;
}

// Maps the same file twice, once read-only and once writable with a changed page, and compares the
// resident size around a release. The first mapping must fall to 0 KiB; the second must keep its
// size, since dropping a privately written page would lose the write for good.
TEST(MemoryReleaseTest, FontFilePagesAreDroppedAndAPrivateWriteStays) {
    QTemporaryDir folder;
    const QString fontPath = folder.filePath(QStringLiteral("face.ttf"));
    {
        // The inner scope closes the file, which flushes the bytes to disk before it is opened
        // again for mapping.
        QFile font(fontPath);
        ASSERT_TRUE(font.open(QIODevice::WriteOnly));
        font.write(QByteArray(512 * 1024, 'f'));
    }
    QFile font(fontPath);
    ASSERT_TRUE(font.open(QIODevice::ReadOnly));
    constexpr std::size_t kSize = 512 * 1024;
    struct Case {
        const char* name;
        int protection;
        qint64 residentAfter;  // -1: as before
    };
    const Case cases[] = {
        {"read-only, as the font engine maps it", PROT_READ, 0},
        {"written to a private copy", PROT_READ | PROT_WRITE, -1},
    };
    MemoryRelease release;
    release.setDelay(0);
    QSignalSpy released(&release, &MemoryRelease::released);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* pages = static_cast<char*>(mmap(nullptr, kSize, c.protection, MAP_PRIVATE, font.handle(), 0));
        ASSERT_NE(pages, MAP_FAILED);
        // volatile keeps the compiler from removing the reads, which are there only to fault the
        // pages in.
        volatile char sum = 0;
        // One read for each 4096 bytes touches 128 places over the 512 KiB, so the whole mapping
        // has been read before it is measured.
        for (std::size_t at = 0; at < kSize; at += 4096) {
            sum = char(sum + pages[at]);
        }
        if ((c.protection & PROT_WRITE) != 0) {
            // The first write to a MAP_PRIVATE page gives the process its own copy, which the file
            // can't restore. Offset 4096 lies outside the first page where pages are 4 KiB, so
            // pages[0] still checks unchanged file data.
            pages[4096] = 'w';
        }
        const qint64 before = residentAt(pages);
        // Without resident pages at the start, the expected 0 after the release would hold even if
        // nothing had been dropped.
        ASSERT_GT(before, 0);

        release.pageLeft();
        ASSERT_TRUE(released.wait(5000));
        EXPECT_EQ(residentAt(pages), c.residentAfter < 0 ? before : c.residentAfter);
        // Read again, the file's bytes come back; the private write is still there.
        EXPECT_EQ(pages[0], 'f');
        EXPECT_EQ(pages[4096], (c.protection & PROT_WRITE) != 0 ? 'w' : 'f');
        munmap(pages, kSize);
    }
}

// 400 rows of 40 pixels make 16000 pixels of content for a 400 pixel window, so a flick has room
// to glide. The TextInput has the focus and takes the typed keys.
const char* const kSectionScene = R"(
import QtQuick
import Corvena.Ui

Item {
    property alias release: release
    property alias list: list
    MemoryRelease { id: release; delay: 30 }
    ListView {
        id: list
        anchors.fill: parent
        model: 400
        delegate: Rectangle { width: ListView.view.width; height: 40; color: index % 2 ? "#ddd" : "#fff" }
    }
    TextInput { width: parent.width; focus: true }
}
)";

// Loads the section scene for each test and hands out its two objects. The scene owns both, so the
// raw pointers are valid only while the harness lives. A failed assertion in SetUp() keeps the
// test body from running with null pointers.
class SectionLeftTest : public ::testing::Test {
protected:
    void SetUp() override {
        ThemeTokens::install(harness.engine(), nullptr);
        harness.load(files.write(u"Scene.qml"_qs, kSectionScene));
        ASSERT_NE(harness.root(), nullptr);
        release = harness.root()->property("release").value<MemoryRelease*>();
        list = harness.root()->property("list").value<QQuickItem*>();
        ASSERT_NE(release, nullptr);
        ASSERT_NE(list, nullptr);
    }

    kittest::SceneFiles files;
    QmlViewHarness harness{QSize(300, 400)};
    MemoryRelease* release = nullptr;
    QQuickItem* list = nullptr;
};

TEST_F(SectionLeftTest, AHeldButtonPutsTheRebuildOffUntilItIsLetGo) {
    QSignalSpy released(release, &MemoryRelease::released);
    QSignalSpy deferred(release, &MemoryRelease::deferred);
    QTest::mousePress(&harness.window(), Qt::LeftButton, {}, QPoint(150, 200));
    release->sectionLeft();
    // Waiting for three deferrals shows that the wait is renewed for as long as the button is
    // down, not just put off once.
    ASSERT_TRUE(harness.waitUntil([&] { return deferred.size() >= 3; }));
    EXPECT_EQ(released.size(), 0);

    QTest::mouseRelease(&harness.window(), Qt::LeftButton, {}, QPoint(150, 200));
    ASSERT_TRUE(released.wait(5000));
    // Once done, later waits are plain releases again.
    const qsizetype deferrals = deferred.size();
    // The button is down again while this release is pending, yet the deferral count must not
    // grow: only sectionLeft() waits for the window to be left alone, and that request ended with
    // the release before.
    release->pageLeft();
    QTest::mousePress(&harness.window(), Qt::LeftButton, {}, QPoint(150, 200));
    ASSERT_TRUE(released.wait(5000));
    QTest::mouseRelease(&harness.window(), Qt::LeftButton, {}, QPoint(150, 200));
    EXPECT_EQ(deferred.size(), deferrals);
}

TEST_F(SectionLeftTest, AGlidingListPutsTheRebuildOffUntilItRests) {
    // Starts as true so that the test fails if the handler never runs. The handler samples the
    // list at the moment of the signal; a look after the wait could find a list that came to rest
    // only later.
    bool movingAtRelease = true;
    QObject::connect(release, &MemoryRelease::released,
                     [&] { movingAtRelease = list->property("moving").toBool(); });
    QSignalSpy released(release, &MemoryRelease::released);
    QSignalSpy deferred(release, &MemoryRelease::deferred);
    ASSERT_TRUE(QMetaObject::invokeMethod(list, "flick", Q_ARG(qreal, 0), Q_ARG(qreal, -4000)));
    // The list must really be gliding before sectionLeft(), or the release would have nothing to
    // wait for.
    ASSERT_TRUE(list->property("moving").toBool());
    release->sectionLeft();
    ASSERT_TRUE(harness.waitUntil([&] { return released.size() == 1; }));
    EXPECT_GE(deferred.size(), 1);
    EXPECT_FALSE(movingAtRelease);
}

TEST_F(SectionLeftTest, EachKeyStartsTheWaitAgain) {
    // Keys come far more often than the wait, each drawn before the next; none
    // may find the rebuild done.
    release->setDelay(2000);
    QSignalSpy released(release, &MemoryRelease::released);
    release->sectionLeft();
    QElapsedTimer typing;
    typing.start();
    int keys = 0;
    while (keys < 40) {
        QTest::keyClick(&harness.window(), Qt::Key_A);
        ++keys;
        // Waiting for the frame lets events and timers run between keys, so a release that was due
        // would show up in the check below.
        ASSERT_TRUE(harness.waitForFrame());
        EXPECT_EQ(released.size(), 0) << "after " << keys << " keys";
    }
    const qint64 lastKey = typing.elapsed();
    ASSERT_TRUE(released.wait(10000));
    // The wait must count from the last key, not from sectionLeft(). lastKey is read after that
    // key's frame, a little later than the key itself, so 1800 of the 2000 ms are enough.
    EXPECT_GE(typing.elapsed() - lastKey, 2000 * 9 / 10);
}

}  // namespace
}  // namespace corvena::ui

// The shareable sources of a real X server: its screen and the windows the
// window manager lists, without the app's own window.
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstring>

#include "core/calls/gst_desktop_capturer.h"
#include "core/calls/meeting_video_profile.h"
#include "support/task_helpers.h"
#include "xvfb_session.h"

namespace corvena::calls {
namespace {

// Checks what the capturer offers against a virtual X server that the test fills itself. Over its
// own xcb connection the test plays the window manager: listWindows() creates titled windows and
// publishes their list on the root, with atom() supplying the property names. That connection has
// to stay open while the capturer is asked, because the server destroys a client's windows when it
// disconnects. The other tests parse the screen's capture pipeline and ask a display that is not
// there.
xcb_atom_t atom(xcb_connection_t* connection, const char* name) {
    // The 0 lets the server create the name if it does not exist yet, as on a fresh server where
    // no window manager has run.
    auto* reply =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, std::strlen(name), name), nullptr);
    const xcb_atom_t result = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    std::free(reply);
    return result;
}

// Plays the window manager: makes titled windows and lists them on the root.
std::vector<xcb_window_t> listWindows(xcb_connection_t* connection, const std::vector<QByteArray>& titles) {
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const xcb_atom_t wmName = atom(connection, "_NET_WM_NAME");
    const xcb_atom_t utf8 = atom(connection, "UTF8_STRING");
    std::vector<xcb_window_t> windows;
    for (const auto& title : titles) {
        // The id is made on the client side, so the requests below can use it without waiting for
        // a reply.
        const xcb_window_t window = xcb_generate_id(connection);
        xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 200, 100, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        // Format 8 counts bytes, so the length is that of the UTF-8 text and not its number of
        // characters.
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, wmName, utf8, 8, title.size(),
                            title.constData());
        xcb_map_window(connection, window);
        windows.push_back(window);
    }
    // Format 32 takes one window id per item. The order is that of the titles, so windows[i]
    // carries titles[i].
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, screen->root, atom(connection, "_NET_CLIENT_LIST"),
                        XCB_ATOM_WINDOW, 32, windows.size(), windows.data());
    xcb_flush(connection);
    return windows;
}

TEST(DesktopCapturerTest, TheScreenAndListedWindowsAreOfferedButNotTheAppsOwnWindow) {
    testing::VirtualDisplay display;
    ASSERT_FALSE(display.name().isEmpty()) << "Xvfb did not start";
    const QByteArray name = display.name().toLocal8Bit();
    xcb_connection_t* connection = xcb_connect(name.constData(), nullptr);
    ASSERT_EQ(xcb_connection_has_error(connection), 0);
    const auto windows =
        listWindows(connection, {QByteArrayLiteral("Corvena"), QByteArrayLiteral("会议纪要 — Notes")});
    // A round trip: the server handles one connection's requests in order, so once this reply is
    // here the windows and their list exist. A flush alone sends the requests without waiting, and
    // the capturer could look too early.
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));

    X11DesktopCapturer capturer(display.name());
    const auto raw = testing::waitForTask(
        capturer.getSources({livekit::DesktopSourceKind::screen, livekit::DesktopSourceKind::window}));
    // The raw list still holds the app's own window: one screen and two windows make three. The
    // listing below leaves out the one titled Corvena, which makes two.
    ASSERT_EQ(raw.size(), 3U);
    const auto listed = testing::waitForTask(listLiveKitDesktopSources(capturer));
    ASSERT_EQ(listed.size(), 2U);
    EXPECT_TRUE(listed[0].isScreen);
    EXPECT_EQ(listed[0].id, u"screen:0");
    EXPECT_FALSE(listed[1].isScreen);
    EXPECT_EQ(listed[1].name, u"会议纪要 — Notes");
    // The id carries the X window id in decimal. It is windows[1] because windows[0] is the app's
    // own.
    EXPECT_EQ(listed[1].id, QStringLiteral("window:%1").arg(windows[1]));
    EXPECT_TRUE(
        capturer.captureDescription(listed[1].id, 8).contains(QStringLiteral("xid=%1").arg(windows[1])));
    EXPECT_TRUE(capturer.captureDescription(QStringLiteral("elsewhere"), 8).isEmpty());
    xcb_disconnect(connection);
}

// The screen's capture is a pipeline this GStreamer builds (a window's needs a real window).
TEST(DesktopCapturerTest, TheScreenCapturesThroughAPipelineThatParses) {
    testing::VirtualDisplay display;
    ASSERT_FALSE(display.name().isEmpty()) << "Xvfb did not start";
    ASSERT_TRUE(gst_init_check(nullptr, nullptr, nullptr));
    X11DesktopCapturer capturer(display.name());
    for (const char* source : {"screen:0"}) {
        SCOPED_TRACE(source);
        const QString description = capturer.captureDescription(QString::fromLatin1(source), 10);
        ASSERT_FALSE(description.isEmpty());
        GError* error = nullptr;
        // The fakesink closes the open end of the description. The pipeline is parsed but not
        // played, and since parsing can give both a pipeline and an error, the two are released
        // separately.
        GstElement* pipeline =
            gst_parse_launch((description + QStringLiteral(" ! fakesink")).toUtf8().constData(), &error);
        EXPECT_EQ(error, nullptr) << (error != nullptr ? error->message : "") << " in "
                                  << description.toStdString();
        g_clear_error(&error);
        if (pipeline != nullptr) {
            gst_object_unref(pipeline);
        }
    }
}

TEST(DesktopCapturerTest, AMissingDisplayFails) {
    // The failure has to come out of the task as an exception; an empty list would look like a
    // display with nothing to share.
    X11DesktopCapturer capturer(QStringLiteral(":4097"));
    EXPECT_ANY_THROW(testing::waitForTask(capturer.getSources({livekit::DesktopSourceKind::screen})));
}

}  // namespace
}  // namespace corvena::calls

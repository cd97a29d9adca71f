/*
 * Stands in for the window, save dialog, screenshot starter, tray icon, notification sink, sound
 * player and clipboard behind the host's interfaces, so code can be tested without a desktop. A
 * test sets the public fields that steer the answers, runs the code, then reads the counters and
 * lists that the calls left behind. The tray and sink fakes also keep the Events value they are
 * handed, so a test can reach it. Nothing here locks, so calls and checks belong on one thread.
 */
#pragma once

#include <QMap>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "host/clipboard_channel.h"
#include "host/desktop_notifications.h"
#include "host/main_window_control.h"
#include "host/window_channel.h"

namespace corvena::testing {

// Records what was done to the window, by name.
class FakeWindow final : public host::MainWindowControl {
public:
    void minimize() override { actions.push_back("minimize"); }
    void maximize() override {
        actions.push_back("maximize");
        maximized = true;
    }
    void restore() override {
        actions.push_back("restore");
        maximized = false;
    }
    bool isMaximized() const override { return maximized; }
    void requestClose() override { actions.push_back("close"); }
    void startDrag() override { actions.push_back("startDrag"); }
    bool isForeground() const override { return foreground; }
    void enterFullscreen() override { actions.push_back("enterFullscreen"); }
    void leaveFullscreen() override { actions.push_back("leaveFullscreen"); }
    void bringForward() override { actions.push_back("bringForward"); }

    bool maximized = false;
    // No method changes this: bringForward() is only recorded, so a test that needs a foreground
    // window sets it itself.
    bool foreground = false;
    std::vector<std::string> actions;
};

// Answers every request with `outcome` at once, remembering what was asked.
class FakeSaveDialog final : public host::SaveDialog {
public:
    void ask(const QString& suggestedName, const QString& defaultSuffix,
             std::function<void(host::SaveDialogOutcome)> done) override {
        asked.emplace_back(suggestedName, defaultSuffix);
        // Runs inside ask(), before it returns, so the caller must be ready for the answer when it
        // asks. The request is stored first and is already in `asked` by then.
        done(outcome);
    }

    host::SaveDialogOutcome outcome;
    std::vector<std::pair<QString, QString>> asked;
};

class FakeScreenshots final : public host::ScreenshotStarter {
public:
    bool Start() override {
        // Refused starts count too: with startsCapture false the call returns false but still
        // raises this.
        ++starts;
        return startsCapture;
    }
    bool startsCapture = true;
    int starts = 0;
};

class FakeTray final : public host::TrayIcon {
public:
    void setEvents(Events e) override { events = std::move(e); }
    bool isAdded() const override { return added; }
    bool add() override {
        ++addAttempts;
        // Once added, the icon stays added, even if addSucceeds is turned off later. With both
        // false the call fails and only addAttempts grows, which lets retries be counted.
        added = added || addSucceeds;
        return added;
    }
    void showMessage(const QString& title, const QString& body, int timeoutMs) override {
        messages.push_back({title, body, timeoutMs});
    }

    struct Message {
        QString title;
        QString body;
        int timeoutMs;
    };
    Events events;
    bool added = false;
    bool addSucceeds = true;
    int addAttempts = 0;
    std::vector<Message> messages;
};

class FakeSink final : public host::NotificationSink {
public:
    void setEvents(Events e) override { events = std::move(e); }
    bool isAvailable() override { return available; }
    void show(const QString& title, const QString& body, int timeoutMs) override {
        // Recorded even while `available` is false; honouring isAvailable() is left to the caller.
        shown.push_back({title, body, timeoutMs});
    }
    void clear() override { ++clears; }

    Events events;
    bool available = true;
    std::vector<FakeTray::Message> shown;
    int clears = 0;
};

class FakeSound final : public host::SoundPlayer {
public:
    void play() override { ++plays; }
    int plays = 0;
};

// A clipboard holding the given formats.
class FakeClipboard final : public host::ClipboardSource {
public:
    bool isAvailable() const override { return available; }
    bool hasFormat(const QString& mimeType) const override { return formats.contains(mimeType); }
    // A missing format gives an empty array, the same as a format held with no bytes; hasFormat()
    // tells the two apart.
    QByteArray data(const QString& mimeType) const override { return formats.value(mimeType); }

    bool available = true;
    QMap<QString, QByteArray> formats;
};

}  // namespace corvena::testing

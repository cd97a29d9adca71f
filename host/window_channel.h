#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "embedding/binary_messenger.h"
#include "embedding/method_channel.h"
#include "host/main_window_control.h"

namespace corvena::host {

// The four parts of the program's file version.
struct FileVersion {
    std::uint16_t major = 0;
    std::uint16_t minor = 0;
    std::uint16_t build = 0;
    std::uint16_t code = 0;

    // "major.minor.build.code", each part a decimal 16-bit word; nullopt otherwise.
    static std::optional<FileVersion> parse(const QString& text);
};

// How the save dialog ended.
struct SaveDialogOutcome {
    enum class Kind { Chosen, Cancelled, Failed };
    Kind kind = Kind::Cancelled;
    QString path;  // with Chosen
};

// Asks the user where to save a file.
class SaveDialog {
public:
    virtual ~SaveDialog() = default;
    // Opens the dialog with `suggestedName` filled in; `defaultSuffix` (maybe
    // empty) is added to a chosen name without one. `done` runs once, on the
    // main thread, when the dialog has closed.
    virtual void ask(const QString& suggestedName, const QString& defaultSuffix,
                     std::function<void(SaveDialogOutcome)> done) = 0;
};

// Starts a screenshot capture; true when one started or was already running.
class ScreenshotStarter {
public:
    virtual ~ScreenshotStarter() = default;
    virtual bool Start() = 0;
};

// The channel "ruvex/window": the app's handle on the main window.
class WindowChannel {
public:
    static constexpr const char* kName = "ruvex/window";
    static constexpr std::size_t kMaxNameBytes = 1024;

    // `fileVersion` is the program's version text; `screenshots` may be null
    // while no capture is available.
    WindowChannel(embedding::BinaryMessenger& messenger, MainWindowControl& window, SaveDialog& saveDialog,
                  QString fileVersion, ScreenshotStarter* screenshots);

    void HandleWindowCall(const embedding::MethodCall& call, std::unique_ptr<embedding::MethodResult> result);

    // The capture's report: true when the copy went to the clipboard and the
    // main window is in front again, which the app is told about.
    void ScreenshotCopied(bool copied);

    // The default extension of a suggested file name: after its last ".",
    // empty when there is none or the name ends with it.
    static QString defaultSuffixOf(const QString& name);

private:
    void attachmentSavePath(const embedding::EncodableValue& arguments,
                            std::unique_ptr<embedding::MethodResult> result);
    void installedVersion(embedding::MethodResult& result) const;

    MainWindowControl& _window;
    SaveDialog& _saveDialog;
    QString _fileVersion;
    ScreenshotStarter* _screenshots;
    embedding::MethodChannel _channel;
};

}  // namespace corvena::host

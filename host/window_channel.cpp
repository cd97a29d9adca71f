/*
 * Answers the calls that arrive on a message channel for the main window: window commands, the
 * choice of a save path, the installed version and the start of a screenshot. HandleWindowCall
 * picks the action by method name, and the result object carries the answer. The save path is
 * answered from the dialog's callback, which takes over the result; the other actions answer
 * before returning. In the opposite direction, ScreenshotCopied sends a message out through the
 * same channel.
 */
#include "host/window_channel.h"

#include <QStringList>

#include "host/text_arguments.h"

namespace corvena::host {

using embedding::EncodableMap;
using embedding::EncodableValue;
using embedding::MethodCall;
using embedding::MethodResult;

std::optional<FileVersion> FileVersion::parse(const QString& text) {
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 4) {
        return std::nullopt;
    }
    std::uint16_t words[4] = {};
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        // toUInt fails on an empty part and on a minus sign but takes a leading plus, hence the
        // extra test. 70000 converts and is refused for not fitting into 16 bits.
        const uint value = parts[i].toUInt(&ok, 10);
        if (!ok || value > 0xFFFF || parts[i].startsWith(QLatin1Char('+'))) {
            return std::nullopt;
        }
        words[i] = static_cast<std::uint16_t>(value);
    }
    return FileVersion{words[0], words[1], words[2], words[3]};
}

WindowChannel::WindowChannel(embedding::BinaryMessenger& messenger, MainWindowControl& window,
                             SaveDialog& saveDialog, QString fileVersion, ScreenshotStarter* screenshots)
    : _window(window),
      _saveDialog(saveDialog),
      _fileVersion(std::move(fileVersion)),
      _screenshots(screenshots),
      _channel(messenger, kName) {
    // The handler holds a bare this, so the object must stay at its address as long as calls can
    // arrive.
    _channel.setMethodCallHandler([this](const MethodCall& call, std::unique_ptr<MethodResult> result) {
        HandleWindowCall(call, std::move(result));
    });
}

void WindowChannel::HandleWindowCall(const MethodCall& call, std::unique_ptr<MethodResult> result) {
    const std::string& method = call.method;
    if (method == "attachmentSavePath") {
        attachmentSavePath(call.arguments, std::move(result));
    } else if (method == "installedVersion") {
        installedVersion(*result);
    } else if (method == "minimize") {
        _window.minimize();
        result->success();
    } else if (method == "toggleMaximize") {
        if (_window.isMaximized()) {
            _window.restore();
        } else {
            _window.maximize();
        }
        result->success();
    } else if (method == "close") {
        _window.requestClose();
        result->success();
    } else if (method == "startDrag") {
        _window.startDrag();
        result->success();
    } else if (method == "isMaximized") {
        result->success(_window.isMaximized());
    } else if (method == "startScreenshot") {
        // Without a starter the answer is false, the same as when Start returns false.
        result->success(_screenshots != nullptr && _screenshots->Start());
    } else {
        result->notImplemented();
    }
}

void WindowChannel::ScreenshotCopied(bool copied) {
    if (copied) {
        _channel.invokeMethod("screenshotCopied");
    }
}

// report.tar.gz gives gz and .profile gives profile; README and a name ending in a dot give an
// empty suffix.
QString WindowChannel::defaultSuffixOf(const QString& name) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0 || dot == name.size() - 1) {
        return {};
    }
    return name.mid(dot + 1);
}

void WindowChannel::attachmentSavePath(const EncodableValue& arguments,
                                       std::unique_ptr<MethodResult> result) {
    // Errors of this channel carry their code alone. The name's limit is in
    // bytes of its UTF-8 form, not in characters.
    const auto* name = arguments.getIf<std::string>();
    // Separators and the colon are refused so that the text stays a bare name without a folder or
    // drive. The test covers the whole text, before the cut at a NUL.
    if (name == nullptr || name->empty() || name->size() > kMaxNameBytes ||
        name->find_first_of("/\\:") != std::string::npos) {
        result->error("invalid_name");
        return;
    }
    // The name field ends at an embedded NUL, as a C string would.
    const std::string field = name->substr(0, name->find('\0'));
    const std::optional<QString> converted = strictUtf8ToUtf16(field);
    if (!converted || converted->isEmpty()) {
        result->error("invalid_name");
        return;
    }
    // Shared ownership keeps the callback copyable, which a captured unique_ptr would prevent, and
    // keeps the result alive until the outcome is known.
    std::shared_ptr<MethodResult> pending(std::move(result));
    _saveDialog.ask(*converted, defaultSuffixOf(*converted), [pending](const SaveDialogOutcome& outcome) {
        switch (outcome.kind) {
            case SaveDialogOutcome::Kind::Chosen:
                pending->success(outcome.path.toStdString());
                break;
            // Cancelling is a success without a value, which the caller can tell apart from both a
            // path and an error.
            case SaveDialogOutcome::Kind::Cancelled:
                pending->success();
                break;
            case SaveDialogOutcome::Kind::Failed:
                pending->error("save_dialog_failed");
                break;
        }
    });
}

void WindowChannel::installedVersion(MethodResult& result) const {
    const std::optional<FileVersion> version = FileVersion::parse(_fileVersion);
    if (!version) {
        result.error("version_resource_unavailable");
        return;
    }
    // Three of the numbers form the dotted name; the remaining one is at most 65535 and fits the
    // signed 32-bit code.
    const QString name =
        QStringLiteral("%1.%2.%3").arg(version->major).arg(version->minor).arg(version->build);
    result.success(EncodableMap{
        {"versionName", name.toStdString()},
        {"versionCode", static_cast<std::int32_t>(version->code)},
        {"packageName", "Corvena"},
    });
}

}  // namespace corvena::host

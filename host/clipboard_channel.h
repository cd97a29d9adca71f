#pragma once

#include <QByteArray>
#include <QString>
#include <memory>
#include <optional>

#include "embedding/binary_messenger.h"
#include "embedding/method_channel.h"

namespace corvena::host {

// What the clipboard holds, by MIME type.
class ClipboardSource {
public:
    virtual ~ClipboardSource() = default;
    // False when the clipboard cannot be read at all.
    virtual bool isAvailable() const = 0;
    virtual bool hasFormat(const QString& mimeType) const = 0;
    // Empty when the format is absent or its owner did not hand it over.
    virtual QByteArray data(const QString& mimeType) const = 0;
};

// The desktop clipboard through Qt.
class QtClipboardSource final : public ClipboardSource {
public:
    bool isAvailable() const override;
    bool hasFormat(const QString& mimeType) const override;
    QByteArray data(const QString& mimeType) const override;
};

// The channel "corvena/windows_clipboard": files and pictures the user
// pastes. It only reads the clipboard.
class ClipboardChannel {
public:
    static constexpr const char* kName = "corvena/windows_clipboard";
    static constexpr qsizetype kMaxPngBytes = 32 * 1024 * 1024;

    ClipboardChannel(embedding::BinaryMessenger& messenger, ClipboardSource& source);

    void ReadClipboard(const embedding::MethodCall& call, std::unique_ptr<embedding::MethodResult> result);

private:
    std::optional<QByteArray> image() const;

    ClipboardSource& _source;
    embedding::MethodChannel _channel;
};

// Opens the clipboard channel on `messenger`.
std::unique_ptr<ClipboardChannel> RegisterWindowsClipboardBridge(embedding::BinaryMessenger& messenger,
                                                                 ClipboardSource& source);

}  // namespace corvena::host

/*
 * Answers requests for the clipboard's PNG picture or its local file paths. The constructor routes
 * channel calls to ReadClipboard, which asks a ClipboardSource for raw data by MIME type and
 * shapes the answer. QtClipboardSource is the source backed by the desktop clipboard and looks it
 * up anew on each query, so nothing is cached between calls.
 */
#include "host/clipboard_channel.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QUrl>

namespace corvena::host {

using embedding::EncodableList;
using embedding::MethodCall;
using embedding::MethodResult;

namespace {

const QString kPng = QStringLiteral("image/png");
const QString kUriList = QStringLiteral("text/uri-list");

// The returned data belongs to the clipboard and may become invalid when its contents change, so
// callers use it at once and do not store it.
const QMimeData* clipboardData() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    return clipboard == nullptr ? nullptr : clipboard->mimeData(QClipboard::Clipboard);
}

// The local paths of a "text/uri-list" in their order; comments, other
// schemes and empty entries are skipped.
EncodableList localPaths(const QByteArray& uriList) {
    EncodableList paths;
    for (QByteArray line : uriList.split('\n')) {
        // Lines of a URI list end in CR LF; splitting on LF leaves the CR, which trimming removes.
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith('#')) {
            continue;
        }
        const QUrl url = QUrl::fromEncoded(line, QUrl::StrictMode);
        if (!url.isValid() || !url.isLocalFile()) {
            continue;
        }
        // toLocalFile also undoes percent encoding, so "%20" in the entry becomes a space in the
        // path.
        const QByteArray path = url.toLocalFile().toUtf8();
        if (!path.isEmpty()) {
            paths.emplace_back(path.toStdString());
        }
    }
    return paths;
}

}  // namespace

bool QtClipboardSource::isAvailable() const {
    return clipboardData() != nullptr;
}

bool QtClipboardSource::hasFormat(const QString& mimeType) const {
    const QMimeData* data = clipboardData();
    return data != nullptr && data->hasFormat(mimeType);
}

QByteArray QtClipboardSource::data(const QString& mimeType) const {
    const QMimeData* data = clipboardData();
    return data == nullptr ? QByteArray() : data->data(mimeType);
}

// The handler captures this, and both the source and the messenger are held by reference, so they
// must outlive the channel.
ClipboardChannel::ClipboardChannel(embedding::BinaryMessenger& messenger, ClipboardSource& source)
    : _source(source), _channel(messenger, kName) {
    _channel.setMethodCallHandler([this](const MethodCall& call, std::unique_ptr<MethodResult> result) {
        ReadClipboard(call, std::move(result));
    });
}

void ClipboardChannel::ReadClipboard(const MethodCall& call, std::unique_ptr<MethodResult> result) {
    if (call.method == "image") {
        const std::optional<QByteArray> png = image();
        if (png) {
            result->success(embedding::ByteList(png->begin(), png->end()));
        } else {
            // Null stands for every case without a usable picture, including an unavailable
            // clipboard. The "files" branch differs: it reports an unavailable clipboard as an
            // error and a missing list as an empty one.
            result->success();
        }
    } else if (call.method == "files") {
        if (!_source.isAvailable()) {
            result->error("clipboard_unavailable", "Clipboard is unavailable");
            return;
        }
        if (!_source.hasFormat(kUriList)) {
            result->success(EncodableList{});
            return;
        }
        result->success(localPaths(_source.data(kUriList)));
    } else {
        result->notImplemented();
    }
}

std::optional<QByteArray> ClipboardChannel::image() const {
    // Only a PNG exactly as its owner stored it; other picture formats are
    // not converted.
    if (!_source.isAvailable() || !_source.hasFormat(kPng)) {
        return std::nullopt;
    }
    QByteArray bytes = _source.data(kPng);
    // The source may return nothing even after hasFormat said yes. A picture of exactly 32 MiB
    // still passes; one byte more gives null.
    if (bytes.isEmpty() || bytes.size() > kMaxPngBytes) {
        return std::nullopt;
    }
    return bytes;
}

std::unique_ptr<ClipboardChannel> RegisterWindowsClipboardBridge(embedding::BinaryMessenger& messenger,
                                                                 ClipboardSource& source) {
    return std::make_unique<ClipboardChannel>(messenger, source);
}

}  // namespace corvena::host

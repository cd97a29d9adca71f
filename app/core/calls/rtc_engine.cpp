/*
 * Tracks the sizes at which views show a feed, signalling when the combined size moves, and gives
 * the upper-case names of engine states for debug lines.
 */
#include "core/calls/rtc_engine.h"

namespace corvena::calls {

// Width and height grow separately: views of 640x360 and 480x480 give 640x480, a size neither view
// has.
QSize VideoFeed::shownSize() const {
    QSize largest;
    for (const auto& [view, size] : _shown) {
        largest = largest.expandedTo(size);
    }
    return largest;
}

// The view pointer serves only as a key and is not dereferenced here.
void VideoFeed::setShownSize(const QObject* view, QSize size) {
    const QSize before = shownSize();
    if (size.isEmpty()) {
        _shown.erase(view);
    } else {
        _shown[view] = size;
    }
    if (shownSize() != before) {
        emit shownSizeChanged();
    }
}

// --- Names for the debug lines ------------------------------------------------------

QString toString(ConnectionState state) {
    // The enum value is the index, so names must keep the enumerators' order.
    static const char* const names[] = {"DISCONNECTED", "CONNECTING", "CONNECTED", "RECONNECTING", "FAILED"};
    return QString::fromLatin1(names[static_cast<int>(state)]);
}

QString toString(ConnectionReason reason) {
    static const char* const names[] = {"CONNECTING",       "JOIN_SUCCESS",  "INTERRUPTED",
                                        "BANNED_BY_SERVER", "JOIN_FAILED",   "LEAVE_CHANNEL",
                                        "INVALID_TOKEN",    "TOKEN_EXPIRED", "LOST"};
    return QString::fromLatin1(names[static_cast<int>(reason)]);
}

QString toString(LocalAudioState state) {
    static const char* const names[] = {"STOPPED", "RECORDING", "ENCODING", "FAILED"};
    return QString::fromLatin1(names[static_cast<int>(state)]);
}

}  // namespace corvena::calls

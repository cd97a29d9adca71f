/*
 * Plays the app's end of a messenger link for host tests, turning asynchronous channel calls into
 * blocking ones that return a reply or its text. Channels are created on first use and kept by
 * name, so calling and listening on one name share a channel. Calls coming from the host are
 * recorded per channel for later inspection. A separate helper reads a UTF-16 log file into lines.
 */
#include "channel_harness.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <optional>

namespace corvena::testing {

using embedding::MethodReply;

std::string describeReply(const MethodReply& reply) {
    if (const auto* success = std::get_if<embedding::MethodSuccess>(&reply)) {
        return embedding::describe(success->value);
    }
    if (const auto* error = std::get_if<embedding::MethodError>(&reply)) {
        // Code "no_reply" with an empty message gives "error:no_reply"; with message "gone" it
        // gives "error:no_reply (gone)". Details are left out.
        return "error:" + error->code + (error->message.empty() ? "" : " (" + error->message + ")");
    }
    return "not_implemented";
}

AppSide::AppSide(embedding::LocalMessengerLink& link) : _link(link) {}

embedding::MethodChannel& AppSide::channel(const std::string& name) {
    // Indexing inserts an empty slot for a new name, which is filled just below.
    auto& slot = _channels[name];
    if (!slot) {
        slot = std::make_unique<embedding::MethodChannel>(_link.app(), name);
    }
    return *slot;
}

MethodReply AppSide::call(const std::string& channelName, const std::string& method,
                          const embedding::EncodableValue& arguments) {
    std::optional<MethodReply> reply;
    int answers = 0;
    channel(channelName).invokeMethod(method, arguments, [&](const MethodReply& r) {
        reply = r;
        ++answers;
    });
    QDeadlineTimer deadline(10000);
    while (!reply && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    // Runs before the count is stored, so a wrong second answer that comes late is included.
    settle();
    _answers = answers;
    // A timeout becomes an ordinary error reply, which callText returns as "error:test_timeout (no
    // answer)".
    return reply.value_or(MethodReply{embedding::MethodError{"test_timeout", "no answer", {}}});
}

std::string AppSide::callText(const std::string& channelName, const std::string& method,
                              const embedding::EncodableValue& arguments) {
    return describeReply(call(channelName, method, arguments));
}

void AppSide::listen(const std::string& channelName) {
    channel(channelName)
        .setMethodCallHandler([this, channelName](const embedding::MethodCall& call,
                                                  std::unique_ptr<embedding::MethodResult> result) {
            _received[channelName].push_back(call);
            // Answers at once, so the host's call completes without the test doing anything.
            result->success();
        });
}

void AppSide::settle() {
    // Several passes, because handling one message may queue another.
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
    }
}

QStringList notificationLogLines(const QString& path) {
    QFile read(path);
    if (!read.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QByteArray bytes = read.readAll();
    // Two bytes make one UTF-16 unit, so an odd last byte is dropped: 7 bytes give 3 units. Blank
    // lines are skipped, and a file that cannot be opened gives the same empty list as an empty
    // one.
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData()), bytes.size() / 2)
        .split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
}

}  // namespace corvena::testing

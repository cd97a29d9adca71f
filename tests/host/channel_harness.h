#pragma once

#include <QString>
#include <QStringList>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "embedding/local_messenger.h"
#include "embedding/method_channel.h"

namespace corvena::testing {

// A reply in one line: the value as `describe` writes it, "error:<code>"
// with " (<message>)" when there is a message, or "not_implemented".
std::string describeReply(const embedding::MethodReply& reply);

// The lines of the diagnostic log at `path` (UTF-16LE, CR LF); none when it cannot be read.
QStringList notificationLogLines(const QString& path);

// The app's end of the channels: calls the host and records what the host
// calls back.
class AppSide {
public:
    explicit AppSide(embedding::LocalMessengerLink& link);

    // Calls and runs the event loop until the answer is in, then a little
    // longer so a wrong second answer would show; the answers are counted.
    embedding::MethodReply call(const std::string& channel, const std::string& method,
                                const embedding::EncodableValue& arguments = {});
    std::string callText(const std::string& channel, const std::string& method,
                         const embedding::EncodableValue& arguments = {});

    // Starts recording the host's calls on `channel`.
    void listen(const std::string& channel);
    const std::vector<embedding::MethodCall>& received(const std::string& channel) {
        return _received[channel];
    }

    // Lets queued deliveries arrive.
    static void settle();

    int answersOfLastCall() const { return _answers; }

private:
    embedding::MethodChannel& channel(const std::string& name);

    embedding::LocalMessengerLink& _link;
    std::map<std::string, std::unique_ptr<embedding::MethodChannel>> _channels;
    std::map<std::string, std::vector<embedding::MethodCall>> _received;
    int _answers = 0;
};

}  // namespace corvena::testing

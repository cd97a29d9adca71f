#pragma once

#include <QString>
#include <optional>

namespace corvena::host {

// Tells a waiting update installer that the new program is up. The
// installer names a FIFO in the environment variable
// "CORVENA_UPDATE_READY_EVENT" as "Local\Corvena.Update.Ready." + suffix,
// creates it in the user's runtime folder under that name without its
// "Local\" part, holds its read end open and waits; after its first frame
// the program writes "ready\n" into it, once. See the README's
// "Update-ready signal" for the whole contract.
class UpdateReadySignal {
public:
    static constexpr const char* kVariable = "CORVENA_UPDATE_READY_EVENT";
    static constexpr const char* kPrefix = "Local\\Corvena.Update.Ready.";
    static constexpr const char* kNamespace = "Local\\";
    static constexpr qsizetype kMaxNameUnits = 199;
    static constexpr const char* kMessage = "ready\n";

    // `eventName` is the variable's value (nullopt when it is not set);
    // `folder` is where the FIFO lives.
    UpdateReadySignal(std::optional<QString> eventName, QString folder);

    // From this process's environment and the user's runtime folder.
    static UpdateReadySignal fromEnvironment();

    // The FIFO's path for a name, or nullopt when the name breaks the rules
    // (length, prefix, a "/" in it).
    static std::optional<QString> fifoPath(const QString& eventName, const QString& folder);

    // Writes the message into the installer's FIFO on the first call only;
    // whether it reached a waiting reader. Every failure is silent.
    bool SignalUpdateReady();

private:
    std::optional<QString> _path;
    bool _signalled = false;
};

}  // namespace corvena::host

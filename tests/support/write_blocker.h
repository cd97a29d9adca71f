#pragma once

#include <sys/resource.h>

#include <QString>
#include <vector>

namespace corvena::testing {

// Makes writing into a folder fail, also for root (the tests run as root,
// where permission bits stop nothing). Undone when destroyed.
class WriteBlocker {
public:
    enum class Mode {
        // The folder's immutable flag: no file can be created or renamed in
        // it. Needs a filesystem and capabilities that allow the flag.
        immutableFolder,
        // This process may not grow any file (RLIMIT_FSIZE 0, SIGXFSZ
        // ignored): files open, but every byte written fails, as on a full
        // disk. Always available.
        fullDisk,
    };

    // The modes that work here, fullDisk always among them.
    static std::vector<Mode> availableModes(const QString& folder);
    static const char* name(Mode mode);

    WriteBlocker(QString folder, Mode mode);
    ~WriteBlocker();
    WriteBlocker(const WriteBlocker&) = delete;
    WriteBlocker& operator=(const WriteBlocker&) = delete;

    // Whether a probe write into the folder really failed.
    bool effective() const;

private:
    QString _folder;
    Mode _mode;
    bool _active = false;
    rlimit _previousLimit{};
    void (*_previousHandler)(int) = nullptr;
};

}  // namespace corvena::testing

#pragma once

#include <QStringList>
#include <memory>

#include "embedding/binary_messenger.h"

class QQuickWindow;

namespace corvena::embedding {

// Raised whenever this contract changes, so a host never runs a module
// built for another one.
inline constexpr int kAppInterfaceVersion = 1;

// What the host hands the application module at start.
struct AppLaunch {
    int interfaceVersion = kAppInterfaceVersion;
    BinaryMessenger* messenger = nullptr;  // the app's end of the channels
    QQuickWindow* window = nullptr;        // the main window; the app builds its root view in it
    QStringList arguments;                 // the command line after the program path
};

// The running application. The host destroys it before the window.
class AppInstance {
public:
    virtual ~AppInstance() = default;
};

// The module exports one C function under this name. It returns nullptr
// after writing the reason to stderr when the app cannot start.
inline constexpr const char* kAppCreateSymbol = "corvena_app_create";
using AppCreateFunction = AppInstance* (*)(const AppLaunch* launch);

// The module's file name inside the "data" folder beside the program.
inline constexpr const char* kAppModuleFileName = "libapp.so";

}  // namespace corvena::embedding

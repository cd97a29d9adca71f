
/*
 * Exports the C function through which a host creates the app: a new AppRoot, or null with a
 * message on stderr.
 */
#include <cstdio>
#include <exception>

#include "embedding/app_entry.h"
#include "ui/app_root.h"

extern "C" __attribute__((visibility("default"))) corvena::embedding::AppInstance* corvena_app_create(
    const corvena::embedding::AppLaunch* launch) {
    // The version is compared before AppRoot reads the launch data.
    if (launch == nullptr || launch->interfaceVersion != corvena::embedding::kAppInterfaceVersion) {
        std::fprintf(stderr, "Corvena app: the host speaks another interface version\n");
        return nullptr;
    }
    try {
        return new corvena::ui::AppRoot(*launch);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Corvena app: cannot start: %s\n", e.what());
        return nullptr;
    }
}

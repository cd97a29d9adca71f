#pragma once

#include <stdexcept>
#include <string>

namespace corvena::updater {

// An update archive failed a check. The reason stays inside the program:
// the user sees one message for every rejected archive.
class UpdateRejected : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace corvena::updater

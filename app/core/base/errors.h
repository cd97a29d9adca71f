#pragma once

#include <stdexcept>
#include <string>

namespace corvena {

// Bad stored or received data: a record that fails validation is rejected
// whole with one of these, carrying the fixed message of that record.
class FormatException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A value of the wrong kind where a record expected another one.
class TypeException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Misuse of an object in the wrong state ("Repository is disposed").
class StateException : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

// Local storage could not be read or written (a corrupt file, a failed write).
class StorageException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A call to the host over a method channel that the host answered with an
// error, or that no handler on the host side takes ("missing_plugin").
class PlatformException : public std::runtime_error {
public:
    PlatformException(std::string code, const std::string& message)
        : std::runtime_error(message.empty() ? code : code + ": " + message), _code(std::move(code)) {}

    const std::string& code() const { return _code; }

private:
    std::string _code;
};

}  // namespace corvena

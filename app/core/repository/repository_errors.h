#pragma once

#include <QString>
#include <stdexcept>

namespace corvena::repository {

// The current repository cannot do this at all (the signed-out mode has no
// server). The message is a finished sentence that views show as it is.
class UnsupportedOperationException : public std::logic_error {
public:
    explicit UnsupportedOperationException(const QString& message)
        : std::logic_error(message.toStdString()), _message(message) {}

    const QString& message() const { return _message; }

private:
    QString _message;
};

// Fails the calling member (or task) with the sentence the view shows.
template <typename T = void>
[[noreturn]] T unsupported(const char* message) {
    throw UnsupportedOperationException(QString::fromUtf8(message));
}

// A member that this repository declares but does not provide.
class NotImplementedException : public std::logic_error {
public:
    explicit NotImplementedException(const char* member)
        : std::logic_error(std::string("Not implemented: ") + member) {}
};

}  // namespace corvena::repository

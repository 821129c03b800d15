#pragma once
// Failures as values: a message with an optional chain of causes.
// The full text is the message, then ": " and the full text of the cause.

#include <expected>
#include <memory>
#include <string>

namespace hushlink {

enum class ErrorKind {
    Other,            // a plain message
    Os,               // an operating-system error; os_code() holds errno
    Timeout,          // a time-out that is not an operating-system error
    ConnectionReset,  // the peer closed the connection
    Refused,          // the peer turned the connection down or is busy: another client holds it
    Usage,            // what the user typed cannot be done (an unknown name): a usage error
};

class Error {
public:
    explicit Error(std::string message, ErrorKind kind = ErrorKind::Other);

    // "strerror text (os error N)"
    static Error os(int errnum);
    static Error timeout(std::string message);

    // Returns this error with `cause` appended at the end of its chain.
    [[nodiscard]] Error caused_by(Error cause) &&;
    [[nodiscard]] Error caused_by(Error cause) const&;

    const std::string& message() const { return message_; }
    ErrorKind kind() const { return kind_; }
    int os_code() const { return os_code_; }
    const Error* cause() const { return cause_.get(); }

    std::string full_text() const;

private:
    std::string message_;
    ErrorKind kind_;
    int os_code_ = 0;
    std::shared_ptr<const Error> cause_;
};

template <class T>
using Result = std::expected<T, Error>;

// The system's description of an error number, as strerror gives it.
std::string os_error_text(int errnum);

}  // namespace hushlink

/*
 * Builds error values and their cause chains: os() pairs the system's text with the number,
 * caused_by() attaches a new cause at the far end of the existing chain, and full_text() walks
 * that chain, joining each message with ": ".
 */
#include "common/error.hpp"

#include <cstring>
#include <fmt/format.h>

namespace hushlink {

Error::Error(std::string message, ErrorKind kind) : message_(std::move(message)), kind_(kind) {}

std::string os_error_text(int errnum) {
    char buffer[256];
    // GNU strerror_r returns the text, which may or may not live in `buffer`.
    const char* text = strerror_r(errnum, buffer, sizeof buffer);
    return text;
}

Error Error::os(int errnum) {
    Error e(fmt::format("{} (os error {})", os_error_text(errnum), errnum), ErrorKind::Os);
    e.os_code_ = errnum;
    return e;
}

Error Error::timeout(std::string message) { return Error(std::move(message), ErrorKind::Timeout); }

Error Error::caused_by(Error cause) && {
    // A cause that already has a cause goes through the const& overload, which copies it before
    // appending, so any other error sharing that cause node keeps its chain unchanged.
    if (cause_) {
        cause_ = std::make_shared<const Error>(cause_->caused_by(std::move(cause)));
    } else {
        cause_ = std::make_shared<const Error>(std::move(cause));
    }
    return std::move(*this);
}

Error Error::caused_by(Error cause) const& {
    Error copy = *this;
    return std::move(copy).caused_by(std::move(cause));
}

std::string Error::full_text() const {
    std::string text = message_;
    for (const Error* c = cause_.get(); c != nullptr; c = c->cause_.get()) {
        text += ": ";
        text += c->message_;
    }
    return text;
}

}  // namespace hushlink

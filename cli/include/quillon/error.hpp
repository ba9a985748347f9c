#pragma once
// The one error value of the command layer: a message and the chain of causes below it.
// Thread: plain values. Secrets: an error text never holds one (phrases, keys and seeds are
// named, never quoted).
#include <expected>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace quillon {

class Error {
  public:
    explicit Error(std::string message) : message_(std::move(message)) {}
    // `message` as a context over `cause`: the wrapped error becomes the first cause and its
    // own causes follow it.
    Error(std::string message, Error cause);
    // `message` over a cause known only by its text (an operating-system or library error).
    Error(std::string message, std::string cause);

    // The context `message` over this error.
    Error context(std::string message) const& { return Error(std::move(message), *this); }
    Error context(std::string message) && { return Error(std::move(message), std::move(*this)); }

    const std::string& message() const { return message_; }
    // First cause first: the wrapped error, then its cause, and so on.
    const std::vector<std::string>& causes() const { return causes_; }

  private:
    std::string message_;
    std::vector<std::string> causes_;
};

template <class T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) {
    return std::unexpected(Error(std::move(message)));
}
inline std::unexpected<Error> fail(std::string message, Error cause) {
    return std::unexpected(Error(std::move(message), std::move(cause)));
}
inline std::unexpected<Error> fail(std::string message, std::string cause) {
    return std::unexpected(Error(std::move(message), std::move(cause)));
}

// Returns: the operating system's text for an error number or code.
std::string system_message(int errno_value);
std::string system_message(std::error_code code);

// The block the process writes to standard error on failure: "Error: " and the message, then,
// when there are causes, a blank line, "Caused by:" and one (indented) or more (numbered) cause
// lines. Line breaks inside a text continue on indented lines, and other control characters are
// escaped, so that no error text can pose as a marker line of its own.
// Returns: the block, ending with a newline.
std::string render_error(const Error& error);

}  // namespace quillon

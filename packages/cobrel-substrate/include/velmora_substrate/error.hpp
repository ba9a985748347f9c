#pragma once
// The errors of the Substrate layer: the JSON-RPC client's and metadata cache's typed error, and
// the general message-with-causes error of the walks and transaction builders above them.
// Thread: plain values (a cause chain is shared, immutable, between copies). Secrets: none.
#include <memory>
#include <string>

namespace velmora_substrate::error {

struct Error {
    enum class Kind {
        ChainNotSupported,   // not produced by this package today; message() prefixes its text
        StorageFetchFailed,  // a storage value that did not decode (message() adds a prefix)
        Rpc                  // everything else: transport, node error, malformed reply
    };

    Kind kind = Kind::Rpc;
    std::string text;

    static Error chain_not_supported(std::string t) {
        return {Kind::ChainNotSupported, std::move(t)};
    }
    static Error storage_fetch_failed(std::string t) {
        return {Kind::StorageFetchFailed, std::move(t)};
    }
    static Error rpc(std::string t) { return {Kind::Rpc, std::move(t)}; }

    // Returns: the text, prefixed "chain not supported: " or "storage fetch failed: " by kind.
    std::string message() const {
        switch (kind) {
            case Kind::ChainNotSupported:
                return "chain not supported: " + text;
            case Kind::StorageFetchFailed:
                return "storage fetch failed: " + text;
            case Kind::Rpc:
                break;
        }
        return text;
    }
};

}  // namespace velmora_substrate::error

namespace velmora_substrate {

// An error message with an optional cause, printed outermost first: "outer: inner: innermost".
class GeneralError {
  public:
    explicit GeneralError(std::string message) : message_(std::move(message)) {}
    GeneralError(std::string message, GeneralError cause)
        : message_(std::move(message)), cause_(std::make_shared<GeneralError>(std::move(cause))) {}

    const std::string& message() const { return message_; }
    const GeneralError* cause() const { return cause_.get(); }
    // Returns: the message followed by every cause, joined by ": ".
    std::string to_string() const {
        std::string out = message_;
        for (const GeneralError* c = cause(); c != nullptr; c = c->cause())
            out += ": " + c->message();
        return out;
    }

  private:
    std::string message_;
    std::shared_ptr<const GeneralError> cause_;
};

}  // namespace velmora_substrate

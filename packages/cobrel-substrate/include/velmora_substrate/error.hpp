#pragma once
// The error of the Substrate JSON-RPC client and the metadata cache.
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

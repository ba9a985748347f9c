#pragma once
// Field readers and writers shared by the third-generation record codecs, and the signature
// check every signed record runs. Private to the package.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "velmora_crypto/error.hpp"
#include "velmora_crypto/v3/identity.hpp"
#include "velmora_dcbor/dcbor.hpp"

namespace velmora_crypto::v3::detail {

using velmora_dcbor::Map;
using velmora_dcbor::Value;

// A byte string of exactly N bytes under `key`; otherwise the reader's message or
// "{label} must be N bytes, got {actual}".
template <std::size_t N>
std::expected<std::array<std::uint8_t, N>, std::string> get_fixed(const Map& map, std::uint64_t key,
                                                                  std::string_view label) {
    auto bytes = velmora_dcbor::get_bytes(map, key);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    if (bytes->size() != N)
        return std::unexpected(std::string(label) + " must be " + std::to_string(N) +
                               " bytes, got " + std::to_string(bytes->size()));
    std::array<std::uint8_t, N> out;
    std::copy(bytes->begin(), bytes->end(), out.begin());
    return out;
}

inline Value bytes_value(std::span<const std::uint8_t> b) {
    return Value::bytes(b);
}
inline Value text_value(std::string_view t) {
    return Value::text(std::string(t));
}

// Signature over `signed_bytes` by `key`. A key that does not decode gives
// "{bad_key_prefix}{description}"; a failing signature "signature invalid: {description}".
identity::SignatureCheck check_signature(std::span<const std::uint8_t, 32> key,
                                         std::span<const std::uint8_t> signed_bytes,
                                         const std::optional<std::array<std::uint8_t, 64>>& sig,
                                         std::string_view bad_key_prefix);

// Missing -> InvalidSignature; a failure text -> InvalidEnvelope with it; valid -> success.
std::expected<void, ChatError> require_valid(const identity::SignatureCheck& check);

}  // namespace velmora_crypto::v3::detail

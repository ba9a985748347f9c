#pragma once
// Field readers and writers shared by the third-generation record codecs, and the signature
// check every signed record runs. Private to the package.
#include <algorithm>
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velmora_secret/secret.hpp"

#include "velmora_crypto/error.hpp"
#include "velmora_crypto/v3/identity.hpp"
#include "velmora_dcbor/dcbor.hpp"

namespace velmora_crypto::v3::detail {

using velmora_dcbor::Map;
using velmora_dcbor::Value;

// "{label} must be {want} bytes, got {got}".
inline std::string length_text(std::string_view label, std::size_t want, std::size_t got) {
    return std::string(label) + " must be " + std::to_string(want) + " bytes, got " +
           std::to_string(got);
}

// A byte string of exactly N bytes under `key`; otherwise the reader's message or
// "{label} must be N bytes, got {actual}".
template <std::size_t N>
std::expected<std::array<std::uint8_t, N>, std::string> get_fixed(const Map& map, std::uint64_t key,
                                                                  std::string_view label) {
    auto bytes = velmora_dcbor::get_bytes(map, key);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    if (bytes->size() != N) return std::unexpected(length_text(label, N, bytes->size()));
    std::array<std::uint8_t, N> out;
    std::copy(bytes->begin(), bytes->end(), out.begin());
    return out;
}

inline std::unexpected<ChatError> encoding_error(std::string text) {
    return std::unexpected(ChatError::invalid_encoding(std::move(text)));
}
inline std::unexpected<ChatError> envelope_error(std::string text) {
    return std::unexpected(ChatError::invalid_envelope(std::move(text)));
}

// Reads the fields of one map in the order asked. The first fault sticks and later reads
// return zero values, so a decoder reports the fault of the first field it reads that fails.
class FieldReader {
  public:
    explicit FieldReader(const Map& map) : map_(map) {}

    std::uint64_t u64(std::uint64_t key) { return take(velmora_dcbor::get_u64(map_, key)); }
    std::uint32_t u32(std::uint64_t key) { return take(velmora_dcbor::get_u32(map_, key)); }
    std::string text(std::uint64_t key) {
        return std::string(take(velmora_dcbor::get_text(map_, key)));
    }
    std::vector<std::uint8_t> bytes(std::uint64_t key) {
        auto b = take(velmora_dcbor::get_bytes(map_, key));
        return {b.begin(), b.end()};
    }
    template <std::size_t N>
    std::array<std::uint8_t, N> fixed(std::uint64_t key, std::string_view label) {
        return take(get_fixed<N>(map_, key, label));
    }
    // A secret of N bytes, copied straight into its wiping buffer.
    template <std::size_t N>
    void secret(std::uint64_t key, std::string_view label, velmora_secret::SecretArray<N>& out) {
        auto b = take(velmora_dcbor::get_bytes(map_, key));
        if (!ok()) return;
        if (b.size() != N) return fail(length_text(label, N, b.size()));
        std::copy(b.begin(), b.end(), out.data());
    }
    // The value under a key that must be present, or nullptr after a fault.
    const Value* value(std::uint64_t key) { return take(velmora_dcbor::get(map_, key)); }
    bool has(std::uint64_t key) const { return velmora_dcbor::find(map_, key) != nullptr; }

    void fail(std::string text) {
        if (!error_) error_ = std::move(text);
    }
    bool ok() const { return !error_; }
    std::string& error() { return *error_; }

  private:
    template <typename T>
    T take(std::expected<T, std::string>&& r) {
        if (!ok()) return T{};
        if (!r) {
            fail(std::move(r.error()));
            return T{};
        }
        return std::move(*r);
    }

    const Map& map_;
    std::optional<std::string> error_;
};

// Wipes every byte string in a value tree (copies of keys). The tree is either ours or came
// through the decoder, which bounds its depth.
inline void wipe_byte_strings(Value& value) {
    if (auto* b = std::get_if<velmora_dcbor::Bytes>(&value.data)) {
        velmora_secret::wipe(*b);
    } else if (auto* m = std::get_if<Map>(&value.data)) {
        for (auto& e : *m)
            wipe_byte_strings(e.value);
    } else if (auto* a = std::get_if<velmora_dcbor::Array>(&value.data)) {
        for (auto& v : *a)
            wipe_byte_strings(v);
    }
}

struct WipeTree {
    Value& value;
    ~WipeTree() { wipe_byte_strings(value); }
};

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

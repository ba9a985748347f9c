/*
 * Turns an Ed25519 check into the package's three-state SignatureCheck, then turns that into a
 * ChatError result. check_signature reports an absent signature as missing, a verified one as
 * valid, and anything else as a failure text. require_valid maps missing to an invalid-signature
 * error and a failure text to an invalid-envelope error that carries it, so a decoder calls the
 * two in that order.
 */
#include "record_fields.hpp"

#include "../keys.hpp"

namespace velmora_crypto::v3::detail {

identity::SignatureCheck check_signature(std::span<const std::uint8_t, 32> key,
                                         std::span<const std::uint8_t> signed_bytes,
                                         const std::optional<std::array<std::uint8_t, 64>>& sig,
                                         std::string_view bad_key_prefix) {
    using identity::SignatureCheck;
    // No signature is its own outcome, kept apart from a failed one, so require_valid can give it
    // a different error kind.
    if (!sig) return SignatureCheck::missing();
    const auto outcome = velmora_crypto::detail::ed25519_verify(key, signed_bytes, *sig);
    switch (outcome.kind) {
        case velmora_crypto::detail::Ed25519Outcome::Kind::verified:
            return SignatureCheck::valid();
        case velmora_crypto::detail::Ed25519Outcome::Kind::bad_key:
            return SignatureCheck::failed(std::string(bad_key_prefix) + outcome.text);
        case velmora_crypto::detail::Ed25519Outcome::Kind::bad_signature:
            break;
    }
    // Reached for bad_signature and for any kind the switch does not list, so no outcome other
    // than verified returns valid.
    return SignatureCheck::failed("signature invalid: " + outcome.text);
}

std::expected<void, ChatError> require_valid(const identity::SignatureCheck& check) {
    switch (check.outcome) {
        case identity::SignatureCheck::Outcome::valid:
            return {};
        case identity::SignatureCheck::Outcome::missing:
            return std::unexpected(ChatError::invalid_signature());
        case identity::SignatureCheck::Outcome::failed:
            break;
    }
    // The failed case and any unlisted outcome end here. The failure text becomes the envelope
    // error's message, which then reads "invalid envelope: signature invalid: ...".
    return std::unexpected(ChatError::invalid_envelope(check.failure));
}

}  // namespace velmora_crypto::v3::detail

#pragma once
// Statement-store encodings: the compact u32 codec, BLAKE2b topics, and the binary statement
// with its signing payload in both dialects of field 2 (a u32 priority, or a u64 expiry whose
// low half is the priority).
// The dialect is a bare bool in every signature (`priority_dialect`: true is the priority
// dialect, false the expiry one): the statement-store client decides it and passes it down.
// Thread: pure functions (a signing callback runs on the caller's thread). Secrets: none here;
// signing keys stay behind the caller's SignFn. Readers work within the bytes given: every
// field consumes input, and no length a statement claims is allocated before it is checked.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora_encoding::statement_store {

using Bytes32 = std::array<std::uint8_t, 32>;
using Topic = Bytes32;
using Signature = std::array<std::uint8_t, 64>;

// ---- compact u32 -------------------------------------------------------------------------

// Returns: the shortest compact form (1, 2, 4 or 5 bytes).
std::vector<std::uint8_t> encode_compact_u32(std::uint32_t value);

struct CompactU32 {
    std::uint32_t value;
    std::size_t consumed;
    bool operator==(const CompactU32&) const = default;
};

// Reads the compact integer at the start of `bytes`; longer-than-needed forms are accepted.
// Returns: the value and the bytes it took.
// Errors: "compact: empty", "compact: truncated 2-byte", "compact: truncated 4-byte",
// "compact: truncated big".
std::expected<CompactU32, std::string> decode_compact_u32(std::span<const std::uint8_t> bytes);

// ---- hashing and topics ------------------------------------------------------------------

// Returns: unkeyed BLAKE2b-256.
Bytes32 blake2b_256(std::span<const std::uint8_t> data);

// Returns: keyed BLAKE2b-256.
// Errors: "blake2b key must not be empty", "blake2b key length must be 1..=64, got {n}".
std::expected<Bytes32, std::string> blake2b_256_keyed(std::span<const std::uint8_t> key,
                                                      std::span<const std::uint8_t> data);

// Returns: blake2b_256 of the text's bytes.
Topic string_to_topic(std::string_view text);

// Returns: blake2b_256(compact(label length) ++ label ++ account ++ suffix).
Topic derive_topic_from_account(std::string_view label, const Bytes32& account,
                                std::span<const std::uint8_t> suffix);

// ---- statements --------------------------------------------------------------------------

inline constexpr std::size_t kMaxTopics = 4;
inline constexpr std::size_t kMaxDataBytes = 65536;

// Given the signing payload, returns the 64-byte sr25519 signature over it.
using SignFn = std::function<Signature(std::span<const std::uint8_t> payload)>;

struct SigningPayload {
    std::vector<std::uint8_t> payload;  // fields of tags 1..8, no count, no proof
    std::uint32_t field_count;          // counts the proof the statement adds
    bool operator==(const SigningPayload&) const = default;
};

// Field 2 is `expiry` as given.
// Returns: the payload and the field count the signed statement will have.
// Errors: "too many topics ({n}, max 4)", "statement data too large ({n} bytes, max 65536)".
std::expected<SigningPayload, std::string> build_signing_payload_with_expiry(
    const std::optional<Bytes32>& decryption_key, const std::optional<Bytes32>& channel,
    std::uint64_t expiry, std::span<const Topic> topics, std::span<const std::uint8_t> data);

// Field 2 is `priority` (priority dialect) or, in the expiry dialect, the expiry one hour after
// `unix_seconds` in the high half with `priority` in the low half.
// Errors: those of build_signing_payload_with_expiry.
std::expected<SigningPayload, std::string> build_signing_payload_with_dialect(
    bool priority_dialect, std::uint64_t unix_seconds, const std::optional<Bytes32>& decryption_key,
    const std::optional<Bytes32>& channel, std::uint32_t priority, std::span<const Topic> topics,
    std::span<const std::uint8_t> data);

// Returns: compact(field_count) ++ sr25519 proof ++ payload. Checks nothing.
std::vector<std::uint8_t> assemble_statement(std::span<const std::uint8_t> payload,
                                             std::uint32_t field_count, const Bytes32& signer,
                                             const Signature& signature);

// Build the payload, sign it once with `sign`, assemble. `sign` is not called on failure.
// Returns: the encoded statement, its proof first.
// Errors: those of build_signing_payload_with_expiry (the dialect form: see above).
std::expected<std::vector<std::uint8_t>, std::string> encode_statement_with_expiry(
    const std::optional<Bytes32>& decryption_key, const std::optional<Bytes32>& channel,
    std::uint64_t expiry, std::span<const Topic> topics, std::span<const std::uint8_t> data,
    const Bytes32& signer, const SignFn& sign);

std::expected<std::vector<std::uint8_t>, std::string> encode_statement_with_dialect(
    bool priority_dialect, std::uint64_t unix_seconds, const std::optional<Bytes32>& decryption_key,
    const std::optional<Bytes32>& channel, std::uint32_t priority, std::span<const Topic> topics,
    std::span<const std::uint8_t> data, const Bytes32& signer, const SignFn& sign);

// A decoded statement. Writers put at most four topics in; a read statement may hold more.
struct Statement {
    std::vector<Topic> topics{};
    std::vector<std::uint8_t> data{};
    std::uint32_t priority = 0;
    // The key of the statement's only proof when that proof is an sr25519/Ed25519 signature
    // (unverified here: see the statement-store client); none for any other proof or several.
    std::optional<Bytes32> signer{};
    std::optional<Signature> signature{};
    std::optional<Bytes32> decryption_key{};
    std::optional<Bytes32> channel{};
    bool operator==(const Statement&) const = default;
};

// ---- walking a read statement ------------------------------------------------------------

enum class ProofKind : std::uint8_t { Sr25519 = 0, Ed25519 = 1, Secp256k1 = 2, OnChain = 3 };

// One proof field as it lies in the input. Only sr25519 and Ed25519 proofs carry a signature
// and signer this kit reads; those spans are empty for the other kinds.
struct ProofField {
    ProofKind kind;
    std::span<const std::uint8_t> signature;  // 64 bytes
    std::span<const std::uint8_t> signer;     // 32 bytes
};

// A statement's fields read in one pass, the bulky ones as spans into the input (which must
// outlive this). The signed payload is every field but the proofs, in input order: a span of
// the input when those fields lie in one run (the proof first, as writers put it), else a copy
// gathered here. Move, do not copy: a copy's payload may point into the original.
struct StatementFields {
    std::vector<Topic> topics{};
    std::span<const std::uint8_t> data{};
    std::uint32_t priority = 0;
    std::optional<Bytes32> decryption_key{};
    std::optional<Bytes32> channel{};
    std::vector<ProofField> proofs{};  // each took 73 bytes of the input or more
    std::span<const std::uint8_t> signed_payload{};
    std::vector<std::uint8_t> gathered_payload{};  // backs signed_payload when fields were split
};

// Walks a statement of the given dialect. Fields may come in any order; a repeated field
// replaces the earlier one (topics append); bytes after the counted fields are ignored.
// Errors: the compact count's, "empty statement", "truncated field tag", "truncated proof
// variant", "truncated proof", "truncated secp proof", "truncated onchain proof", "unknown proof
// variant: N", "truncated decryption_key", "truncated priority"/"truncated expiry", "truncated
// channel", "truncated topic", "data len: ...", "truncated data", "unknown field tag: N".
// Returns: the fields (data and proofs as spans into `bytes`). Data past kMaxDataBytes and more
// than four topics are read as they come; the input's size bounds both.
std::expected<StatementFields, std::string> walk_statement(std::span<const std::uint8_t> bytes,
                                                           bool priority_dialect);

// The signer rule: the proof that can name a statement's signer is its only proof when that
// proof is an sr25519 or Ed25519 signature; with several proofs, which one would count is
// anyone's guess, and an on-chain or secp256k1 proof names nobody this kit can check. Returns
// null when no proof qualifies. The signature is not checked here.
const ProofField* signer_proof(const StatementFields& fields);

// Returns: the fields as a Statement, copying the data; signer and signature from
// signer_proof() (unverified).
Statement to_statement(const StatementFields& fields);

// Reads a statement of the given dialect. Fields may come in any order; a repeated field
// replaces the earlier one (topics append); bytes after the counted fields are ignored. A
// statement with several proof fields has neither signer nor signature.
// Returns: the statement, its signer unverified. Errors: those of walk_statement.
std::expected<Statement, std::string> decode_statement_with_dialect(
    std::span<const std::uint8_t> bytes, bool priority_dialect);

}  // namespace velmora_encoding::statement_store

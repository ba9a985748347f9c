/*
 * Encodes, signs and decodes statement-store statements: a compact field count followed by tagged
 * fields in ascending tag order, proof first. Builders write the non-proof fields through
 * append_payload, and a signature covers exactly those bytes. encode_in_place signs and prepends
 * the header in one buffer, while assemble_statement joins a payload and signature made
 * separately. Field 2 is a 4-byte priority or an 8-byte expiry depending on the dialect flag, and
 * the decoder must be given the same flag as the encoder. walk_statement reads fields through
 * Reader and records which bytes were signed through PayloadRuns.
 */
#include <algorithm>

#include "velmora_encoding/statement_store.hpp"
#include "velmora_scale/scale.hpp"

namespace velmora_encoding::statement_store {
namespace {

enum Tag : std::uint8_t {
    kProof = 0,
    kDecryptionKey = 1,
    kField2 = 2,  // priority or expiry, by dialect
    kChannel = 3,
    kTopic1 = 4,
    // Topics use tags 4 through 7, one per position.
    kTopic4 = 7,
    kData = 8,
};

enum ProofByte : std::uint8_t { kSr25519 = 0, kEd25519 = 1, kSecp256k1 = 2, kOnChain = 3 };

constexpr std::uint64_t kExpiryDelaySeconds = 3600;

using velmora_scale::put_bytes;
using velmora_scale::put_le;

// Field 2 is written as 4 or 8 little-endian bytes.
struct Field2 {
    std::uint64_t value;
    int width;
};

// Appends the fields other than the proof to `p` (reserving room for them once) and returns
// how many fields the statement has with its proof.
std::expected<std::uint32_t, std::string> append_payload(
    std::vector<std::uint8_t>& p, const std::optional<Bytes32>& decryption_key,
    const std::optional<Bytes32>& channel, Field2 field2, std::span<const Topic> topics,
    std::span<const std::uint8_t> data) {
    // kMaxTopics bounds the topic tags, keeping kTopic1 + i within kTopic4.
    if (topics.size() > kMaxTopics) {
        return std::unexpected("too many topics (" + std::to_string(topics.size()) + ", max 4)");
    }
    if (data.size() > kMaxDataBytes) {
        return std::unexpected("statement data too large (" + std::to_string(data.size()) +
                               " bytes, max " + std::to_string(kMaxDataBytes) + ")");
    }
    // Starts at two for the proof and field 2, which every statement has.
    std::uint32_t field_count = 2;
    // Reserves 33 bytes for each 32-byte field with its tag, 9 for field 2 with its tag, and 6 for
    // the data tag plus a compact length of up to five bytes, plus room for the data itself.
    p.reserve(p.size() + 33 + 9 + 33 + 33 * topics.size() + 6 + data.size());
    if (decryption_key) {
        p.push_back(kDecryptionKey);
        put_bytes(p, *decryption_key);
        ++field_count;
    }
    p.push_back(kField2);
    put_le(p, field2.value, field2.width);
    if (channel) {
        p.push_back(kChannel);
        put_bytes(p, *channel);
        ++field_count;
    }
    for (std::size_t i = 0; i < topics.size(); ++i) {
        p.push_back(static_cast<std::uint8_t>(kTopic1 + i));
        put_bytes(p, topics[i]);
        ++field_count;
    }
    // Empty data writes no field at all rather than a zero-length one.
    if (!data.empty()) {
        p.push_back(kData);
        const auto len = encode_compact_u32(static_cast<std::uint32_t>(data.size()));
        p.insert(p.end(), len.begin(), len.end());
        p.insert(p.end(), data.begin(), data.end());
        ++field_count;
    }
    return field_count;
}

std::expected<SigningPayload, std::string> build_payload(
    const std::optional<Bytes32>& decryption_key, const std::optional<Bytes32>& channel,
    Field2 field2, std::span<const Topic> topics, std::span<const std::uint8_t> data) {
    SigningPayload out{{}, 0};
    auto count = append_payload(out.payload, decryption_key, channel, field2, topics, data);
    if (!count) return std::unexpected(std::move(count.error()));
    out.field_count = *count;
    return out;
}

Field2 dialect_field2(bool priority_dialect, std::uint64_t unix_seconds, std::uint32_t priority) {
    if (priority_dialect) return {priority, 4};
    // Expires an hour after the given time; wraps modulo 2^64 like the u64 it is.
    const std::uint64_t expiry = ((unix_seconds << 32) | priority) + (kExpiryDelaySeconds << 32);
    return {expiry, 8};
}

// What precedes the payload in an encoded statement: the field count (one compact byte, as a
// statement has at most nine fields), the proof's tag and kind, the signature and the signer.
constexpr std::size_t kHeaderBytes = 1 + 2 + 64 + 32;

// Builds the whole statement in one buffer allocated once: the payload goes after room for the
// header, is signed where it lies, and the header is written in front of it. (Building payload
// and statement apart cost two large allocations and a copy per call: with 64 KiB of data that
// made the encoder's time depend on the allocator's state.)
std::expected<std::vector<std::uint8_t>, std::string> encode_in_place(
    const std::optional<Bytes32>& decryption_key, const std::optional<Bytes32>& channel,
    Field2 field2, std::span<const Topic> topics, std::span<const std::uint8_t> data,
    const Bytes32& signer, const SignFn& sign) {
    std::vector<std::uint8_t> out;
    out.reserve(kHeaderBytes + 33 + 9 + 33 + 33 * topics.size() + 6 + data.size());
    // The header bytes are placeholder zeros until after signing.
    out.resize(kHeaderBytes);
    auto count = append_payload(out, decryption_key, channel, field2, topics, data);
    if (!count) return std::unexpected(std::move(count.error()));
    // The signer sees only the payload, not the header that will hold its signature.
    const Signature signature = sign(std::span<const std::uint8_t>(out).subspan(kHeaderBytes));
    // A shifted count is the single-byte compact form only for counts below 64; append_payload
    // returns at most 9.
    out[0] = static_cast<std::uint8_t>(*count << 2);  // single-byte compact form
    out[1] = kProof;
    out[2] = kSr25519;
    std::copy(signature.begin(), signature.end(), out.begin() + 3);
    std::copy(signer.begin(), signer.end(), out.begin() + 3 + 64);
    return out;
}

// Reads fixed-size bodies off the statement, failing with the field's own message.
class Reader {
  public:
    explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    bool at_end() const noexcept { return pos_ >= bytes_.size(); }
    std::size_t remaining() const noexcept { return bytes_.size() - pos_; }
    std::span<const std::uint8_t> rest() const noexcept { return bytes_.subspan(pos_); }
    // byte, take and skip do not check bounds; every caller checks at_end or remaining first.
    std::uint8_t byte() noexcept { return bytes_[pos_++]; }
    std::span<const std::uint8_t> take(std::size_t n) noexcept {
        auto out = bytes_.subspan(pos_, n);
        pos_ += n;
        return out;
    }
    void skip(std::size_t n) noexcept { pos_ += n; }
    std::size_t position() const noexcept { return pos_; }

  private:
    std::span<const std::uint8_t> bytes_;
    std::size_t pos_ = 0;
};

template <std::size_t N>
std::array<std::uint8_t, N> to_array(std::span<const std::uint8_t> bytes) {
    std::array<std::uint8_t, N> out;
    std::copy_n(bytes.begin(), N, out.begin());
    return out;
}

// Reads the first four bytes little-endian; any further bytes in the span are ignored.
std::uint32_t le_u32(std::span<const std::uint8_t> b) {
    return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
           static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

// Reads the proof's variant byte and body. Sr25519 and Ed25519 keep views into the input of a
// 64-byte signature and a 32-byte signer. Secp256k1 (98 bytes) and on-chain (72 bytes) bodies are
// skipped and kept only as their kind.
std::expected<ProofField, std::string> read_proof(Reader& r) {
    if (r.at_end()) return std::unexpected(std::string("truncated proof variant"));
    const std::uint8_t kind = r.byte();
    switch (kind) {
        case kSr25519:
        case kEd25519: {
            if (r.remaining() < 96) return std::unexpected(std::string("truncated proof"));
            ProofField proof{static_cast<ProofKind>(kind), r.take(64), {}};
            proof.signer = r.take(32);
            return proof;
        }
        case kSecp256k1:
            if (r.remaining() < 98) return std::unexpected(std::string("truncated secp proof"));
            r.skip(98);
            return ProofField{ProofKind::Secp256k1, {}, {}};
        case kOnChain:
            if (r.remaining() < 72) return std::unexpected(std::string("truncated onchain proof"));
            // The account it names is a claim nobody here can check: not a signer.
            r.skip(72);
            return ProofField{ProofKind::OnChain, {}, {}};
        default:
            return std::unexpected("unknown proof variant: " + std::to_string(kind));
    }
}

// Collects the signed payload: the input's own bytes while the non-proof fields follow one
// another, a gathered copy once a proof splits them.
class PayloadRuns {
  public:
    explicit PayloadRuns(std::span<const std::uint8_t> input) : input_(input) {}

    // While no proof intervenes, each add extends one run over the input. An empty run means none
    // has started yet, which is unambiguous because every field has at least a tag byte. The first
    // range that does not adjoin copies the run so far into gathered_, and every later range is
    // appended there. Example: fields at 1..34 and 34..43 form one run; a proof at 43..140, then a
    // field at 140..173, gathers bytes 1..43 and 140..173.
    void add(std::size_t start, std::size_t end) {
        if (!split_ && run_end_ == run_start_) {
            run_start_ = start;
            run_end_ = end;
        } else if (!split_ && run_end_ == start) {
            run_end_ = end;
        } else {
            if (!split_) {
                gathered_.assign(input_.begin() + static_cast<std::ptrdiff_t>(run_start_),
                                 input_.begin() + static_cast<std::ptrdiff_t>(run_end_));
                split_ = true;
            }
            gathered_.insert(gathered_.end(), input_.begin() + static_cast<std::ptrdiff_t>(start),
                             input_.begin() + static_cast<std::ptrdiff_t>(end));
        }
    }

    // Unsplit, the signed payload views the input, so it is valid only while the input bytes live;
    // split, it views the gathered copy held in the same StatementFields.
    void finish(StatementFields& out) {
        if (split_) {
            out.gathered_payload = std::move(gathered_);
            out.signed_payload = out.gathered_payload;
        } else {
            out.signed_payload = input_.subspan(run_start_, run_end_ - run_start_);
        }
    }

  private:
    std::span<const std::uint8_t> input_;
    std::size_t run_start_ = 0, run_end_ = 0;
    bool split_ = false;
    std::vector<std::uint8_t> gathered_;
};

}  // namespace

// The expiry is written as given, as 8 bytes, without dialect handling.
std::expected<SigningPayload, std::string> build_signing_payload_with_expiry(
    const std::optional<Bytes32>& decryption_key, const std::optional<Bytes32>& channel,
    std::uint64_t expiry, std::span<const Topic> topics, std::span<const std::uint8_t> data) {
    return build_payload(decryption_key, channel, {expiry, 8}, topics, data);
}

std::expected<SigningPayload, std::string> build_signing_payload_with_dialect(
    bool priority_dialect, std::uint64_t unix_seconds, const std::optional<Bytes32>& decryption_key,
    const std::optional<Bytes32>& channel, std::uint32_t priority, std::span<const Topic> topics,
    std::span<const std::uint8_t> data) {
    return build_payload(decryption_key, channel,
                         dialect_field2(priority_dialect, unix_seconds, priority), topics, data);
}

// Same layout as encode_in_place's output, for a payload and signature made separately; here the
// count uses the general compact encoder.
std::vector<std::uint8_t> assemble_statement(std::span<const std::uint8_t> payload,
                                             std::uint32_t field_count, const Bytes32& signer,
                                             const Signature& signature) {
    std::vector<std::uint8_t> out = encode_compact_u32(field_count);
    out.reserve(out.size() + 2 + signature.size() + signer.size() + payload.size());
    out.push_back(kProof);
    out.push_back(kSr25519);
    put_bytes(out, signature);
    put_bytes(out, signer);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

std::expected<std::vector<std::uint8_t>, std::string> encode_statement_with_expiry(
    const std::optional<Bytes32>& decryption_key, const std::optional<Bytes32>& channel,
    std::uint64_t expiry, std::span<const Topic> topics, std::span<const std::uint8_t> data,
    const Bytes32& signer, const SignFn& sign) {
    return encode_in_place(decryption_key, channel, {expiry, 8}, topics, data, signer, sign);
}

std::expected<std::vector<std::uint8_t>, std::string> encode_statement_with_dialect(
    bool priority_dialect, std::uint64_t unix_seconds, const std::optional<Bytes32>& decryption_key,
    const std::optional<Bytes32>& channel, std::uint32_t priority, std::span<const Topic> topics,
    std::span<const std::uint8_t> data, const Bytes32& signer, const SignFn& sign) {
    return encode_in_place(decryption_key, channel,
                           dialect_field2(priority_dialect, unix_seconds, priority), topics, data,
                           signer, sign);
}

// Returns views into `bytes`, so the input must outlive the result. A repeated field overwrites
// the earlier copy, topics are kept in the order read, and tag order is not checked. Bytes after
// the counted fields are not read and are not part of the signed payload.
std::expected<StatementFields, std::string> walk_statement(std::span<const std::uint8_t> bytes,
                                                           bool priority_dialect) {
    if (bytes.empty()) return std::unexpected(std::string("empty statement"));
    auto count = decode_compact_u32(bytes);
    if (!count) return std::unexpected(std::move(count.error()));

    StatementFields st;
    PayloadRuns payload(bytes);
    const std::size_t body_start = count->consumed;
    Reader r(bytes.subspan(body_start));
    // Every field consumes at least its tag byte, so the input bounds the loop.
    for (std::uint32_t i = 0; i < count->value; ++i) {
        if (r.at_end()) return std::unexpected(std::string("truncated field tag"));
        // Offset within the whole input, so PayloadRuns ranges include the tag byte.
        const std::size_t field_start = body_start + r.position();
        const std::uint8_t tag = r.byte();
        switch (tag) {
            case kProof: {
                auto proof = read_proof(r);
                if (!proof) return std::unexpected(std::move(proof.error()));
                st.proofs.push_back(*proof);
                continue;  // the proof is not part of what it signs
            }
            case kDecryptionKey:
                if (r.remaining() < 32) {
                    return std::unexpected(std::string("truncated decryption_key"));
                }
                st.decryption_key = to_array<32>(r.take(32));
                break;
            case kField2: {
                const std::size_t width = priority_dialect ? 4 : 8;
                if (r.remaining() < width) {
                    return std::unexpected(
                        std::string(priority_dialect ? "truncated priority" : "truncated expiry"));
                }
                // The expiry's low half is the priority.
                st.priority = le_u32(r.take(width));
                break;
            }
            case kChannel:
                if (r.remaining() < 32) return std::unexpected(std::string("truncated channel"));
                st.channel = to_array<32>(r.take(32));
                break;
            case kData: {
                // The data length is a compact integer read from the rest of the input; its bytes
                // are skipped before the length is compared with what remains.
                auto len = decode_compact_u32(r.rest());
                if (!len) return std::unexpected("data len: " + len.error());
                r.skip(len->consumed);
                if (r.remaining() < len->value) {
                    return std::unexpected(std::string("truncated data"));
                }
                st.data = r.take(len->value);
                break;
            }
            default:
                if (tag >= kTopic1 && tag <= kTopic4) {
                    if (r.remaining() < 32) return std::unexpected(std::string("truncated topic"));
                    st.topics.push_back(to_array<32>(r.take(32)));
                    break;
                }
                return std::unexpected("unknown field tag: " + std::to_string(tag));
        }
        // Each non-proof field's whole range, from tag to end, joins the signed payload.
        payload.add(field_start, body_start + r.position());
    }
    payload.finish(st);
    return st;
}

// A signer is reported only when there is exactly one proof and it is an Sr25519 or Ed25519
// signature. Zero proofs, several proofs, or a secp256k1 or on-chain proof yield null.
const ProofField* signer_proof(const StatementFields& fields) {
    if (fields.proofs.size() != 1) return nullptr;
    const ProofField& proof = fields.proofs.front();
    const bool signature = proof.kind == ProofKind::Sr25519 || proof.kind == ProofKind::Ed25519;
    return signature ? &proof : nullptr;
}

// Copies the data out of the input into an owned Statement. Signature and signer are set only when
// signer_proof finds one; otherwise they keep their defaults.
Statement to_statement(const StatementFields& fields) {
    Statement st;
    st.topics = fields.topics;
    st.data.assign(fields.data.begin(), fields.data.end());
    st.priority = fields.priority;
    st.decryption_key = fields.decryption_key;
    st.channel = fields.channel;
    if (const ProofField* proof = signer_proof(fields)) {
        st.signature = to_array<64>(proof->signature);
        st.signer = to_array<32>(proof->signer);
    }
    return st;
}

std::expected<Statement, std::string> decode_statement_with_dialect(
    std::span<const std::uint8_t> bytes, bool priority_dialect) {
    auto fields = walk_statement(bytes, priority_dialect);
    if (!fields) return std::unexpected(std::move(fields.error()));
    return to_statement(*fields);
}

}  // namespace velmora_encoding::statement_store

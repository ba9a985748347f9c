/*
 * Implements the Keccak-f[1600] permutation, a STROBE-128 duplex over its 200-byte state, and
 * Merlin transcripts and transcript RNGs built on that duplex. Each Transcript or Rng call issues
 * Strobe128 operations (meta_ad, ad, prf, key). Each operation first calls begin_op to absorb a
 * two-byte header, then moves data with absorb, overwrite or squeeze. Those three advance the
 * shared cursor pos_ through the rate and call run_f, which pads and permutes, whenever pos_
 * reaches kRate. Order matters throughout: every labelled input is a label, then a 4-byte
 * little-endian length, then the data, and any change in that sequence changes every later output.
 */
#include "velmora_sr25519/transcript.hpp"

#include <sodium.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "velmora_secret/random.hpp"
#include "velmora_secret/secret.hpp"

namespace velmora_sr25519 {

namespace {

// One constant per round, so the loop in keccak_f1600 runs 24 rounds; each is XORed into lane 0 as
// the round's last step.
constexpr std::array<std::uint64_t, 24> kRoundConstants = {
    0x0000000000000001ULL, 0x0000000000008082ULL, 0x800000000000808AULL, 0x8000000080008000ULL,
    0x000000000000808BULL, 0x0000000080000001ULL, 0x8000000080008081ULL, 0x8000000000008009ULL,
    0x000000000000008AULL, 0x0000000000000088ULL, 0x0000000080008009ULL, 0x000000008000000AULL,
    0x000000008000808BULL, 0x800000000000008BULL, 0x8000000000008089ULL, 0x8000000000008003ULL,
    0x8000000000008002ULL, 0x8000000000000080ULL, 0x000000000000800AULL, 0x800000008000000AULL,
    0x8000000080008081ULL, 0x8000000000008080ULL, 0x0000000080000001ULL, 0x8000000080008008ULL,
};

// Byte offset at which absorb, overwrite and squeeze stop and call run_f; run_f also writes
// padding at kRate + 1, so state_ must extend past the rate.
constexpr std::size_t kRate = 166;  // 200 - 2 * (128 / 8) - 2
// Operation flag bits that begin_op records and absorbs; C and K also force a fresh block before
// the operation's data.
constexpr std::uint8_t kFlagI = 1, kFlagA = 2, kFlagC = 4, kFlagM = 16, kFlagK = 32;

// Transcript lengths are 32-bit; a longer input would be framed ambiguously.
std::array<std::uint8_t, 4> le32(std::size_t value) {
    // Aborts instead of truncating, because a wrapped length would frame two different inputs
    // identically.
    if (value > 0xffffffffu) {
        std::fputs("merlin: a transcript input of 4 GiB or more\n", stderr);
        std::abort();
    }
    const auto v = static_cast<std::uint32_t>(value);
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
            static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
}

}  // namespace

void keccak_f1600(std::array<std::uint64_t, 25>& lanes) noexcept {
    // Fully unrolled: lanes live in registers; b holds the lanes after rho and pi.
    std::uint64_t a0 = lanes[0], a1 = lanes[1], a2 = lanes[2], a3 = lanes[3], a4 = lanes[4],
                  a5 = lanes[5], a6 = lanes[6], a7 = lanes[7], a8 = lanes[8], a9 = lanes[9],
                  a10 = lanes[10], a11 = lanes[11], a12 = lanes[12], a13 = lanes[13],
                  a14 = lanes[14], a15 = lanes[15], a16 = lanes[16], a17 = lanes[17],
                  a18 = lanes[18], a19 = lanes[19], a20 = lanes[20], a21 = lanes[21],
                  a22 = lanes[22], a23 = lanes[23], a24 = lanes[24];
    for (std::uint64_t rc : kRoundConstants) {
        // Column parities, from which each d value mixes the two neighbouring columns into every
        // lane of a column.
        const std::uint64_t c0 = a0 ^ a5 ^ a10 ^ a15 ^ a20, c1 = a1 ^ a6 ^ a11 ^ a16 ^ a21,
                            c2 = a2 ^ a7 ^ a12 ^ a17 ^ a22, c3 = a3 ^ a8 ^ a13 ^ a18 ^ a23,
                            c4 = a4 ^ a9 ^ a14 ^ a19 ^ a24;
        const std::uint64_t d0 = c4 ^ std::rotl(c1, 1);
        const std::uint64_t d1 = c0 ^ std::rotl(c2, 1);
        const std::uint64_t d2 = c1 ^ std::rotl(c3, 1);
        const std::uint64_t d3 = c2 ^ std::rotl(c4, 1);
        const std::uint64_t d4 = c3 ^ std::rotl(c0, 1);
        a0 ^= d0;
        a1 ^= d1;
        a2 ^= d2;
        a3 ^= d3;
        a4 ^= d4;
        a5 ^= d0;
        a6 ^= d1;
        a7 ^= d2;
        a8 ^= d3;
        a9 ^= d4;
        a10 ^= d0;
        a11 ^= d1;
        a12 ^= d2;
        a13 ^= d3;
        a14 ^= d4;
        a15 ^= d0;
        a16 ^= d1;
        a17 ^= d2;
        a18 ^= d3;
        a19 ^= d4;
        a20 ^= d0;
        a21 ^= d1;
        a22 ^= d2;
        a23 ^= d3;
        a24 ^= d4;
        const std::uint64_t b0 = a0;
        const std::uint64_t b1 = std::rotl(a6, 44);
        const std::uint64_t b2 = std::rotl(a12, 43);
        const std::uint64_t b3 = std::rotl(a18, 21);
        const std::uint64_t b4 = std::rotl(a24, 14);
        const std::uint64_t b5 = std::rotl(a3, 28);
        const std::uint64_t b6 = std::rotl(a9, 20);
        const std::uint64_t b7 = std::rotl(a10, 3);
        const std::uint64_t b8 = std::rotl(a16, 45);
        const std::uint64_t b9 = std::rotl(a22, 61);
        const std::uint64_t b10 = std::rotl(a1, 1);
        const std::uint64_t b11 = std::rotl(a7, 6);
        const std::uint64_t b12 = std::rotl(a13, 25);
        const std::uint64_t b13 = std::rotl(a19, 8);
        const std::uint64_t b14 = std::rotl(a20, 18);
        const std::uint64_t b15 = std::rotl(a4, 27);
        const std::uint64_t b16 = std::rotl(a5, 36);
        const std::uint64_t b17 = std::rotl(a11, 10);
        const std::uint64_t b18 = std::rotl(a17, 15);
        const std::uint64_t b19 = std::rotl(a23, 56);
        const std::uint64_t b20 = std::rotl(a2, 62);
        const std::uint64_t b21 = std::rotl(a8, 55);
        const std::uint64_t b22 = std::rotl(a14, 39);
        const std::uint64_t b23 = std::rotl(a15, 41);
        const std::uint64_t b24 = std::rotl(a21, 2);
        // Each row of five b values is combined nonlinearly, and the results are written back into
        // the same row.
        a0 = b0 ^ (~b1 & b2);
        a1 = b1 ^ (~b2 & b3);
        a2 = b2 ^ (~b3 & b4);
        a3 = b3 ^ (~b4 & b0);
        a4 = b4 ^ (~b0 & b1);
        a5 = b5 ^ (~b6 & b7);
        a6 = b6 ^ (~b7 & b8);
        a7 = b7 ^ (~b8 & b9);
        a8 = b8 ^ (~b9 & b5);
        a9 = b9 ^ (~b5 & b6);
        a10 = b10 ^ (~b11 & b12);
        a11 = b11 ^ (~b12 & b13);
        a12 = b12 ^ (~b13 & b14);
        a13 = b13 ^ (~b14 & b10);
        a14 = b14 ^ (~b10 & b11);
        a15 = b15 ^ (~b16 & b17);
        a16 = b16 ^ (~b17 & b18);
        a17 = b17 ^ (~b18 & b19);
        a18 = b18 ^ (~b19 & b15);
        a19 = b19 ^ (~b15 & b16);
        a20 = b20 ^ (~b21 & b22);
        a21 = b21 ^ (~b22 & b23);
        a22 = b22 ^ (~b23 & b24);
        a23 = b23 ^ (~b24 & b20);
        a24 = b24 ^ (~b20 & b21);
        a0 ^= rc;
    }
    lanes[0] = a0;
    lanes[1] = a1;
    lanes[2] = a2;
    lanes[3] = a3;
    lanes[4] = a4;
    lanes[5] = a5;
    lanes[6] = a6;
    lanes[7] = a7;
    lanes[8] = a8;
    lanes[9] = a9;
    lanes[10] = a10;
    lanes[11] = a11;
    lanes[12] = a12;
    lanes[13] = a13;
    lanes[14] = a14;
    lanes[15] = a15;
    lanes[16] = a16;
    lanes[17] = a17;
    lanes[18] = a18;
    lanes[19] = a19;
    lanes[20] = a20;
    lanes[21] = a21;
    lanes[22] = a22;
    lanes[23] = a23;
    lanes[24] = a24;
}

void keccak_f1600(std::span<std::uint8_t, 200> state) noexcept {
    // The memcpy below treats bytes 8i to 8i+7 as lane i in little-endian order, which holds only
    // on little-endian hosts.
    static_assert(std::endian::native == std::endian::little);
    std::array<std::uint64_t, 25> lanes;
    std::memcpy(lanes.data(), state.data(), 200);
    keccak_f1600(lanes);
    std::memcpy(state.data(), lanes.data(), 200);
    // The lane copy holds the whole state, so it is wiped before returning.
    velmora_secret::wipe(lanes.data(), sizeof lanes);
}

// Writes a fixed 6-byte prefix and a 12-byte version string at the start of the state and permutes
// once. The protocol label is then absorbed as the first meta_ad; Transcript passes "Merlin v1.0".
Strobe128::Strobe128(std::span<const std::uint8_t> protocol_label) {
    const std::uint8_t head[6] = {1, kRate + 2, 1, 0, 1, 96};
    std::memcpy(state_.data(), head, 6);
    std::memcpy(state_.data() + 6, "STROBEv1.0.2", 12);
    keccak_f1600(std::span<std::uint8_t, 200>(state_));
    meta_ad(protocol_label, false);
}

Strobe128::~Strobe128() {
    velmora_secret::wipe(state_);
}

void Strobe128::run_f() {
    // Padding: the start of the current operation goes at the cursor, 0x04 after it, and 0x80 just
    // past the rate. The cursor and the operation start both reset to zero for the new block.
    state_[pos_] ^= static_cast<std::uint8_t>(pos_begin_);
    state_[pos_ + 1] ^= 0x04;
    state_[kRate + 1] ^= 0x80;
    keccak_f1600(std::span<std::uint8_t, 200>(state_));
    pos_ = 0;
    pos_begin_ = 0;
}

// The three byte loops below work a run at a time up to the end of the rate, where the
// permutation runs.
void Strobe128::absorb(std::span<const std::uint8_t> data) {
    while (!data.empty()) {
        // Takes at most what fits before the rate boundary. For example, with pos_ at 160 and 20
        // bytes to absorb, 6 bytes go in, run_f fires, and the remaining 14 start at offset 0.
        const std::size_t n = std::min(data.size(), kRate - pos_);
        std::uint8_t* state = state_.data() + pos_;
        for (std::size_t i = 0; i < n; ++i)
            state[i] ^= data[i];
        pos_ += n;
        data = data.subspan(n);
        if (pos_ == kRate) run_f();
    }
}

void Strobe128::overwrite(std::span<const std::uint8_t> data) {
    while (!data.empty()) {
        const std::size_t n = std::min(data.size(), kRate - pos_);
        // Replaces state bytes instead of XORing them; the key operation uses this so that key
        // bytes displace the state rather than mix into it.
        std::memcpy(state_.data() + pos_, data.data(), n);
        pos_ += n;
        data = data.subspan(n);
        if (pos_ == kRate) run_f();
    }
}

void Strobe128::squeeze(std::span<std::uint8_t> out) {
    while (!out.empty()) {
        const std::size_t n = std::min(out.size(), kRate - pos_);
        std::memcpy(out.data(), state_.data() + pos_, n);
        // Output bytes are replaced by zeros in the state, so the next block is permuted with
        // zeros where the output was.
        std::memset(state_.data() + pos_, 0, n);
        pos_ += n;
        out = out.subspan(n);
        if (pos_ == kRate) run_f();
    }
}

void Strobe128::begin_op(std::uint8_t flags, bool more) {
    // Continuing an operation only extends it; the callers here never mix flags.
    if (more) return;
    const auto old_begin = static_cast<std::uint8_t>(pos_begin_);
    // pos_begin_ becomes the index of the flags byte in the header absorbed just below. If that
    // header crosses the rate, run_f resets pos_begin_ to 0.
    pos_begin_ = pos_ + 1;
    cur_flags_ = flags;
    const std::uint8_t head[2] = {old_begin, flags};
    absorb(head);
    // Operations flagged C or K must start their data on a block of their own, so any partly
    // filled block is permuted first.
    if ((flags & (kFlagC | kFlagK)) != 0 && pos_ != 0) run_f();
}

void Strobe128::meta_ad(std::span<const std::uint8_t> data, bool more) {
    begin_op(kFlagM | kFlagA, more);
    absorb(data);
}

void Strobe128::ad(std::span<const std::uint8_t> data, bool more) {
    begin_op(kFlagA, more);
    absorb(data);
}

void Strobe128::prf(std::span<std::uint8_t> out, bool more) {
    begin_op(kFlagI | kFlagA | kFlagC, more);
    squeeze(out);
}

void Strobe128::key(std::span<const std::uint8_t> data, bool more) {
    begin_op(kFlagA | kFlagC, more);
    overwrite(data);
}

Transcript::Transcript(std::string_view label) : strobe_(bytes_of("Merlin v1.0")) {
    // The user's label is the first message, under the fixed label "dom-sep", so transcripts with
    // different labels diverge from the start.
    append_message("dom-sep", bytes_of(label));
}

void Transcript::append_message(std::span<const std::uint8_t> label,
                                std::span<const std::uint8_t> message) {
    const auto length = le32(message.size());
    // The label opens a new meta operation. The length continues that same operation (more = true,
    // so no second header), and the message then opens an ad operation.
    strobe_.meta_ad(label, false);
    strobe_.meta_ad(length, true);
    strobe_.ad(message, false);
}

void Transcript::append_u64(std::string_view label, std::uint64_t value) {
    std::array<std::uint8_t, 8> bytes;
    // Little-endian: for example, 0x0102030405060708 becomes the bytes 08 07 06 05 04 03 02 01.
    for (int i = 0; i < 8; ++i)
        bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
    append_message(label, bytes);
}

void Transcript::challenge_bytes(std::string_view label, std::span<std::uint8_t> out) {
    // The requested length is absorbed before the output is drawn, so asking for 32 bytes and then
    // for 64 bytes under the same label gives unrelated results, not one a prefix of the other.
    const auto length = le32(out.size());
    strobe_.meta_ad(bytes_of(label), false);
    strobe_.meta_ad(length, true);
    strobe_.prf(out, false);
}

Transcript::RngBuilder& Transcript::RngBuilder::rekey_with_witness_bytes(
    std::string_view label, std::span<const std::uint8_t> witness) {
    const auto length = le32(witness.size());
    strobe_.meta_ad(bytes_of(label), false);
    strobe_.meta_ad(length, true);
    // The witness is keyed in by overwriting the state, after the same label-and-length framing
    // used by append_message.
    strobe_.key(witness, false);
    // Returning the builder lets several witnesses be chained before finalize.
    return *this;
}

Transcript::Rng Transcript::RngBuilder::finalize(std::span<const std::uint8_t, 32> random) {
    strobe_.meta_ad(bytes_of("rng"), false);
    // Thirty-two caller-given bytes are keyed in last, after the fixed "rng" label. The resulting
    // Rng is built from this builder's strobe_.
    strobe_.key(random, false);
    return Rng(strobe_);
}

Transcript::Rng Transcript::RngBuilder::finalize() {
    velmora_secret::SecretArray<32> random;
    // Draws 32 bytes from the system source into a SecretArray and passes them to the other
    // overload.
    velmora_secret::random_bytes(random.span());
    return finalize(random.span());
}

void Transcript::Rng::fill_bytes(std::span<std::uint8_t> out) {
    const auto length = le32(out.size());
    // Each fill is framed by its length only, with no label, and then output is drawn.
    strobe_.meta_ad(length, false);
    strobe_.prf(out, false);
}

}  // namespace velmora_sr25519

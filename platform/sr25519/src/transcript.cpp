#include "velmora_sr25519/transcript.hpp"

#include <sodium.h>

#include <bit>
#include <cstring>

#include "velmora_secret/secret.hpp"

namespace velmora_sr25519 {

namespace {

constexpr std::array<std::uint64_t, 24> kRoundConstants = {
    0x0000000000000001ULL, 0x0000000000008082ULL, 0x800000000000808AULL, 0x8000000080008000ULL,
    0x000000000000808BULL, 0x0000000080000001ULL, 0x8000000080008081ULL, 0x8000000000008009ULL,
    0x000000000000008AULL, 0x0000000000000088ULL, 0x0000000080008009ULL, 0x000000008000000AULL,
    0x000000008000808BULL, 0x800000000000008BULL, 0x8000000000008089ULL, 0x8000000000008003ULL,
    0x8000000000008002ULL, 0x8000000000000080ULL, 0x000000000000800AULL, 0x800000008000000AULL,
    0x8000000080008081ULL, 0x8000000000008080ULL, 0x0000000080000001ULL, 0x8000000080008008ULL,
};

// Rho offsets and pi destinations along the lane walk that starts at lane 1.
constexpr std::array<int, 24> kRho = {1,  3,  6,  10, 15, 21, 28, 36, 45, 55, 2,  14,
                                      27, 41, 56, 8,  25, 43, 62, 18, 39, 61, 20, 44};
constexpr std::array<int, 24> kPi = {10, 7,  11, 17, 18, 3, 5,  16, 8,  21, 24, 4,
                                     15, 23, 19, 13, 12, 2, 20, 14, 22, 9,  6,  1};

constexpr std::size_t kRate = 166;  // 200 - 2 * (128 / 8) - 2
constexpr std::uint8_t kFlagI = 1, kFlagA = 2, kFlagC = 4, kFlagM = 16, kFlagK = 32;

std::array<std::uint8_t, 4> le32(std::size_t value) {
    const auto v = static_cast<std::uint32_t>(value);
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
            static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
}

}  // namespace

void keccak_f1600(std::array<std::uint64_t, 25>& a) noexcept {
    for (std::uint64_t rc : kRoundConstants) {
        std::uint64_t c[5];
        for (int x = 0; x < 5; ++x)
            c[x] = a[x] ^ a[x + 5] ^ a[x + 10] ^ a[x + 15] ^ a[x + 20];
        for (int x = 0; x < 5; ++x) {
            const std::uint64_t d = c[(x + 4) % 5] ^ std::rotl(c[(x + 1) % 5], 1);
            for (int y = 0; y < 25; y += 5)
                a[y + x] ^= d;
        }
        std::uint64_t current = a[1];
        for (int i = 0; i < 24; ++i) {
            const int j = kPi[i];
            const std::uint64_t next = a[j];
            a[j] = std::rotl(current, kRho[i]);
            current = next;
        }
        for (int y = 0; y < 25; y += 5) {
            const std::uint64_t r0 = a[y], r1 = a[y + 1], r2 = a[y + 2], r3 = a[y + 3],
                                r4 = a[y + 4];
            a[y] = r0 ^ (~r1 & r2);
            a[y + 1] = r1 ^ (~r2 & r3);
            a[y + 2] = r2 ^ (~r3 & r4);
            a[y + 3] = r3 ^ (~r4 & r0);
            a[y + 4] = r4 ^ (~r0 & r1);
        }
        a[0] ^= rc;
    }
}

void keccak_f1600(std::span<std::uint8_t, 200> state) noexcept {
    static_assert(std::endian::native == std::endian::little);
    std::array<std::uint64_t, 25> lanes;
    std::memcpy(lanes.data(), state.data(), 200);
    keccak_f1600(lanes);
    std::memcpy(state.data(), lanes.data(), 200);
    velmora_secret::wipe(lanes.data(), sizeof lanes);
}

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
    state_[pos_] ^= static_cast<std::uint8_t>(pos_begin_);
    state_[pos_ + 1] ^= 0x04;
    state_[kRate + 1] ^= 0x80;
    keccak_f1600(std::span<std::uint8_t, 200>(state_));
    pos_ = 0;
    pos_begin_ = 0;
}

void Strobe128::absorb(std::span<const std::uint8_t> data) {
    for (std::uint8_t byte : data) {
        state_[pos_++] ^= byte;
        if (pos_ == kRate) run_f();
    }
}

void Strobe128::overwrite(std::span<const std::uint8_t> data) {
    for (std::uint8_t byte : data) {
        state_[pos_++] = byte;
        if (pos_ == kRate) run_f();
    }
}

void Strobe128::squeeze(std::span<std::uint8_t> out) {
    for (std::uint8_t& byte : out) {
        byte = state_[pos_];
        state_[pos_++] = 0;
        if (pos_ == kRate) run_f();
    }
}

void Strobe128::begin_op(std::uint8_t flags, bool more) {
    // Continuing an operation only extends it; the callers here never mix flags.
    if (more) return;
    const auto old_begin = static_cast<std::uint8_t>(pos_begin_);
    pos_begin_ = pos_ + 1;
    cur_flags_ = flags;
    const std::uint8_t head[2] = {old_begin, flags};
    absorb(head);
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
    append_message("dom-sep", bytes_of(label));
}

void Transcript::append_message(std::span<const std::uint8_t> label,
                                std::span<const std::uint8_t> message) {
    const auto length = le32(message.size());
    strobe_.meta_ad(label, false);
    strobe_.meta_ad(length, true);
    strobe_.ad(message, false);
}

void Transcript::append_u64(std::string_view label, std::uint64_t value) {
    std::array<std::uint8_t, 8> bytes;
    for (int i = 0; i < 8; ++i)
        bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
    append_message(label, bytes);
}

void Transcript::challenge_bytes(std::string_view label, std::span<std::uint8_t> out) {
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
    strobe_.key(witness, false);
    return *this;
}

Transcript::Rng Transcript::RngBuilder::finalize(std::span<const std::uint8_t, 32> random) {
    strobe_.meta_ad(bytes_of("rng"), false);
    strobe_.key(random, false);
    return Rng(strobe_);
}

Transcript::Rng Transcript::RngBuilder::finalize() {
    velmora_secret::SecretArray<32> random;
    randombytes_buf(random.data(), random.size());
    return finalize(random.span());
}

void Transcript::Rng::fill_bytes(std::span<std::uint8_t> out) {
    const auto length = le32(out.size());
    strobe_.meta_ad(length, false);
    strobe_.prf(out, false);
}

}  // namespace velmora_sr25519

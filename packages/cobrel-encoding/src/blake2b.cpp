#include "velmora_encoding/blake2b.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "velmora_encoding/statement_store.hpp"

namespace velmora_encoding {

namespace {

constexpr std::array<std::uint64_t, 8> kIv = {
    0x6a09e667f3bcc908ULL, 0xbb67ae8584caa73bULL, 0x3c6ef372fe94f82bULL, 0xa54ff53a5f1d36f1ULL,
    0x510e527fade682d1ULL, 0x9b05688c2b3e6c1fULL, 0x1f83d9abfb41bd6bULL, 0x5be0cd19137e2179ULL};

constexpr std::uint8_t kSigma[12][16] = {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
                                         {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
                                         {11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4},
                                         {7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8},
                                         {9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13},
                                         {2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9},
                                         {12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11},
                                         {13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10},
                                         {6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5},
                                         {10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0},
                                         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
                                         {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3}};

inline std::uint64_t rotr(std::uint64_t x, int n) {
    return (x >> n) | (x << (64 - n));
}

inline std::uint64_t load64(const std::uint8_t* p) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

[[noreturn]] void refuse_sizes() {
    // A caller's fault: stop rather than hand back an output that was never written.
    std::fputs("blake2b: output or key size out of range\n", stderr);
    std::abort();
}

}  // namespace

Blake2b::Blake2b(std::size_t out_len, std::span<const std::uint8_t> key) noexcept
    : h_(kIv), out_len_(out_len) {
    if (out_len == 0 || out_len > 64 || key.size() > 64) refuse_sizes();
    h_[0] ^= 0x01010000ULL ^ (static_cast<std::uint64_t>(key.size()) << 8) ^ out_len;
    if (!key.empty()) {
        std::array<std::uint8_t, 128> block{};
        std::copy(key.begin(), key.end(), block.begin());
        update(block);
        sodium_memzero(block.data(), block.size());
    }
}

Blake2b::~Blake2b() {
    sodium_memzero(buffer_.data(), buffer_.size());
}

void Blake2b::compress(const std::uint8_t* block, bool last) noexcept {
    std::uint64_t m[16], v[16];
    for (int i = 0; i < 16; ++i)
        m[i] = load64(block + 8 * i);
    for (int i = 0; i < 8; ++i) {
        v[i] = h_[i];
        v[i + 8] = kIv[i];
    }
    v[12] ^= t0_;
    v[13] ^= t1_;
    if (last) v[14] = ~v[14];
#define VELMORA_B2_G(r, i, a, b, c, d)     \
    a = a + b + m[kSigma[r][2 * (i)]];     \
    d = rotr(d ^ a, 32);                   \
    c = c + d;                             \
    b = rotr(b ^ c, 24);                   \
    a = a + b + m[kSigma[r][2 * (i) + 1]]; \
    d = rotr(d ^ a, 16);                   \
    c = c + d;                             \
    b = rotr(b ^ c, 63);
        // Unrolled so that the message schedule is constant in every round.
#pragma GCC unroll 12
    for (int r = 0; r < 12; ++r) {
        VELMORA_B2_G(r, 0, v[0], v[4], v[8], v[12])
        VELMORA_B2_G(r, 1, v[1], v[5], v[9], v[13])
        VELMORA_B2_G(r, 2, v[2], v[6], v[10], v[14])
        VELMORA_B2_G(r, 3, v[3], v[7], v[11], v[15])
        VELMORA_B2_G(r, 4, v[0], v[5], v[10], v[15])
        VELMORA_B2_G(r, 5, v[1], v[6], v[11], v[12])
        VELMORA_B2_G(r, 6, v[2], v[7], v[8], v[13])
        VELMORA_B2_G(r, 7, v[3], v[4], v[9], v[14])
    }
#undef VELMORA_B2_G
    for (int i = 0; i < 8; ++i)
        h_[i] ^= v[i] ^ v[i + 8];
}

void Blake2b::update(std::span<const std::uint8_t> data) noexcept {
    const std::uint8_t* p = data.data();
    std::size_t left = data.size();
    auto count = [this](std::uint64_t n) {
        t0_ += n;
        if (t0_ < n) ++t1_;
    };
    // A full buffer is compressed only once more input follows: the last block is special.
    while (left > 0) {
        if (filled_ == 128) {
            count(128);
            compress(buffer_.data(), false);
            filled_ = 0;
        }
        if (filled_ == 0) {
            while (left > 128) {
                count(128);
                compress(p, false);
                p += 128;
                left -= 128;
            }
        }
        const std::size_t take = std::min(left, 128 - filled_);
        std::copy_n(p, take, buffer_.begin() + static_cast<std::ptrdiff_t>(filled_));
        filled_ += take;
        p += take;
        left -= take;
    }
}

void Blake2b::finish(std::span<std::uint8_t> out) noexcept {
    if (out.size() != out_len_) refuse_sizes();
    t0_ += filled_;
    if (t0_ < filled_) ++t1_;
    std::fill(buffer_.begin() + static_cast<std::ptrdiff_t>(filled_), buffer_.end(), 0);
    compress(buffer_.data(), true);
    for (std::size_t i = 0; i < out_len_; ++i)
        out[i] = static_cast<std::uint8_t>(h_[i / 8] >> (8 * (i % 8)));
    sodium_memzero(h_.data(), sizeof h_);
}

void blake2b(std::span<std::uint8_t> out, std::span<const std::uint8_t> key,
             std::span<const std::uint8_t> data) noexcept {
    Blake2b state(out.size(), key);
    state.update(data);
    state.finish(out);
}

namespace statement_store {

Bytes32 blake2b_256(std::span<const std::uint8_t> data) {
    Bytes32 out;
    blake2b(out, {}, data);
    return out;
}

std::expected<Bytes32, std::string> blake2b_256_keyed(std::span<const std::uint8_t> key,
                                                      std::span<const std::uint8_t> data) {
    if (key.empty()) return std::unexpected(std::string("blake2b key must not be empty"));
    if (key.size() > 64) {
        return std::unexpected("blake2b key length must be 1..=64, got " +
                               std::to_string(key.size()));
    }
    Bytes32 out;
    blake2b(out, key, data);
    return out;
}

Topic string_to_topic(std::string_view text) {
    return blake2b_256(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

Topic derive_topic_from_account(std::string_view label, const Bytes32& account,
                                std::span<const std::uint8_t> suffix) {
    std::vector<std::uint8_t> input = encode_compact_u32(static_cast<std::uint32_t>(label.size()));
    input.reserve(input.size() + label.size() + account.size() + suffix.size());
    input.insert(input.end(), label.begin(), label.end());
    input.insert(input.end(), account.begin(), account.end());
    input.insert(input.end(), suffix.begin(), suffix.end());
    return blake2b_256(input);
}

}  // namespace statement_store
}  // namespace velmora_encoding

/*
 * Turns entropy into BIP-39 English mnemonic phrases, parses phrases back to entropy, and derives
 * 64-byte seeds. Every phrase and passphrase first passes through normalize_nfkd, which goes
 * through ICU UTF-16 buffers that are wiped on destruction. parse splits the normalised text on
 * ASCII whitespace, maps words to 11-bit indices, checks the checksum and then hands the recovered
 * entropy to from_entropy, so a parsed mnemonic stores the phrase as from_entropy rebuilds it.
 * generate draws random entropy and also ends in from_entropy, and to_seed runs PBKDF2-HMAC-SHA512
 * over the stored phrase.
 */
#include "velmora_bip39/bip39.hpp"

#include <openssl/evp.h>
#include <sodium.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utypes.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include "english_words.hpp"
#include "velmora_secret/random.hpp"

namespace velmora_bip39 {
namespace {

using velmora_secret::SecretBytes;
using velmora_secret::WipeOnExit;

// BIP-39 salt prefix; to_seed appends the normalised passphrase to it.
constexpr std::string_view kSalt = "mnemonic";
constexpr int kRounds = 2048;

// Accepts 12, 15, 18, 21 and 24: every three words carry 33 bits, 32 of entropy and one of
// checksum.
bool valid_word_count(std::size_t n) {
    return n >= 12 && n <= 24 && n % 3 == 0;
}
// Accepts 16, 20, 24, 28 and 32 bytes; every 4 bytes map to three words, so 16 bytes give 12
// words.
bool valid_entropy_size(std::size_t n) {
    return n >= 16 && n <= 32 && n % 4 == 0;
}

// ASCII whitespace only; other Unicode spaces separate words only once NFKD has mapped them to one
// of these.
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// A UTF-16 buffer that is wiped when it dies (ICU works in UTF-16).
class WipedUtf16 {
  public:
    explicit WipedUtf16(std::size_t n) : units_(n) {}
    // Wipes the whole capacity, not just the units ICU wrote.
    ~WipedUtf16() { velmora_secret::wipe(units_.data(), units_.size() * sizeof(UChar)); }
    WipedUtf16(const WipedUtf16&) = delete;
    WipedUtf16& operator=(const WipedUtf16&) = delete;
    UChar* data() { return units_.data(); }
    std::int32_t capacity() const { return static_cast<std::int32_t>(units_.size()); }

  private:
    std::vector<UChar> units_;
};

// First `bits` bits of SHA-256(entropy), as the low bits of a byte (at most 8 bits).
std::uint8_t checksum_bits(std::span<const std::uint8_t> entropy, std::size_t bits) {
    std::array<std::uint8_t, crypto_hash_sha256_BYTES> hash{};
    crypto_hash_sha256(hash.data(), entropy.data(), entropy.size());
    // With bits = 4 (12 words), hash[0] >> 4 keeps its top four bits; valid entropy sizes give
    // bits of 4 to 8.
    std::uint8_t cs = static_cast<std::uint8_t>(hash[0] >> (8 - bits));
    velmora_secret::wipe(hash);
    return cs;
}

// Bit i (from the most significant bit of byte 0) of entropy || checksum byte.
bool bit_at(std::span<const std::uint8_t> entropy, std::uint8_t cs_byte, std::size_t i) {
    // Positions past the entropy read the checksum byte, whose bits from_entropy has moved to the
    // top so they follow the entropy bits in order.
    std::uint8_t byte = i / 8 < entropy.size() ? entropy[i / 8] : cs_byte;
    return (byte >> (7 - i % 8)) & 1;
}

}  // namespace

std::span<const std::string_view> english_words() {
    return detail::kEnglishWords;
}

std::optional<std::uint16_t> word_index(std::string_view word) {
    // The list is sorted, so a binary search finds a word in 11 steps.
    const auto& words = detail::kEnglishWords;
    auto it = std::lower_bound(words.begin(), words.end(), word);
    // Exact, case-sensitive match: "abando" lands on "abandon" and is rejected, as is "Abandon".
    if (it == words.end() || *it != word) return std::nullopt;
    return static_cast<std::uint16_t>(it - words.begin());
}

std::expected<SecretBytes, std::string> normalize_nfkd(std::string_view text) {
    // Returns empty without touching ICU, so an empty passphrase cannot fail normalisation.
    if (text.empty()) return SecretBytes();
    // The 1 MiB limit keeps the int32 lengths ICU takes, including the capacity estimate below,
    // from overflowing.
    if (text.size() > 1 << 20) return std::unexpected("text too long to normalise");
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* nfkd = unorm2_getNFKDInstance(&status);
    if (U_FAILURE(status)) {
        return std::unexpected(std::string("unicode normaliser unavailable: ") +
                               u_errorName(status));
    }
    // UTF-8 -> UTF-16: at most one unit per byte.
    WipedUtf16 utf16(text.size());
    std::int32_t utf16_len = 0;
    u_strFromUTF8(utf16.data(), utf16.capacity(), &utf16_len, text.data(),
                  static_cast<std::int32_t>(text.size()), &status);
    // Any failure here, including ill-formed bytes, is reported as invalid UTF-8; no message
    // echoes the text.
    if (U_FAILURE(status)) return std::unexpected("text is not valid UTF-8");
    // Compatibility decomposition grows text by at most a factor of 18 per character; retry
    // with the size ICU asks for rather than guessing tightly.
    std::int32_t capacity = utf16_len * 4 + 16;
    // At most two passes: on overflow ICU returns the length it needs and the second pass
    // allocates that plus one; a second overflow ends at the buffer-size error.
    for (int attempt = 0; attempt < 2; ++attempt) {
        WipedUtf16 normal(static_cast<std::size_t>(capacity));
        // Reset because ICU calls do nothing when status already holds a failure, as a first-pass
        // overflow would leave it.
        status = U_ZERO_ERROR;
        std::int32_t normal_len = unorm2_normalize(nfkd, utf16.data(), utf16_len, normal.data(),
                                                   normal.capacity(), &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            capacity = normal_len + 1;
            continue;
        }
        if (U_FAILURE(status)) {
            return std::unexpected(std::string("unicode normalisation failed: ") +
                                   u_errorName(status));
        }
        // UTF-16 -> UTF-8: at most three bytes per unit.
        SecretBytes utf8(static_cast<std::size_t>(normal_len) * 3);
        std::int32_t utf8_len = 0;
        u_strToUTF8(reinterpret_cast<char*>(utf8.data()), static_cast<std::int32_t>(utf8.size()),
                    &utf8_len, normal.data(), normal_len, &status);
        if (U_FAILURE(status)) {
            return std::unexpected(std::string("unicode normalisation failed: ") +
                                   u_errorName(status));
        }
        // Keeps only the bytes actually written, so the result has the exact normalised length
        // rather than the three-per-unit estimate.
        SecretBytes out(utf8.span().first(static_cast<std::size_t>(utf8_len)));
        return out;
    }
    return std::unexpected("unicode normalisation failed: buffer size");
}

std::expected<Mnemonic, std::string> Mnemonic::parse(std::string_view phrase) {
    auto normal = normalize_nfkd(phrase);
    if (!normal) return std::unexpected(normal.error());
    // Views normal's bytes; normal lives until parse returns, so the view stays valid throughout.
    std::string_view text(reinterpret_cast<const char*>(normal->data()), normal->size());

    std::array<std::uint16_t, 24> indices{};
    WipeOnExit wipe_indices(indices);
    std::size_t count = 0;
    std::size_t unknown_at = 0;  // 1-based position of the first unknown word
    std::size_t pos = 0;
    while (pos < text.size()) {
        while (pos < text.size() && is_space(text[pos]))
            ++pos;
        if (pos == text.size()) break;
        std::size_t end = pos;
        while (end < text.size() && !is_space(text[end]))
            ++end;
        ++count;
        // Words past 24 or after an unknown word are still counted, so the count error reports the
        // true length, but no more lookups happen.
        if (count <= indices.size() && unknown_at == 0) {
            auto index = word_index(text.substr(pos, end - pos));
            if (index) {
                indices[count - 1] = *index;
            } else {
                unknown_at = count;
            }
        }
        pos = end;
    }
    // The count is judged first: a phrase of the wrong length says so whatever its words are.
    if (!valid_word_count(count)) {
        return std::unexpected("invalid word count: " + std::to_string(count) +
                               " (must be 12, 15, 18, 21 or 24)");
    }
    if (unknown_at != 0)
        return std::unexpected("unknown word at position " + std::to_string(unknown_at));

    // For 12 words: 132 bits, 132 / 33 = 4 checksum bits, 128 / 8 = 16 entropy bytes; for 24
    // words: 264, 8 and 32.
    const std::size_t total_bits = count * 11;
    const std::size_t cs_bits = total_bits / 33;
    const std::size_t entropy_size = (total_bits - cs_bits) / 8;
    SecretBytes entropy(entropy_size);
    std::uint8_t cs_read = 0;
    for (std::size_t i = 0; i < total_bits; ++i) {
        // Each 11-bit index is read most significant bit first.
        bool bit = (indices[i / 11] >> (10 - i % 11)) & 1;
        if (i < entropy_size * 8) {
            if (bit) entropy[i / 8] |= static_cast<std::uint8_t>(0x80 >> (i % 8));
        } else {
            // Checksum bits gather in the low bits of cs_read, the same form checksum_bits
            // returns.
            cs_read = static_cast<std::uint8_t>((cs_read << 1) | (bit ? 1 : 0));
        }
    }
    if (cs_read != checksum_bits(entropy.span(), cs_bits)) {
        return std::unexpected("invalid checksum");
    }
    // Rebuilding through from_entropy gives the single-spaced phrase whatever whitespace the input
    // used.
    return from_entropy(entropy.span());
}

std::expected<Mnemonic, std::string> Mnemonic::from_entropy(std::span<const std::uint8_t> entropy) {
    if (!valid_entropy_size(entropy.size())) {
        return std::unexpected("invalid entropy length: " + std::to_string(entropy.size()) +
                               " bytes (must be 16, 20, 24, 28 or 32)");
    }
    const std::size_t ent_bits = entropy.size() * 8;
    // For 16 bytes: 128 bits, 4 checksum bits and (128 + 4) / 11 = 12 words.
    const std::size_t cs_bits = ent_bits / 32;
    const std::size_t count = (ent_bits + cs_bits) / 11;
    // Checksum bits placed at the top of a byte so bit_at reads them in order.
    const std::uint8_t cs_byte =
        static_cast<std::uint8_t>(checksum_bits(entropy, cs_bits) << (8 - cs_bits));

    std::array<std::uint16_t, 24> indices{};
    WipeOnExit wipe_indices(indices);
    // Starts at count - 1 for the single spaces between words, so the phrase buffer is sized
    // exactly before it is filled.
    std::size_t phrase_size = count - 1;
    for (std::size_t w = 0; w < count; ++w) {
        std::uint16_t index = 0;
        for (std::size_t b = 0; b < 11; ++b) {
            index = static_cast<std::uint16_t>((index << 1) | bit_at(entropy, cs_byte, w * 11 + b));
        }
        indices[w] = index;
        phrase_size += detail::kEnglishWords[index].size();
    }
    SecretBytes phrase(phrase_size);
    std::size_t at = 0;
    for (std::size_t w = 0; w < count; ++w) {
        if (w != 0) phrase[at++] = ' ';
        std::string_view word = detail::kEnglishWords[indices[w]];
        std::copy(word.begin(), word.end(), phrase.data() + at);
        at += word.size();
    }
    return Mnemonic(SecretBytes(entropy), std::move(phrase));
}

std::expected<Mnemonic, std::string> Mnemonic::generate(std::size_t word_count) {
    if (!valid_word_count(word_count)) {
        return std::unexpected("invalid word count: " + std::to_string(word_count) +
                               " (must be 12, 15, 18, 21 or 24)");
    }
    // 12 words give 16 bytes and 24 give 32, the inverse of from_entropy's sizing.
    SecretBytes entropy(word_count * 4 / 3);
    velmora_secret::random_bytes(entropy.span());
    return from_entropy(entropy.span());
}

std::expected<velmora_secret::SecretArray<64>, std::string> Mnemonic::to_seed(
    std::string_view passphrase) const {
    auto normal = normalize_nfkd(passphrase);
    if (!normal) return std::unexpected(normal.error());
    SecretBytes salt(kSalt.size() + normal->size());
    std::copy(kSalt.begin(), kSalt.end(), salt.data());
    std::copy(normal->span().begin(), normal->span().end(), salt.data() + kSalt.size());
    velmora_secret::SecretArray<64> seed;
    // The stored phrase is the password and the prefixed passphrase the salt; OpenSSL returns 1 on
    // success, anything else is reported as a failure.
    if (PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(phrase_.data()),
                          static_cast<int>(phrase_.size()), salt.data(),
                          static_cast<int>(salt.size()), kRounds, EVP_sha512(),
                          static_cast<int>(seed.size()), seed.data()) != 1) {
        return std::unexpected("PBKDF2 failed");
    }
    return seed;
}

velmora_secret::SecretArray<64> Mnemonic::to_seed() const {
    // An empty passphrase cannot fail normalisation; PBKDF2 with SHA-512 fails only when
    // memory runs out. A made-up seed would silently give wrong keys, so stop instead.
    auto seed = to_seed("");
    if (!seed) std::abort();
    return std::move(*seed);
}

}  // namespace velmora_bip39

#pragma once
// BIP-39 mnemonics over the English word list: parsing (NFKD first, any whitespace between
// words, checksum), generation from entropy or the OS random source, and the PBKDF2 seed.
// Error texts never repeat a word of the phrase: only positions and counts.
//
// Thread: pure functions; the word list and its index are constant. Secrets: a Mnemonic keeps
// its entropy and phrase in wiping buffers (move-only; clone() copies explicitly); normalised
// text and seeds come back in wiping buffers the caller owns.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "velmora_secret/secret.hpp"

namespace velmora_bip39 {

// Returns: the 2048 English words in list order.
std::span<const std::string_view> english_words();
// Returns: the index of a word in the English list (exact spelling), or nullopt.
std::optional<std::uint16_t> word_index(std::string_view word);

// Returns: Unicode NFKD of UTF-8 text, in a buffer that wipes itself. Errors: "text too long to
// normalise" (over 1 MiB), "text is not valid UTF-8", "unicode normaliser unavailable: {}",
// "unicode normalisation failed: {}".
std::expected<velmora_secret::SecretBytes, std::string> normalize_nfkd(std::string_view text);

// A valid mnemonic: its entropy and its canonical phrase (words separated by single spaces).
class Mnemonic {
  public:
    // NFKD, split on whitespace, 12/15/18/21/24 known words, checksum. Returns: the mnemonic.
    // Errors: those of normalize_nfkd; "invalid word count: {n} (must be 12, 15, 18, 21 or 24)"
    // (judged first), "unknown word at position {i}" (1-based), "invalid checksum".
    static std::expected<Mnemonic, std::string> parse(std::string_view phrase);
    // 16, 20, 24, 28 or 32 bytes of entropy. Errors: "invalid entropy length: {n} bytes (must
    // be 16, 20, 24, 28 or 32)".
    static std::expected<Mnemonic, std::string> from_entropy(std::span<const std::uint8_t> entropy);
    // Fresh entropy from the operating system's random source; word_count 12, 15, 18, 21 or 24.
    // Errors: "invalid word count: {n} (must be 12, 15, 18, 21 or 24)".
    static std::expected<Mnemonic, std::string> generate(std::size_t word_count = 12);

    std::size_t word_count() const { return entropy_.size() * 3 / 4; }
    std::span<const std::uint8_t> entropy() const { return entropy_.span(); }
    // The canonical phrase; the view lives as long as this object.
    std::string_view phrase() const {
        return {reinterpret_cast<const char*>(phrase_.data()), phrase_.size()};
    }
    // PBKDF2-HMAC-SHA512 of the canonical phrase, salt "mnemonic" + NFKD(passphrase), 2048
    // rounds. Returns: the seed. Errors: those of normalize_nfkd for the passphrase, "PBKDF2
    // failed".
    std::expected<velmora_secret::SecretArray<64>, std::string> to_seed(
        std::string_view passphrase) const;
    // The seed with the empty passphrase (cannot fail).
    velmora_secret::SecretArray<64> to_seed() const;

    Mnemonic clone() const { return Mnemonic(entropy_.clone(), phrase_.clone()); }

  private:
    Mnemonic(velmora_secret::SecretBytes entropy, velmora_secret::SecretBytes phrase)
        : entropy_(std::move(entropy)), phrase_(std::move(phrase)) {}
    velmora_secret::SecretBytes entropy_;
    velmora_secret::SecretBytes phrase_;
};

}  // namespace velmora_bip39

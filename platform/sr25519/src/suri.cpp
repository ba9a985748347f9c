// Secret URIs: "<phrase or 0x seed>[//hard]...[///password]".
#include <sodium.h>

#include <cctype>
#include <string>
#include <vector>

#include "velmora_bip39/bip39.hpp"
#include "velmora_sr25519/sr25519.hpp"

namespace velmora_sr25519 {

namespace {

// The phrase that a URI without one ("//Alice") stands for.
constexpr std::string_view kDevelopmentPhrase =
    "bottom drive obey lake curtain smoke basket hold race lonely fit walk";

// Every field is a view into the URI passed to parse_suri, so it stays valid only as long as that
// string does. The phrase may be empty.
struct ParsedSuri {
    std::string_view phrase;
    std::vector<std::string_view> hard_junctions;
    std::optional<std::string_view> password;
};

// For example, "abc//x//y///p/w" gives phrase "abc", junctions "x" and "y", and password "p/w".
// Everything after the first "///" is the password, slashes included.
std::expected<ParsedSuri, std::string> parse_suri(std::string_view suri) {
    ParsedSuri parsed;
    const std::size_t slash = suri.find('/');
    parsed.phrase = suri.substr(0, slash);
    // With no slash, rest is empty and the loop is skipped, leaving only the phrase.
    std::string_view rest = slash == std::string_view::npos ? "" : suri.substr(slash);
    while (!rest.empty()) {
        // Tested before "//", because every "///" also starts with "//".
        if (rest.starts_with("///")) {
            parsed.password = rest.substr(3);
            break;
        }
        if (!rest.starts_with("//")) {
            return std::unexpected(std::string("soft (\"/\") junctions are not supported"));
        }
        rest.remove_prefix(2);
        const std::size_t end = rest.find('/');
        const std::string_view junction = rest.substr(0, end);
        // Rejects "//" followed directly by another "/" or by the end of the string.
        if (junction.empty()) return std::unexpected(std::string("empty junction in secret URI"));
        parsed.hard_junctions.push_back(junction);
        // rest keeps the slash that starts the next piece, so the next pass can tell "//" from
        // "///".
        rest = end == std::string_view::npos ? "" : rest.substr(end);
    }
    return parsed;
}

std::optional<std::array<std::uint8_t, 32>> hex_seed(std::string_view text) {
    // Exactly 66 characters are accepted, so shorter, longer or unprefixed seeds all return
    // nullopt.
    if (!text.starts_with("0x") || text.size() != 2 + 64) return std::nullopt;
    std::array<std::uint8_t, 32> seed{};
    std::size_t written = 0;
    // With no ignore characters, any non-hex digit stops the conversion. The written-count check
    // rejects a partial result.
    if (sodium_hex2bin(seed.data(), seed.size(), text.data() + 2, 64, nullptr, &written, nullptr) !=
            0 ||
        written != 32) {
        velmora_secret::wipe(seed);
        return std::nullopt;
    }
    return seed;
}

}  // namespace

std::expected<Keypair, std::string> keypair_from_suri(std::string_view suri,
                                                      const EntropyReader& read_entropy) {
    auto parsed = parse_suri(suri);
    if (!parsed) return std::unexpected(parsed.error());
    // An empty phrase means the development phrase, so "//Alice" and kDevelopmentPhrase followed
    // by "//Alice" give the same keypair.
    std::string_view phrase = parsed->phrase.empty() ? kDevelopmentPhrase : parsed->phrase;

    std::optional<Keypair> pair;
    if (phrase.starts_with("0x")) {
        auto seed = hex_seed(phrase);
        if (!seed) {
            return std::unexpected(
                std::string("a hex seed in a secret URI must be 0x followed by 64 hex digits"));
        }
        velmora_secret::WipeOnExit wipe_seed(*seed);
        // As with Substrate, a password does not apply to a raw seed.
        pair.emplace(Keypair::from_mini_secret(*seed));
    } else {
        if (!read_entropy) {
            return std::unexpected(
                std::string("mnemonic phrases in secret URIs need a BIP-39 word list"));
        }
        auto entropy = read_entropy(phrase);
        if (!entropy) return std::unexpected(entropy.error());
        // A URI without "///" uses the empty password.
        const auto mini = mini_secret_from_entropy(entropy->span(), parsed->password.value_or(""));
        pair.emplace(Keypair::from_mini_secret(mini.span()));
    }
    // Junctions apply left to right, each deriving from the previous pair. "//Bob//stash"
    // therefore derives Bob from the base pair, then stash from Bob.
    for (std::string_view junction : parsed->hard_junctions) {
        const ChainCode code = junction_chain_code(junction);
        pair.emplace(derive_hard(*pair, code));
    }
    return std::move(*pair);
}

std::expected<Keypair, std::string> keypair_from_suri(std::string_view suri) {
    return keypair_from_suri(
        suri,
        [](std::string_view phrase) -> std::expected<velmora_secret::SecretBytes, std::string> {
            // The default reader parses the phrase with the BIP-39 word list and passes on its
            // entropy; parse errors are returned unchanged.
            auto mnemonic = velmora_bip39::Mnemonic::parse(phrase);
            if (!mnemonic) return std::unexpected(mnemonic.error());
            return velmora_secret::SecretBytes(mnemonic->entropy());
        });
}

}  // namespace velmora_sr25519

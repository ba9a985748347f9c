/*
 * Holds BIP-39 entropy and derives every key from it on each call; no keypair is kept between
 * calls. Coin keys are sr25519 pairs hard-derived along "pps", "coin" and the index from the
 * entropy's mini secret. Voucher entropy is a chain of BLAKE2b hashes along
 * "//pps//ring-vrf//<index>", which feeds the native ring-VRF provider for member keys and
 * signatures. The public account goes the other way round: the entropy is turned back into a
 * mnemonic and passed to the wallet's root and wallet derivation. NextIndexSource hands out coin
 * indices one at a time until the 32-bit space runs out.
 */
#include "velmora_coinage/vault.hpp"

#include <charconv>
#include <limits>
#include <vector>

#include "velmora_bip39/bip39.hpp"
#include "velmora_blake2b/blake2b.hpp"
#include "velmora_vrf_native/native_vrf_provider.hpp"
#include "velmora_wallet/derive.hpp"

namespace velmora_coinage {

namespace {

using velmora_secret::SecretArray;
using velmora_sr25519::Keypair;

// A decimal number that fits 64 bits (digits only, one optional leading '+').
std::optional<std::uint64_t> number_junction(std::string_view name) {
    // Only one leading '+' is stripped, so "+5" and "5" give the same value, while "++5", "-5" and
    // a bare "+" are rejected.
    std::string_view digits = name.starts_with('+') ? name.substr(1) : name;
    if (digits.empty()) return std::nullopt;
    for (char c : digits)
        if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t v = 0;
    // The digit scan has already passed, so from_chars fails here only on a value above 2^64-1,
    // for example "18446744073709551616".
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return v;
}

// Turns a voucher path name into a 32-byte chain code in one of three ways: a decimal number,
// short text, or a hash of long text.
std::array<std::uint8_t, 32> voucher_chain_code(std::string_view name) {
    std::array<std::uint8_t, 32> code{};
    // A number is written as 8 little-endian bytes with the rest left zero, so "3" gives 03
    // followed by 31 zero bytes, and 258 gives 02 01 followed by zeros.
    if (auto n = number_junction(name)) {
        for (int i = 0; i < 8; ++i)
            code[i] = static_cast<std::uint8_t>(*n >> (8 * i));
    } else if (name.size() <= 32) {
        std::copy(name.begin(), name.end(), code.begin());
    } else {
        // Longer names are reduced to a 32-byte unkeyed BLAKE2b digest.
        velmora_blake2b::blake2b(code, {},
                                 {reinterpret_cast<const std::uint8_t*>(name.data()), name.size()});
    }
    return code;
}

// The entropy must have a length that BIP-39 accepts, or the library's error comes back as a
// message.
std::expected<velmora_bip39::Mnemonic, CoinageError> mnemonic_of(
    std::span<const std::uint8_t> entropy) {
    auto m = velmora_bip39::Mnemonic::from_entropy(entropy);
    if (!m) return std::unexpected(CoinageError::message(m.error()));
    return std::move(*m);
}

// Plain decimal with no padding or sign, so in a voucher path it takes the numeric branch of
// voucher_chain_code.
std::string decimal_junction(std::uint32_t index) {
    return std::to_string(index);
}

}  // namespace

// Only the parsed entropy is kept; the phrase text, including its spacing and word form, is
// discarded and cannot be recovered as typed.
std::expected<CoinageVault, CoinageError> CoinageVault::from_mnemonic(std::string_view phrase) {
    auto m = velmora_bip39::Mnemonic::parse(phrase);
    if (!m) return std::unexpected(CoinageError::message(m.error()));
    return CoinageVault(velmora_secret::SecretBytes(m->entropy()));
}

std::expected<Keypair, CoinageError> CoinageVault::coin_pair(std::uint32_t index) const {
    // The secret URI "<phrase>//pps//coin//<i>" without password: the phrase's mini secret,
    // then three hard junctions.
    const auto mini = velmora_sr25519::mini_secret_from_entropy(entropy_.span());
    Keypair pair = Keypair::from_mini_secret(mini.span());
    for (const std::string& junction :
         {std::string("pps"), std::string("coin"), decimal_junction(index)}) {
        // Each hard step replaces the pair, so the junction order pps, coin, index is part of the
        // derived key.
        pair = velmora_sr25519::derive_hard(
            pair, velmora_sr25519::junction_chain_code(std::string_view(junction)));
    }
    return pair;
}

std::expected<AccountId, CoinageError> CoinageVault::coin_account_id(std::uint32_t index) const {
    auto pair = coin_pair(index);
    if (!pair) return std::unexpected(pair.error());
    return pair->public_key();
}

std::expected<velmora_sr25519::Signature, CoinageError> CoinageVault::sign_coin_payload(
    std::uint32_t index, std::span<const std::uint8_t> payload) const {
    auto pair = coin_pair(index);
    if (!pair) return std::unexpected(pair.error());
    // The "substrate" signing context must match what the verifier expects; the public pair uses
    // the same context in sign_public_payload.
    return pair->sign(payload, "substrate");
}

std::expected<SecretArray<64>, CoinageError> CoinageVault::coin_private_key_material(
    std::uint32_t index) const {
    auto pair = coin_pair(index);
    if (!pair) return std::unexpected(pair.error());
    // Returns the 64-byte secret of the derived coin pair, so the holder of the result can sign
    // for that coin.
    return pair->secret_bytes();
}

// Derives 32 bytes from the entropy along a path of "//name" hard segments, using this file's own
// chain codes rather than sr25519 derivation.
std::expected<SecretArray<32>, CoinageError> derive_voucher_entropy(
    std::span<const std::uint8_t> entropy, std::string_view path) {
    auto bad = [&] {
        return std::unexpected(CoinageError::invalid_voucher_path(std::string(path)));
    };
    // A path such as "/x" passes this first check but fails in the loop, because every segment
    // must start with "//".
    if (path.empty() || !path.starts_with('/')) return bad();
    std::vector<std::string_view> names;
    std::string_view rest = path;
    while (!rest.empty()) {
        // "//a/b" fails here: after the name "a", the remainder "/b" does not start with "//".
        if (!rest.starts_with("//")) return bad();
        rest.remove_prefix(2);
        const std::size_t end = rest.find('/');
        std::string_view name = rest.substr(0, end);
        // This rejects empty names, for example "////a" and a trailing "//" as in "//a//".
        if (name.empty()) return bad();
        names.push_back(name);
        // The remainder keeps its leading '/', so the next pass checks it for "//" again.
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
    }
    // The chain starts from an unkeyed BLAKE2b-256 of the raw entropy.
    SecretArray<32> s;
    velmora_blake2b::blake2b(s.span(), {}, entropy);
    for (std::string_view name : names) {
        const auto code = voucher_chain_code(name);
        SecretArray<32> next;
        // Each step hashes the previous 32 bytes with the name's chain code as key, so
        // "//pps//ring-vrf//3" takes three keyed hashes.
        velmora_blake2b::blake2b(next.span(), code, s.span());
        s = std::move(next);
    }
    return s;
}

std::expected<SecretArray<32>, CoinageError> CoinageVault::voucher_entropy(
    std::uint32_t index) const {
    // The index joins the path as a decimal name, so voucher 3 uses the chain codes for "pps",
    // "ring-vrf" and the number 3.
    return derive_voucher_entropy(entropy_.span(), "//pps//ring-vrf//" + decimal_junction(index));
}

std::expected<AccountId, CoinageError> CoinageVault::voucher_member_key(std::uint32_t index) const {
    auto entropy = voucher_entropy(index);
    if (!entropy) return std::unexpected(entropy.error());
    // The member key depends only on the voucher entropy, so equal indices always give the same
    // key.
    return velmora_vrf_native::NativeVrfProvider{}.derive_member_key(entropy->span());
}

std::expected<velmora_vrf::Signature, CoinageError> CoinageVault::voucher_signature(
    std::uint32_t index, std::span<const std::uint8_t> message) const {
    auto entropy = voucher_entropy(index);
    if (!entropy) return std::unexpected(entropy.error());
    auto sig = velmora_vrf_native::NativeVrfProvider{}.sign(entropy->span(), message);
    if (!sig) return std::unexpected(CoinageError::from(sig.error()));
    return *sig;
}

// Turns the entropy back into a mnemonic so that the public account matches the wallet's own
// mnemonic-based derivation.
std::expected<Keypair, CoinageError> CoinageVault::public_pair() const {
    auto m = mnemonic_of(entropy_.span());
    if (!m) return std::unexpected(m.error());
    const Keypair root = velmora_wallet::derive::root_keypair_from_mnemonic(*m);
    return velmora_wallet::derive::wallet_keypair(root);
}

std::expected<AccountId, CoinageError> CoinageVault::public_account_id() const {
    auto pair = public_pair();
    if (!pair) return std::unexpected(pair.error());
    return pair->public_key();
}

std::expected<velmora_sr25519::Signature, CoinageError> CoinageVault::sign_public_payload(
    std::span<const std::uint8_t> message) const {
    auto pair = public_pair();
    if (!pair) return std::unexpected(pair.error());
    // Signs with the "substrate" context, unlike sign_public_raw_bytes, which uses an empty
    // context.
    return pair->sign(message, "substrate");
}

std::expected<velmora_sr25519::Signature, CoinageError> CoinageVault::sign_public_raw_bytes(
    std::span<const std::uint8_t> message) const {
    auto pair = public_pair();
    if (!pair) return std::unexpected(pair.error());
    // The empty context gives signatures that do not verify under the "substrate" context, and the
    // reverse holds too.
    return pair->sign(message, "");
}

std::expected<velmora_sr25519::Signature, CoinageError> CoinageVault::sign_public_trusted_content(
    std::span<const std::uint8_t> message, std::span<const std::uint8_t> context) const {
    auto pair = public_pair();
    if (!pair) return std::unexpected(pair.error());
    // The caller's context bytes are read as text without a copy and without any check of their
    // content.
    return pair->sign(
        message, std::string_view(reinterpret_cast<const char*>(context.data()), context.size()));
}

// next_ is compared against 2^32-1 before it is cast, so it must be wider than 32 bits. After
// 4294967295 has been handed out it stands at 2^32, and every later call fails.
std::expected<std::uint32_t, CoinageError> NextIndexSource::next() {
    if (next_ > std::numeric_limits<std::uint32_t>::max())
        return std::unexpected(CoinageError::message("coin derivation index space exhausted"));
    return static_cast<std::uint32_t>(next_++);
}

}  // namespace velmora_coinage

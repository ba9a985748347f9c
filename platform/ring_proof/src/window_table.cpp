/*
 * Stores and restores fixed-base window tables over the first 3n+1 powers of tau, one file per
 * domain size n next to the reference string. A file is accepted only if it matches the pinned
 * SHA-256 for its n. If the file is missing or rejected, the table is built from the powers and
 * written back atomically, so later loads read it instead of rebuilding.
 */
#include "velmora_ring_proof/window_table.hpp"

#include "pinned_points_file.hpp"

namespace velmora_ring_proof {
namespace {

namespace bls = velmora_bls12_381;

// SHA-256 of the table files built from the published powers of tau.
constexpr pinned::Known kKnown[] = {
    {512, "171545110560903ebf505917729bf1885c03222a832b3c5cb98a555ca6069bcc"},
    {16384, "39843a8d86b6d6d919fb5ed4e5a9988d65955d45a10781a8e6db090a400752cb"},
};

// For n = 512 this gives 1537 bases.
std::size_t powers_for(std::size_t n) {
    return 3 * n + 1;
}
// The point count is the bases times the number of windows at the default window size, and it
// fixes the expected file size.
std::size_t points_for(std::size_t n) {
    const std::size_t bases = powers_for(n);
    return bases * bls::FixedBaseTable::windows_for(bls::FixedBaseTable::default_window(bases));
}

}  // namespace

std::filesystem::path window_table_path(const std::filesystem::path& srs_path, std::size_t n) {
    return srs_path.parent_path() / ("window-table-" + std::to_string(n) + ".bin");
}

std::vector<std::uint8_t> encode_window_table(const bls::FixedBaseTable& table) {
    return pinned::encode(table.points());
}

// Sizes without a pinned digest fail before any decoding. from_points gets the default window for
// the base count; a null result is reported as a wrong point count.
std::expected<bls::FixedBaseTable, std::string> decode_window_table(
    std::span<const std::uint8_t> bytes, std::size_t n, unsigned threads) {
    const auto sha256 = pinned::digest_for(kKnown, n);
    if (sha256.empty())
        return std::unexpected("no window table is known for a domain of " + std::to_string(n));
    auto points = pinned::decode(bytes, points_for(n), sha256, threads);
    if (!points) return std::unexpected(std::move(points.error()));
    const std::size_t bases = powers_for(n);
    auto table = bls::FixedBaseTable::from_points(bases, bls::FixedBaseTable::default_window(bases),
                                                  std::move(*points));
    if (!table) return std::unexpected("is corrupt (unexpected point count)");
    return std::move(*table);
}

std::expected<bls::FixedBaseTable, std::string> load_or_build_window_table(
    std::span<const bls::G1Affine> powers, const std::filesystem::path& srs_path, std::size_t n,
    unsigned threads) {
    const auto path = window_table_path(srs_path, n);
    // An empty read falls through to rebuilding, as does a decode error, whose message is dropped
    // here.
    if (const auto bytes = pinned::read_exact(path, pinned::file_size(points_for(n)));
        !bytes.empty())
        if (auto table = decode_window_table(bytes, n, threads)) return table;
    // Missing, short or corrupt: build it again from the (already checked) powers.
    if (powers.size() < powers_for(n))
        return std::unexpected("the reference string is too short for a domain of " +
                               std::to_string(n));
    // Built from exactly the first 3n+1 powers, the same bases the decoder assumes.
    auto table = bls::FixedBaseTable::build(powers.first(powers_for(n)), threads);
    if (!table) return std::unexpected("no window table for a domain of " + std::to_string(n));
    pinned::write_atomically(path, encode_window_table(*table));
    return std::move(*table);
}

}  // namespace velmora_ring_proof

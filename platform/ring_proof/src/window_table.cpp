#include "velmora_ring_proof/window_table.hpp"

#include "sha256_hex.hpp"

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>

#include <velmora_bls12_381/parallel.hpp>

namespace velmora_ring_proof {
namespace {

namespace bls = velmora_bls12_381;

// SHA-256 of the table files built from the published powers of tau.
struct KnownTable {
    std::size_t n;
    std::string_view sha256;
};
constexpr KnownTable kKnown[] = {
    {512, "171545110560903ebf505917729bf1885c03222a832b3c5cb98a555ca6069bcc"},
    {16384, "39843a8d86b6d6d919fb5ed4e5a9988d65955d45a10781a8e6db090a400752cb"},
};

std::size_t powers_for(std::size_t n) {
    return 3 * n + 1;
}
std::size_t points_for(std::size_t n) {
    const std::size_t bases = powers_for(n);
    return bases * bls::FixedBaseTable::windows_for(bls::FixedBaseTable::default_window(bases));
}
std::size_t file_size_for(std::size_t n) {
    return 8 + 96 * points_for(n);
}

}  // namespace

std::filesystem::path window_table_path(const std::filesystem::path& srs_path, std::size_t n) {
    return srs_path.parent_path() / ("window-table-" + std::to_string(n) + ".bin");
}

std::vector<std::uint8_t> encode_window_table(const bls::FixedBaseTable& table) {
    const auto points = table.points();
    std::vector<std::uint8_t> out(8 + 96 * points.size());
    for (std::size_t i = 0; i < 8; ++i)
        out[i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(points.size()) >> (8 * i));
    for (std::size_t i = 0; i < points.size(); ++i) {
        const auto p = bls::encode_uncompressed(points[i]);
        std::memcpy(out.data() + 8 + 96 * i, p.data(), 96);
    }
    return out;
}

std::expected<bls::FixedBaseTable, std::string> decode_window_table(
    std::span<const std::uint8_t> bytes, std::size_t n, unsigned threads) {
    std::string_view expected_sha;
    bool known = false;
    for (const auto& k : kKnown)
        if (k.n == n) {
            expected_sha = k.sha256;
            known = true;
        }
    if (!known)
        return std::unexpected("no window table is known for a domain of " + std::to_string(n));
    if (bytes.size() != file_size_for(n))
        return std::unexpected("has " + std::to_string(bytes.size()) + " bytes, expected " +
                               std::to_string(file_size_for(n)));
    if (sha256_hex(bytes) != expected_sha) return std::unexpected("is corrupt (SHA-256 mismatch)");
    std::uint64_t count = 0;
    for (std::size_t i = 8; i-- > 0;)
        count = (count << 8) | bytes[i];
    if (count != points_for(n)) return std::unexpected("is corrupt (unexpected point count)");
    std::vector<bls::G1Affine> points(points_for(n));
    std::atomic<bool> bad{false};
    bls::parallel_for(points.size(), bls::thread_count(threads),
                      [&](std::size_t begin, std::size_t end, std::size_t) {
                          for (std::size_t i = begin; i < end && !bad; ++i) {
                              // The digest above pins these bytes to our own derivation,
                              // so every point is on the curve: the check would cost more
                              // than half of reading the table.
                              auto p = bls::decode_uncompressed_pinned(
                                  std::span<const std::uint8_t, 96>(bytes.data() + 8 + 96 * i, 96));
                              if (!p || p->infinity) {
                                  bad = true;
                                  return;
                              }
                              points[i] = *p;
                          }
                      });
    if (bad) return std::unexpected("is corrupt (invalid G1 point)");
    const std::size_t bases = powers_for(n);
    auto table = bls::FixedBaseTable::from_points(bases, bls::FixedBaseTable::default_window(bases),
                                                  std::move(points));
    if (!table) return std::unexpected("is corrupt (unexpected point count)");
    return std::move(*table);
}

std::expected<bls::FixedBaseTable, std::string> load_or_build_window_table(
    std::span<const bls::G1Affine> powers, const std::filesystem::path& srs_path, std::size_t n,
    unsigned threads) {
    const auto path = window_table_path(srs_path, n);
    std::error_code ec;
    if (std::filesystem::file_size(path, ec) == file_size_for(n) && !ec) {
        std::vector<std::uint8_t> bytes(file_size_for(n));
        std::ifstream in(path, std::ios::binary);
        if (in.read(reinterpret_cast<char*>(bytes.data()),
                    static_cast<std::streamsize>(bytes.size()))) {
            if (auto table = decode_window_table(bytes, n, threads)) return table;
        }
    }
    // Missing, short or corrupt: build it again from the (already checked) powers.
    if (powers.size() < powers_for(n))
        return std::unexpected("the reference string is too short for a domain of " +
                               std::to_string(n));
    auto table = bls::FixedBaseTable::build(powers.first(powers_for(n)), threads);
    if (!table) return std::unexpected("no window table for a domain of " + std::to_string(n));
    const auto bytes = encode_window_table(*table);
    auto tmp = path;
    tmp += ".tmp." + std::to_string(::getpid());
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        out.close();
        if (!out) {
            std::filesystem::remove(tmp, ec);
            return std::move(*table);
        }
    }
    std::filesystem::rename(tmp, path, ec);
    if (ec) std::filesystem::remove(tmp, ec);
    return std::move(*table);
}

}  // namespace velmora_ring_proof

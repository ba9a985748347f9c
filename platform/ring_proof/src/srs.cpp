/*
 * Loads the reference string file and checks its size, its SHA-256 digest and the point count in
 * its header. It then decodes the G1 powers in parallel and, for each size in kLagrangeSizes,
 * loads or derives a Lagrange basis and adds prefix sums. The result is handed out as a shared
 * const Srs. lagrange_for only searches the tables built at load time, while powers_table builds
 * window tables on first request under a mutex and caches them for later calls.
 */
#include "velmora_ring_proof/srs.hpp"

#include "sha256_hex.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>

#include <velmora_bls12_381/parallel.hpp>

#include "velmora_ring_proof/lagrange_basis.hpp"
#include "velmora_ring_proof/window_table.hpp"

namespace velmora_ring_proof {
namespace {

namespace bls = velmora_bls12_381;

// Reads eight bytes as a little-endian integer: the loop starts at p[7] and shifts it up, so p[0]
// ends least significant; bytes 01 02 00 00 00 00 00 00 give 0x0201.
std::uint64_t u64le(const std::uint8_t* p) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

// prefix[i] is basis[0] + ... + basis[i], accumulated in projective form and converted to affine
// in one batch call. The basis must hold at least n points.
LagrangeTables tables_of(std::size_t n, std::vector<bls::G1Affine> basis) {
    LagrangeTables t;
    t.n = n;
    std::vector<bls::G1> sums(n);
    bls::G1 acc = bls::G1::identity();
    for (std::size_t i = 0; i < n; ++i) {
        acc = bls::add(acc, basis[i]);
        sums[i] = acc;
    }
    t.prefix = bls::to_affine(sums);
    t.basis = std::move(basis);
    return t;
}

}  // namespace

// Linear search over the sizes built in load_srs; a size that was not loaded gives null.
const LagrangeTables* Srs::lagrange_for(std::size_t n) const {
    for (const auto& t : lagrange)
        if (t.n == n) return &t;
    return nullptr;
}

// The lock is held across the build, so two threads asking for the same n build it once. Entries
// own their table through unique_ptr, so returned pointers survive later growth of tables_. A
// failed build is not cached and is retried on the next call.
const bls::FixedBaseTable* Srs::powers_table(std::size_t n, unsigned threads) const {
    std::lock_guard lock(tables_mutex_);
    for (const auto& [size, table] : tables_)
        if (size == n) return table.get();
    auto table = load_or_build_window_table(g1, path, n, threads);
    if (!table) return nullptr;
    tables_.emplace_back(n, std::make_unique<bls::FixedBaseTable>(std::move(*table)));
    return tables_.back().second.get();
}

std::expected<std::shared_ptr<const Srs>, std::string> load_srs(const std::filesystem::path& path,
                                                                unsigned threads) {
    const std::string where = "ring parameters " + path.string();
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
        return std::unexpected(where +
                               " not found (run scripts/install-ring-params or set "
                               "COBREL_RING_PARAMS)");
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) return std::unexpected(where + " cannot be read: " + ec.message());
    // Checking the size before reading lets a short file be reported as truncated rather than as a
    // read failure.
    if (size != kSrsFileSize)
        return std::unexpected(where + " has " + std::to_string(size) + " bytes, expected " +
                               std::to_string(kSrsFileSize) +
                               (size < kSrsFileSize ? " (truncated)" : ""));
    std::vector<std::uint8_t> data(kSrsFileSize);
    std::ifstream in(path, std::ios::binary);
    if (!in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size())))
        return std::unexpected(where + " cannot be read");
    if (sha256_hex(data) != kSrsSha256)
        return std::unexpected(where + " are corrupt (SHA-256 mismatch)");
    // The header is the first eight bytes; the points follow at offset 8, 96 bytes each.
    if (u64le(data.data()) != kSrsPowers)
        return std::unexpected(where + " are corrupt (unexpected point count)");
    auto srs = std::make_shared<Srs>();
    srs->path = path;
    srs->g1.resize(kSrsPowers);
    // Workers write disjoint indices of g1 but share this flag, hence the atomic. A worker stops
    // its own range at the first bad point; other workers carry on.
    std::atomic<bool> bad{false};
    bls::parallel_for(kSrsPowers, bls::thread_count(threads),
                      [&](std::size_t begin, std::size_t end, std::size_t) {
                          for (std::size_t i = begin; i < end; ++i) {
                              auto p = bls::decode_uncompressed(
                                  std::span<const std::uint8_t, 96>(data.data() + 8 + 96 * i, 96),
                                  false);
                              if (!p || p->infinity) {
                                  bad = true;
                                  return;
                              }
                              srs->g1[i] = *p;
                          }
                      });
    // The first power must be the group generator, the zeroth power of tau.
    if (bad || !(srs->g1[0] == bls::generator()))
        return std::unexpected(where + " are corrupt (invalid G1 point)");
    // Any size that can be neither loaded nor derived fails the whole load.
    for (std::size_t n : kLagrangeSizes) {
        auto basis = load_or_derive_lagrange_basis(srs->g1, path, n, threads);
        if (!basis) return std::unexpected(where + ": " + basis.error());
        srs->lagrange.push_back(tables_of(n, std::move(*basis)));
    }
    return std::shared_ptr<const Srs>(std::move(srs));
}

}  // namespace velmora_ring_proof

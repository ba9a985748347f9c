/*
 * Reads and writes the point files, each a u64 little-endian count followed by 96-byte
 * uncompressed G1 points. decode checks, in order, the exact length, the SHA-256 against the
 * pinned digest and the stored count, then each point's encoding on several threads, and it
 * rejects the point at infinity. Through read_exact and write_atomically, callers see a file that
 * is either whole or treated as absent. A read of the wrong size returns empty, and a write goes
 * to a per-process temporary file that is renamed into place after the leftovers of dead writers
 * are removed.
 */
#include "pinned_points_file.hpp"

#include "sha256_hex.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include <atomic>
#include <cstring>
#include <fstream>

#include <velmora_bls12_381/parallel.hpp>

namespace velmora_ring_proof::pinned {

namespace bls = velmora_bls12_381;

std::string_view digest_for(std::span<const Known> known, std::size_t n) {
    for (const auto& k : known)
        if (k.n == n) return k.sha256;
    // An empty view means no digest is pinned, and callers test for it before calling decode.
    return {};
}

std::vector<std::uint8_t> encode(std::span<const bls::G1Affine> points) {
    std::vector<std::uint8_t> out(8 + 96 * points.size());
    for (std::size_t i = 0; i < 8; ++i)
        out[i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(points.size()) >> (8 * i));
    for (std::size_t i = 0; i < points.size(); ++i) {
        const auto p = bls::encode_uncompressed(points[i]);
        std::memcpy(out.data() + 8 + 96 * i, p.data(), 96);
    }
    return out;
}

std::expected<std::vector<bls::G1Affine>, std::string> decode(std::span<const std::uint8_t> bytes,
                                                              std::size_t count,
                                                              std::string_view sha256,
                                                              unsigned threads) {
    // For example, 512 points need 8 + 96 * 512 = 49160 bytes.
    const std::size_t size = file_size(count);
    if (bytes.size() != size)
        return std::unexpected("has " + std::to_string(bytes.size()) + " bytes, expected " +
                               std::to_string(size));
    // The hash is checked before any point is decoded, so a damaged file costs one SHA-256 pass
    // and no curve work.
    if (sha256_hex(bytes) != sha256) return std::unexpected("is corrupt (SHA-256 mismatch)");
    std::uint64_t stored = 0;
    // Reads bytes 7 down to 0, so byte 0 ends up least significant.
    for (std::size_t i = 8; i-- > 0;)
        stored = (stored << 8) | bytes[i];
    if (stored != count) return std::unexpected("is corrupt (unexpected point count)");
    std::vector<bls::G1Affine> points(count);
    std::atomic<bool> bad{false};
    bls::parallel_for(count, bls::thread_count(threads),
                      [&](std::size_t begin, std::size_t end, std::size_t) {
                          // A failing chunk's return ends only its own range; the other chunks
                          // stop at their next point through the shared flag.
                          for (std::size_t i = begin; i < end && !bad; ++i) {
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
    return points;
}

std::vector<std::uint8_t> read_exact(const std::filesystem::path& path, std::size_t size) {
    std::error_code ec;
    // A missing or unreadable file sets ec and returns empty, and so does a size mismatch.
    if (std::filesystem::file_size(path, ec) != size || ec) return {};
    std::vector<std::uint8_t> bytes(size);
    std::ifstream in(path, std::ios::binary);
    if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size)))
        return {};
    return bytes;
}

namespace {

// Removes "<name>.tmp.<pid>" beside `path` for every pid that no longer runs: a writer killed
// between its write and its rename leaves tens of megabytes behind otherwise.
void remove_stale_temporaries(const std::filesystem::path& path) {
    const std::string prefix = path.filename().string() + ".tmp.";
    // A bare file name (a relative parameters path, or the derive tool run in its folder) lives in
    // the current folder; its empty parent would fail the scan and keep the leftovers.
    const std::filesystem::path dir = path.has_parent_path() ? path.parent_path() : ".";
    std::error_code ec;
    // Incremented with an error code: a folder that changes under the scan ends it, no throw.
    for (std::filesystem::directory_iterator it(dir, ec), done; !ec && it != done;
         it.increment(ec)) {
        const std::filesystem::directory_entry& entry = *it;
        const std::string name = entry.path().filename().string();
        if (!name.starts_with(prefix)) continue;
        const char* first = name.data() + prefix.size();
        const char* last = name.data() + name.size();
        pid_t pid = 0;
        const auto [end, err] = std::from_chars(first, last, pid);
        // Only names whose whole suffix parses as a positive pid are considered, so "x.tmp.12a"
        // and "x.tmp.0" are skipped.
        if (err != std::errc{} || end != last || first == last || pid <= 0) continue;
        // Signal 0 only probes the pid. ESRCH means no such process; any other failure, such as
        // EPERM for another user's process, keeps the file.
        if (::kill(pid, 0) == -1 && errno == ESRCH) {
            std::error_code ignored;
            std::filesystem::remove(entry.path(), ignored);
        }
    }
}

}  // namespace

void write_atomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    remove_stale_temporaries(path);
    std::error_code ec;
    auto tmp = path;
    // The pid suffix keeps concurrent writers apart and lets remove_stale_temporaries tell a dead
    // writer's file from a live one.
    tmp += ".tmp." + std::to_string(::getpid());
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        out.close();
        // close() flushes the stream, so a full disk shows up here; the partial temporary file is
        // removed and path is left as it was.
        if (!out) {
            std::filesystem::remove(tmp, ec);
            return;
        }
    }
    // rename replaces any existing file at path in one step, so a reader sees either the old file
    // or the new one.
    std::filesystem::rename(tmp, path, ec);
    if (ec) std::filesystem::remove(tmp, ec);
}

}  // namespace velmora_ring_proof::pinned

#pragma once
// The KZG reference string: powers tau^i * G1 of the BLS12-381 powers-of-tau ceremony, read from
// the file that scripts/install-ring-params installs (u64 LE count, count uncompressed G1
// points, u64 LE 2, two uncompressed G2 points). Only the exact published file is accepted.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <velmora_bls12_381/g1.hpp>

namespace velmora_ring_proof {

inline constexpr std::size_t kSrsPowers = 49153;
inline constexpr std::size_t kSrsFileSize = 4719088;
inline constexpr std::string_view kSrsSha256 =
    "135aff3c1d6342709ab8c4bb16e93d9e42c95fb23cfc186430f7d0afff4eae89";

struct Srs {
    std::vector<velmora_bls12_381::G1Affine> g1;
};

// Reads and checks the file (size, SHA-256, every point on the curve); the error text names the
// path and what is wrong with it.
std::expected<std::shared_ptr<const Srs>, std::string> load_srs(const std::filesystem::path& path,
                                                                unsigned threads = 0);

}  // namespace velmora_ring_proof

/*
 * Derives the G1 points L_i(tau) G of an n-point domain from the powers tau^i G, checks them, and
 * caches them in a file beside the reference string. load_or_derive_lagrange_basis first tries
 * that file, which decode_lagrange_basis accepts only under a pinned digest. Otherwise it derives
 * the basis with a group-valued inverse FFT, tests it with check_lagrange_basis, and stores it
 * through pinned::write_atomically. Sizes without a pinned digest can be derived but are never
 * read back from a file.
 */
#include "velmora_ring_proof/lagrange_basis.hpp"

#include "pinned_points_file.hpp"

#include <velmora_secret/random.hpp>

#include <velmora_bls12_381/msm.hpp>
#include <velmora_bls12_381/parallel.hpp>

#include "velmora_ring_proof/fft.hpp"

namespace velmora_ring_proof {
namespace {

namespace bls = velmora_bls12_381;

// SHA-256 of the basis files derived from the published powers of tau.
constexpr pinned::Known kKnown[] = {
    {512, "583ad83e189dddda201c9144abf5daea754c43a48906dd8c07b440dcecf60730"},
    {16384, "5dcde27c7093aa25276a05cb94295789255f7a6a0ceda15d520c004de002321a"},
};

}  // namespace

std::filesystem::path lagrange_basis_path(const std::filesystem::path& srs_path, std::size_t n) {
    return srs_path.parent_path() / ("lagrange-basis-" + std::to_string(n) + ".bin");
}

std::vector<bls::G1Affine> derive_lagrange_basis(std::span<const bls::G1Affine> powers,
                                                 std::size_t n, unsigned threads) {
    // Domain(n) throws std::invalid_argument unless n is a power of two in [2, 2^32]. The caller
    // must pass at least n powers, because they are indexed below without a bounds check.
    const Domain d(n);
    const unsigned parts = bls::thread_count(threads);
    std::vector<bls::G1> a(n);
    for (std::size_t i = 0; i < n; ++i)
        a[i] = bls::G1::from_affine(powers[i]);
    // L_i(tau) G = (1/n) sum_j omega^(-ij) tau^j G: the inverse FFT of the powers, computed with
    // the field FFT's butterflies where a product by a twiddle is a scalar multiplication.
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    // Twiddle j is omega^(-j), because element reduces n - j modulo n: j = 0 gives element(0) = 1,
    // and for n = 512, j = 1 gives omega^511 = omega^-1.
    std::vector<std::array<std::uint64_t, 4>> twiddles(n / 2);
    for (std::size_t j = 0; j < n / 2; ++j)
        twiddles[j] = d.element(n - j).to_limbs();
    // Stage m pairs rows i0 and i0 + m within blocks of 2m, and step n/(2m) spreads the n/2
    // twiddles over a block. The m = 1 stage uses only twiddle 0, and the last stage uses every
    // one of them.
    for (std::size_t m = 1; m < n; m <<= 1) {
        const std::size_t step = n / (2 * m);
        bls::parallel_for(n / 2, parts, [&](std::size_t begin, std::size_t end, std::size_t) {
            for (std::size_t t = begin; t < end; ++t) {
                const std::size_t j = t & (m - 1);
                const std::size_t i0 = ((t - j) << 1) + j;
                const std::size_t i1 = i0 + m;
                // At j = 0 the twiddle is one, so the scalar multiplication is skipped.
                const bls::G1 v = j == 0 ? a[i1] : bls::mul(a[i1], twiddles[j * step]);
                a[i1] = bls::add(a[i0], bls::neg(v));
                a[i0] = bls::add(a[i0], v);
            }
        });
    }
    // The butterflies yield n times each basis point, so one final parallel pass multiplies every
    // row by 1/n.
    const auto n_inv = Fq::from_u64(n).inverse().to_limbs();
    bls::parallel_for(n, parts, [&](std::size_t begin, std::size_t end, std::size_t) {
        for (std::size_t i = begin; i < end; ++i)
            a[i] = bls::mul(a[i], n_inv);
    });
    return bls::to_affine(a);
}

bool check_lagrange_basis(std::span<const bls::G1Affine> powers,
                          std::span<const bls::G1Affine> basis, unsigned threads) {
    const std::size_t n = basis.size();
    // Rejects a size that is not a power of two, and too few powers, before Domain(n) could throw.
    if (n < 2 || (n & (n - 1)) != 0 || powers.size() < n) return false;
    std::vector<Fq> values(n);
    std::array<std::uint8_t, 64> buf{};
    // The values come from 64 random bytes reduced into the field, so a wrong basis passes this
    // test only by a negligible chance.
    for (auto& v : values) {
        velmora_secret::random_bytes(buf);
        v = Fq::from_bytes_le_mod(buf);
    }
    std::vector<bls::Scalar> by_value(n), by_coefficient(n);
    for (std::size_t i = 0; i < n; ++i)
        by_value[i] = values[i].to_limbs();
    Domain(n).ifft(values, threads);
    for (std::size_t i = 0; i < n; ++i)
        by_coefficient[i] = values[i].to_limbs();
    // When basis[i] = L_i(tau) G, the sum of v_i basis[i] equals f(tau) G for the f with
    // f(omega^i) = v_i, whose coefficients the inverse FFT gave. An identity result is refused
    // too.
    const bls::G1 from_basis = bls::msm(basis, by_value, threads);
    const bls::G1 from_powers = bls::msm(powers.first(n), by_coefficient, threads);
    return !from_basis.is_identity() && bls::equal(from_basis, from_powers);
}

std::vector<std::uint8_t> encode_lagrange_basis(std::span<const bls::G1Affine> basis) {
    return pinned::encode(basis);
}

std::expected<std::vector<bls::G1Affine>, std::string> decode_lagrange_basis(
    std::span<const std::uint8_t> bytes, std::size_t n) {
    const auto sha256 = pinned::digest_for(kKnown, n);
    if (sha256.empty())
        return std::unexpected("no Lagrange basis is known for a domain of " + std::to_string(n));
    return pinned::decode(bytes, n, sha256, 1);
}

std::expected<std::vector<bls::G1Affine>, std::string> load_or_derive_lagrange_basis(
    std::span<const bls::G1Affine> powers, const std::filesystem::path& srs_path, std::size_t n,
    unsigned threads) {
    const auto path = lagrange_basis_path(srs_path, n);
    // read_exact returns empty for a missing file or one of the wrong size. A decode error also
    // falls through to derivation, without any message.
    if (const auto bytes = pinned::read_exact(path, pinned::file_size(n)); !bytes.empty())
        if (auto basis = decode_lagrange_basis(bytes, n)) return basis;
    // Missing, short or corrupt: derive it again from the (already checked) powers.
    if (powers.size() < n)
        return std::unexpected("the reference string is too short for a domain of " +
                               std::to_string(n));
    auto basis = derive_lagrange_basis(powers, n, threads);
    if (!check_lagrange_basis(powers, basis, threads))
        return std::unexpected("the Lagrange basis derived for a domain of " + std::to_string(n) +
                               " fails its check against the reference string");
    // A failed write is ignored, and the derived basis is still returned.
    pinned::write_atomically(path, encode_lagrange_basis(basis));
    return basis;
}

}  // namespace velmora_ring_proof

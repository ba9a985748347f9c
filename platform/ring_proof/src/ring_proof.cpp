#include "velmora_ring_proof/ring_proof.hpp"

#include <velmora_secret/random.hpp>
#include <velmora_secret/secret.hpp>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include <velmora_bls12_381/g1_complete.hpp>
#include <velmora_bls12_381/parallel.hpp>

#include "velmora_ring_proof/fft.hpp"
#include "velmora_ring_proof/poly.hpp"
#include "velmora_ring_proof/transcript.hpp"

namespace velmora_ring_proof {
namespace {

namespace vb = velmora_bandersnatch;
namespace bls = velmora_bls12_381;
using bls::parallel_for;

constexpr std::size_t kScalarBits = 253;  // bits of the blinding factor the proof walks through
constexpr std::size_t kZkRows = 3;
// From this domain size on the accumulator's columns commit from the Lagrange basis.
constexpr std::size_t kAccumulatorFromBasis = 4096;
constexpr std::string_view kTranscriptLabel = "Bandersnatch_SHA-512_ELL2";

// The KZG verifier key (g1, g2, tau * g2), uncompressed, as hashed into the transcript.
constexpr std::string_view kRawVerifierKey =
    "17f1d3a73197d7942695638c4fa9ac0fc3688c4f9774b905a14e3a3f171bac586c55e83ff97a1aeffb3af00adb22c6"
    "bb"
    "08b3f481e3aaa0f1a09e30ed741d8ae4fcf5e095d5d00af600db18cb2c04b3edd03cc744a2888ae40caa232946c5e7"
    "e1"
    "13e02b6052719f607dacd3a088274f65596bd0d09920b61ab5da61bbdc7f5049334cf11213945d57e5ac7d055d042b"
    "7e"
    "024aa2b2f08f0a91260805272dc51051c6e47ad4fa403b02b4510b647ae3d1770bac0326a805bbefd48056c8c121bd"
    "b8"
    "0606c4a02ea734cc32acd2b02bc28b99cb3e287e85a763af267492ab572e99ab3f370d275cec1da1aaa9075ff05f79"
    "be"
    "0ce5d527727d6e118cc9cdc6da2e351aadfd9baa8cbdd3a76d429a695160d12c923ac9cc3baca289e193548608b828"
    "01"
    "116b2250fc4b3098ccadf9ec58526aecf307d21e233f65110554ee04460f72a616f4d070941b0796de5defda29196e"
    "40"
    "013645b8518e5568e75d320da8b83a87e12406956b9c74491ee5ecf06dc297ba1186016209d78fd832c16ef62fc49e"
    "ff"
    "0bc832fb878c2f66addd846aa85954b856c3bc70d87344f9006889e58eb0ec5734151f99b9a5b653e991247ad506d0"
    "fb"
    "12db3e2e8318b647537f00e6b702fc8526e8c9101a7b7cbc410fbf8f6021f2e45393c8696431c1a6fcc7f5a7d90ab9"
    "99";

std::vector<std::uint8_t> from_hex(std::string_view h) {
    std::vector<std::uint8_t> out(h.size() / 2);
    auto nib = [](char c) { return static_cast<std::uint8_t>(c <= '9' ? c - '0' : c - 'a' + 10); };
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<std::uint8_t>(nib(h[2 * i]) << 4 | nib(h[2 * i + 1]));
    return out;
}

struct Affine {
    Fq x = Fq::zero();
    Fq y = Fq::zero();
};

// Twisted Edwards points to affine coordinates with one inversion.
std::vector<Affine> normalize(std::span<const vb::Point> points) {
    std::vector<Affine> out(points.size());
    std::vector<Fq> prefix(points.size());
    Fq acc = Fq::one();
    for (std::size_t i = 0; i < points.size(); ++i) {
        prefix[i] = acc;
        acc *= points[i].z;
    }
    Fq inv = acc.inverse();
    for (std::size_t i = points.size(); i-- > 0;) {
        Fq zi = inv * prefix[i];
        inv *= points[i].z;
        out[i] = Affine{points[i].x * zi, points[i].y * zi};
    }
    return out;
}

vb::Point constant_point(const char* x, const char* y) {
    return vb::Point::from_affine(Fq::from_decimal(x), Fq::from_decimal(y));
}

// 2^j * B for j < 253, the points the blinding factor's bits select.
const std::vector<Affine>& blinding_powers() {
    static const std::vector<Affine> powers = [] {
        std::vector<vb::Point> pts(kScalarBits);
        vb::Point p = vb::blinding_base();
        for (auto& q : pts) {
            q = p;
            p = vb::dbl(p);
        }
        return normalize(pts);
    }();
    return powers;
}

const Domain& domain_of(std::size_t n) {
    static const Domain d512(512), d2048(2048), d16384(16384), d65536(65536);
    switch (n) {
        case 512:
            return d512;
        case 2048:
            return d2048;
        case 16384:
            return d16384;
        default:
            return d65536;
    }
}

void wipe(std::vector<Fq>& v) {
    velmora_secret::wipe(v.data(), v.size() * sizeof(Fq));
}

// What every proof of a domain shares: the selector column's polynomial, its values on the 4n
// domain and its commitment, the first and last rows' Lagrange polynomials on the 4n domain, and
// the commitments of the x and y columns of a ring of padding points only. Kept per domain and
// reference string (told apart by tau * G).
struct DomainConstants {
    std::vector<Fq> sel_poly, sel_big, l_first_big, l_last_big;
    bls::G1 sel_commitment;
    bls::G1 empty_px_commitment, empty_py_commitment;
    Affine pad;
};

// sum values[i] * basis[i], for public values.
bls::G1 commit_values(std::span<const bls::G1Affine> basis, std::span<const Fq> values,
                      unsigned threads) {
    std::vector<bls::Scalar> scalars(values.size());
    for (std::size_t i = 0; i < values.size(); ++i)
        scalars[i] = values[i].to_limbs();
    return bls::msm(basis.first(values.size()), scalars, threads);
}

const DomainConstants& domain_constants(const Srs& srs, const LagrangeTables& lagrange,
                                        RingDomain domain, const Domain& d, const Domain& d4,
                                        unsigned threads) {
    static std::mutex mutex;
    static std::map<std::pair<RingDomain, bls::Compressed>, std::unique_ptr<DomainConstants>> cache;
    const auto key = std::make_pair(domain, bls::encode_compressed(srs.g1[1]));
    std::lock_guard lock(mutex);
    auto& slot = cache[key];
    if (!slot) {
        const std::size_t n = d.size();
        const std::size_t cap = ring_capacity(domain);
        auto c = std::make_unique<DomainConstants>();
        c->sel_poly.assign(n, Fq::zero());
        for (std::size_t i = 0; i < cap; ++i)
            c->sel_poly[i] = Fq::one();
        d.ifft(c->sel_poly, threads);
        // The selector is 1 on rows 0..cap-1: one prefix sum of the Lagrange basis.
        c->sel_commitment = bls::G1::from_affine(lagrange.prefix[cap - 1]);
        c->sel_big = c->sel_poly;
        d4.fft(c->sel_big, threads);
        auto lagrange_big = [&](std::size_t row) {
            std::vector<Fq> e(n, Fq::zero());
            e[row] = Fq::one();
            d.ifft(e, threads);
            d4.fft(e, threads);
            return e;
        };
        c->l_first_big = lagrange_big(0);
        c->l_last_big = lagrange_big(n - 4);
        // A ring of padding only: the pad's coordinates on rows 0..cap-1, then those of 2^j * B.
        c->pad = normalize(std::span<const vb::Point>(&padding_point(), 1))[0];
        const auto& powers = blinding_powers();
        std::vector<Fq> xs(kScalarBits), ys(kScalarBits);
        for (std::size_t j = 0; j < kScalarBits; ++j) {
            xs[j] = powers[j].x;
            ys[j] = powers[j].y;
        }
        const auto tail = std::span(lagrange.basis).subspan(cap, kScalarBits);
        const bls::G1 filled = bls::G1::from_affine(lagrange.prefix[cap - 1]);
        c->empty_px_commitment =
            bls::add(bls::mul(filled, c->pad.x.to_limbs()), commit_values(tail, xs, threads));
        c->empty_py_commitment =
            bls::add(bls::mul(filled, c->pad.y.to_limbs()), commit_values(tail, ys, threads));
        slot = std::move(c);
    }
    return *slot;
}

std::expected<std::reference_wrapper<const LagrangeTables>, std::string> lagrange_of(
    const Srs& srs, std::size_t n) {
    const LagrangeTables* t = srs.lagrange_for(n);
    if (t == nullptr || t->basis.size() != n || t->prefix.size() != n)
        return std::unexpected("the reference string has no Lagrange basis for this ring domain");
    if (srs.g1.size() < 3 * n + 1) return std::unexpected("the reference string is too short");
    return std::cref(*t);
}

// sum coeffs[i] * tau^i G, for coefficients of public or blinded polynomials.
bls::G1 commit(const bls::FixedBaseTable& powers, std::span<const Fq> coeffs, unsigned threads) {
    std::vector<bls::Scalar> scalars(coeffs.size());
    for (std::size_t i = 0; i < coeffs.size(); ++i)
        scalars[i] = coeffs[i].to_limbs();
    return bls::msm(powers, scalars, threads);
}

// dst += w * src, over src's length.
void add_scaled(std::vector<Fq>& dst, Fq w, std::span<const Fq> src) {
    for (std::size_t i = 0; i < src.size(); ++i) {
        const Fq v = src[i];
        dst[i] = dst[i] + w * v;
    }
}

void put(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

// A uniform field element from the system's CSPRNG (64 bytes reduced: negligible bias).
Fq random_element() {
    std::array<std::uint8_t, 64> buf{};
    velmora_secret::random_bytes(buf);
    Fq v = Fq::from_bytes_le_mod(buf);
    velmora_secret::wipe(buf.data(), buf.size());
    return v;
}

}  // namespace

std::size_t domain_size(RingDomain d) {
    return d == RingDomain::Small ? 512 : 16384;
}
std::size_t ring_capacity(RingDomain d) {
    return domain_size(d) - 257;
}

const vb::Point& padding_point() {
    static const vb::Point p = constant_point(
        "26287722405578650394504321825321286533153045350760430979437739593351290020913",
        "19058981610000167534379068105702216971787064146691007947119244515951752366738");
    return p;
}

const vb::Point& accumulator_seed() {
    static const vb::Point p = constant_point(
        "37805570861274048643170021838972902516980894313648523898085159469000338764576",
        "14738305321141000190236674389841754997202271418876976886494444739226156422510");
    return p;
}

struct PreparedRing {
    RingDomain domain;
    std::size_t members = 0;
    std::vector<Affine> points;  // n - 4 rows: members, padding, 2^j * B
    std::vector<Fq> px_poly, py_poly, px_big, py_big;
    bls::G1Affine px_commitment, py_commitment;
};

RingDomain domain_of(const PreparedRing& ring) {
    return ring.domain;
}
std::size_t member_count(const PreparedRing& ring) {
    return ring.members;
}

std::expected<std::shared_ptr<const PreparedRing>, std::string> prepare_ring(
    const Srs& srs, RingDomain domain, std::span<const vb::Point> ring, unsigned threads) {
    threads = bls::thread_count(threads);
    const std::size_t n = domain_size(domain);
    const std::size_t cap = ring_capacity(domain);
    if (ring.empty()) return std::unexpected("the ring is empty");
    if (ring.size() > cap)
        return std::unexpected("the ring has " + std::to_string(ring.size()) +
                               " members, more than the " + std::to_string(cap) +
                               " this ring domain holds");
    auto lagrange = lagrange_of(srs, n);
    if (!lagrange) return std::unexpected(lagrange.error());
    const Domain& d = domain_of(n);
    const Domain& d4 = domain_of(4 * n);
    const DomainConstants& constants = domain_constants(srs, *lagrange, domain, d, d4, threads);

    auto r = std::make_shared<PreparedRing>();
    r->domain = domain;
    r->members = ring.size();
    r->points = normalize(ring);
    r->points.resize(cap, constants.pad);
    const auto& powers = blinding_powers();
    r->points.insert(r->points.end(), powers.begin(), powers.end());
    r->px_poly.assign(n, Fq::zero());
    r->py_poly.assign(n, Fq::zero());
    for (std::size_t i = 0; i < r->points.size(); ++i) {
        r->px_poly[i] = r->points[i].x;
        r->py_poly[i] = r->points[i].y;
    }
    // The columns differ from a ring of padding only in the members' rows: the empty ring's
    // commitments plus sum (member - pad) * L_i(tau) G over those rows.
    std::vector<Fq> dx(ring.size()), dy(ring.size());
    for (std::size_t i = 0; i < ring.size(); ++i) {
        dx[i] = r->points[i].x - constants.pad.x;
        dy[i] = r->points[i].y - constants.pad.y;
    }
    const std::span<const bls::G1Affine> basis(lagrange->get().basis);
    std::array<bls::G1, 2> cs{
        bls::add(constants.empty_px_commitment, commit_values(basis, dx, threads)),
        bls::add(constants.empty_py_commitment, commit_values(basis, dy, threads))};
    const auto affine = bls::to_affine(cs);
    r->px_commitment = affine[0];
    r->py_commitment = affine[1];
    d.ifft(r->px_poly, threads);
    d.ifft(r->py_poly, threads);
    r->px_big = r->px_poly;
    r->py_big = r->py_poly;
    d4.fft(r->px_big, threads);
    d4.fft(r->py_big, threads);
    return std::shared_ptr<const PreparedRing>(std::move(r));
}

std::expected<RingCommitment, std::string> commit_ring(const Srs& srs, RingDomain domain,
                                                       std::span<const vb::Point> ring,
                                                       unsigned threads) {
    auto prepared = prepare_ring(srs, domain, ring, threads);
    if (!prepared) return std::unexpected(prepared.error());
    auto lagrange = lagrange_of(srs, domain_size(domain));
    const Domain& d = domain_of(domain_size(domain));
    const Domain& d4 = domain_of(4 * domain_size(domain));
    const DomainConstants& constants =
        domain_constants(srs, *lagrange, domain, d, d4, bls::thread_count(threads));
    const std::array<bls::G1Affine, 3> cs{(*prepared)->px_commitment, (*prepared)->py_commitment,
                                          constants.sel_commitment.to_affine()};
    RingCommitment out{};
    for (std::size_t i = 0; i < 3; ++i) {
        auto c = bls::encode_compressed(cs[i]);
        std::memcpy(out.data() + 48 * i, c.data(), 48);
    }
    return out;
}

std::expected<RingProofBytes, std::string> prove(const Srs& srs, RingDomain domain,
                                                 std::span<const vb::Point> ring, std::size_t index,
                                                 const vb::Fr& t, const ProveOptions& options) {
    auto prepared = prepare_ring(srs, domain, ring, options.threads);
    if (!prepared) return std::unexpected(prepared.error());
    return prove(srs, **prepared, index, t, options);
}

namespace {

// The commitment of a witness column that is 1 on some rows, 0 elsewhere and random in the last
// three: `ones` (in Jacobian form) plus sum zk_z * L_(n-3+z)(tau) G. The random values are
// secret, so their products run in constant time.
bls::G1 with_blinding_rows(bls::G1Complete ones, const LagrangeTables& lagrange,
                           std::span<const Fq, kZkRows> zk) {
    const std::size_t n = lagrange.n;
    std::array<bls::G1Complete, kZkRows> rows;
    std::array<bls::Scalar, kZkRows> k;
    for (std::size_t z = 0; z < kZkRows; ++z) {
        rows[z] = bls::G1Complete::from_affine(lagrange.basis[n - kZkRows + z]);
        k[z] = zk[z].to_limbs();
    }
    ones = bls::add_complete(ones, bls::msm_constant_time(rows, k));
    velmora_secret::wipe(k.data(), sizeof(k));
    return ones.to_jacobian();
}

// The commitments of the accumulator's x and y columns from the Lagrange basis. Each column
// holds the seed's coordinate on rows 0..index, the coordinate of seed + member on rows
// index+1..cap, then 256 rows of their own (the bits of t and the random rows), so
//   sum_i v_i L_i = (v_0 - v_cap) P_index + v_cap P_cap + sum_(i > cap) v_i L_i
// with P_k = L_0 + ... + L_k: 258 terms instead of a multiplication over every row. The values
// and the prover's row are secret (P_index comes from a constant-time lookup), so the sum runs
// in constant time.
std::array<bls::G1, 2> accumulator_commitments(const LagrangeTables& lagrange, std::size_t cap,
                                               const bls::G1Affine& prefix_at_index,
                                               std::span<const Fq> ax, std::span<const Fq> ay) {
    const std::size_t n = lagrange.n;
    std::vector<bls::G1Complete> points;
    points.reserve(n - cap + 1);
    points.push_back(bls::G1Complete::from_affine(prefix_at_index));
    points.push_back(bls::G1Complete::from_affine(lagrange.prefix[cap]));
    for (std::size_t i = cap + 1; i < n; ++i)
        points.push_back(bls::G1Complete::from_affine(lagrange.basis[i]));
    std::array<bls::G1, 2> out;
    std::vector<bls::Scalar> scalars(points.size());
    for (std::size_t c = 0; c < 2; ++c) {
        const std::span<const Fq> v = c == 0 ? ax : ay;
        scalars[0] = (v[0] - v[cap]).to_limbs();
        scalars[1] = v[cap].to_limbs();
        for (std::size_t i = cap + 1; i < n; ++i)
            scalars[i - cap + 1] = v[i].to_limbs();
        out[c] = bls::msm_constant_time(points, scalars).to_jacobian();
        velmora_secret::wipe(scalars.data(), scalars.size() * sizeof(bls::Scalar));
    }
    velmora_secret::wipe(points.data(), sizeof(bls::G1Complete));
    return out;
}

}  // namespace

std::expected<RingProofBytes, std::string> prove(const Srs& srs, const PreparedRing& ring,
                                                 std::size_t index, const vb::Fr& t,
                                                 const ProveOptions& options) {
    const unsigned threads = bls::thread_count(options.threads);
    const RingDomain domain = ring.domain;
    const std::size_t n = domain_size(domain);
    const std::size_t cap = ring_capacity(domain);
    const std::size_t big = 4 * n;
    if (index >= ring.members) return std::unexpected("the prover's index is outside the ring");
    auto lagrange_tables = lagrange_of(srs, n);
    if (!lagrange_tables) return std::unexpected(lagrange_tables.error());
    const LagrangeTables& lagrange = *lagrange_tables;
    const Domain& d = domain_of(n);
    const Domain& d4 = domain_of(big);
    const DomainConstants& constants = domain_constants(srs, lagrange, domain, d, d4, threads);
    const bls::FixedBaseTable* powers_table = srs.powers_table(n, threads);
    if (powers_table == nullptr) return std::unexpected("the reference string is too short");
    const bls::FixedBaseTable& powers = *powers_table;

    auto zk = [&] { return options.deterministic_for_tests ? Fq::zero() : random_element(); };

    // Witness columns: the selection bits (the prover's row, then the bits of t), their running
    // inner product with the selector, and the accumulator S + sum of the selected points.
    const std::size_t rows = n - 4;
    std::vector<Fq> bits(n, Fq::zero()), ip(n, Fq::zero()), ax(n, Fq::zero()), ay(n, Fq::zero());
    std::vector<std::uint64_t> bit_mask(rows, 0);
    for (std::size_t i = 0; i < cap; ++i)
        bit_mask[i] = 0 - static_cast<std::uint64_t>(i == index);
    vb::Limbs tl = t.to_limbs();
    for (std::size_t j = 0; j < kScalarBits; ++j)
        bit_mask[cap + j] = 0 - ((tl[j / 64] >> (j % 64)) & 1);
    velmora_secret::wipe(tl.data(), sizeof(tl));
    for (std::size_t i = 0; i < rows; ++i)
        bits[i] = Fq::select(bit_mask[i], Fq::one(), Fq::zero());
    std::vector<vb::Point> acc(rows + 1);
    acc[0] = accumulator_seed();
    for (std::size_t i = 0; i < rows; ++i) {
        ip[i + 1] = ip[i] + (i < cap ? bits[i] : Fq::zero());
        const Affine& p = ring.points[i];
        vb::Point addend{Fq::select(bit_mask[i], p.x, Fq::zero()),
                         Fq::select(bit_mask[i], p.y, Fq::one()), Fq::one(),
                         Fq::select(bit_mask[i], p.x * p.y, Fq::zero())};
        acc[i + 1] = vb::add(acc[i], addend);
    }
    auto acc_affine = normalize(acc);
    for (std::size_t i = 0; i <= rows; ++i) {
        ax[i] = acc_affine[i].x;
        ay[i] = acc_affine[i].y;
    }
    // The blinded key the proof is about: acc[n - 4] - S.
    const Affine result = normalize(std::span<const vb::Point>{
        std::array<vb::Point, 1>{vb::sub(acc[rows], accumulator_seed())}})[0];
    velmora_secret::wipe(acc.data(), acc.size() * sizeof(vb::Point));
    velmora_secret::wipe(acc_affine.data(), acc_affine.size() * sizeof(Affine));
    for (std::size_t i = n - kZkRows; i < n; ++i) {
        for (auto* col : {&bits, &ip, &ax, &ay})
            (*col)[i] = zk();
    }
    const Fq ax_last = ax[rows], ay_last = ay[rows], ip_last = ip[rows];

    // The bit column is 1 on the prover's row and on the rows of t's set bits; the inner product
    // is 1 from the row after the prover's to row n - 4. Both commit from the Lagrange basis
    // with a constant-time lookup of the prover's row and one addition per bit of t.
    std::array<bls::G1, 2> sparse;
    // P_index = L_0 + ... + L_index, read by a scan of every row; the accumulator's columns
    // below use it too.
    bls::G1Affine prefix_at_index =
        bls::lookup_constant_time(std::span(lagrange.prefix).first(cap), index);
    {
        const auto rows_of_ring = std::span(lagrange.basis).first(cap);
        bls::G1Complete b_sum =
            bls::G1Complete::from_affine(bls::lookup_constant_time(rows_of_ring, index));
        for (std::size_t j = 0; j < kScalarBits; ++j) {
            const auto term = bls::G1Complete::from_affine(lagrange.basis[cap + j]);
            b_sum = bls::select(bit_mask[cap + j], bls::add_complete(b_sum, term), b_sum);
        }
        bls::G1Complete ip_sum =
            bls::add_complete(bls::G1Complete::from_affine(lagrange.prefix[rows]),
                              bls::neg(bls::G1Complete::from_affine(prefix_at_index)));
        sparse[0] = with_blinding_rows(
            b_sum, lagrange, std::span<const Fq, kZkRows>(bits.data() + n - kZkRows, kZkRows));
        sparse[1] = with_blinding_rows(
            ip_sum, lagrange, std::span<const Fq, kZkRows>(ip.data() + n - kZkRows, kZkRows));
    }
    velmora_secret::wipe(bit_mask.data(), bit_mask.size() * sizeof(std::uint64_t));
    // The accumulator's columns: in a large domain from the Lagrange basis (a constant-time sum
    // of 258 terms costs less than two MSMs of n); in a small one by MSMs over their blinded
    // coefficients, below. The commitments are the same points either way.
    const bool accumulator_from_basis =
        n >= kAccumulatorFromBasis || options.accumulator_from_basis_for_tests;

    // Interpolate and commit.
    enum { PX, PY, SEL, B, IP, AX, AY, COLS };
    std::array<std::vector<Fq>, COLS> owned{
        {{}, {}, {}, std::move(bits), std::move(ip), std::move(ax), std::move(ay)}};
    const std::array<const std::vector<Fq>*, COLS> polys{
        &ring.px_poly, &ring.py_poly, &constants.sel_poly, &owned[B],
        &owned[IP],    &owned[AX],    &owned[AY]};
    std::array<bls::G1, COLS> commitments;
    commitments[PX] = bls::G1::from_affine(ring.px_commitment);
    commitments[PY] = bls::G1::from_affine(ring.py_commitment);
    commitments[SEL] = constants.sel_commitment;
    commitments[B] = sparse[0];
    commitments[IP] = sparse[1];
    if (accumulator_from_basis) {
        const auto accumulated =
            accumulator_commitments(lagrange, cap, prefix_at_index, owned[AX], owned[AY]);
        commitments[AX] = accumulated[0];
        commitments[AY] = accumulated[1];
    }
    velmora_secret::wipe(&prefix_at_index, sizeof(prefix_at_index));
    for (std::size_t c = B; c < COLS; ++c)
        d.ifft(owned[c], threads);
    if (!accumulator_from_basis)
        for (std::size_t c : {AX, AY})
            commitments[c] = commit(powers, owned[c], threads);
    auto com = bls::to_affine(commitments);
    Transcript transcript(kTranscriptLabel);
    std::vector<std::uint8_t> msg = from_hex(kRawVerifierKey);
    for (std::size_t c : {PX, PY, SEL})
        put(msg, bls::encode_uncompressed(com[c]));
    transcript.add("vk", msg);
    msg.clear();
    put(msg, result.x.to_bytes_le());
    put(msg, result.y.to_bytes_le());
    transcript.add("instance", msg);
    msg.clear();
    for (std::size_t c : {B, IP, AX, AY})
        put(msg, bls::encode_uncompressed(com[c]));
    transcript.add("committed_cols", msg);
    std::array<Fq, 7> alpha;
    for (auto& a : alpha)
        a = transcript.challenge("constraints_aggregation");

    // The constraints on the 4n-point domain.
    std::array<std::vector<Fq>, COLS> ev_owned;
    std::array<const std::vector<Fq>*, COLS> ev_of{&ring.px_big, &ring.py_big, &constants.sel_big};
    for (std::size_t c = B; c < COLS; ++c) {
        ev_owned[c].reserve(big);
        ev_owned[c].assign(polys[c]->begin(), polys[c]->end());
        d4.fft(ev_owned[c], threads);
        ev_of[c] = &ev_owned[c];
    }
    const std::array<std::span<const Fq>, COLS> ev{*ev_of[PX], *ev_of[PY], *ev_of[SEL], *ev_of[B],
                                                   *ev_of[IP], *ev_of[AX], *ev_of[AY]};
    const std::vector<Fq>& l_first = constants.l_first_big;
    const std::vector<Fq>& l_last = constants.l_last_big;
    const Fq last_point = d.element(rows);
    // The boundary constraints share one weighted sum, a4 x + a5 y + a6 ip; what each row
    // pins it to is a constant. b A + (1 - b) B is written B + b (A - B), and the curve's
    // a = -5 times x as additions.
    const Fq k_first = alpha[4] * accumulator_seed().x + alpha[5] * accumulator_seed().y;
    const Fq k_last = alpha[4] * ax_last + alpha[5] * ay_last + alpha[6] * ip_last;
    std::vector<Fq> agg;
    agg.reserve(big + kZkRows);  // room for the three linear factors below
    agg.resize(big);
    parallel_for(
        big, big >= 8192 ? threads : 1, [&](std::size_t begin, std::size_t end, std::size_t) {
            for (std::size_t i = begin; i < end; ++i) {
                const std::size_t s = (i + 4) & (big - 1);
                const Fq &px = ev[PX][i], &py = ev[PY][i], &sel = ev[SEL][i], &b = ev[B][i],
                         &ipv = ev[IP][i], &x = ev[AX][i], &y = ev[AY][i];
                const Fq &ip2 = ev[IP][s], &x2 = ev[AX][s], &y2 = ev[AY][s];
                const Fq nl = d4.element(i) - last_point;
                const Fq xy = x * y;
                const Fq pxpy = px * py;
                const Fq x5 = x.doubled().doubled() + x;
                const Fq dx = x2 - x, dy = y2 - y;
                const Fq c0 = ip2 - ipv - sel * b;
                const Fq c1 = dx + b * (x2 * (y * py - x5 * px) - (xy + pxpy) - dx);
                const Fq c2 = dy + b * (y2 * (x * py - px * y) - (xy - pxpy) - dy);
                const Fq c3 = b * (Fq::one() - b);
                const Fq sum = alpha[4] * x + alpha[5] * y + alpha[6] * ipv;
                agg[i] = (alpha[0] * c0 + alpha[1] * c1 + alpha[2] * c2) * nl + alpha[3] * c3 +
                         l_first[i] * (sum - k_first) + l_last[i] * (sum - k_last);
            }
        });
    for (std::size_t c = B; c < COLS; ++c)
        wipe(ev_owned[c]);
    d4.ifft(agg, threads);
    for (std::size_t i = n - kZkRows; i < n; ++i)
        multiply_by_linear(agg, d.element(i));
    std::vector<Fq> q = divide_by_vanishing(agg, n);
    // The division must be exact and q of degree at most 3n; otherwise the witness is wrong
    // (for example a ring point where the accumulator's addition law breaks down).
    bool exact = true;
    for (std::size_t i = 0; i < n; ++i)
        exact &= (agg[i] + (i < q.size() ? q[i] : Fq::zero())).is_zero();
    for (std::size_t i = 3 * n + 1; i < q.size(); ++i)
        exact &= q[i].is_zero();
    wipe(agg);
    if (!exact) return std::unexpected("the witness does not satisfy the ring constraints");
    q.resize(3 * n + 1);
    const auto com_q = commit(powers, q, threads).to_affine();
    transcript.add("quotient", bls::encode_uncompressed(com_q));
    const Fq zeta = transcript.challenge("evaluation_point");

    // Openings.
    std::array<Fq, COLS> evals;
    for (std::size_t c = 0; c < COLS; ++c)
        evals[c] = evaluate(*polys[c], zeta);
    const Fq zeta_omega = zeta * d.omega();
    const Fq nl_zeta = zeta - last_point;
    const Fq &bz = evals[B], &pxz = evals[PX], &pyz = evals[PY], &xz = evals[AX], &yz = evals[AY];
    const Fq a_coeff = -Fq::from_u64(5);
    const Fq c1x = (bz * (yz * pyz + a_coeff * xz * pxz) + Fq::one() - bz) * nl_zeta;
    const Fq c2y = (bz * (xz * pyz - pxz * yz) + Fq::one() - bz) * nl_zeta;
    const Fq k_ip = alpha[0] * nl_zeta, k_ax = alpha[1] * c1x, k_ay = alpha[2] * c2y;
    std::vector<Fq> lin(n, Fq::zero());
    add_scaled(lin, k_ip, *polys[IP]);
    add_scaled(lin, k_ax, *polys[AX]);
    add_scaled(lin, k_ay, *polys[AY]);
    const Fq lin_eval = evaluate(lin, zeta_omega);
    msg.clear();
    for (const Fq& e : evals)
        put(msg, e.to_bytes_le());
    transcript.add("register_evaluations", msg);
    transcript.add("shifted_linearization_evaluation", lin_eval.to_bytes_le());
    std::array<Fq, COLS + 1> nu;
    for (auto& v : nu)
        v = transcript.challenge("kzg_aggregation");
    std::vector<Fq> combined(3 * n + 1, Fq::zero());
    for (std::size_t c = 0; c < COLS; ++c)
        add_scaled(combined, nu[c], *polys[c]);
    add_scaled(combined, nu[COLS], q);
    std::array<bls::G1, 2> openings{commit(powers, divide_by_linear(combined, zeta), threads),
                                    commit(powers, divide_by_linear(lin, zeta_omega), threads)};
    auto open = bls::to_affine(openings);
    for (std::size_t c = B; c < COLS; ++c)
        wipe(owned[c]);
    wipe(combined);
    wipe(lin);

    RingProofBytes out{};
    std::size_t off = 0;
    auto write = [&](std::span<const std::uint8_t> bytes) {
        std::memcpy(out.data() + off, bytes.data(), bytes.size());
        off += bytes.size();
    };
    for (std::size_t c : {B, IP, AX, AY})
        write(bls::encode_compressed(com[c]));
    for (const Fq& e : evals)
        write(e.to_bytes_le());
    write(bls::encode_compressed(com_q));
    write(lin_eval.to_bytes_le());
    write(bls::encode_compressed(open[0]));
    write(bls::encode_compressed(open[1]));
    return out;
}

}  // namespace velmora_ring_proof

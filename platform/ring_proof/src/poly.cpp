#include "velmora_ring_proof/poly.hpp"

namespace velmora_ring_proof {

Fq evaluate(std::span<const Fq> f, const Fq& z) {
    Fq acc = Fq::zero();
    for (std::size_t i = f.size(); i-- > 0;)
        acc = acc * z + f[i];
    return acc;
}

std::vector<Fq> divide_by_linear(std::span<const Fq> f, const Fq& z) {
    if (f.size() < 2) return {};
    std::vector<Fq> q(f.size() - 1);
    Fq carry = Fq::zero();
    for (std::size_t i = f.size() - 1; i-- > 0;) {
        carry = f[i + 1] + carry * z;
        q[i] = carry;
    }
    return q;
}

void multiply_by_linear(std::vector<Fq>& f, const Fq& z) {
    if (f.empty()) return;
    // From the top down, so each step still reads the coefficients it needs unchanged.
    f.push_back(f.back());
    for (std::size_t i = f.size() - 2; i > 0; --i)
        f[i] = f[i - 1] - z * f[i];
    f[0] = -(z * f[0]);
}

std::vector<Fq> divide_by_vanishing(std::span<const Fq> f, std::size_t n) {
    if (f.size() <= n) return {};
    // f = q (X^n - 1) gives f_i = q_(i-n) - q_i, so q_(i-n) = f_i + q_i from the top down.
    std::vector<Fq> q(f.size() - n, Fq::zero());
    for (std::size_t i = f.size(); i-- > n;) {
        const std::size_t j = i - n;
        q[j] = f[i] + (i < q.size() ? q[i] : Fq::zero());
    }
    return q;
}

}  // namespace velmora_ring_proof

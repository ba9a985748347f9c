#pragma once
// The weighted sum of the bucket sums, sum_b (b + 1) * B_b, fed one bucket at a time from the
// top bucket down.
//
// Few buckets: the usual running sums, two Jacobian additions per bucket in one chain. Many
// buckets: they are dealt round-robin to K lanes (bucket b = q K + k goes to lane k in block q),
// and every lane keeps its running sum R_k = sum_q B_(qK+k) and the sum S_k of its running sums
// before each block, so that S_k = sum_q q B_(qK+k). One block is then 2K independent affine
// additions with one shared inversion instead of a chain of Jacobian ones, and at the end
//   sum_b (b + 1) B_b = K * sum_k S_k + sum_k (k + 1) R_k,
// the weighted sum of K points with K * sum_k S_k added into the top one: the same problem,
// about sqrt(buckets) times smaller.
#include <array>
#include <cstddef>
#include <memory>
#include <span>
#include <vector>

#include "velmora_bls12_381/g1.hpp"

#include "msm_buckets.hpp"

namespace velmora_bls12_381::detail {

// The denominator of p + q in affine form; 1 where the sum needs no inversion (an infinity, or
// a point and its negation). No point of the group has y = 0, so a doubling's 2y is never zero.
inline Fp pair_denominator(const G1Affine& p, const G1Affine& q) {
    if (p.infinity || q.infinity) return Fp::one();
    if (!(p.x == q.x)) return q.x - p.x;
    return p.y == q.y ? p.y.doubled() : Fp::one();
}

// p + q given the inverse of pair_denominator(p, q); out may alias p or q.
inline void pair_sum(const G1Affine& p, const G1Affine& q, const Fp& inv, G1Affine& out) {
    if (p.infinity) {
        out = q;
        return;
    }
    if (q.infinity) {
        out = p;
        return;
    }
    Fp lambda;
    if (!(p.x == q.x)) {
        lambda = (q.y - p.y) * inv;
    } else if (p.y == q.y) {
        const Fp xx = p.x.square();
        lambda = (xx.doubled() + xx) * inv;
    } else {
        out = G1Affine{};
        return;
    }
    const Fp x3 = lambda.square() - p.x - q.x;
    const Fp y3 = lambda * (p.x - x3) - p.y;
    out = G1Affine{x3, y3, false};
}

class RunningSums {
  public:
    // den and prefix are scratch, as for reduce_buckets: the caller's, between its own uses.
    RunningSums(std::size_t buckets, std::vector<Fp>& den, std::vector<Fp>& prefix)
        : den_(den), prefix_(prefix) {
        // About sqrt(12 * buckets) lanes balance the inversion per block against the
        // additions of the final combination; below 512 buckets the chain wins.
        if (buckets < kMinLaned) return;
        lanes_ = 1;
        while (lanes_ * lanes_ < 12 * buckets)
            lanes_ *= 2;
        lanes_ /= 2;
        // The top block may be short: its missing buckets stay empty.
        lane_ = (buckets - 1) % lanes_;
        stage_.assign(lanes_, G1Affine{});
        run_.assign(lanes_, G1Affine{});
        acc_.assign(lanes_, G1Affine{});
    }

    // The sum of the next bucket down (at infinity for an empty one).
    void push(const G1Affine& bucket) {
        if (lanes_ == 0) {
            running_ = add(running_, bucket);
            sum_ = add(sum_, running_);
            return;
        }
        stage_[lane_] = bucket;
        if (lane_ > 0) {
            --lane_;
            return;
        }
        step();
        lane_ = lanes_ - 1;
    }

    // Returns: sum_b (b + 1) * B_b once every bucket was pushed.
    G1 finish() {
        if (lanes_ == 0) return sum_;
        // sum_k S_k by rounds of pairwise additions, into the top lane, whose weight is K.
        std::vector<std::uint32_t> start{0}, len{static_cast<std::uint32_t>(lanes_)};
        reduce_buckets(acc_, start, len, den_, prefix_);
        run_[lanes_ - 1] = add(G1::from_affine(acc_[0]), run_[lanes_ - 1]).to_affine();
        // About sqrt(12 * buckets) lanes: 2^15 buckets leave 512, summed by the chain.
        RunningSums rest(lanes_, den_, prefix_);
        for (std::size_t k = lanes_; k-- > 0;)
            rest.push(run_[k]);
        return rest.finish();
    }

  private:
    static constexpr std::size_t kMinLaned = 512;

    // One block: S_k += R_k and R_k += B_(qK+k) for every lane, with one inversion.
    void step() {
        den_.resize(2 * lanes_);
        for (std::size_t k = 0; k < lanes_; ++k) {
            den_[2 * k] = pair_denominator(acc_[k], run_[k]);
            den_[2 * k + 1] = pair_denominator(run_[k], stage_[k]);
        }
        batch_invert(den_, prefix_);
        // Two lanes at a time: their four sums are independent, and computed side by side the
        // products of one overlap the others' instead of waiting for their own.
        for (std::size_t k = 0; k < lanes_; k += 2) {
            const std::array<const G1Affine*, 4> p{&acc_[k], &run_[k], &acc_[k + 1], &run_[k + 1]};
            const std::array<const G1Affine*, 4> q{&run_[k], &stage_[k], &run_[k + 1],
                                                   &stage_[k + 1]};
            bool plain = true;
            for (std::size_t i = 0; i < 4; ++i)
                plain = plain && !p[i]->infinity && !q[i]->infinity && !(p[i]->x == q[i]->x);
            if (!plain) {
                for (std::size_t j = k; j < k + 2; ++j) {
                    pair_sum(acc_[j], run_[j], den_[2 * j], acc_[j]);
                    pair_sum(run_[j], stage_[j], den_[2 * j + 1], run_[j]);
                }
                continue;
            }
            std::array<Fp, 4> lambda, x3, y3;
            for (std::size_t i = 0; i < 4; ++i)
                lambda[i] = (q[i]->y - p[i]->y) * den_[2 * k + i];
            for (std::size_t i = 0; i < 4; ++i)
                x3[i] = lambda[i].square() - p[i]->x - q[i]->x;
            for (std::size_t i = 0; i < 4; ++i)
                y3[i] = lambda[i] * (p[i]->x - x3[i]) - p[i]->y;
            acc_[k] = G1Affine{x3[0], y3[0], false};
            run_[k] = G1Affine{x3[1], y3[1], false};
            acc_[k + 1] = G1Affine{x3[2], y3[2], false};
            run_[k + 1] = G1Affine{x3[3], y3[3], false};
        }
    }

    std::size_t lanes_ = 0;
    std::size_t lane_ = 0;
    G1 running_ = G1::identity();
    G1 sum_ = G1::identity();
    std::vector<G1Affine> stage_, run_, acc_;
    std::vector<Fp>& den_;
    std::vector<Fp>& prefix_;
};

}  // namespace velmora_bls12_381::detail

#pragma once
// The weighted sum of the bucket sums, sum_b (b + 1) * B_b, fed one bucket at a time from the
// top bucket down.
//
// Few buckets: the usual running sums, two Jacobian additions per bucket in one chain. Many
// buckets: they are dealt round-robin to K lanes (bucket b = q K + k goes to lane k in block q),
// and every lane keeps its running sum R_k = sum_q B_(qK+k) and the sum S_k of its running sums
// before each block, so that S_k = sum_q q B_(qK+k). One block is then 2K independent affine
// additions, one round of the bucket stage's pairwise sums on buckets of two (one shared
// inversion), instead of a chain of Jacobian ones, and at the end
//   sum_b (b + 1) B_b = K * sum_k S_k + sum_k (k + 1) R_k,
// the weighted sum of K points with sum_k S_k added into the top one (whose weight is K): the
// same problem, about sqrt(buckets) times smaller.
#include <algorithm>
#include <cstddef>
#include <span>
#include <vector>

#include "velmora_bls12_381/g1.hpp"

#include "msm_buckets.hpp"

namespace velmora_bls12_381::detail {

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
        // Lane k keeps S_k at 4k and R_k at 4k + 2; a block adds the pairs (S_k, R_k) and
        // (R_k, B) with R_k copied to 4k + 1 and B staged at 4k + 3, as buckets of two.
        quads_.assign(4 * lanes_, G1Affine{});
        start_.resize(2 * lanes_);
        for (std::size_t i = 0; i < start_.size(); ++i)
            start_[i] = static_cast<std::uint32_t>(2 * i);
        len_.resize(2 * lanes_);
    }

    // The sum of the next bucket down (at infinity for an empty one).
    void push(const G1Affine& bucket) {
        if (lanes_ == 0) {
            running_ = add(running_, bucket);
            sum_ = add(sum_, running_);
            return;
        }
        quads_[4 * lane_ + 3] = bucket;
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
        std::vector<G1Affine> acc(lanes_), run(lanes_);
        for (std::size_t k = 0; k < lanes_; ++k) {
            acc[k] = quads_[4 * k];
            run[k] = quads_[4 * k + 2];
        }
        std::vector<std::uint32_t> start{0}, len{static_cast<std::uint32_t>(lanes_)};
        reduce_buckets(acc, start, len, den_, prefix_);
        run[lanes_ - 1] = add(G1::from_affine(acc[0]), run[lanes_ - 1]).to_affine();
        // About sqrt(12 * buckets) lanes: 2^15 buckets leave 512, laned again into 64 that the
        // chain sums.
        RunningSums rest(lanes_, den_, prefix_);
        for (std::size_t k = lanes_; k-- > 0;)
            rest.push(run[k]);
        return rest.finish();
    }

    // Buckets from which on the lanes pay.
    static constexpr std::size_t kMinLaned = 512;

  private:
    // One block: S_k += R_k and R_k += B_(qK+k) for every lane, with one inversion.
    void step() {
        for (std::size_t k = 0; k < lanes_; ++k)
            quads_[4 * k + 1] = quads_[4 * k + 2];
        std::fill(len_.begin(), len_.end(), 2U);
        reduce_buckets(quads_, start_, len_, den_, prefix_);
    }

    std::size_t lanes_ = 0;
    std::size_t lane_ = 0;
    G1 running_ = G1::identity();
    G1 sum_ = G1::identity();
    std::vector<G1Affine> quads_;
    std::vector<std::uint32_t> start_, len_;
    std::vector<Fp>& den_;
    std::vector<Fp>& prefix_;
};

}  // namespace velmora_bls12_381::detail

#pragma once
// Records every AEAD seal of the chat package while alive and reports each (key, nonce) pair that
// sealed two different inputs: the nonce reuse that exposes keystream and the GCM/Poly1305
// authentication key. Install one per scenario; assert `reuses()` is empty at the end.
#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "velmora_crypto/primitives.hpp"

namespace velmora_crypto::test {

class SealRecorder final : public primitives::SealObserver {
  public:
    SealRecorder() { previous_ = primitives::set_seal_observer(this); }
    ~SealRecorder() override { primitives::set_seal_observer(previous_); }
    SealRecorder(const SealRecorder&) = delete;
    SealRecorder& operator=(const SealRecorder&) = delete;

    void on_seal(const primitives::SealRecord& r) override {
        std::lock_guard lock(mutex_);
        ++seals_;
        const auto [it, inserted] = seen_.emplace(
            std::pair{std::string(r.cipher), std::pair{r.key_hash, r.nonce}}, r.input_hash);
        if (!inserted && it->second != r.input_hash) reuses_.push_back(r);
    }

    std::size_t seals() const {
        std::lock_guard lock(mutex_);
        return seals_;
    }
    std::vector<primitives::SealRecord> reuses() const {
        std::lock_guard lock(mutex_);
        return reuses_;
    }

  private:
    using Key = std::pair<std::string,
                          std::pair<std::array<std::uint8_t, 32>, std::array<std::uint8_t, 12>>>;
    primitives::SealObserver* previous_ = nullptr;
    mutable std::mutex mutex_;
    std::size_t seals_ = 0;
    std::map<Key, std::array<std::uint8_t, 32>> seen_;
    std::vector<primitives::SealRecord> reuses_;
};

}  // namespace velmora_crypto::test

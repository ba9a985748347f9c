#pragma once
// Buffers for secret bytes: never copied implicitly, wiped with sodium_memzero when they die
// or are reassigned.
// Thread: plain values; one writer at a time, like any object.
// Secrets: only the buffer itself is wiped; bytes a caller copies out of span() or data() (into
// a std::string, a vector, a JSON value) are the caller's to wipe. A moved-from buffer is
// empty (SecretBytes) or all zero (SecretArray).
#include <sodium.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace velmora_secret {

// Overwrites the bytes with zeros in a way the compiler may not drop.
inline void wipe(void* data, std::size_t size) noexcept {
    if (size != 0) sodium_memzero(data, size);
}
inline void wipe(std::span<std::uint8_t> bytes) noexcept {
    wipe(bytes.data(), bytes.size());
}

// A fixed-size secret (seeds, scalars, symmetric keys).
template <std::size_t N>
class SecretArray {
  public:
    SecretArray() noexcept { bytes_.fill(0); }
    explicit SecretArray(std::span<const std::uint8_t, N> from) noexcept {
        std::copy(from.begin(), from.end(), bytes_.begin());
    }
    ~SecretArray() { wipe(bytes_); }
    SecretArray(const SecretArray&) = delete;
    SecretArray& operator=(const SecretArray&) = delete;
    SecretArray(SecretArray&& other) noexcept : bytes_(other.bytes_) { wipe(other.bytes_); }
    SecretArray& operator=(SecretArray&& other) noexcept {
        if (this != &other) {
            bytes_ = other.bytes_;
            wipe(other.bytes_);
        }
        return *this;
    }
    // An explicit copy, for the rare place that must hold two.
    SecretArray clone() const noexcept {
        return SecretArray(std::span<const std::uint8_t, N>(bytes_));
    }

    std::uint8_t* data() noexcept { return bytes_.data(); }
    const std::uint8_t* data() const noexcept { return bytes_.data(); }
    static constexpr std::size_t size() noexcept { return N; }
    std::span<std::uint8_t, N> span() noexcept { return bytes_; }
    std::span<const std::uint8_t, N> span() const noexcept { return bytes_; }
    std::uint8_t& operator[](std::size_t i) noexcept { return bytes_[i]; }
    const std::uint8_t& operator[](std::size_t i) const noexcept { return bytes_[i]; }

  private:
    std::array<std::uint8_t, N> bytes_;
};

// A variable-size secret (mnemonic text, seeds, plaintexts). Growth would leave unwiped copies
// behind, so the size is fixed at construction.
class SecretBytes {
  public:
    SecretBytes() = default;
    explicit SecretBytes(std::size_t size) : bytes_(size, 0) {}
    explicit SecretBytes(std::span<const std::uint8_t> from) : bytes_(from.begin(), from.end()) {}
    ~SecretBytes() { clear(); }
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)) {
        other.bytes_.clear();
    }
    SecretBytes& operator=(SecretBytes&& other) noexcept {
        if (this != &other) {
            clear();
            bytes_ = std::move(other.bytes_);
            other.bytes_.clear();
        }
        return *this;
    }
    SecretBytes clone() const { return SecretBytes(std::span<const std::uint8_t>(bytes_)); }

    // Wipes and empties.
    void clear() noexcept {
        wipe(bytes_);
        bytes_.clear();
        bytes_.shrink_to_fit();
    }
    std::uint8_t* data() noexcept { return bytes_.data(); }
    const std::uint8_t* data() const noexcept { return bytes_.data(); }
    std::size_t size() const noexcept { return bytes_.size(); }
    bool empty() const noexcept { return bytes_.empty(); }
    std::span<std::uint8_t> span() noexcept { return bytes_; }
    std::span<const std::uint8_t> span() const noexcept { return bytes_; }
    std::uint8_t& operator[](std::size_t i) noexcept { return bytes_[i]; }
    const std::uint8_t& operator[](std::size_t i) const noexcept { return bytes_[i]; }

  private:
    std::vector<std::uint8_t> bytes_;
};

// Wipes a plain object (a local array, a std::string's characters) when the scope ends.
template <typename T>
class WipeOnExit {
  public:
    explicit WipeOnExit(T& target) noexcept : target_(target) {}
    ~WipeOnExit() { wipe(std::data(target_), std::size(target_) * sizeof(*std::data(target_))); }
    WipeOnExit(const WipeOnExit&) = delete;
    WipeOnExit& operator=(const WipeOnExit&) = delete;

  private:
    T& target_;
};

}  // namespace velmora_secret

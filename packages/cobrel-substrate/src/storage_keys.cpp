#include "velmora_substrate/storage_keys.hpp"

#include <array>
#include <cstring>

#include "velmora_encoding/blake2b.hpp"

namespace velmora_substrate {

namespace {

constexpr std::uint64_t P1 = 11400714785074694791ull;
constexpr std::uint64_t P2 = 14029467366897019727ull;
constexpr std::uint64_t P3 = 1609587929392839161ull;
constexpr std::uint64_t P4 = 9650029242287828579ull;
constexpr std::uint64_t P5 = 2870177450012600261ull;

std::uint64_t rotl(std::uint64_t x, int r) {
    return (x << r) | (x >> (64 - r));
}

std::uint64_t read64(const std::uint8_t* p) {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i)
        v |= static_cast<std::uint64_t>(p[i]) << (8 * i);
    return v;
}

std::uint32_t read32(const std::uint8_t* p) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= static_cast<std::uint32_t>(p[i]) << (8 * i);
    return v;
}

std::uint64_t round(std::uint64_t acc, std::uint64_t input) {
    acc += input * P2;
    acc = rotl(acc, 31);
    return acc * P1;
}

std::uint64_t merge(std::uint64_t acc, std::uint64_t val) {
    acc ^= round(0, val);
    return acc * P1 + P4;
}

std::vector<std::uint8_t> blake2b(std::span<const std::uint8_t> data, std::size_t out_len) {
    std::vector<std::uint8_t> out(out_len);
    velmora_encoding::blake2b(out, {}, data);
    return out;
}

void append(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

std::span<const std::uint8_t> as_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

std::optional<StorageKeyHasher> storage_hasher_from_metadata(std::uint8_t metadata_value) {
    static constexpr std::array<std::uint8_t, 7> table = {0, 2, 1, 4, 5, 3, 6};
    if (metadata_value >= table.size()) return std::nullopt;
    return static_cast<StorageKeyHasher>(table[metadata_value]);
}

std::uint64_t xxhash64(std::span<const std::uint8_t> data, std::uint64_t seed) {
    const std::uint8_t* p = data.data();
    const std::uint8_t* end = p + data.size();
    std::uint64_t h;
    if (data.size() >= 32) {
        std::uint64_t v1 = seed + P1 + P2, v2 = seed + P2, v3 = seed, v4 = seed - P1;
        const std::uint8_t* limit = end - 32;
        do {
            v1 = round(v1, read64(p));
            v2 = round(v2, read64(p + 8));
            v3 = round(v3, read64(p + 16));
            v4 = round(v4, read64(p + 24));
            p += 32;
        } while (p <= limit);
        h = rotl(v1, 1) + rotl(v2, 7) + rotl(v3, 12) + rotl(v4, 18);
        h = merge(h, v1);
        h = merge(h, v2);
        h = merge(h, v3);
        h = merge(h, v4);
    } else {
        h = seed + P5;
    }
    h += static_cast<std::uint64_t>(data.size());
    while (p + 8 <= end) {
        h ^= round(0, read64(p));
        h = rotl(h, 27) * P1 + P4;
        p += 8;
    }
    if (p + 4 <= end) {
        h ^= static_cast<std::uint64_t>(read32(p)) * P1;
        h = rotl(h, 23) * P2 + P3;
        p += 4;
    }
    while (p < end) {
        h ^= static_cast<std::uint64_t>(*p) * P5;
        h = rotl(h, 11) * P1;
        ++p;
    }
    h ^= h >> 33;
    h *= P2;
    h ^= h >> 29;
    h *= P3;
    h ^= h >> 32;
    return h;
}

std::vector<std::uint8_t> twox_hash(std::span<const std::uint8_t> data, std::size_t out_len) {
    std::vector<std::uint8_t> out;
    out.reserve(out_len);
    for (std::uint64_t seed = 0; out.size() < out_len; ++seed) {
        const std::uint64_t h = xxhash64(data, seed);
        for (int i = 0; i < 8; ++i)
            out.push_back(static_cast<std::uint8_t>(h >> (8 * i)));
    }
    return out;
}

std::vector<std::uint8_t> apply_hasher(StorageKeyHasher hasher, std::span<const std::uint8_t> key) {
    switch (hasher) {
        case StorageKeyHasher::Blake2_128:
            return blake2b(key, 16);
        case StorageKeyHasher::Blake2_128Concat: {
            auto out = blake2b(key, 16);
            append(out, key);
            return out;
        }
        case StorageKeyHasher::Blake2_256:
            return blake2b(key, 32);
        case StorageKeyHasher::Twox64Concat: {
            auto out = twox_hash(key, 8);
            append(out, key);
            return out;
        }
        case StorageKeyHasher::Twox128:
            return twox_hash(key, 16);
        case StorageKeyHasher::Twox256:
            return twox_hash(key, 32);
        case StorageKeyHasher::Identity:
            break;
    }
    return {key.begin(), key.end()};
}

std::vector<std::uint8_t> build_storage_key(
    std::string_view pallet, std::string_view item,
    const std::vector<std::pair<StorageKeyHasher, std::vector<std::uint8_t>>>& keys) {
    auto out = twox_hash(as_bytes(pallet), 16);
    append(out, twox_hash(as_bytes(item), 16));
    for (const auto& [hasher, key] : keys)
        append(out, apply_hasher(hasher, key));
    return out;
}

std::vector<std::uint8_t> system_events_storage_key() {
    return build_storage_key("System", "Events", {});
}

}  // namespace velmora_substrate

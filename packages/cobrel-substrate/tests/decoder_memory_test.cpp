// Peak heap use of decoding metadata, measured by counting every allocation of this process: a
// crafted blob costs memory in proportion to its size (a hard cap, not a timing), and an
// allocation failure inside the decoder becomes a decode error.
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "metadata_files.hpp"
#include "velmora_scale/scale.hpp"
#include "velmora_substrate/runtime_metadata.hpp"

namespace {

std::atomic<bool> counting{false};
std::atomic<std::int64_t> current{0};
std::atomic<std::int64_t> peak{0};
// While counting, an allocation that would take `current` past this throws std::bad_alloc.
std::atomic<std::int64_t> refuse_above{INT64_MAX};

void* allocate(std::size_t n) {
    void* p = std::malloc(n == 0 ? 1 : n);
    if (p == nullptr) throw std::bad_alloc();
    if (counting.load(std::memory_order_relaxed)) {
        const auto size = static_cast<std::int64_t>(malloc_usable_size(p));
        if (current.load() + size > refuse_above.load()) {
            std::free(p);
            throw std::bad_alloc();
        }
        const auto now = current.fetch_add(size) + size;
        auto seen = peak.load();
        while (now > seen && !peak.compare_exchange_weak(seen, now)) {
        }
    }
    return p;
}

void release(void* p) noexcept {
    if (p == nullptr) return;
    if (counting.load(std::memory_order_relaxed))
        current.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(p)));
    std::free(p);
}

}  // namespace

void* operator new(std::size_t n) {
    return allocate(n);
}
void* operator new[](std::size_t n) {
    return allocate(n);
}
void operator delete(void* p) noexcept {
    release(p);
}
void operator delete[](void* p) noexcept {
    release(p);
}
void operator delete(void* p, std::size_t) noexcept {
    release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    release(p);
}

namespace {

using namespace velmora_substrate;
using Bytes = std::vector<std::uint8_t>;

// Peak bytes allocated while decoding, above what was allocated before.
std::int64_t peak_of_decoding(const Bytes& input, bool* decoded = nullptr) {
    current = 0;
    peak = 0;
    counting = true;
    const bool ok = decode_runtime_metadata(input).has_value();
    counting = false;
    if (decoded != nullptr) *decoded = ok;
    return peak.load();
}

// A small multiple of the input plus a fixed allowance for small inputs.
std::int64_t cap_for(const Bytes& input) {
    return 64 * static_cast<std::int64_t>(input.size()) + (1 << 20);
}

void put_compact(Bytes& out, std::uint64_t v) {
    const auto c = velmora_scale::encode_compact(v);
    out.insert(out.end(), c.begin(), c.end());
}

Bytes header() {
    return {'m', 'e', 't', 'a', 14};
}

// A count that claims every byte after it, as the largest count the decoder accepts.
void put_claim(Bytes& out, std::size_t total) {
    std::size_t width = 1;
    while (velmora_scale::encode_compact(total - out.size() - width).size() != width)
        ++width;
    put_compact(out, total - out.size() - width);
}

// A type count claiming the whole input, then a first type whose path is empty texts to the end.
Bytes empty_path_segments(std::size_t size) {
    Bytes b = header();
    put_claim(b, size);  // types
    b.push_back(0);      // id
    put_claim(b, size);  // path segments
    b.resize(size, 0);   // each zero byte is one empty text
    return b;
}

// Counts claiming the rest of the input at three nested levels (types, variants of the first
// type, fields of its first variant), then valid zero-filled fields until the input ends.
Bytes nested_claims(std::size_t size) {
    Bytes b = header();
    put_claim(b, size);               // types
    b.insert(b.end(), {0, 0, 0, 1});  // id, path, parameters, variant definition
    put_claim(b, size);               // variants
    b.push_back(0);                   // first variant's name
    put_claim(b, size);               // its fields
    b.resize(size, 0);                // every 4 zero bytes are one unnamed field of type 0
    return b;
}

TEST(DecoderMemory, CraftedCountsCostMemoryInProportionToTheInput) {
    struct Case {
        std::string name;
        Bytes input;
    };
    const std::vector<Case> cases = {
        {"a type path of two million empty texts", empty_path_segments(2'000'000)},
        {"nested counts claiming 1 MB each", nested_claims(1 << 20)},
        {"nested counts claiming 64 KB each", nested_claims(1 << 16)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bool decoded = false;
        const auto used = peak_of_decoding(c.input, &decoded);
        EXPECT_FALSE(decoded);  // each ends short of what it claims
        EXPECT_LE(used, cap_for(c.input))
            << used / static_cast<std::int64_t>(c.input.size()) << " bytes per input byte";
    }
}

TEST(DecoderMemory, RealMetadataStaysUnderTheSameCap) {
    for (const auto& file : metadata_files::kSupported) {
        SCOPED_TRACE(file);
        const auto bytes = metadata_files::load(file);
        bool decoded = false;
        const auto used = peak_of_decoding(bytes, &decoded);
        EXPECT_TRUE(decoded);
        EXPECT_LE(used, cap_for(bytes));
    }
}

TEST(DecoderMemory, AllocationFailureIsADecodeError) {
    const auto bytes = metadata_files::load(metadata_files::kLargest);
    refuse_above = 256 << 10;
    current = 0;
    counting = true;
    auto r = decode_runtime_metadata(bytes);
    counting = false;
    refuse_above = INT64_MAX;
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().starts_with("metadata decode: out of memory at byte ")) << r.error();
}

}  // namespace

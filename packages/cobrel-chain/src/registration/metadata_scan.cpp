// Finding pallet and call indices in raw runtime metadata without decoding it: a name is looked
// for as SCALE writes it, and the bytes behind each hit must have the shape of a pallet record or
// of a call variant. Every read is bounded by the data; a failed check rejects the hit, never the
// scan.
#include <cstring>

#include "velmora_chain/registration.hpp"
#include "velmora_log/log.hpp"
#include "velmora_scale/scale.hpp"
#include "velmora_text/format.hpp"

namespace velmora_chain::registration {

namespace {

using Span = std::span<const std::uint8_t>;
using velmora_text::fmt;

constexpr std::string_view kTarget = "velmora_chain::registration";

// Reads forward from a position up to a limit; any failure leaves it failed.
class Cursor {
  public:
    Cursor(Span data, std::size_t position, std::size_t limit)
        : data_(data), pos_(position), limit_(std::min(limit, data.size())) {
        ok_ = pos_ <= limit_;
    }
    bool ok() const { return ok_; }
    std::size_t position() const { return pos_; }

    std::optional<std::uint8_t> u8() {
        if (!ok_ || pos_ >= limit_) return fail<std::uint8_t>();
        return data_[pos_++];
    }
    std::optional<std::uint64_t> compact() {
        if (!ok_) return std::nullopt;
        velmora_scale::Reader reader(data_.subspan(pos_, limit_ - pos_));
        auto v = reader.compact_u64();
        if (!v) return fail<std::uint64_t>();
        pos_ += reader.position();
        return *v;
    }
    bool skip(std::uint64_t n) {
        if (!ok_ || n > limit_ - pos_) return ok_ = false;
        pos_ += static_cast<std::size_t>(n);
        return true;
    }
    // A compact length of at most `max` and that many bytes.
    bool skip_text(std::uint64_t max) {
        auto n = compact();
        return n && *n <= max && skip(*n);
    }
    // 0, or 1 followed by a text of at most `max` bytes.
    bool skip_option_text(std::uint64_t max) {
        auto tag = u8();
        if (!tag || *tag > 1) return ok_ = false;
        return *tag == 0 || skip_text(max);
    }
    // 0, or 1 followed by a compact.
    bool skip_option_compact() {
        auto tag = u8();
        if (!tag || *tag > 1) return ok_ = false;
        return *tag == 0 || compact().has_value();
    }
    bool skip_docs() {
        const auto r = skip_vec_of_strings(data_, pos_, limit_);
        if (!r.ok) return ok_ = false;
        pos_ = r.position;
        return true;
    }
    // A count of elements that take at least one byte each.
    std::optional<std::uint64_t> count(std::uint64_t max) {
        auto n = compact();
        if (!n || *n > max || *n > limit_ - pos_) return fail<std::uint64_t>();
        return n;
    }

  private:
    template <class T>
    std::optional<T> fail() {
        ok_ = false;
        return std::nullopt;
    }
    Span data_;
    std::size_t pos_;
    std::size_t limit_;
    bool ok_ = true;
};

std::vector<std::uint8_t> needle_of(std::string_view name) {
    std::vector<std::uint8_t> out;
    velmora_scale::put_text(out, name);
    return out;
}

bool matches_at(Span data, std::size_t offset, Span needle) {
    return offset + needle.size() <= data.size() &&
           std::memcmp(data.data() + offset, needle.data(), needle.size()) == 0;
}

struct PalletRecord {
    std::uint8_t index = 0;
    std::optional<std::uint64_t> calls_type;
};

// The pallet record behind a name needle that ends at `position`, when its shape holds.
std::optional<PalletRecord> pallet_record_at(Span data, std::size_t position) {
    Cursor c(data, position, data.size());
    auto entries = c.compact();
    if (!entries || *entries > 200) return std::nullopt;
    for (std::uint64_t i = 0; i < *entries; ++i) {
        if (!c.skip_text(512)) return std::nullopt;
        auto modifier = c.u8();
        if (!modifier || *modifier > 1) return std::nullopt;
        auto kind = c.u8();
        if (!kind) return std::nullopt;
        if (*kind == 0) {
            if (!c.compact()) return std::nullopt;
        } else if (*kind == 1) {
            auto hashers = c.compact();
            if (!hashers || *hashers > 8 || !c.skip(*hashers) || !c.compact() || !c.compact())
                return std::nullopt;
        } else {
            return std::nullopt;
        }
        auto default_len = c.compact();
        if (!default_len || !c.skip(*default_len) || !c.skip_docs()) return std::nullopt;
    }
    PalletRecord record;
    auto calls = c.u8();
    if (!calls || *calls > 1) return std::nullopt;
    if (*calls == 1) {
        record.calls_type = c.compact();
        if (!record.calls_type) return std::nullopt;
    }
    auto events = c.u8();
    if (!events || *events > 1 || (*events == 1 && !c.compact())) return std::nullopt;
    auto constants = c.compact();
    if (!constants || *constants > 100) return std::nullopt;
    for (std::uint64_t i = 0; i < *constants; ++i) {
        if (!c.skip_text(256) || !c.compact()) return std::nullopt;
        auto value_len = c.compact();
        if (!value_len || !c.skip(*value_len) || !c.skip_docs()) return std::nullopt;
    }
    const auto errors = skip_option_compact(data, c.position(), data.size());
    if (!errors.ok || errors.position >= data.size()) return std::nullopt;
    record.index = data[errors.position];
    if (record.index > 200) return std::nullopt;
    return record;
}

// The first pallet record of that name at or after `from` (offset of the name in data).
std::optional<std::pair<PalletRecord, std::size_t>> find_pallet(Span data, std::string_view pallet,
                                                                std::size_t from) {
    const auto needle = needle_of(pallet);
    for (std::size_t off = from; off + needle.size() <= data.size(); ++off) {
        if (!matches_at(data, off, needle)) continue;
        if (auto record = pallet_record_at(data, off + needle.size())) return {{*record, off}};
    }
    return std::nullopt;
}

// A call variant behind a name needle that ends at `position`: its index, when its shape holds.
std::optional<std::uint8_t> call_variant_at(Span data, std::size_t position) {
    Cursor c(data, position, data.size());
    auto fields = c.compact();
    if (!fields || *fields > 50) return std::nullopt;
    for (std::uint64_t i = 0; i < *fields; ++i) {
        if (!c.skip_option_text(512) || !c.compact() || !c.skip_option_text(512) || !c.skip_docs())
            return std::nullopt;
    }
    auto index = c.u8();
    if (!index || *index > 100) return std::nullopt;
    return index;
}

// ---- the type registry at the start of the metadata, walked without building anything

bool skip_fields(Cursor& c) {
    auto n = c.count(SIZE_MAX);
    if (!n) return false;
    for (std::uint64_t i = 0; i < *n; ++i) {
        if (!c.skip_option_text(UINT64_MAX) || !c.compact() || !c.skip_option_text(UINT64_MAX) ||
            !c.skip_docs())
            return false;
    }
    return true;
}

bool skip_type(Cursor& c) {
    auto path = c.count(SIZE_MAX);
    if (!path) return false;
    for (std::uint64_t i = 0; i < *path; ++i)
        if (!c.skip_text(UINT64_MAX)) return false;
    auto params = c.count(SIZE_MAX);
    if (!params) return false;
    for (std::uint64_t i = 0; i < *params; ++i)
        if (!c.skip_text(UINT64_MAX) || !c.skip_option_compact()) return false;
    auto tag = c.u8();
    if (!tag) return false;
    switch (*tag) {
        case 0:
            if (!skip_fields(c)) return false;
            break;
        case 1: {
            auto variants = c.count(SIZE_MAX);
            if (!variants) return false;
            for (std::uint64_t i = 0; i < *variants; ++i)
                if (!c.skip_text(UINT64_MAX) || !skip_fields(c) || !c.u8() || !c.skip_docs())
                    return false;
            break;
        }
        case 2:
        case 6:
            if (!c.compact()) return false;
            break;
        case 3:
            if (!c.skip(4) || !c.compact()) return false;
            break;
        case 4: {
            auto n = c.count(SIZE_MAX);
            if (!n) return false;
            for (std::uint64_t i = 0; i < *n; ++i)
                if (!c.compact()) return false;
            break;
        }
        case 5:
            if (!c.u8()) return false;
            break;
        case 7:
            if (!c.compact() || !c.compact()) return false;
            break;
        default:
            return false;
    }
    return c.skip_docs();
}

struct TypeRange {
    std::size_t begin = 0;
    std::size_t end = 0;
};

// Walks the registry; returns where it ends and, when `wanted` is given, the bytes of that type.
std::optional<std::pair<std::size_t, std::optional<TypeRange>>> walk_registry(
    Span data, std::optional<std::uint64_t> wanted) {
    Cursor c(data, 0, data.size());
    auto n = c.count(SIZE_MAX);
    if (!n) return std::nullopt;
    std::optional<TypeRange> found;
    for (std::uint64_t i = 0; i < *n; ++i) {
        const auto begin = c.position();
        auto id = c.compact();
        if (!id || !skip_type(c)) return std::nullopt;
        if (wanted && *id == *wanted && !found) found = TypeRange{begin, c.position()};
    }
    return std::pair{c.position(), found};
}

}  // namespace

Skip skip_vec_of_strings(Span data, std::size_t position, std::size_t limit) {
    limit = std::min(limit, data.size());
    Cursor c(data, position, limit);
    auto n = c.compact();
    if (!n || *n > 1024) return {};
    for (std::uint64_t i = 0; i < *n; ++i)
        if (!c.skip_text(65536)) return {};
    return {true, c.position()};
}

Skip skip_option_compact(Span data, std::size_t position, std::size_t limit) {
    Cursor c(data, position, limit);
    if (!c.skip_option_compact()) return {};
    return {true, c.position()};
}

std::optional<std::uint8_t> scan_pallet_index_in_metadata(Span metadata, std::string_view pallet) {
    if (metadata.size() < 6) return std::nullopt;
    const auto data = metadata.subspan(5);
    auto hit = find_pallet(data, pallet, 0);
    if (!hit) return std::nullopt;
    velmora_log::debug(kTarget, fmt("[registration] found pallet '{}' index={} at offset {}",
                                    pallet, hit->first.index, hit->second));
    return hit->first.index;
}

std::optional<std::uint8_t> scan_call_index_in_metadata(Span metadata, std::string_view pallet,
                                                        std::string_view call) {
    if (metadata.size() <= 5) return std::nullopt;
    const auto data = metadata.subspan(5);
    const auto pallet_needle = needle_of(pallet);
    bool pallet_named = false;
    for (std::size_t off = 0; off + pallet_needle.size() <= data.size() && !pallet_named; ++off)
        pallet_named = matches_at(data, off, pallet_needle);
    if (!pallet_named) return std::nullopt;

    // Only the pallet's own call type is searched: another pallet's call of the same name would
    // give a wrong index. The pallet record is looked for behind the type registry, where the
    // pallets are listed, and names the call type.
    const auto registry = walk_registry(data, std::nullopt);
    if (!registry) return std::nullopt;
    const auto record = find_pallet(data, pallet, registry->first);
    if (!record || !record->first.calls_type) return std::nullopt;
    const auto calls = walk_registry(data, record->first.calls_type);
    if (!calls || !calls->second) return std::nullopt;
    const auto range = *calls->second;

    const auto call_needle = needle_of(call);
    const auto window = data.first(range.end);
    for (std::size_t off = range.begin; off + call_needle.size() <= window.size(); ++off) {
        if (!matches_at(window, off, call_needle)) continue;
        if (auto index = call_variant_at(window, off + call_needle.size())) {
            velmora_log::debug(
                kTarget, fmt("[registration] found call '{}::{}' index={} at offset {}", pallet,
                             call, *index, off));
            return index;
        }
    }
    return std::nullopt;
}

Result<std::pair<std::uint8_t, std::uint8_t>> parse_pallet_indices(Span metadata) {
    if (metadata.size() <= 4) return std::unexpected(std::string("metadata too short"));
    if (std::memcmp(metadata.data(), "meta", 4) != 0)
        return std::unexpected(fmt("bad metadata magic: [{}, {}, {}, {}]", metadata[0], metadata[1],
                                   metadata[2], metadata[3]));
    velmora_log::info(kTarget, fmt("[registration] metadata version: {}", metadata[4]));
    auto sudo = scan_pallet_index_in_metadata(metadata, "Sudo");
    if (!sudo)
        return std::unexpected(
            std::string("Sudo pallet not found in metadata \u2014 chain may not have sudo"));
    velmora_log::info(kTarget, fmt("[registration] pallet indices: System={}, Sudo={}", 0, *sudo));
    return std::pair<std::uint8_t, std::uint8_t>{0, *sudo};
}

}  // namespace velmora_chain::registration

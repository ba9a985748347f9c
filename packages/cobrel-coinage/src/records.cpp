/*
 * Decodes SCALE-encoded chain records and renders coin-selection results as debug text. Each
 * record decoder reads its fields in order through one velmora_scale::Reader. It stops at the
 * first field that fails, with an error naming that field, and returns the value together with the
 * reader position so the caller knows how many bytes were used. The recycler-location decoder is
 * different: it must account for the whole input and accepts exactly two lengths. The debug
 * functions nest, so a selection result formats its group allocations, which in turn format their
 * recycler keys.
 */
#include "velmora_coinage/records.hpp"

#include "velmora_scale/scale.hpp"

namespace velmora_coinage {

namespace {

std::string field_error(const char* field, const std::string& why) {
    return std::string("Could not decode `") + field + "`: " + why;
}

// Formats a vector of integers as "[a, b, c]", widening each element to long long so that int8_t
// exponents print as numbers, not characters; an empty vector gives "[]".
template <typename T>
std::string list(const std::vector<T>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ", ";
        out += std::to_string(static_cast<long long>(items[i]));
    }
    return out + "]";
}

}  // namespace

// The exponent is checked as soon as its byte is read, so an out-of-range value is reported even
// when the age bytes are missing. Bytes after the age are not looked at; the returned position
// tells the caller where the record ended.
std::expected<std::pair<CoinRecord, std::size_t>, std::string> decode_coin_record(
    std::span<const std::uint8_t> bytes) {
    velmora_scale::Reader r(bytes);
    CoinRecord out;
    auto value = r.u8();
    if (!value) return std::unexpected(field_error("CoinRecord::value", value.error()));
    if (!exponent_in_use(*value))
        return std::unexpected(field_error(
            "CoinRecord::value", "coin exponent " + std::to_string(*value) + " is outside 0..14"));
    auto age = r.u16();
    if (!age) return std::unexpected(field_error("CoinRecord::age", age.error()));
    out.value = *value;
    out.age = *age;
    return std::pair{out, r.position()};
}

std::expected<std::pair<RingStatus, std::size_t>, std::string> decode_ring_status(
    std::span<const std::uint8_t> bytes) {
    velmora_scale::Reader r(bytes);
    RingStatus out;
    auto total = r.u32();
    if (!total) return std::unexpected(field_error("RingStatus::_total", total.error()));
    auto included = r.u32();
    if (!included) return std::unexpected(field_error("RingStatus::included", included.error()));
    // The option tag decides whether a u64 follows; with no tag, immutable_since keeps its default
    // and the record ends after the tag.
    auto tag = r.option_tag();
    if (!tag) return std::unexpected(field_error("RingStatus::_immutable_since", tag.error()));
    if (*tag) {
        auto since = r.u64();
        if (!since)
            return std::unexpected(field_error("RingStatus::_immutable_since", since.error()));
        out.immutable_since = *since;
    }
    out.total = *total;
    out.included = *included;
    return std::pair{out, r.position()};
}

std::expected<std::pair<LegacyRecyclerState, std::size_t>, std::string>
decode_legacy_recycler_state(std::span<const std::uint8_t> bytes) {
    velmora_scale::Reader r(bytes);
    LegacyRecyclerState out;
    auto a = r.u32();
    if (!a) return std::unexpected(field_error("LegacyRecyclerState::size_included", a.error()));
    auto b = r.u32();
    if (!b) return std::unexpected(field_error("LegacyRecyclerState::_size_pending", b.error()));
    auto c = r.u32();
    if (!c) return std::unexpected(field_error("LegacyRecyclerState::_revision", c.error()));
    out.size_included = *a;
    out.size_pending = *b;
    out.revision = *c;
    return std::pair{out, r.position()};
}

std::expected<RecyclerLocation, GeneralError> decode_recycler_location(
    std::span<const std::uint8_t> bytes) {
    auto check = [](std::uint8_t value) -> std::expected<void, GeneralError> {
        if (exponent_in_use(value)) return {};
        return std::unexpected(GeneralError("SCALE decode of recycler value: coin exponent " +
                                            std::to_string(value) + " is outside 0..14"));
    };
    // Nine bytes is the full form: a u8 coin value, a u32 index and a u32 revision. The reads are
    // dereferenced unchecked because that length already covers all three fixed-width fields.
    if (bytes.size() == 9) {
        velmora_scale::Reader r(bytes);
        RecyclerLocation out;
        out.coin_value = *r.u8();
        out.index = *r.u32();
        out.revision = *r.u32();
        if (auto ok = check(out.coin_value); !ok) return std::unexpected(ok.error());
        return out;
    }
    // Any other length must be the short form, exactly one coin-value byte. For example, five
    // bytes fail with "left 4 trailing bytes". A one-byte location leaves index and revision
    // empty.
    if (bytes.empty())
        return std::unexpected(
            GeneralError("SCALE decode of recycler value: not enough data: need 1 bytes, have 0"));
    if (bytes.size() > 1)
        return std::unexpected(GeneralError("SCALE decode of recycler value left " +
                                            std::to_string(bytes.size() - 1) + " trailing bytes"));
    if (auto ok = check(bytes[0]); !ok) return std::unexpected(ok.error());
    return RecyclerLocation{bytes[0], std::nullopt, std::nullopt};
}

std::string debug(const RecyclerKey& key) {
    return "RecyclerKey { exponent: " + std::to_string(key.exponent) +
           ", index: " + std::to_string(key.index) + " }";
}

std::string debug(const RecyclerGroupAllocation& g) {
    return "RecyclerGroupAllocation { recycler_key: " + debug(g.recycler_key) +
           ", voucher_indices: " + list(g.voucher_indices) +
           ", recipient_exponents: " + list(g.recipient_exponents) +
           ", change_exponents: " + list(g.change_exponents) + " }";
}

// ExactMatch and Split are tested in turn, and any other value is taken as UnloadIntoCoins; each
// of its group allocations is formatted through the RecyclerGroupAllocation overload.
std::string debug(const CoinSelectionResult& selection) {
    if (const auto* e = std::get_if<ExactMatch>(&selection))
        return "ExactMatch { coin_indices: " + list(e->coin_indices) + " }";
    if (const auto* s = std::get_if<Split>(&selection))
        return "Split { whole_coin_indices: " + list(s->whole_coin_indices) +
               ", overflow_coin_index: " + std::to_string(s->overflow_coin_index) +
               ", target_exponents: " + list(s->target_exponents) +
               ", change_exponents: " + list(s->change_exponents) + " }";
    const auto& u = std::get<UnloadIntoCoins>(selection);
    std::string groups = "[";
    for (std::size_t i = 0; i < u.per_group_allocations.size(); ++i) {
        if (i) groups += ", ";
        groups += debug(u.per_group_allocations[i]);
    }
    return "UnloadIntoCoins { coin_indices: " + list(u.coin_indices) +
           ", per_group_allocations: " + groups + "] }";
}

}  // namespace velmora_coinage

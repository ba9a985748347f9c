// Built with AddressSanitizer: the metadata decoder and the event walk over damaged real inputs
// (truncated, bit-flipped) must return errors or values, never read out of bounds, overflow the
// stack or allocate by a length the input cannot back.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>

#include "metadata_files.hpp"
#include "velmora_substrate/event_walk.hpp"
#include "velmora_substrate/runtime_metadata.hpp"

namespace {

using namespace velmora_substrate;
using Bytes = std::vector<std::uint8_t>;

// Flips `flips` random single bits, one copy each, and decodes every copy.
template <typename F>
void each_mutation(const Bytes& input, int flips, std::uint32_t seed, F&& f) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<std::size_t> pos(0, input.size() * 8 - 1);
    for (int i = 0; i < flips; ++i) {
        Bytes copy = input;
        const auto bit = pos(rng);
        copy[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
        f(copy);
    }
}

TEST(DecoderAsan, DamagedMetadataGivesErrorsOnly) {
    for (const auto& file : metadata_files::kSupported) {
        SCOPED_TRACE(file);
        const auto bytes = metadata_files::load(file);
        ASSERT_TRUE(decode_runtime_metadata(bytes).has_value());
        const std::size_t steps = 24;
        for (std::size_t i = 0; i < steps; ++i) {
            const auto cut = bytes.size() * i / steps + i;  // not only round positions
            EXPECT_FALSE(
                decode_runtime_metadata(std::span(bytes).first(std::min(cut, bytes.size() - 1)))
                    .has_value());
        }
        each_mutation(bytes, 24, static_cast<std::uint32_t>(bytes.size()), [](const Bytes& m) {
            auto r = decode_runtime_metadata(m);
            if (r) SUCCEED();
        });
    }
}

TEST(DecoderAsan, DamagedEventsAndRegistriesGiveErrorsOnly) {
    const std::string file = "v15/polkadot-hex.js";
    const auto metadata_bytes = metadata_files::load(file);
    const auto metadata = decode_runtime_metadata(metadata_bytes);
    ASSERT_TRUE(metadata.has_value());
    const nlohmann::json info = {
        {"weight", {{"refTime", 1}, {"proofSize", 2}}}, {"class", "Normal"}, {"paysFee", "Yes"}};
    const nlohmann::json records = {
        {{"phase", "Initialization"},
         {"pallet", "Balances"},
         {"event",
          {{"Transfer",
            {{"from", "0x" + std::string(64, '1')},
             {"to", "0x" + std::string(64, '2')},
             {"amount", 5}}}}},
         {"topics", {"0x" + std::string(64, 'a')}}},
        {{"phase", {{"ApplyExtrinsic", 1}}},
         {"pallet", "System"},
         {"event",
          {{"ExtrinsicFailed",
            {{"dispatchError", {{"Module", {{"index", 5}, {"error", "0x02000000"}}}}},
             {"dispatchInfo", info}}}}}},
        {{"phase", {{"ApplyExtrinsic", 2}}},
         {"pallet", "System"},
         {"event", {{"ExtrinsicSuccess", {{"dispatchInfo", info}}}}}},
    };
    const auto built =
        velmora_test::oracle("system_events", {{"file", file}, {"lists", {records}}})[0];
    const auto events = velmora_test::unhex(built["events"].get<std::string>());
    const auto system = built["systemIndex"].get<std::uint8_t>();
    ASSERT_EQ(check_extrinsic_dispatch(events, 2, system, metadata->registry)->kind,
              DispatchOutcome::Kind::Success);

    // Cut before the success event's index byte, no cut can read as success.
    const auto success_at = built["records"][2]["offset"].get<std::size_t>() - 1;
    for (std::size_t n = 0; n < events.size(); ++n) {
        auto r =
            check_extrinsic_dispatch(std::span(events).first(n), 2, system, metadata->registry);
        if (n < success_at) {
            EXPECT_FALSE(r.has_value() && r->kind == DispatchOutcome::Kind::Success)
                << "cut at " << n;
        }
    }
    for (std::size_t bit = 0; bit < events.size() * 8; ++bit) {
        Bytes copy = events;
        copy[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
        (void)check_extrinsic_dispatch(copy, 2, system, metadata->registry);
    }
    // Damaged registries that still decode drive the walk through whatever types they now hold.
    int decoded = 0;
    each_mutation(metadata_bytes, 64, 99, [&](const Bytes& m) {
        auto damaged = decode_runtime_metadata(m);
        if (!damaged) return;
        ++decoded;
        for (std::uint32_t index : {0u, 1u, 2u})
            (void)check_extrinsic_dispatch(events, index, system, damaged->registry);
    });
    EXPECT_GT(decoded, 0);
}

}  // namespace

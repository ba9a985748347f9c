// The raw-metadata scanners under AddressSanitizer over the stand-in People chain's metadata
// (built by @polkadot/types): cut at every length and with random byte flips, they give an index
// or none, and parse_pallet_indices only its own errors.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "velmora_chain/registration.hpp"
#include "velmora_test/hex.hpp"
#include "velmora_test/process.hpp"

namespace {

using namespace velmora_chain::registration;

Bytes standin_metadata() {
    // The module by URL, its path an argument: a % in the checkout's path is no escape then.
    const std::string script =
        "import { pathToFileURL } from 'node:url';"
        "const { buildMetadata } = await import(pathToFileURL(process.argv[1]).href);"
        "process.stdout.write(buildMetadata().toHex());";
    velmora_test::ProcessOptions options;
    options.cwd = std::string(VELMORA_SOURCE_ROOT) + "/tests/standin";
    auto r = velmora_test::run_process(
        {"node", "--input-type=module", "-e", script,
         std::string(VELMORA_SOURCE_ROOT) + "/tests/standin/people-chain/metadata.mjs"},
        options);
    if (r.status != 0) throw std::runtime_error("metadata builder failed: " + r.err);
    return velmora_test::unhex(r.out);
}

void expect_only_known_errors(const Bytes& m) {
    (void)scan_pallet_index_in_metadata(m, "PeopleLite");
    (void)scan_call_index_in_metadata(m, "PeopleLite", "attest");
    auto indices = parse_pallet_indices(m);
    if (!indices) {
        const auto& e = indices.error();
        EXPECT_TRUE(e == "metadata too short" || e.starts_with("bad metadata magic: [") ||
                    e == "Sudo pallet not found in metadata \u2014 chain may not have sudo")
            << e;
    }
}

TEST(MetadataScanAsan, StandInMetadataCutAndFlipped) {
    const auto metadata = standin_metadata();
    ASSERT_EQ(scan_pallet_index_in_metadata(metadata, "PeopleLite"), 52);
    ASSERT_EQ(scan_call_index_in_metadata(metadata, "PeopleLite", "attest"), 3);
    ASSERT_EQ(scan_call_index_in_metadata(metadata, "Attestation", "attest"), 7);
    ASSERT_EQ(parse_pallet_indices(metadata).value().second, 6);
    for (std::size_t n = 0; n <= metadata.size(); ++n)
        expect_only_known_errors(
            Bytes(metadata.begin(), metadata.begin() + static_cast<std::ptrdiff_t>(n)));
    std::mt19937 rng(7);
    for (int round = 0; round < 3000; ++round) {
        Bytes m = metadata;
        const int flips = 1 + static_cast<int>(rng() % 4);
        for (int i = 0; i < flips; ++i)
            m[5 + rng() % (m.size() - 5)] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
        expect_only_known_errors(m);
    }
}

}  // namespace

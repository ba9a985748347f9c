/*
 * Checks that each VrfError factory's message() puts its kind's prefix before the given text,
 * including the provider's non-ASCII ring-open text.
 */
#include <gtest/gtest.h>

#include <string>

#include "velmora_vrf/vrf_provider.hpp"

using velmora_vrf::VrfError;

TEST(VrfError, MessagesFollowTheirTemplates) {
    struct Case {
        VrfError error;
        std::string expected;
    };
    const Case cases[] = {
        {VrfError::invalid_entropy("too short"), "invalid entropy: too short"},
        {VrfError::proof_creation(velmora_vrf::kRingOpenFailed),
         "proof creation failed: ring open failed \xe2\x80\x94 member not in ring"},
        {VrfError::signing("x"), "signing failed: x"},
        {VrfError::alias_derivation(velmora_vrf::kAliasFailed),
         "alias derivation failed: alias_in_context returned error"},
    };
    // Each expected string spells out the whole prefix, so a change to any template in message()
    // fails here.
    for (const auto& c : cases)
        EXPECT_EQ(c.error.message(), c.expected);
    // The ring-open text is 39 bytes of UTF-8 with an em dash.
    EXPECT_EQ(std::string(velmora_vrf::kRingOpenFailed).size(), 39u);
}

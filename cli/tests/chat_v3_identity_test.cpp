// The candidates chat-e2e-v3-identity-selection publishes: their dates near the epoch and
// later, their signatures, and that selection over them picks the freshest copy at any time.
#include <gtest/gtest.h>

#include <sodium.h>

#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "quillon/chat_v3.hpp"
#include "quillon/chat_v3_identity.hpp"
#include "quillon_test/chat_peers.hpp"

namespace {

namespace identity = velmora_crypto::v3::identity;
using quillon::IdentityCopyTimes;

// The largest uint64, so the last case checks that dates near it clamp instead of overflowing.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// identity_selection_times dates three copies relative to now, as the 1'765'000'000 case shows:
// copy 0 runs from now-172800 to now-86400, copy 1 from now-1000 to now+86400, and copy 2 from now
// to now+172800. Each bound clamps at 0 and at kMax: at now=999 copy 1 starts at 0, and at
// kMax-100'000 copy 2 expires at kMax.
TEST(IdentitySelection, TimesSaturateInsteadOfWrapping) {
    struct Case {
        std::uint64_t now;
        std::array<std::uint64_t, 6> times;  // created and expires of the three copies
    };
    const Case cases[] = {
        {0, {0, 0, 0, 86'400, 0, 172'800}},
        {999, {0, 0, 0, 87'399, 999, 173'799}},
        {1'000, {0, 0, 0, 87'400, 1'000, 173'800}},
        {86'399, {0, 0, 85'399, 172'799, 86'399, 259'199}},
        {86'400, {0, 0, 85'400, 172'800, 86'400, 259'200}},
        {172'799, {0, 86'399, 171'799, 259'199, 172'799, 345'599}},
        {172'800, {0, 86'400, 171'800, 259'200, 172'800, 345'600}},
        {1'765'000'000,
         {1'764'827'200, 1'764'913'600, 1'764'999'000, 1'765'086'400, 1'765'000'000,
          1'765'172'800}},
        {kMax - 100'000,
         {kMax - 272'800, kMax - 186'400, kMax - 101'000, kMax - 13'600, kMax - 100'000, kMax}},
    };
    for (const auto& c : cases) {
        auto t = quillon::identity_selection_times(c.now);
        const std::array<std::uint64_t, 6> got{t[0].created_at, t[0].expires_at, t[1].created_at,
                                               t[1].expires_at, t[2].created_at, t[2].expires_at};
        EXPECT_EQ(got, c.times) << c.now;
    }
}

// A record of two devices under the identity key of `seed`; the keys need not be real ones for
// the dating and the self-signature.
identity::ChatIdentityRecord two_device_record(const std::array<std::uint8_t, 32>& seed) {
    // The username and account id are fixed filler; only the signing public key, and the xid
    // derived from it, come from the seed.
    identity::ChatIdentityRecord r;
    r.username = "peer.0001";
    r.account_id.assign(32, 0x11);
    std::array<std::uint8_t, 64> secret{};
    // The secret half is dropped, and identity_selection_copies signs with the seed it is given,
    // which must match this public key for the signature to verify.
    crypto_sign_seed_keypair(r.signing_public_key.data(), secret.data(), seed.data());
    r.xid = identity::derive_xid_from_ed25519_public_key(r.signing_public_key);
    for (const char* id : {"phone", "tablet"}) {
        identity::DeviceRecord d;
        d.device_id = id;
        d.signing_key.fill(id[0]);
        d.agreement_key.fill(0x22);
        // The prekey dates 5 and 6 equal the device dates, so resetting all four to 5 and 6 in the
        // next test restores the original record.
        d.signed_prekey = {7, {}, {}, 5, 6};
        d.signed_prekey.key.fill(0x33);
        d.one_time_prekeys = {{11, {}}};
        d.created_at = 5;
        d.expires_at = 6;
        r.devices.push_back(d);
    }
    r.account_binding = {{1, 2, 3}, std::vector<std::uint8_t>(64, 4)};
    return r;
}

// For each clock, copy i must carry times[i] on both devices and on their signed prekeys, plus a
// self-signature that verifies.
TEST(IdentitySelection, CopiesCarryTheirRowsTimesAndAValidSelfSignature) {
    std::array<std::uint8_t, 32> seed{};
    seed.fill(0x5a);
    const auto record = two_device_record(seed);
    for (std::uint64_t now : {std::uint64_t{0}, std::uint64_t{500}, std::uint64_t{1'765'000'000}}) {
        const auto copies = quillon::identity_selection_copies(record, seed, now);
        const auto times = quillon::identity_selection_times(now);
        for (std::size_t i = 0; i < copies.size(); ++i) {
            const auto& copy = copies[i];
            ASSERT_EQ(copy.devices.size(), 2u);
            // Putting back dates 5 and 6 and dropping the signature must give the input record
            // exactly, so a copy differs from it in nothing else.
            auto undated = copy;
            for (std::size_t d = 0; d < 2; ++d) {
                const auto& device = copy.devices[d];
                EXPECT_EQ(device.created_at, times[i].created_at) << now << " " << i;
                EXPECT_EQ(device.expires_at, times[i].expires_at) << now << " " << i;
                EXPECT_EQ(device.signed_prekey.created_at, times[i].created_at) << now << " " << i;
                EXPECT_EQ(device.signed_prekey.expires_at, times[i].expires_at) << now << " " << i;
                undated.devices[d].created_at = undated.devices[d].signed_prekey.created_at = 5;
                undated.devices[d].expires_at = undated.devices[d].signed_prekey.expires_at = 6;
            }
            // Nothing but the dates changed, and the signature covers the dated copy.
            undated.self_signature.reset();
            EXPECT_EQ(undated, record) << now << " " << i;
            EXPECT_EQ(identity::verify_identity_self_signature(copy),
                      identity::SignatureCheck::valid())
                << now << " " << i;
        }
        // At now=0 copies 1 and 2 both start at 0, but their expiries differ (86400 against
        // 172800), so their encodings still differ.
        EXPECT_NE(copies[1].to_cbor_data(), copies[2].to_cbor_data());
    }
    // Another identity seed gives a signature that does not verify.
    std::array<std::uint8_t, 32> other{};
    // The record's signing key came from seed 0x5a, so a copy signed from 0x5b fails verification.
    other.fill(0x5b);
    auto forged = quillon::identity_selection_copies(record, other, 1'000'000);
    EXPECT_EQ(identity::verify_identity_self_signature(forged[2]).outcome,
              identity::SignatureCheck::Outcome::failed);
}

// The junk bytes are the prefix followed by the label; an empty label leaves the prefix alone.
TEST(IdentitySelection, JunkEmbedsTheLabel) {
    const std::string text = "chat-v3-identity-spam-run 7";
    EXPECT_EQ(quillon::identity_selection_junk("run 7"),
              std::vector<std::uint8_t>(text.begin(), text.end()));
    const std::string bare = "chat-v3-identity-spam-";
    EXPECT_EQ(quillon::identity_selection_junk(""),
              std::vector<std::uint8_t>(bare.begin(), bare.end()));
}

// The scenario's own peer: whatever the clock, the junk and the expired copy are ignored and the
// freshest copy wins over the older valid one.
TEST(IdentitySelection, FreshestCopyOfThePeerWinsAtAnyTime) {
    // The candidates are the junk at index 0, then copies 0 to 2 at indices 1 to 3.
    const auto peer = quillon_test::identity_selection_peer();
    for (std::uint64_t now : {std::uint64_t{0}, std::uint64_t{999}, std::uint64_t{86'400},
                              std::uint64_t{172'799}, std::uint64_t{1'765'000'000}}) {
        const auto copies =
            quillon::identity_selection_copies(peer.identity, peer.identity_seed.span(), now);
        std::vector<identity::Bytes> candidates{quillon::identity_selection_junk("L")};
        for (const auto& copy : copies)
            candidates.push_back(copy.to_cbor_data());
        auto selection = identity::select_identity_record(candidates, peer.account_id, now);
        ASSERT_TRUE(selection) << now << ": " << selection.error().message();
        // Index 3, copy 2, is the freshest. The junk and copy 0, whose expiry is never after now,
        // are ignored. Copy 1 is valid but older: it is passed over without being listed as
        // ignored.
        EXPECT_EQ(selection->index, 3u) << now;
        EXPECT_EQ(selection->record, copies[2]) << now;
        ASSERT_EQ(selection->ignored.size(), 2u) << now;
        EXPECT_EQ(selection->ignored[0].index, 0u) << now;
        EXPECT_EQ(selection->ignored[1].index, 1u) << now;
        // The summary lists the peer's single device and its xid.
        EXPECT_EQ(selection->summary.device_ids, std::vector<std::string>{"alice-phone-1"});
        EXPECT_EQ(selection->summary.xid, peer.identity.xid);

        // Without the freshest copy the older valid one is chosen: the check that follows
        // selection is what tells them apart.
        candidates.pop_back();
        // Once index 3 is removed, copy 1 at index 2 wins.
        auto older = identity::select_identity_record(candidates, peer.account_id, now);
        ASSERT_TRUE(older) << now;
        EXPECT_EQ(older->index, 2u) << now;
    }
}

}  // namespace

// Every secret-holding value zeroes the key bytes it holds inline when it is released.
#include <gtest/gtest.h>

#include <algorithm>
#include <new>

#include "v3_support.hpp"
#include "velmora_crypto/v3/dm.hpp"
#include "velmora_crypto/v3/engine.hpp"
#include "velmora_crypto/v3/ratchet.hpp"
#include "velmora_crypto/v3/session.hpp"
#include "velmora_crypto/x3dh.hpp"

namespace velmora_crypto {
namespace {

using namespace velmora_crypto::v3;
using velmora_secret::SecretArray;

// Scans the raw bytes for the 32 key bytes as one run at any offset, so a key is found however the
// object lays out its fields or padding.
bool holds(std::span<const std::byte> storage, const test::Key32& secret) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(storage.data());
    return std::search(bytes, bytes + storage.size(), secret.begin(), secret.end()) !=
           bytes + storage.size();
}

// Builds a T in local storage, checks every secret is there, releases it and checks none is.
template <typename T, typename Make>
void expect_wiped(Make make, const std::vector<test::Key32>& secrets) {
    // The buffer starts zeroed, so bytes left from earlier use cannot match a key; `alignas(T)`
    // lets the object be built in place.
    alignas(T) std::array<std::byte, sizeof(T)> storage{};
    // The value is built inside the buffer, so its inline fields are the bytes `holds` scans.
    T* value = new (storage.data()) T(make());
    for (const auto& s : secrets)
        ASSERT_TRUE(holds(storage, s));
    // The destructor runs, but the buffer stays readable, so the checks below see exactly what the
    // released object left behind. Secrets kept on the heap are not in this buffer and are not
    // checked.
    value->~T();
    for (const auto& s : secrets)
        EXPECT_FALSE(holds(storage, s));
}

// The three keys come from distinct labels, so each one is a different byte run that `holds` can
// tell apart.
TEST(SecretRelease, EveryHolderZeroesItsKeys) {
    const auto k1 = test::seed32("one"), k2 = test::seed32("two"), k3 = test::seed32("three");
    expect_wiped<x3dh::X3dhIdentity>([&] { return x3dh::X3dhIdentity::from_secrets(k1, k2); },
                                     {k1, k2});
    expect_wiped<ratchet::V3RatchetState>(
        [&] {
            ratchet::V3RatchetState r;
            r.root_key = SecretArray<32>(k1);
            r.send_chain_key = SecretArray<32>(k2);
            r.receive_chain_key = SecretArray<32>(k3);
            return r;
        },
        {k1, k2, k3});
    expect_wiped<session::DmSessionState>(
        [&] {
            session::DmSessionState s;
            s.ratchet.send_chain_key = SecretArray<32>(k1);
            return s;
        },
        {k1});
    expect_wiped<dm::AcceptedDmInit>(
        [&] {
            return dm::AcceptedDmInit{std::nullopt, {}, SecretArray<32>(k1)};
        },
        {k1});
    expect_wiped<x3dh::X3dhInitiation>(
        [&] {
            return x3dh::X3dhInitiation{true, SecretArray<32>(k1), {}};
        },
        {k1});
    expect_wiped<engine::ChatV3LocalDevice>(
        [&] {
            engine::ChatV3LocalDevice d;
            d.signing_seed = SecretArray<32>(k1);
            d.agreement_secret = SecretArray<32>(k2);
            d.signed_prekey_secret = SecretArray<32>(k3);
            return d;
        },
        {k1, k2, k3});
}

}  // namespace
}  // namespace velmora_crypto

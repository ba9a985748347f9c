// The published IETF and Pedersen VRF vectors (raw inputs, no domain prefix) reproduce byte for
// byte, and the proofs verify while tampered ones do not.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "velmora_bandersnatch/vrf.hpp"
#include "velmora_test/hex.hpp"
#include "velmora_test/oracle.hpp"

namespace vb = velmora_bandersnatch;
using velmora_test::hex;
using velmora_test::unhex;

namespace {

// Returns nullopt when no shared root is configured or the file cannot be opened, but a file that
// opens and is malformed makes nlohmann::json::parse throw, which fails the running test instead
// of reading as "not present".
std::optional<nlohmann::json> load_vectors(const std::string& name) {
    auto root = velmora_test::shared_root();
    if (!root) return std::nullopt;
    auto path = *root / "vectors" / "ring-vrf" / name;
    std::ifstream in(path);
    if (!in) return std::nullopt;
    return nlohmann::json::parse(in);
}

// A wrong length is recorded as a test failure, but a value is still returned: shorter hex leaves
// the tail zero, and longer hex is cut to its first 32 bytes.
vb::Encoded to_encoded(const std::string& text) {
    auto bytes = unhex(text);
    vb::Encoded out{};
    EXPECT_EQ(bytes.size(), 32u);
    std::copy_n(bytes.begin(), std::min<std::size_t>(32, bytes.size()), out.begin());
    return out;
}

// A non-canonical scalar fails the test and yields zero, so the loop goes on and the later verify
// checks fail rather than the test stopping.
vb::Fr to_scalar(const std::string& text) {
    auto s = vb::Fr::from_bytes_le_canonical(to_encoded(text));
    EXPECT_TRUE(s.has_value()) << text;
    return s.value_or(vb::Fr::zero());
}

// Throws instead of using EXPECT because no later check in a vector can run without a key; gtest
// reports the uncaught exception as a failure of the running test.
vb::SecretKey secret_of(const nlohmann::json& v) {
    auto sk = vb::SecretKey::from_scalar_bytes(to_encoded(v["sk"].get<std::string>()));
    if (!sk) throw std::runtime_error("bad sk in vector");
    return std::move(*sk);
}

// Checks the parts both vector files share: key, hashed input, output point and output hash.
void check_common(const nlohmann::json& v, const vb::SecretKey& sk, vb::Point& input,
                  vb::Point& output) {
    auto alpha = unhex(v["alpha"].get<std::string>());
    EXPECT_EQ(hex(vb::encode(sk.public_key())), v["pk"]);
    input = vb::hash_to_curve(alpha);
    EXPECT_EQ(hex(vb::encode(input)), v["h"]);
    // The output point is derived from the hashed input, so the input must be set first; the
    // caller reuses both out-parameters in its proof checks.
    output = sk.output(input);
    EXPECT_EQ(hex(vb::encode(output)), v["gamma"]);
    EXPECT_EQ(hex(vb::output_hash(output)), v["beta"]);
}

}  // namespace

TEST(BandersnatchVectors, IetfReproducesAndVerifies) {
    auto vectors = load_vectors("bandersnatch_sha-512_ell2_ietf.json");
    // FAIL() returns from the test, so missing vector files count as a failure, not a skip.
    if (!vectors) FAIL() << "published vectors not present";
    ASSERT_FALSE(vectors->empty());
    for (const auto& v : *vectors) {
        SCOPED_TRACE(v["comment"].get<std::string>());
        vb::SecretKey sk = secret_of(v);
        vb::Point input, output;
        check_common(v, sk, input, output);
        auto ad = unhex(v["ad"].get<std::string>());
        // The c and s bytes can only match the vector if proving is deterministic for a given key,
        // input and additional data.
        auto proved = vb::ietf_prove(sk, input, ad);
        EXPECT_TRUE(vb::equal(proved.output, output));
        EXPECT_EQ(proved.output_encoded, vb::encode(output));
        EXPECT_EQ(hex(proved.proof.c.to_bytes_le()), v["proof_c"]);
        EXPECT_EQ(hex(proved.proof.s.to_bytes_le()), v["proof_s"]);

        vb::Point pk = sk.public_key();
        // Verification uses the published scalars, not the ones just proved, so the verifier is
        // checked against the vector itself.
        vb::IetfProof published{to_scalar(v["proof_c"]), to_scalar(v["proof_s"])};
        EXPECT_TRUE(vb::ietf_verify(pk, input, output, ad, published));
        // Wrong additional data, wrong output, altered response.
        auto other_ad = ad;
        other_ad.push_back(0);
        EXPECT_FALSE(vb::ietf_verify(pk, input, output, other_ad, published));
        // Shifting the output by the generator keeps it a valid point while making it wrong for
        // this proof.
        EXPECT_FALSE(vb::ietf_verify(pk, input, vb::add(output, vb::generator()), ad, published));
        vb::IetfProof bent{published.c, published.s + vb::Fr::one()};
        EXPECT_FALSE(vb::ietf_verify(pk, input, output, ad, bent));
    }
}

TEST(BandersnatchVectors, PedersenReproducesAndVerifies) {
    auto vectors = load_vectors("bandersnatch_sha-512_ell2_pedersen.json");
    if (!vectors) FAIL() << "published vectors not present";
    ASSERT_FALSE(vectors->empty());
    for (const auto& v : *vectors) {
        SCOPED_TRACE(v["comment"].get<std::string>());
        vb::SecretKey sk = secret_of(v);
        vb::Point input, output;
        check_common(v, sk, input, output);
        auto ad = unhex(v["ad"].get<std::string>());
        auto proved = vb::pedersen_prove(sk, input, ad);
        // Checking the blinding factor byte for byte requires pedersen_prove to derive it
        // deterministically as well.
        EXPECT_EQ(hex(proved.blinding.to_bytes_le()), v["blinding"]);
        EXPECT_EQ(hex(vb::encode(proved.proof.pk_com)), v["proof_pk_com"]);
        EXPECT_EQ(hex(vb::encode(proved.proof.r)), v["proof_r"]);
        EXPECT_EQ(hex(vb::encode(proved.proof.ok)), v["proof_ok"]);
        EXPECT_EQ(hex(proved.proof.s.to_bytes_le()), v["proof_s"]);
        EXPECT_EQ(hex(proved.proof.sb.to_bytes_le()), v["proof_sb"]);

        // pedersen_verify takes no public key, so acceptance rests on the proof fields alone; here
        // that proof is the one just produced, whose fields matched the vector above.
        EXPECT_TRUE(vb::pedersen_verify(input, output, ad, proved.proof));
        auto bent = proved.proof;
        bent.sb = bent.sb + vb::Fr::one();
        EXPECT_FALSE(vb::pedersen_verify(input, output, ad, bent));
        auto other_ad = ad;
        other_ad.push_back(1);
        EXPECT_FALSE(vb::pedersen_verify(input, output, other_ad, proved.proof));
    }
}

/*
 * Keeps a running SHAKE128 state of labelled messages and squeezes field challenges from it. Each
 * label and each message is absorbed followed by its length as four big-endian bytes, so item
 * boundaries are part of the hash. challenge squeezes from a copy of the state, so the transcript
 * keeps absorbing afterwards.
 */
#include "velmora_ring_proof/transcript.hpp"

#include <openssl/evp.h>

#include <array>
#include <stdexcept>

namespace velmora_ring_proof {
namespace {

std::span<const std::uint8_t> as_bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Keeps only the low 32 bits; 300 becomes 00 00 01 2c.
std::array<std::uint8_t, 4> u32be(std::size_t v) {
    return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
            static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}

struct CtxDeleter {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_MD_CTX, CtxDeleter>;

Ctx new_ctx() {
    Ctx c(EVP_MD_CTX_new());
    if (!c) throw std::bad_alloc();
    return c;
}

}  // namespace

struct Transcript::State {
    Ctx ctx = new_ctx();
};

// The constructor label goes in first, so transcripts with different labels diverge from the
// start.
Transcript::Transcript(std::string_view l) : state_(std::make_unique<State>()) {
    if (EVP_DigestInit_ex(state_->ctx.get(), EVP_shake128(), nullptr) != 1)
        throw std::runtime_error("SHAKE128 is not available");
    label(l);
}

Transcript::~Transcript() = default;

void Transcript::absorb(std::span<const std::uint8_t> bytes) {
    if (EVP_DigestUpdate(state_->ctx.get(), bytes.data(), bytes.size()) != 1)
        throw std::runtime_error("SHAKE128 update failed");
}

void Transcript::label(std::string_view l) {
    absorb(as_bytes(l));
    absorb(u32be(l.size()));
}

void Transcript::append(std::span<const std::uint8_t> bytes) {
    absorb(bytes);
    absorb(u32be(bytes.size()));
}

void Transcript::add(std::string_view l, std::span<const std::uint8_t> bytes) {
    label(l);
    append(bytes);
}

// The 48 squeezed bytes come from a copy taken after the marker but before its length. The length
// is absorbed afterwards, so the live state differs from the squeezed one and repeated challenges
// under the same label differ.
Fq Transcript::challenge(std::string_view l) {
    constexpr std::string_view kChallenge = "challenge";
    label(l);
    absorb(as_bytes(kChallenge));
    Ctx copy = new_ctx();
    std::array<std::uint8_t, 48> out{};
    if (EVP_MD_CTX_copy_ex(copy.get(), state_->ctx.get()) != 1 ||
        EVP_DigestFinalXOF(copy.get(), out.data(), out.size()) != 1)
        throw std::runtime_error("SHAKE128 squeeze failed");
    absorb(u32be(kChallenge.size()));
    // The 48 bytes are read big-endian and reduced into the field.
    return Fq::from_bytes_be_mod(out);
}

}  // namespace velmora_ring_proof

// The development key: a setting holding a 32-byte sr25519 mini secret, by default the public
// development key of "//Alice". Its value never appears in a message or a log record.
#include <cstdlib>

#include "dev_key.hpp"
#include "velmora_text/hex.hpp"

namespace velmora_chain::registration {

namespace {

constexpr const char* kDefaultDevSeed =
    "e5be9a5092b81bca64be81d212e7f2f9eba183bb7a90954f7b76361f6edb5c0a";

}  // namespace

Result<velmora_secret::SecretArray<32>> dev_seed() {
    const char* setting = std::getenv(kDevSeedVar);
    std::string_view text = setting != nullptr && *setting != '\0' ? setting : kDefaultDevSeed;
    auto bytes = velmora_text::hex_decode(text);
    if (!bytes || bytes->size() != 32) {
        if (bytes) velmora_secret::wipe(*bytes);
        return std::unexpected(std::string(kDevSeedVar) +
                               " must hold a 32-byte sr25519 mini secret in hex");
    }
    velmora_secret::SecretArray<32> mini(std::span<const std::uint8_t, 32>(bytes->data(), 32));
    velmora_secret::wipe(*bytes);
    return mini;
}

}  // namespace velmora_chain::registration

namespace velmora_chain::registration::detail {

Result<velmora_sr25519::Keypair> dev_keypair() {
    auto mini = dev_seed();
    if (!mini) return std::unexpected(std::move(mini.error()));
    return velmora_sr25519::Keypair::from_mini_secret(mini->span());
}

}  // namespace velmora_chain::registration::detail

// The paired-session entry of the credential store (JSON written by the phone app), read as
// load_paired_data reads it.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "velmora_wallet/keystore.hpp"

namespace {

class OneEntry final : public velmora_wallet::keystore::CredentialStore {
  public:
    explicit OneEntry(std::string_view secret) : secret_(secret) {}
    std::optional<velmora_secret::SecretBytes> read(std::string_view, std::string_view) override {
        return velmora_secret::SecretBytes(std::span<const std::uint8_t>(
            reinterpret_cast<const std::uint8_t*>(secret_.data()), secret_.size()));
    }

  private:
    std::string_view secret_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    OneEntry store(std::string_view(reinterpret_cast<const char*>(data), size));
    (void)velmora_wallet::keystore::load_paired_data(store);
    return 0;
}

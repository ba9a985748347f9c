// libFuzzer target: People-chain node replies (state_getStorage readings and the typed queries'
// reply reading through a transport that returns the input).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "velmora_chain_core/identity.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace id = velmora_chain_core::identity;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)id::extract_storage_bytes(text);
    auto echo = [text](std::string_view) -> id::Result<std::string> { return std::string(text); };
    (void)id::resolve_username_with("alice", velmora_chain_core::ChainId::PaseoPeopleNext, echo);
    (void)id::resolve_identity_with(std::string(64, 'a'), echo);
    return 0;
}

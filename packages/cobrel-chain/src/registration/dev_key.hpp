#pragma once
#include "velmora_chain/registration.hpp"

namespace velmora_chain::registration::detail {

// The development keypair from its setting; the error never shows the setting's value.
Result<velmora_sr25519::Keypair> dev_keypair();

}  // namespace velmora_chain::registration::detail

#pragma once
// The X3DH bundle of one device of an identity record, without checking the record: for callers
// that ran verify_device_prekeys once over the whole record and take many devices from it.
// Private to the package.
#include "velmora_crypto/v3/identity.hpp"
#include "velmora_crypto/x3dh.hpp"

namespace velmora_crypto::v3::detail {

// Offers the device's first listed one-time prekey, when it has one.
x3dh::X3dhPrekeyBundle prekey_bundle_of(const identity::DeviceRecord& device);

}  // namespace velmora_crypto::v3::detail

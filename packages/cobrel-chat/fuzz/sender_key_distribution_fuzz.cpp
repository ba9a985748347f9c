// libFuzzer target: a sender-key distribution record and a sender-key payload. Either refused
// with a message, or the decoded value's own encoding decodes again to the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "velmora_crypto/v3/broadcast.hpp"
#include "velmora_crypto/v3/broadcast_storage.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace b = velmora_crypto::v3::broadcast;
    const std::span<const std::uint8_t> input(data, size);
    auto record = b::SenderKeyDistributionRecord::from_cbor_data(input);
    if (!record) {
        if (record.error().message().empty()) std::abort();
    } else {
        auto again = b::SenderKeyDistributionRecord::from_cbor_data(record->to_cbor_data());
        if (!again || !(*again == *record)) std::abort();
    }
    auto payload = b::decode_sender_key_payload(input);
    if (!payload) {
        if (payload.error().message().empty()) std::abort();
    } else {
        const auto bytes = b::encode_sender_key_payload(*payload);
        auto again = b::decode_sender_key_payload(bytes);
        if (!again || b::encode_sender_key_payload(*again) != bytes) std::abort();
    }
    return 0;
}

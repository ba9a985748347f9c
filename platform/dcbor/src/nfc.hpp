#pragma once
// Unicode normalization form C for the text strings of deterministic CBOR. Private to the
// library: ICU stays out of its public headers.
#include <optional>
#include <string>
#include <string_view>

namespace velmora_dcbor::detail {

// Whether well-formed UTF-8 `text` is in NFC. Linear in its length; allocates nothing.
bool is_nfc(std::string_view text);

// The NFC form of well-formed UTF-8 `text`, or nothing when `text` is to be written as it is:
// already in NFC, or ill-formed UTF-8, which is no text to normalize (the decoder refuses it).
std::optional<std::string> to_nfc(std::string_view text);

}  // namespace velmora_dcbor::detail

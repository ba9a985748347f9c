#include "nfc.hpp"

#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>
#include <unicode/stringpiece.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "velmora_text/utf8.hpp"

namespace velmora_dcbor::detail {
namespace {

bool is_ascii(std::string_view text) {
    return std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// ICU's NFC data is built in; failing to load it means a broken installation.
const icu::Normalizer2& nfc() {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* n = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status) || n == nullptr) std::abort();
    return *n;
}

bool fits_icu(std::string_view text) {
    return text.size() <= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());
}

}  // namespace

bool is_nfc(std::string_view text) {
    if (is_ascii(text)) return true;  // the common case, and always NFC
    if (!fits_icu(text)) return false;
    UErrorCode status = U_ZERO_ERROR;
    const bool normal = nfc().isNormalizedUTF8(
        icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())), status);
    return U_SUCCESS(status) && normal;
}

std::optional<std::string> to_nfc(std::string_view text) {
    if (is_ascii(text) || !velmora_text::is_valid_utf8(text)) return std::nullopt;
    if (!fits_icu(text)) std::abort();  // 2 GiB of text is no record field
    if (is_nfc(text)) return std::nullopt;
    std::string out;
    icu::StringByteSink<std::string> sink(&out, static_cast<std::int32_t>(text.size()));
    UErrorCode status = U_ZERO_ERROR;
    nfc().normalizeUTF8(0, icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())),
                        sink, nullptr, status);
    if (U_FAILURE(status)) std::abort();  // only on allocation failure for valid UTF-8
    return out;
}

}  // namespace velmora_dcbor::detail

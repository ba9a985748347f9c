// libFuzzer target: reading the payment wallet's journal file, and writing back what was read
// (which must read again as the same entries).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "quillon/payment_journal.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto journal = quillon::decode_journal(text);
    if (!journal) return 0;
    auto again = quillon::decode_journal(quillon::encode_journal(*journal));
    if (!again || *again != *journal) std::abort();
    return 0;
}

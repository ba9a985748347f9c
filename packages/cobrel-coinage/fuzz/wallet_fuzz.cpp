// libFuzzer target: what the coinage client reads from Coinage storage, view functions and its
// recovery state file. The first byte picks the decoder; the rest is the input.
//   0: CoinRecord; 1: RingStatus; 2: LegacyRecyclerState; 3: recycler location;
//   4: the recovery state file text; 5: a view function's answer; 6: a list of member keys.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "velmora_coinage/chain_client.hpp"
#include "velmora_coinage/records.hpp"
#include "velmora_coinage/state_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::span<const std::uint8_t> rest(data + 1, size - 1);
    using namespace velmora_coinage;
    switch (data[0] % 7) {
        case 0:
            (void)decode_coin_record(rest);
            break;
        case 1:
            (void)decode_ring_status(rest);
            break;
        case 2:
            (void)decode_legacy_recycler_state(rest);
            break;
        case 3:
            (void)decode_recycler_location(rest);
            break;
        case 5:
            (void)decode_view_function_result(rest);
            break;
        case 6:
            (void)decode_account_list(rest);
            break;
        default: {
            auto r = read_recovery_result(
                std::string_view(reinterpret_cast<const char*>(rest.data()), rest.size()));
            // What is read writes back to a text that reads to the same value.
            if (r && read_recovery_result(write_recovery_result(*r)) != r) __builtin_trap();
        }
    }
    return 0;
}

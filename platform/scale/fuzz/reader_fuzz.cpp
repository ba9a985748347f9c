// The SCALE reader over hostile bytes: each step takes one operation byte and reads what it
// names from the rest, until the input or the reader fails. A compact read encodes back to a
// value that reads the same.
#include <cstdint>
#include <span>

#include "velmora_scale/scale.hpp"

// Each loop turn consumes an operation byte and, unless that read fails, moves past what the
// operation names. The loop stops at the first failed read or when the input is used up. It
// returns 0 on every input; only the traps report a fault.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    velmora_scale::Reader r(std::span<const std::uint8_t>(data, size));
    bool ok = true;
    while (ok && !r.empty()) {
        const auto op = r.u8();
        if (!op) break;
        // Taking the byte modulo 14 gives every one of the 256 byte values an operation.
        switch (*op % 14) {
            case 0:
                ok = r.u16().has_value();
                break;
            case 1:
                ok = r.u32().has_value();
                break;
            case 2:
                ok = r.u64().has_value();
                break;
            case 3:
                ok = r.boolean().has_value();
                break;
            // The length comes from one byte, so at most 255 bytes are requested.
            case 4: {
                const auto n = r.u8();
                ok = n && r.bytes(*n).has_value();
                break;
            }
            case 5: {
                const auto n = r.u8();
                ok = n && r.skip(*n).has_value();
                break;
            }
            case 6: {
                const auto v = r.compact();
                ok = v.has_value();
                // The reader accepts only the shortest encoding, and encode_compact writes that
                // encoding. Re-reading it must therefore give the same value and consume every
                // byte, or the trap stops the run.
                if (ok) {
                    const auto again = velmora_scale::encode_compact(*v);
                    velmora_scale::Reader back(again);
                    const auto w = back.compact();
                    if (!w || *w != *v || !back.empty()) __builtin_trap();
                }
                break;
            }
            case 7:
                ok = r.compact_u32().has_value();
                break;
            case 8:
                ok = r.compact_u64().has_value();
                break;
            case 9: {
                const auto n = r.sequence_length();
                ok = n.has_value();
                // sequence_length promises a count no larger than the bytes left, so a larger
                // count is a fault.
                if (ok && *n > r.remaining()) __builtin_trap();
                break;
            }
            case 10:
                ok = r.byte_string().has_value();
                break;
            case 11:
                ok = r.text().has_value();
                break;
            case 12:
                ok = r.skip_byte_string().has_value();
                break;
            case 13:
                ok = r.option_tag().has_value();
                break;
        }
        // No sequence of reads may move the position past the end of the input.
        if (r.position() > size) __builtin_trap();
    }
    return 0;
}

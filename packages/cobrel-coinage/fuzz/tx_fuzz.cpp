// libFuzzer target: what the transaction client reads from a node. The first byte picks the
// decoder; the rest is the node's bytes.
//   0: a validity answer; 1: runtime metadata for the version-5 build; 2: watch messages (one per
//   line); 3: the alias proofs of an unload token.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <variant>

#include "velmora_coinage/tx_v5.hpp"
#include "velmora_coinage/tx_validity.hpp"
#include "velmora_coinage/tx_watch.hpp"

namespace {

// A watch channel that replays the fuzz frames in order, one per read, and ignores anything the
// client sends.
class Frames final : public velmora_coinage::WatchChannel {
  public:
    explicit Frames(std::deque<std::string> frames) : frames_(std::move(frames)) {}
    std::expected<void, std::string> send_text(std::string_view) override { return {}; }
    std::expected<velmora_coinage::WatchFrame, velmora_coinage::WatchReadError> read(
        std::chrono::milliseconds) override {
        // Once the queue is empty, each read returns the "end" error at once, regardless of the
        // timeout it was given.
        if (frames_.empty()) return std::unexpected(velmora_coinage::WatchReadError{true, "end"});
        auto f = std::move(frames_.front());
        frames_.pop_front();
        return velmora_coinage::WatchFrame{false, std::move(f)};
    }
    void close() override {}

  private:
    std::deque<std::string> frames_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // size is at least 1 here, so the span of the bytes after the selector byte is valid even when
    // it is empty.
    const std::span<const std::uint8_t> bytes(data + 1, size - 1);
    // Any first byte picks a case. For example, 6 picks case 2 and 255 picks case 3.
    switch (data[0] % 4) {
        case 0: {
            // A decoded verdict is shown to the user: its text must come out for any bytes.
            auto validity = velmora_coinage::decode_transaction_validity(bytes);
            if (validity) {
                if (auto* error =
                        std::get_if<velmora_coinage::TransactionValidityError>(&*validity))
                    (void)velmora_coinage::validity_error_text(*error);
            }
            break;
        }
        case 1: {
            velmora_coinage::TxInputs in;
            // Only the node's metadata bytes come from the input. The call and the inputs stay
            // fixed, so findings point at the metadata decoding.
            in.as_coinage = velmora_coinage::AsCoin{};
            const velmora_coinage::Bytes call{50, 1, 0};
            (void)velmora_coinage::build_v5_orvaline_people_extrinsic(
                velmora_coinage::Bytes(bytes.begin(), bytes.end()), call, in);
            break;
        }
        case 2: {
            std::deque<std::string> frames;
            std::string current;
            // Splits the input on newlines into frames.
            for (auto b : bytes) {
                if (b == '\n') {
                    frames.push_back(std::move(current));
                    current.clear();
                } else {
                    current.push_back(static_cast<char>(b));
                }
            }
            // The last piece is always pushed, so "a\n" gives the frames "a" and "", and empty
            // input gives one empty frame.
            frames.push_back(std::move(current));
            (void)velmora_coinage::run_watch_blocking(
                "ws://fuzz", "0x00", [](const velmora_coinage::WatchStatus&) {}, {},
                [&](const std::string&, const velmora_coinage::WatchOptions&)
                    -> std::expected<std::unique_ptr<velmora_coinage::WatchChannel>, std::string> {
                    // The connect callback hands the collected frames to a Frames channel in place
                    // of a real socket.
                    return std::make_unique<Frames>(std::move(frames));
                });
            break;
        }
        default: {
            velmora_coinage::AsUnloadToken token;
            // The raw bytes become the alias proofs as they are, so any length and content reach
            // the value decoder.
            token.alias_proofs.assign(bytes.begin(), bytes.end());
            (void)velmora_coinage::orvaline_as_coinage_value(token);
            break;
        }
    }
    return 0;
}

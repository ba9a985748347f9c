#include "velmora_test/standin.hpp"

#include <chrono>
#include <stdexcept>

namespace velmora_test {

StandIn::StandIn(std::string script, std::vector<std::string> args, bool tls)
    : script_(std::move(script)), args_(std::move(args)), tls_(tls) {
    start("0");
}

void StandIn::start(const std::string& port) {
    std::vector<std::string> argv = {
        "node", std::string(VELMORA_SOURCE_ROOT) + "/tests/standin/" + script_, "--port", port};
    argv.insert(argv.end(), args_.begin(), args_.end());
    process_ = std::make_unique<BackgroundProcess>(argv);
    // Startup gets 30 s to print its port line.
    auto line = process_->read_line(std::chrono::seconds(30));
    if (!line) throw std::runtime_error("stand-in " + script_ + " did not start");
    port_ = *line;
}

std::string StandIn::url() const {
    return (tls_ ? "wss://localhost:" : "ws://127.0.0.1:") + port_;
}

std::string StandIn::http_url() const {
    return (tls_ ? "https://localhost:" : "http://127.0.0.1:") + port_;
}

std::string StandIn::command(const std::string& line) {
    process_->write_line(line);
    std::string output;
    for (;;) {
        auto reply = process_->read_line(std::chrono::seconds(30));
        if (!reply) throw std::runtime_error("stand-in did not answer " + line);
        // Only the last line before the acknowledgement is kept: "count 3 1" then "ok ..." returns
        // "count 3 1". A line starting "error " throws.
        if (reply->starts_with("ok ")) return output.empty() ? *reply : output;
        if (reply->starts_with("error ")) throw std::runtime_error("stand-in: " + *reply);
        output = *reply;
    }
}

void StandIn::kill() {
    if (process_) process_->kill();
}

void StandIn::restart() {
    kill();
    start(port_);
}

}  // namespace velmora_test

/*
 * Runs tests/standin/scripted-jsonrpc.mjs under node and drives it through the process's read_line
 * and write_line. The constructor reads the port the script announces on its first line. answer
 * and answer_bytes each write one JSON line per scripted reply, and request reads back one JSON
 * line per request the node received. A test therefore queues its answers, makes its call, then
 * reads what arrived.
 */
#pragma once
// The scripted loopback JSON-RPC server of tests/standin, driven from a test.
#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "velmora_test/hex.hpp"
#include "velmora_test/oracle.hpp"
#include "velmora_test/process.hpp"

class ScriptedNode {
  public:
    ScriptedNode()
        : proc_({"node",
                 (velmora_test::source_root() / "tests/standin/scripted-jsonrpc.mjs").string()}) {
        // Both reads wait at most 10 seconds and throw on a missing line, so a silent node fails
        // the test instead of hanging it.
        auto line = proc_.read_line(std::chrono::seconds(10));
        if (!line) throw std::runtime_error("scripted node did not start");
        // The start-up line must be JSON carrying an integer "port"; any other shape makes parse
        // or get throw.
        port_ = nlohmann::json::parse(*line)["port"].get<int>();
    }
    std::string url(const std::string& scheme = "http://") const {
        return scheme + "127.0.0.1:" + std::to_string(port_);
    }
    // Queues the answer to the next request.
    void answer(const std::string& body, int status = 200, int delay_ms = 0) {
        proc_.write_line(
            nlohmann::json({{"status", status}, {"body", body}, {"delayMs", delay_ms}}).dump());
    }
    void answer_bytes(const std::vector<std::uint8_t>& body) {
        proc_.write_line(
            nlohmann::json({{"status", 200}, {"bodyHex", velmora_test::hex(body)}}).dump());
    }
    // What the node received: {"method", "url", "contentType", "body"}.
    nlohmann::json request() {
        auto line = proc_.read_line(std::chrono::seconds(10));
        if (!line) throw std::runtime_error("no request reached the scripted node");
        return nlohmann::json::parse(*line);
    }
    // The JSON-RPC method of the next request received.
    std::string method() {
        // Consumes one request line, just as request() does, so a test calls one or the other for
        // a given request, not both.
        return nlohmann::json::parse(request()["body"].get<std::string>())["method"]
            .get<std::string>();
    }

  private:
    velmora_test::BackgroundProcess proc_;
    int port_ = 0;
};

// Wraps a result in a JSON-RPC 2.0 reply with id 0, e.g. ok(5) dumps
// {"id":0,"jsonrpc":"2.0","result":5} with the keys sorted.
inline std::string ok(const nlohmann::json& result) {
    return nlohmann::json({{"jsonrpc", "2.0"}, {"id", 0}, {"result", result}}).dump();
}

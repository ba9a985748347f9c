#pragma once
// A stand-in node of tests/standin run in the background: started on 127.0.0.1 (a free port, or
// a given one to come back after a restart), driven through its stdin line protocol.
#include <memory>
#include <string>
#include <vector>

#include "velmora_test/process.hpp"

namespace velmora_test {

class StandIn {
  public:
    // `script`: path under tests/standin, e.g. "statement-store/node.mjs".
    StandIn(std::string script, std::vector<std::string> args = {}, bool tls = false);
    std::string url() const;  // ws://127.0.0.1:<port> or wss://localhost:<port>
    // The same node's HTTP JSON-RPC address: http://127.0.0.1:<port> or https://localhost:<port>.
    std::string http_url() const;
    const std::string& port() const { return port_; }
    // Sends one command line and waits for its acknowledgement; returns the line the command
    // printed before it ("count 3 1"), else the acknowledgement.
    std::string command(const std::string& line);
    void kill();
    // Starts the same node again on the same port.
    void restart();

  private:
    void start(const std::string& port);
    std::string script_;
    std::vector<std::string> args_;
    bool tls_;
    std::string port_;
    std::unique_ptr<BackgroundProcess> process_;
};

}  // namespace velmora_test

// Connects once (WebSocket or HTTP POST) and prints how it ended, for the resolver tests, which
// run it with a slow resolver preloaded. Usage: dns_probe ws|http <url> <connect timeout ms>
// Output: one line "<kind> <timed_out> <elapsed ms> <message>" (kind -1 on success).
#include <chrono>
#include <cstdio>
#include <string>

#include "velmora_net/net.hpp"

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    const std::string mode = argv[1];
    const velmora_net::Millis timeout(std::stol(argv[3]));
    const auto start = std::chrono::steady_clock::now();
    std::optional<velmora_net::NetError> error;
    if (mode == "ws") {
        velmora_net::WsOptions options;
        options.connect_timeout = timeout;
        auto ws = velmora_net::WebSocket::connect(argv[2], options);
        if (!ws) error = ws.error();
    } else {
        velmora_net::HttpOptions options;
        options.connect_timeout = timeout;
        auto r = velmora_net::http_post(argv[2], "{}", {}, options);
        if (!r) error = r.error();
    }
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
    std::printf("%d %d %lld %s\n", error ? static_cast<int>(error->kind) : -1,
                error && error->timed_out ? 1 : 0, static_cast<long long>(ms),
                error ? error->message().c_str() : "connected");
    return 0;
}

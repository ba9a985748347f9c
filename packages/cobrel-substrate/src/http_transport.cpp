/*
 * Sends one JSON-RPC call as an HTTP POST and passes the reply body to the shared response parser;
 * it also builds an HTTP-backed client from a node URL. The request id is fixed at 0, and limits_
 * caps both the total time and the reply size.
 */
#include "velmora_net/net.hpp"
#include "velmora_substrate/rpc.hpp"
#include "velmora_text/utf8.hpp"

namespace velmora_substrate {

using error::Error;

std::expected<std::string, Error> HttpTransport::send_request(
    std::string_view method, const std::optional<std::string>& params) const {
    auto body = build_json_rpc_request(0, method, params);
    if (!body) return std::unexpected(body.error());
    velmora_net::HttpOptions options;
    options.total_timeout = std::chrono::duration_cast<velmora_net::Millis>(limits_.total_timeout);
    options.max_response_bytes = limits_.max_response_bytes;
    auto response =
        velmora_net::http_post(url_, *body, {{"Content-Type", "application/json"}}, options);
    if (!response) {
        const auto& e = response.error();
        // Over-size and body-read failures are reported as body read errors, and any other network
        // failure as a send error.
        if (e.kind == velmora_net::NetError::Kind::TooLarge ||
            e.kind == velmora_net::NetError::Kind::Body) {
            return std::unexpected(Error::rpc("HTTP body read error: " + e.message()));
        }
        return std::unexpected(Error::rpc("HTTP send error: " + e.message()));
    }
    // The status is not examined: nodes answer errors with a JSON-RPC body whatever the status.
    return parse_json_rpc_response(velmora_text::to_valid_utf8(response->body));
}

std::expected<SubstrateRpc, Error> SubstrateRpc::from_url(std::string_view url) {
    return from_transport(std::make_shared<HttpTransport>(http_url_for(url)));
}

}  // namespace velmora_substrate

/*
 * Shared HTTP plumbing for the People-chain modules. post_first tries each endpoint in order with
 * one set of options. It skips any transport failure or non-UTF-8 body and returns the first
 * usable body. A status outside 2xx never causes a skip; it is only logged when
 * walk.warn_on_status is set. parse_reply and member then read the returned text.
 */
#include <nlohmann/json.hpp>

#include "http.hpp"

#include "velmora_jsonrpc/jsonrpc.hpp"
#include "velmora_log/log.hpp"
#include "velmora_net/net.hpp"
#include "velmora_text/format.hpp"
#include "velmora_text/utf8.hpp"

namespace velmora_chain_core::detail {

namespace {

using velmora_text::fmt;

// Supplies log text only. A code not listed gives an empty phrase, and the log then drops the
// separating space, so a 418 logs just "418".
std::string_view reason_phrase(int status) {
    switch (status) {
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 408:
            return "Request Timeout";
        case 413:
            return "Payload Too Large";
        case 429:
            return "Too Many Requests";
        case 500:
            return "Internal Server Error";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        default:
            return "";
    }
}

// Where the first ill-formed UTF-8 sequence starts, if any.
std::optional<std::size_t> first_invalid_utf8(std::string_view text) {
    // A length of 0 marks an ill-formed sequence. Otherwise, advancing by n keeps i at sequence
    // starts, so the index returned is where a sequence begins.
    for (std::size_t i = 0; i < text.size();) {
        const auto n = velmora_text::utf8_sequence_length(text, i);
        if (n == 0) return i;
        i += n;
    }
    return std::nullopt;
}

}  // namespace

std::string request_text(std::string_view method, const nlohmann::json& params) {
    // The id is always 1 because each request is posted on its own and its reply is read alone.
    return velmora_jsonrpc::request(1, method, params);
}

std::optional<std::string> post_first(const std::vector<std::string>& endpoints,
                                      std::string_view body, const Walk& walk,
                                      std::vector<std::string>* failures,
                                      std::chrono::milliseconds timeout) {
    velmora_net::HttpOptions options;
    options.total_timeout = timeout;
    // The connect timeout is capped at the total timeout: a 2000 ms deadline lowers any larger
    // default connect timeout to 2000 ms.
    options.connect_timeout = std::min<std::chrono::milliseconds>(options.connect_timeout, timeout);
    const std::vector<velmora_net::Header> headers = {{"Content-Type", "application/json"}};
    for (const auto& endpoint : endpoints) {
        velmora_log::info(walk.target, fmt("{} trying RPC endpoint: {}", walk.tag, endpoint));
        auto response = velmora_net::http_post(endpoint, body, headers, options);
        if (!response) {
            const auto& e = response.error();
            // Read and TooLarge count as read errors; every other kind counts as a request error.
            // The choice changes only the log and failure text.
            const bool read = e.kind == velmora_net::NetError::Kind::Read ||
                              e.kind == velmora_net::NetError::Kind::TooLarge;
            if (read) {
                velmora_log::warn(walk.target, fmt("{} failed to read response from {}: {}",
                                                   walk.tag, endpoint, e.message()));
                if (failures) failures->push_back(fmt("{} read error: {}", endpoint, e.message()));
            } else {
                velmora_log::warn(walk.target,
                                  fmt("{} HTTP error for {}: {}", walk.tag, endpoint, e.message()));
                if (failures)
                    failures->push_back(fmt("{} request error: {}", endpoint, e.message()));
            }
            continue;
        }
        if (auto bad = first_invalid_utf8(response->body)) {
            const auto why = fmt("invalid utf-8 sequence from index {}", *bad);
            velmora_log::warn(walk.target,
                              fmt("{} non-UTF-8 response from {}: {}", walk.tag, endpoint, why));
            if (failures) failures->push_back(fmt("{} non-UTF8 response: {}", endpoint, why));
            continue;
        }
        // A non-2xx body is still returned below; this step only warns.
        if (walk.warn_on_status && (response->status < 200 || response->status > 299)) {
            const auto phrase = reason_phrase(response->status);
            velmora_log::warn(walk.target,
                              fmt("{} non-success HTTP status from {}: {}{}{}", walk.tag, endpoint,
                                  response->status, phrase.empty() ? "" : " ", phrase));
        }
        // The body is moved out because the response is not used again.
        return std::move(response->body);
    }
    return std::nullopt;
}

std::expected<velmora_jsonrpc::Reader, std::string> parse_reply(std::string_view text) {
    velmora_jsonrpc::Reader reader;
    if (auto read = reader.read(text); !read) return std::unexpected(read.error().message());
    return reader;
}

std::optional<velmora_jsonrpc::Value> member(const velmora_jsonrpc::Reader& reply,
                                             std::string_view name) {
    auto root = reply.root();
    if (!root) return std::nullopt;
    return root->member(name);
}

}  // namespace velmora_chain_core::detail

/*
 * Parses absolute http, https, ws and wss URLs into scheme, host, optional port and request
 * target, and gives the default port when none was written. parse_url splits after "://", cuts the
 * authority at the first '/', '?' or '#', and drops any userinfo. It then reads either a bracketed
 * IPv6 host or host:port, checks the port, strips the fragment and makes the target start with
 * '/'. The scheme and an unbracketed host are lowercased; every failure returns a message instead
 * of a Url.
 */
#include <algorithm>
#include <cctype>
#include <charconv>

#include "velmora_net/net.hpp"

namespace velmora_net {

std::uint16_t Url::effective_port() const {
    // An explicit port wins over the default, even 0, since the optional is tested for presence
    // and not for value.
    if (port) return *port;
    return secure() ? 443 : 80;
}

std::expected<Url, std::string> parse_url(std::string_view text) {
    auto sep = text.find("://");
    // sep == 0 rejects input such as "://x" that has no scheme.
    if (sep == std::string_view::npos || sep == 0) {
        return std::unexpected("relative URL without a base");
    }
    Url url;
    url.scheme = std::string(text.substr(0, sep));
    for (char& c : url.scheme)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (url.scheme != "http" && url.scheme != "https" && url.scheme != "ws" &&
        url.scheme != "wss") {
        return std::unexpected("unsupported URL scheme: " + url.scheme);
    }
    std::string_view rest = text.substr(sep + 3);
    for (char c : rest) {
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) {
            return std::unexpected("invalid character in URL");
        }
    }
    auto auth_end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, auth_end);
    std::string_view tail = auth_end == std::string_view::npos ? "" : rest.substr(auth_end);
    // The last '@' splits off the userinfo, which is discarded: "user:pw@h" leaves "h".
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
        authority = authority.substr(at + 1);
    }
    std::string_view port_text;
    bool has_port = false;
    if (!authority.empty() && authority.front() == '[') {
        auto close = authority.find(']');
        if (close == std::string_view::npos) return std::unexpected("invalid IPv6 address");
        // The brackets are removed and the address is kept as written, without lowercasing.
        url.host = std::string(authority.substr(1, close - 1));
        auto after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return std::unexpected("invalid IPv6 address");
            port_text = after.substr(1);
            has_port = true;
        }
    } else {
        auto colon = authority.rfind(':');
        if (colon != std::string_view::npos) {
            port_text = authority.substr(colon + 1);
            has_port = true;
            authority = authority.substr(0, colon);
        }
        url.host = std::string(authority);
        for (char& c : url.host)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    // A trailing colon with nothing after it, as in "h:", leaves port unset so the scheme's
    // default applies.
    if (has_port && !port_text.empty()) {
        unsigned value = 0;
        auto [end, ec] =
            std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
        // "12a" fails the end check and "99999" fails the range check; a sign or an empty number
        // fails from_chars.
        if (ec != std::errc{} || end != port_text.data() + port_text.size() || value > 65535) {
            return std::unexpected("invalid port number");
        }
        url.port = static_cast<std::uint16_t>(value);
    }
    // The fragment is dropped, so "/a/b?x=1#frag" becomes "/a/b?x=1".
    if (auto hash = tail.find('#'); hash != std::string_view::npos) tail = tail.substr(0, hash);
    // The path always starts with a slash ("?q" alone means "/?q").
    if (tail.empty() || tail.front() == '?') url.target.push_back('/');
    url.target.append(tail);
    return url;
}

}  // namespace velmora_net

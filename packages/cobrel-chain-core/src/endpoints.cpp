#include "velmora_chain_core/endpoints.hpp"

#include <cstdlib>
#include <string_view>

namespace velmora_chain_core {

namespace {

// The non-empty, blank-trimmed pieces of a comma-separated setting; none when it is unset or
// holds no piece.
std::vector<std::string> setting_list(const char* name) {
    std::vector<std::string> out;
    const char* value = std::getenv(name);
    if (value == nullptr) return out;
    std::string_view rest = value;
    constexpr std::string_view kBlank = " \t\r\n";
    for (;;) {
        const auto comma = rest.find(',');
        std::string_view piece = rest.substr(0, comma);
        const auto b = piece.find_first_not_of(kBlank);
        if (b != std::string_view::npos)
            out.emplace_back(piece.substr(b, piece.find_last_not_of(kBlank) - b + 1));
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return out;
}

}  // namespace

std::vector<std::string> people_endpoints(ChainId chain) {
    switch (chain) {
        case ChainId::PolkadotPeople: {
            auto list = setting_list(kPolkadotPeopleRpcVar);
            if (list.empty())
                list.assign(std::begin(kDefaultPolkadotPeopleRpc),
                            std::end(kDefaultPolkadotPeopleRpc));
            return list;
        }
        case ChainId::PaseoPeopleNext: {
            auto list = setting_list(kPaseoPeopleNextRpcVar);
            if (list.empty()) list.emplace_back(kDefaultPaseoPeopleNextRpc);
            return list;
        }
        default:
            return {};
    }
}

std::string default_attestation_endpoint() {
    return people_endpoints(ChainId::PaseoPeopleNext).front();
}

}  // namespace velmora_chain_core

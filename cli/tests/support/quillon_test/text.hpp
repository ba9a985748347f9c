#pragma once
// Reading what a quillon process printed.
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace quillon_test {

// The lines of a text, without their newlines.
inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// The numbers of a comma-separated list ("352,353,354").
inline std::vector<std::uint32_t> indices_in(const std::string& list) {
    std::vector<std::uint32_t> out;
    std::istringstream in(list);
    for (std::string item; std::getline(in, item, ',');)
        out.push_back(static_cast<std::uint32_t>(std::stoul(item)));
    return out;
}

// The member names of a JSON object, in its order.
inline std::vector<std::string> keys_of(const nlohmann::json& doc) {
    std::vector<std::string> out;
    for (auto it = doc.begin(); it != doc.end(); ++it)
        out.push_back(it.key());
    return out;
}

}  // namespace quillon_test

/*
 * Reads the hex metadata blobs shipped in the JavaScript files of the @polkadot/types-support
 * package under the test source root and turns them into raw bytes. kSupported lists the files the
 * reference test walks, in order, and load removes either form of wrapping so that callers get
 * bytes starting with the "meta" prefix.
 */
#pragma once
// Real runtime metadata shipped by the pinned @polkadot/types-support package.
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "velmora_scale/scale.hpp"
#include "velmora_test/hex.hpp"
#include "velmora_test/oracle.hpp"

namespace metadata_files {

inline const std::vector<std::string> kSupported = {
    "v14/kusama-hex.js",           "v14/polkadot-hex.js",
    "v14/substrate-hex.js",        "v14/substrate-contracts-node-hex.js",
    "v15/asset-hub-kusama-hex.js", "v15/asset-hub-polkadot-hex.js",
    "v15/kusama-hex.js",           "v15/polkadot-hex.js",
    "v15/substrate-hex.js",        "v16/substrate-hex.js",
};
inline const std::string kLargest = "v16/substrate-hex.js";

inline std::filesystem::path root() {
    return velmora_test::source_root() /
           "tests/reference/node_modules/@polkadot/types-support/metadata";
}

// The metadata bytes as a node's state_getMetadata returns them: files that hold the runtime
// call's Option<OpaqueMetadata> answer are unwrapped to the "meta"-prefixed bytes inside.
inline std::vector<std::uint8_t> load(const std::string& file) {
    std::ifstream in(root() / file);
    if (!in) throw std::runtime_error("cannot open " + file);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string text = ss.str();
    // The hex is taken between the first "'0x" and the next single quote; the +1 skips the opening
    // quote and the length leaves out both quotes.
    const auto start = text.find("'0x");
    const auto end = text.find('\'', start + 1);
    if (start == std::string::npos || end == std::string::npos)
        throw std::runtime_error("no hex in " + file);
    auto bytes = velmora_test::unhex(text.substr(start + 1, end - start - 1));
    // Bytes that already start with "meta" need no unwrapping; more than four bytes are required
    // so that a version byte follows the prefix.
    if (bytes.size() > 4 && bytes[0] == 'm' && bytes[1] == 'e' && bytes[2] == 't' &&
        bytes[3] == 'a') {
        return bytes;
    }
    // Otherwise the blob must be a SCALE Option set to Some that holds a length-prefixed byte
    // string. A None tag, a bad tag or a short string all fall through to the throw.
    velmora_scale::Reader r(bytes);
    if (r.option_tag().value_or(false)) {
        auto inner = r.byte_string();
        if (inner) return {inner->begin(), inner->end()};
    }
    throw std::runtime_error("unexpected wrapping in " + file);
}

}  // namespace metadata_files

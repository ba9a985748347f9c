#pragma once
// The statement-store client's tests: a fresh key folder, the bytes of a file, the node the
// client talks to, and a client without key or subscription thread around every test.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "subscription.hpp"
#include "velmora_chain/statement_store/client.hpp"
#include "velmora_chain/statement_store/transport.hpp"

namespace ss_test {

inline std::filesystem::path fresh_dir(const std::string& name) {
    auto dir = std::filesystem::temp_directory_path() /
               ("ss-client-" + std::to_string(getpid()) + "-" + name);
    std::filesystem::remove_all(dir);
    return dir;
}

inline std::vector<std::uint8_t> read_file(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

// Points the client at `endpoint`. Subscription threads read the endpoints and the dialect
// while they run, so nothing here is ever restored (changing the environment under a reading
// thread is a data race).
inline void use_node(const std::string& endpoint,
                     std::optional<std::string> dialect = std::nullopt) {
    namespace transport = velmora_chain::statement_store::transport;
    transport::set_endpoint_override(std::vector<std::string>{endpoint});
    if (dialect) setenv(transport::kDialectVar, dialect->c_str(), 1);
}

// Every test starts without a key or a subscription thread, whatever ran before it in this
// process.
class Clean : public testing::Test {
  protected:
    void SetUp() override { velmora_chain::statement_store::client::reset(); }
    void TearDown() override { velmora_chain::statement_store::client::reset(); }
};

}  // namespace ss_test

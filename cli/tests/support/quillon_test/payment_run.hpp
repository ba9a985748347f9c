#pragma once
// chat-e2e-v2-payment as a process: Alice's and Bob's material files, the statement-store and
// Coinage stand-ins the runs use, and the marker lines a run printed.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quillon_test/material_files.hpp"
#include "quillon_test/run.hpp"
#include "quillon_test/text.hpp"
#include "velmora_test/standin.hpp"

namespace quillon_test {

// Marker lines of a run: "KEY" -> the text after "KEY=" or "KEY ", first occurrence.
struct Markers {
    std::vector<std::string> lines;
    std::vector<std::string> keys;  // in order, repeats of one key in a row kept once
    explicit Markers(const std::string& err) : lines(lines_of(err)) {
        for (const auto& l : lines) {
            auto key = l.substr(0, l.find_first_of("= "));
            if (keys.empty() || keys.back() != key) keys.push_back(key);
        }
    }
    bool has(const std::string& key) const { return std::ranges::find(keys, key) != keys.end(); }
    std::string value(const std::string& key) const {
        for (const auto& l : lines)
            if (l.starts_with(key + "=") || l.starts_with(key + " "))
                return l.substr(key.size() + 1);
        ADD_FAILURE() << "no " << key << " line";
        return {};
    }
    // The indices of every "KEY=<n>,<n>,..." line, in order (none when there is no such line).
    std::vector<std::uint32_t> indices(const std::string& key) const {
        std::vector<std::uint32_t> out;
        for (const auto& l : lines) {
            if (!l.starts_with(key + "=")) continue;
            const auto list = l.substr(key.size() + 1);
            if (list.empty() || list.find_first_not_of("0123456789,") != std::string::npos)
                continue;
            for (auto i : indices_in(list))
                out.push_back(i);
        }
        return out;
    }
};

using Env = std::map<std::string, std::optional<std::string>>;

// The payment command between Alice and Bob, against a statement-store stand-in and a Coinage
// stand-in started with `chain_args`; its top-ups are paid by `faucet_suri`.
class PaymentRuns : public ChatMaterialFiles {
  protected:
    PaymentRuns(std::vector<std::string> chain_args, std::string faucet_suri,
                std::string readiness_sleep_ms)
        : chain_("coinage-chain/node.mjs", std::move(chain_args)),
          faucet_suri_(std::move(faucet_suri)),
          readiness_sleep_ms_(std::move(readiness_sleep_ms)) {}

    // The run's settings, `env` added over them (a value of none removes the setting).
    velmora_test::ProcessOptions options(const Env& env = {}) const {
        velmora_test::ProcessOptions options;
        options.env["COBREL_STATEMENT_STORE_WS_ENDPOINTS"] = store_.url();
        options.env["COBREL_STATEMENT_STORE_DIALECT"] = "expiry";
        options.env["COINAGE_RPC_URL"] = chain_.url();
        options.env["FUNDING_RPC_URL"] = chain_.url();
        options.env["COINAGE_FAUCET_SURI"] = faucet_suri_;
        options.env["COBREL_RING_DOMAIN"] = "small";
        options.env["QUILLON_TEST_READINESS_SLEEP_MS"] = readiness_sleep_ms_;
        for (const auto& [k, v] : env)
            options.env[k] = v;
        options.timeout = std::chrono::seconds(240);
        return options;
    }
    // The command line: the command, both material files, then `extra`.
    std::vector<std::string> args(const std::vector<std::string>& extra) const {
        std::vector<std::string> out{"chat-e2e-v2-payment", "--alice", alice_, "--bob", bob_};
        out.insert(out.end(), extra.begin(), extra.end());
        return out;
    }
    velmora_test::ProcessResult run(const std::vector<std::string>& extra, const Env& env = {}) {
        return run_quillon(args(extra), options(env));
    }

    velmora_test::StandIn store_{"statement-store/node.mjs", {"--dialect", "expiry"}};
    velmora_test::StandIn chain_;

  private:
    std::string faucet_suri_;
    std::string readiness_sleep_ms_;
};

}  // namespace quillon_test

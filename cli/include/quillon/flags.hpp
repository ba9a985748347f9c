#pragma once
// The argument conventions every command follows.
//
// Tokens are read left to right. A value flag consumes the next token whatever it looks like; as
// the last token it has no value and counts as absent (also when it repeats an earlier, valued
// occurrence: the last occurrence wins). A switch takes no value. Any other token fails at once
// with "unexpected <command> arg: <token>", so it is reported before any missing flag.
//
//     auto flags = FlagReader("submit").value("--label").value("--key-dir").toggle("--ensure")
//                      .read(args);
//     if (!flags) return std::unexpected(flags.error());
//     if (auto ok = flags->require({"--label", "--key-dir"}); !ok) return ok;
//
// Thread: plain values. Secrets: a flag's value (a mnemonic given with --mnemonic) is held in a
// plain string that is not wiped, as the argument vector it came from is not.
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quillon/error.hpp"

namespace quillon {

class Flags {
  public:
    // Returns: the value of a value flag, or nullopt when it is absent.
    std::optional<std::string> get(std::string_view flag) const;
    // Returns: whether a switch was given.
    bool on(std::string_view flag) const;
    // Returns: the value. Errors: "missing <flag>".
    Result<std::string> need(std::string_view flag) const;
    // Tests the flags in the given order. Errors: "missing <flag>" for the first absent one.
    Result<> require(std::initializer_list<std::string_view> flags) const;

  private:
    friend class FlagReader;
    std::map<std::string, std::string, std::less<>> values_;
    std::set<std::string, std::less<>> switches_;
};

class FlagReader {
  public:
    // A test run on every value as it is read (a number, a known mode); its error ends reading.
    using Check = std::function<Result<>(std::string_view value)>;

    explicit FlagReader(std::string command) : command_(std::move(command)) {}

    // A flag followed by a value; flag names are given whole ("--label"). Returns: *this.
    FlagReader& value(std::string flag);
    // A value flag that must not be the last token: there it fails at once with
    // `missing_value_message` instead of counting as absent. `check`, when given, runs on every
    // value read for it. Returns: *this.
    FlagReader& value(std::string flag, std::optional<std::string> missing_value_message,
                      Check check = {});
    // A flag without a value. Returns: *this.
    FlagReader& toggle(std::string flag);

    // Returns: the flags read. Errors: "unexpected <command> arg: <token>", a flag's missing-value
    // message, or the first failing check's error.
    Result<Flags> read(std::span<const std::string> args) const;

  private:
    struct Rule {
        bool takes_value = true;
        std::optional<std::string> missing_value_message;
        Check check;
    };
    std::string command_;
    std::map<std::string, Rule, std::less<>> rules_;
};

// Returns: the positional argument at `index`. Errors: `missing_message` when the list is
// shorter. Tokens after the positional arguments a command reads are ignored.
Result<std::string> positional(std::span<const std::string> args, std::size_t index,
                               std::string_view missing_message);

// Returns: a decimal unsigned 64-bit number: an optional leading "+", then digits only. Errors:
// "cannot parse integer from empty string", "invalid digit found in string", "number too large to
// fit in target type".
Result<std::uint64_t> parse_u64(std::string_view text);

}  // namespace quillon

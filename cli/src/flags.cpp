/*
 * Parses command-line flags. A FlagReader holds one rule per flag name, and read() walks the
 * arguments once, filling a Flags with values and present switches that handlers then query.
 * Parsing stops at the first token that is not a known flag, so no positional argument may appear
 * among the flags.
 */
#include "quillon/flags.hpp"

#include <limits>

namespace quillon {

std::optional<std::string> Flags::get(std::string_view flag) const {
    auto it = values_.find(flag);
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

bool Flags::on(std::string_view flag) const {
    return switches_.contains(flag);
}

Result<std::string> Flags::need(std::string_view flag) const {
    auto it = values_.find(flag);
    if (it == values_.end()) return fail("missing " + std::string(flag));
    return it->second;
}

Result<> Flags::require(std::initializer_list<std::string_view> flags) const {
    for (auto flag : flags) {
        if (!values_.contains(flag)) return fail("missing " + std::string(flag));
    }
    return {};
}

// Registering the same flag name again replaces its earlier rule.
FlagReader& FlagReader::value(std::string flag) {
    rules_[std::move(flag)] = Rule{};
    return *this;
}

FlagReader& FlagReader::value(std::string flag, std::optional<std::string> missing_value_message,
                              Check check) {
    rules_[std::move(flag)] = Rule{true, std::move(missing_value_message), std::move(check)};
    return *this;
}

FlagReader& FlagReader::toggle(std::string flag) {
    rules_[std::move(flag)] = Rule{false, std::nullopt, {}};
    return *this;
}

Result<Flags> FlagReader::read(std::span<const std::string> args) const {
    Flags flags;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const auto& token = args[i];
        auto rule = rules_.find(token);
        if (rule == rules_.end()) return fail("unexpected " + command_ + " arg: " + token);
        if (!rule->second.takes_value) {
            flags.switches_.insert(token);
            continue;
        }
        if (i + 1 == args.size()) {
            if (rule->second.missing_value_message) {
                return fail(*rule->second.missing_value_message);
            }
            // A last occurrence without a value wins too: the flag is absent.
            flags.values_.erase(token);
            continue;
        }
        // The next token is always taken as the value, even when it looks like a flag: "--username
        // --mnemonic" stores "--mnemonic" as the username.
        const auto& value = args[++i];
        if (rule->second.check) {
            if (auto ok = rule->second.check(value); !ok) return std::unexpected(ok.error());
        }
        // A repeated flag keeps its last value, so "--username a --username b" yields "b". The
        // check runs on every occurrence.
        flags.values_.insert_or_assign(token, value);
    }
    return flags;
}

Result<std::string> positional(std::span<const std::string> args, std::size_t index,
                               std::string_view missing_message) {
    if (index >= args.size()) return fail(std::string(missing_message));
    return args[index];
}

// Accepts one optional leading '+' followed by decimal digits only, so '-' and spaces fail. All
// characters are checked before any arithmetic, so a bad digit is reported even in an overlong
// number.
Result<std::uint64_t> parse_u64(std::string_view text) {
    if (text.empty()) return fail("cannot parse integer from empty string");
    if (text.front() == '+') text.remove_prefix(1);
    // A sign alone is a digit missing, as is any other non-digit.
    if (text.empty()) return fail("invalid digit found in string");
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return fail("invalid digit found in string");
    }
    for (char c : text) {
        auto digit = static_cast<std::uint64_t>(c - '0');
        // Stops before value*10+digit exceeds 18446744073709551615. With value
        // 1844674407370955161, digit 5 passes and reaches that maximum, while digit 6 fails.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
            return fail("number too large to fit in target type");
        }
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace quillon

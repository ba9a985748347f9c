/*
 * Reads and writes the recovery state as JSON text: a document of coins, vouchers and a
 * scanned_up_to counter. write_recovery_result emits each record as an object whose keys follow
 * field order. read_recovery_result parses the text with the JSON-RPC reader and checks it record
 * by record through Fields, the integer and account readers and readiness. Each of these raises
 * Fail, which is caught once and turned into an error string. load_recovery_state opens and bounds
 * the file, parses it, then has check_recovery_entries compare every stored key with the one the
 * vault derives for its index; save_recovery_state writes the text through the private-file
 * writer.
 */
#include "velmora_coinage/state_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <nlohmann/json.hpp>

#include "velmora_io/io.hpp"
#include "velmora_io/private_file.hpp"
#include "velmora_jsonrpc/jsonrpc.hpp"
#include "velmora_text/quote.hpp"

namespace velmora_coinage {

namespace {

using ojson = nlohmann::ordered_json;
using velmora_jsonrpc::Value;

// Error carrier thrown by the readers in this namespace and caught only in read_recovery_result,
// so one bad field unwinds the whole read.
struct Fail {
    std::string text;
};

// Names a value's JSON kind for error messages; scalars carry their text, strings an excerpt, and
// arrays and objects only the words sequence and map.
std::string kind_of(const Value& v) {
    switch (v.kind()) {
        case Value::Kind::Null:
            return "null";
        case Value::Kind::Bool:
            return "boolean `" + v.text() + "`";
        case Value::Kind::Integer:
            return "integer `" + v.text() + "`";
        case Value::Kind::Float:
            return "floating point `" + v.text() + "`";
        case Value::Kind::String:
            return "string " + v.excerpt();
        case Value::Kind::Array:
            return "sequence";
        case Value::Kind::Object:
            return "map";
    }
    return "value";
}

// Always throws; expected names what the field should have been, giving for example "invalid type:
// null, expected an integer for `age`".
[[noreturn]] void invalid_type(const Value& v, const std::string& expected) {
    throw Fail{"invalid type: " + kind_of(v) + ", expected " + expected};
}

// Narrows a JSON integer to T and refuses non-integers. A value unsigned_integer yields is checked
// only against T's maximum, and one that only integer yields is checked only against T's minimum.
// For example, if unsigned_integer yields 300 for std::uint8_t, 300 exceeds 255 and the
// out-of-range Fail at the end is thrown.
template <typename T>
T integer(const Value& v, const char* field) {
    const std::string expected = std::string("an integer for `") + field + "`";
    if (v.kind() != Value::Kind::Integer) invalid_type(v, expected);
    if (auto n = v.unsigned_integer()) {
        if (*n <= static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
            return static_cast<T>(*n);
    } else if (auto i = v.integer()) {
        if (*i >= static_cast<std::int64_t>(std::numeric_limits<T>::min()))
            return static_cast<T>(*i);
    }
    throw Fail{"invalid value: integer `" + v.text() + "` out of range for `" + field + "`"};
}

// Reads an int8 and then requires exponent_in_use to accept it; used for both exponent and
// recycler_value fields.
std::int8_t exponent(const Value& v, const char* field) {
    const auto e = integer<std::int8_t>(v, field);
    if (!exponent_in_use(e))
        throw Fail{"invalid value: exponent " + std::to_string(e) + " for `" + field +
                   "` is outside 0..14"};
    return e;
}

// An account is a JSON array of exactly 32 integers, each narrowed to a byte, so a 31-element
// array or an element of 256 is refused.
AccountId account(const Value& v, const char* field) {
    if (!v.is_array()) invalid_type(v, "an array of 32 bytes");
    if (v.size() != 32)
        throw Fail{"invalid length " + std::to_string(v.size()) +
                   ", expected an array of 32 bytes for `" + field + "`"};
    AccountId out{};
    std::size_t i = 0;
    // The length check above keeps i below 32 for every write.
    v.each([&](Value item) {
        out[i++] = integer<std::uint8_t>(item, field);
        return true;
    });
    return out;
}

// Treats a missing field and an explicit JSON null alike as nullopt; only a present non-null value
// reaches read and can fail.
template <typename T, typename F>
std::optional<T> optional_of(const std::optional<Value>& v, F read) {
    if (!v || v->is_null()) return std::nullopt;
    return read(*v);
}

// A record as an object (any key order, unknown keys skipped unread, a field named twice
// refused) or as an array of its fields.
class Fields {
  public:
    // names fixes each field's position; values_ holds one slot per name, filled from an object by
    // key or from an array by position. In array form every slot is set, JSON nulls included, so
    // required never fails there and optional_of turns those nulls into nullopt.
    Fields(const Value& v, const char* record, std::vector<const char*> names)
        : names_(names), values_(names.size()) {
        const std::string expected = std::string("struct ") + record;
        if (v.is_object()) {
            v.each_member([&](std::string_view key, Value value) {
                // The key is compared against every name, so a key outside names leaves all slots
                // untouched.
                for (std::size_t i = 0; i < names_.size(); ++i) {
                    if (key != names_[i]) continue;
                    // A slot already filled means the same key appeared earlier in this object.
                    if (values_[i]) throw Fail{"duplicate field `" + std::string(key) + "`"};
                    values_[i] = value;
                }
                return true;
            });
        } else if (v.is_array()) {
            // Array form needs exactly one element per name: with three names, two elements give
            // an invalid length and four give trailing elements.
            if (v.size() < names.size())
                throw Fail{"invalid length " + std::to_string(v.size()) + ", expected " + expected +
                           " with " + std::to_string(names.size()) + " elements"};
            if (v.size() > names.size())
                throw Fail{"trailing elements in " + expected + " (" + std::to_string(v.size()) +
                           " given, " + std::to_string(names.size()) + " expected)"};
            std::size_t i = 0;
            v.each([&](Value item) {
                values_[i++] = item;
                return true;
            });
        } else {
            invalid_type(v, expected);
        }
    }
    // i must be below the number of names; the slot is empty only when an object lacked the key.
    const std::optional<Value>& optional(std::size_t i) const { return values_[i]; }
    const Value& required(std::size_t i) const {
        if (!values_[i]) throw Fail{std::string("missing field `") + names_[i] + "`"};
        return *values_[i];
    }

  private:
    std::vector<const char*> names_;
    std::vector<std::optional<Value>> values_;
};

// Accepts Waiting, Ready and Missing as bare strings or as a single-key map whose value is null.
// Degraded is accepted only as a single-key map holding its member_count as an object or a
// one-element array. These are the forms write_recovery_result emits.
VoucherReadiness readiness(const Value& v) {
    static const char* kNames = "one of `Waiting`, `Ready`, `Degraded`, `Missing`";
    auto unit = [&](std::string_view name) -> std::optional<VoucherReadiness> {
        if (name == "Waiting") return Waiting{};
        if (name == "Ready") return Ready{};
        if (name == "Missing") return Missing{};
        return std::nullopt;
    };
    if (auto text = v.string()) {
        const auto name = *text;
        if (auto r = unit(name)) return *r;
        // Degraded carries data, so its bare-string form is a type error rather than an unknown
        // variant.
        if (name == "Degraded") invalid_type(v, "struct variant VoucherReadiness::Degraded");
        throw Fail{"unknown variant `" + velmora_text::excerpt(name) + "`, expected " + kNames};
    }
    if (!v.is_object()) invalid_type(v, "variant identifier");
    // Exactly one key, so the callback below stops after the first member and value is set
    // whenever it is used.
    if (v.size() != 1) throw Fail{"invalid type: map, expected map with a single key"};
    std::string_view name;
    std::optional<Value> value;
    v.each_member([&](std::string_view k, Value x) {
        name = k;
        value = x;
        return false;
    });
    if (auto r = unit(name)) {
        // A unit variant wrapped in a map must hold null: {"Ready": null} is accepted, {"Ready":
        // 1} refused.
        if (!value->is_null()) invalid_type(*value, "unit variant");
        return *r;
    }
    if (name != "Degraded")
        throw Fail{"unknown variant `" + velmora_text::excerpt(name) + "`, expected " + kNames};
    // An array of other than one element is refused here, with a message naming the Degraded
    // variant.
    if (value->is_array() && value->size() != 1)
        throw Fail{"invalid length " + std::to_string(value->size()) +
                   ", expected struct variant VoucherReadiness::Degraded with 1 element"};
    Fields f(*value, "variant VoucherReadiness::Degraded", {"member_count"});
    return Degraded{integer<std::uint32_t>(f.required(0), "member_count")};
}

// Reads a coin record; derivation_index may be absent or null, and the other four fields are
// required.
CoinInfo coin(const Value& v) {
    Fields f(v, "CoinInfo", {"derivation_index", "owner_account", "exponent", "cents", "age"});
    CoinInfo c;
    c.derivation_index = optional_of<std::uint32_t>(f.optional(0), [](const Value& x) {
        return integer<std::uint32_t>(x, "derivation_index");
    });
    c.owner_account = account(f.required(1), "owner_account");
    c.exponent = exponent(f.required(2), "exponent");
    c.cents = integer<std::uint64_t>(f.required(3), "cents");
    c.age = integer<std::uint16_t>(f.required(4), "age");
    // cents must equal cents_of(exponent), so a record whose two fields disagree is refused even
    // though each is in range.
    if (c.cents != cents_of(c.exponent))
        throw Fail{"invalid value: cents " + std::to_string(c.cents) + " is not 2^" +
                   std::to_string(c.exponent)};
    return c;
}

// Reads a voucher record. derivation_index, member_key, exponent and readiness are required;
// recycler_value, ring_index and ring_member_count may be null or absent. recycler_value is held
// to the same exponent rule as exponent.
VoucherInfo voucher(const Value& v) {
    Fields f(v, "VoucherInfo",
             {"derivation_index", "member_key", "exponent", "recycler_value", "ring_index",
              "ring_member_count", "readiness"});
    VoucherInfo out;
    out.derivation_index = integer<std::uint32_t>(f.required(0), "derivation_index");
    out.member_key = account(f.required(1), "member_key");
    out.exponent = exponent(f.required(2), "exponent");
    out.recycler_value = optional_of<std::int8_t>(
        f.optional(3), [](const Value& x) { return exponent(x, "recycler_value"); });
    out.ring_index = optional_of<std::uint32_t>(
        f.optional(4), [](const Value& x) { return integer<std::uint32_t>(x, "ring_index"); });
    out.ring_member_count = optional_of<std::uint32_t>(f.optional(5), [](const Value& x) {
        return integer<std::uint32_t>(x, "ring_member_count");
    });
    out.readiness = readiness(f.required(6));
    return out;
}

// Writes the 32 bytes as a JSON array of numbers, the form account reads back.
ojson account_json(const AccountId& a) {
    ojson out = ojson::array();
    for (auto b : a)
        out.push_back(b);
    return out;
}

// Emits null for an empty optional, which optional_of reads back as nullopt.
template <typename T>
ojson opt(const std::optional<T>& v) {
    return v ? ojson(*v) : ojson(nullptr);
}

}  // namespace

// Keys are inserted in the same order as the readers' field lists, and ordered_json keeps that
// order in the output. Empty optionals are written as null, not left out.
std::string write_recovery_result(const RecoveryResult& result) {
    ojson coins = ojson::array();
    for (const CoinInfo& c : result.coins) {
        ojson o = ojson::object();
        o["derivation_index"] = opt(c.derivation_index);
        o["owner_account"] = account_json(c.owner_account);
        o["exponent"] = static_cast<int>(c.exponent);
        o["cents"] = c.cents;
        o["age"] = c.age;
        coins.push_back(std::move(o));
    }
    ojson vouchers = ojson::array();
    for (const VoucherInfo& v : result.vouchers) {
        ojson o = ojson::object();
        o["derivation_index"] = v.derivation_index;
        o["member_key"] = account_json(v.member_key);
        o["exponent"] = static_cast<int>(v.exponent);
        o["recycler_value"] =
            v.recycler_value ? ojson(static_cast<int>(*v.recycler_value)) : ojson(nullptr);
        o["ring_index"] = opt(v.ring_index);
        o["ring_member_count"] = opt(v.ring_member_count);
        // Degraded is nested as {"Degraded":{"member_count":n}}; the other variants become their
        // bare names.
        if (const auto* d = std::get_if<Degraded>(&v.readiness)) {
            ojson inner = ojson::object();
            inner["member_count"] = d->member_count;
            ojson outer = ojson::object();
            outer["Degraded"] = std::move(inner);
            o["readiness"] = std::move(outer);
        } else {
            o["readiness"] = std::holds_alternative<Waiting>(v.readiness) ? "Waiting"
                             : std::holds_alternative<Ready>(v.readiness) ? "Ready"
                                                                          : "Missing";
        }
        vouchers.push_back(std::move(o));
    }
    ojson doc = ojson::object();
    doc["coins"] = std::move(coins);
    doc["vouchers"] = std::move(vouchers);
    doc["scanned_up_to"] = result.scanned_up_to;
    // Pretty-printed with two-space indentation.
    return doc.dump(2);
}

// Returns the reader's located parse message when the text is not JSON, or the first Fail's text
// otherwise; only Fail is caught, so anything else thrown propagates.
std::expected<RecoveryResult, std::string> read_recovery_result(std::string_view text) {
    // Read in place, then checked record by record: the first bad record ends the reading, and
    // nothing but the records' own values is built.
    velmora_jsonrpc::Reader reader;
    if (auto read = reader.read_located(text); !read)
        return std::unexpected(read.error().message());
    try {
        Fields f(*reader.root(), "RecoveryResult", {"coins", "vouchers", "scanned_up_to"});
        RecoveryResult out;
        const Value& coins = f.required(0);
        // coins and vouchers must be arrays; an empty array yields no records. Records are
        // appended in file order, so positions reported by check_recovery_entries match the file.
        if (!coins.is_array()) invalid_type(coins, "a sequence");
        coins.each([&](Value c) {
            out.coins.push_back(coin(c));
            return true;
        });
        const Value& vouchers = f.required(1);
        if (!vouchers.is_array()) invalid_type(vouchers, "a sequence");
        vouchers.each([&](Value v) {
            out.vouchers.push_back(voucher(v));
            return true;
        });
        out.scanned_up_to = integer<std::uint32_t>(f.required(2), "scanned_up_to");
        return out;
    } catch (const Fail& fail) {
        return std::unexpected(fail.text);
    }
}

// Confirms that each stored key is the one the vault derives for the stored derivation index, and
// stops at the first mismatch or vault error. Coins without a derivation index are skipped, while
// every voucher is checked. Reported positions are zero-based within their own list.
std::expected<void, CoinageError> check_recovery_entries(const RecoveryResult& result,
                                                         const CoinageVault& vault) {
    for (std::size_t i = 0; i < result.coins.size(); ++i) {
        const CoinInfo& c = result.coins[i];
        if (!c.derivation_index) continue;
        auto owner = vault.coin_account_id(*c.derivation_index);
        // A vault error is returned as it is, without the coin's position.
        if (!owner) return std::unexpected(owner.error());
        if (*owner != c.owner_account)
            return std::unexpected(CoinageError::message(
                "coin " + std::to_string(i) +
                " of the state file: owner account is not the key of derivation index " +
                std::to_string(*c.derivation_index)));
    }
    for (std::size_t i = 0; i < result.vouchers.size(); ++i) {
        const VoucherInfo& v = result.vouchers[i];
        auto member = vault.voucher_member_key(v.derivation_index);
        if (!member) return std::unexpected(member.error());
        if (*member != v.member_key)
            return std::unexpected(CoinageError::message(
                "voucher " + std::to_string(i) +
                " of the state file: member key is not the key of derivation index " +
                std::to_string(v.derivation_index)));
    }
    return {};
}

// Serializes with write_recovery_result and hands the bytes to write_private_file; a write failure
// is reported with the path and the writer's message.
std::expected<void, CoinageError> save_recovery_state(const std::filesystem::path& path,
                                                      const RecoveryResult& result) {
    const std::string text = write_recovery_result(result);
    auto written = velmora_io::write_private_file(
        path, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    if (!written)
        return std::unexpected(CoinageError::message("failed to write recovery state " +
                                                     path.string() + ": " + written.error()));
    return {};
}

// Failures before the vault check are prefixed with "failed to read recovery state" and the path,
// while a vault-check error is returned unchanged.
std::expected<RecoveryResult, CoinageError> load_recovery_state(const std::filesystem::path& path,
                                                                const CoinageVault& vault) {
    auto fail = [&](const std::string& why) {
        return std::unexpected(
            CoinageError::message("failed to read recovery state " + path.string() + ": " + why));
    };
    // Without blocking: a FIFO at the path is refused below instead of waiting for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return fail(velmora_io::errno_text(errno));
    struct stat st;
    // Refuses directories, devices and FIFOs, and files larger than kMaxStateFileBytes; the
    // descriptor is closed on this path too.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::uint64_t>(st.st_size) > kMaxStateFileBytes) {
        ::close(fd);
        return fail("not a regular file of at most " + std::to_string(kMaxStateFileBytes) +
                    " bytes");
    }
    // Bounded while reading: the file may keep growing after the size check above.
    auto text = velmora_io::read_to_end(fd, kMaxStateFileBytes);
    ::close(fd);
    // EFBIG from read_to_end is taken as the limit being reached during reading; any other errno
    // is reported as text.
    if (!text && text.error() == EFBIG) return fail("file grew past the size limit");
    if (!text) return fail(velmora_io::errno_text(text.error()));
    auto result = read_recovery_result(*text);
    if (!result) return fail(result.error());
    if (auto checked = check_recovery_entries(*result, vault); !checked)
        return std::unexpected(checked.error());
    return std::move(*result);
}

}  // namespace velmora_coinage

/*
 * Finds the first place where a JSON text breaks the grammar or the reader's limits, and reports
 * it by line, column and a fixed description. Scanner walks the text once as a state machine: run
 * holds what may come next (a value, a key, a colon, a separator or the end), and keeps each open
 * container's kind in a fixed array of kMaxDepth flags instead of recursing. It hands strings,
 * escapes, numbers and literals to helpers that either advance pos_ or return a Fault at a byte
 * offset. locate_syntax_fault then turns that offset into a 1-based line and a column counted in
 * UTF-8 characters.
 */
#include "syntax_locator.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <system_error>

#include "velmora_jsonrpc/jsonrpc.hpp"
#include "velmora_text/utf8.hpp"

namespace velmora_jsonrpc {
namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// at is a byte offset into the scanned text, either where the offending token starts or where the
// scan stopped; too_deep sets apart the depth fault from grammar faults.
struct Fault {
    std::size_t at;
    std::string what;
    bool too_deep = false;
};

class Scanner {
  public:
    explicit Scanner(std::string_view text) : text_(text) {}

    std::optional<Fault> run();

  private:
    // The ...OrClose states come only right after an opening bracket, so only there may a
    // container close at once; Key and Value after a comma refuse a closing bracket, which is how
    // [1,] and {"a":1,} fail.
    enum class Expect { Value, ValueOrClose, Key, KeyOrClose, Colon, CommaOrClose, End };

    bool at_end() const { return pos_ >= text_.size(); }
    // No bounds check: every caller tests at_end first.
    char peek() const { return text_[pos_]; }
    void skip_space() {
        while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r'))
            ++pos_;
    }
    // The state after a complete value: inside a container a separator, else the end.
    Expect after_value() const { return depth_ == 0 ? Expect::End : Expect::CommaOrClose; }
    // Steps over the bracket that closes the innermost container.
    Expect close() {
        ++pos_;
        --depth_;
        return after_value();
    }

    std::optional<Fault> string();
    std::optional<Fault> escape();
    std::optional<Fault> number();
    std::optional<Fault> literal();

    std::string_view text_;
    std::size_t pos_ = 0;
    // Count of open containers, which is also the index of the next free slot in object_.
    std::size_t depth_ = 0;
    // Whether each open container is an object.
    std::array<bool, kMaxDepth> object_{};
};

std::optional<Fault> Scanner::run() {
    Expect expect = Expect::Value;
    // Each pass skips whitespace, then consumes one token or bracket or returns; the loop ends
    // only by returning.
    for (;;) {
        skip_space();
        // End is tested before the end-of-text check, because running out of text is exactly what
        // End wants.
        if (expect == Expect::End) {
            if (at_end()) return std::nullopt;
            return Fault{pos_, "text after the JSON value"};
        }
        // Read before dispatch so separator messages name '}' or ']' to match the innermost
        // container; at depth 0 it is false.
        const bool in_object = depth_ > 0 && object_[depth_ - 1];
        if (at_end()) {
            switch (expect) {
                case Expect::Value:
                case Expect::ValueOrClose:
                    return Fault{pos_, "expected a value, found the end of the text"};
                case Expect::Key:
                case Expect::KeyOrClose:
                    return Fault{pos_, "expected a member name, found the end of the text"};
                case Expect::Colon:
                    return Fault{pos_, "expected ':', found the end of the text"};
                // Only CommaOrClose reaches here, since End returned above.
                default:
                    return Fault{pos_, in_object
                                           ? "expected ',' or '}', found the end of the text"
                                           : "expected ',' or ']', found the end of the text"};
            }
        }
        const char c = peek();
        switch (expect) {
            case Expect::Value:
            case Expect::ValueOrClose: {
                // Only an array can close here: ValueOrClose is set only after '['.
                if (expect == Expect::ValueOrClose && c == ']') {
                    expect = close();
                    continue;
                }
                if (c == '{' || c == '[') {
                    // object_ is full, so depth_ equals kMaxDepth; with the limit of 64 the tests
                    // use, nested(200) stops at byte 64, column 65.
                    if (depth_ == object_.size()) {
                        // One level deeper than the limit only an empty container may sit, as the
                        // reader allows: it holds nothing to walk.
                        const std::size_t open = pos_++;
                        skip_space();
                        // Whitespace inside the empty pair is allowed, so '[ ]' passes; anything
                        // else faults at the opening bracket with too_deep set.
                        if (at_end() || peek() != (c == '{' ? '}' : ']'))
                            return Fault{
                                open, "nested deeper than " + std::to_string(kMaxDepth) + " levels",
                                true};
                        ++pos_;
                        // No slot is taken, so depth_ stays at the limit and after_value gives
                        // CommaOrClose for the container around it.
                        expect = after_value();
                        continue;
                    }
                    // The recorded kind decides later whether '}' or ']' closes it and whether a
                    // comma leads to a key or a value.
                    object_[depth_++] = c == '{';
                    ++pos_;
                    expect = c == '{' ? Expect::KeyOrClose : Expect::ValueOrClose;
                    continue;
                }
                std::optional<Fault> fault;
                if (c == '"')
                    fault = string();
                else if (c == '-' || is_digit(c))
                    fault = number();
                else if (c == 't' || c == 'f' || c == 'n')
                    fault = literal();
                else
                    return Fault{pos_, "expected a value"};
                // A helper's fault already points at the right byte, so it is passed up unchanged.
                if (fault) return fault;
                expect = after_value();
                continue;
            }
            case Expect::Key:
            case Expect::KeyOrClose:
                if (expect == Expect::KeyOrClose && c == '}') {
                    expect = close();
                    continue;
                }
                if (c != '"')
                    return Fault{pos_, expect == Expect::Key
                                           ? "expected a member name in double quotes after ','"
                                           : "expected a member name in double quotes or '}'"};
                if (auto fault = string()) return fault;
                expect = Expect::Colon;
                continue;
            case Expect::Colon:
                if (c != ':') return Fault{pos_, "expected ':' after the member name"};
                ++pos_;
                expect = Expect::Value;
                continue;
            case Expect::CommaOrClose:
                if (c == ',') {
                    ++pos_;
                    // After a comma an object needs another key and an array another value;
                    // neither state accepts a closing bracket.
                    expect = in_object ? Expect::Key : Expect::Value;
                    continue;
                }
                if (c == (in_object ? '}' : ']')) {
                    expect = close();
                    continue;
                }
                return Fault{pos_, in_object ? "expected ',' or '}'" : "expected ',' or ']'"};
            // Unreachable: End returned at the top of the loop.
            case Expect::End:
                break;
        }
    }
}

// Called with pos_ on the opening quote and leaves it after the closing one. Control bytes and bad
// UTF-8 are reported at the offending byte, an unclosed string at its opening quote.
std::optional<Fault> Scanner::string() {
    const std::size_t open = pos_++;
    while (!at_end()) {
        // Unsigned, so bytes from 0x80 up are not taken for control characters below 0x20.
        const auto c = static_cast<unsigned char>(peek());
        if (c == '"') {
            ++pos_;
            return std::nullopt;
        }
        if (c == '\\') {
            if (auto fault = escape()) return fault;
        } else if (c < 0x20) {
            // Writes the byte as two uppercase hex digits: for 0x0A, c >> 4 is 0 and c & 15 is 10,
            // giving U+000A.
            static constexpr char kDigits[] = "0123456789ABCDEF";
            std::string what = "control character U+00";
            what += kDigits[c >> 4];
            what += kDigits[c & 15];
            what += " inside a string (it must be written as an escape)";
            return Fault{pos_, std::move(what)};
        } else if (const std::size_t length = velmora_text::utf8_sequence_length(text_, pos_)) {
            pos_ += length;
        } else {
            return Fault{pos_, "invalid UTF-8"};
        }
    }
    return Fault{open, "string without its closing quote"};
}

std::optional<Fault> Scanner::escape() {
    const std::size_t start = pos_;
    if (pos_ + 1 >= text_.size()) return Fault{start, "escape cut off by the end of the text"};
    const char kind = text_[pos_ + 1];
    if (kind != 'u') {
        switch (kind) {
            case '"':
            case '\\':
            case '/':
            case 'b':
            case 'f':
            case 'n':
            case 'r':
            case 't':
                pos_ += 2;
                return std::nullopt;
            default:
                return Fault{start, "invalid escape in a string"};
        }
    }
    auto unit = [&](std::size_t at) -> int {
        if (at + 6 > text_.size() || text_[at] != '\\' || text_[at + 1] != 'u') return -1;
        int value = 0;
        for (std::size_t i = at + 2; i < at + 6; ++i) {
            const int digit = hex_value(text_[i]);
            if (digit < 0) return -1;
            value = value * 16 + digit;
        }
        return value;
    };
    const int first = unit(pos_);
    if (first < 0) return Fault{start, "\\u must be followed by four hexadecimal digits"};
    pos_ += 6;
    if (first >= 0xDC00 && first <= 0xDFFF)
        return Fault{start, "\\u escape of a low surrogate without a high one before it"};
    if (first >= 0xD800 && first <= 0xDBFF) {
        const int second = unit(pos_);
        // A missing or malformed second unit gives -1, which fails this range check too.
        if (second < 0xDC00 || second > 0xDFFF)
            return Fault{start, "\\u escape of a high surrogate without a low one after it"};
        pos_ += 6;
    }
    return std::nullopt;
}

// Checks the number grammar, then the range the reader can hold: integers against 64-bit limits by
// comparing digit strings, floats through from_chars. Every fault points at the number's first
// byte, a minus sign included.
std::optional<Fault> Scanner::number() {
    const std::size_t start = pos_;
    const bool negative = peek() == '-';
    if (negative) ++pos_;
    if (at_end() || !is_digit(peek())) return Fault{start, "invalid number"};
    const std::size_t digits = pos_;
    // A leading 0 must stand alone: 0 and 0.5 pass, 01 fails.
    if (peek() == '0') {
        ++pos_;
        if (!at_end() && is_digit(peek())) return Fault{start, "number with a leading zero"};
    } else {
        while (!at_end() && is_digit(peek()))
            ++pos_;
    }
    const std::size_t integer_digits = pos_ - digits;
    bool integer = true;
    std::size_t fraction = pos_, fraction_digits = 0;
    if (!at_end() && peek() == '.') {
        integer = false;
        fraction = ++pos_;
        if (at_end() || !is_digit(peek())) return Fault{start, "invalid number"};
        while (!at_end() && is_digit(peek()))
            ++pos_;
        fraction_digits = pos_ - fraction;
    }
    bool exponent_negative = false;
    std::int64_t exponent = 0;  // saturated: past a few thousand only its sign matters
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
        integer = false;
        ++pos_;
        if (!at_end() && (peek() == '+' || peek() == '-')) exponent_negative = text_[pos_++] == '-';
        if (at_end() || !is_digit(peek())) return Fault{start, "invalid number"};
        while (!at_end() && is_digit(peek())) {
            // Capped so exponent * 10 cannot overflow; past the cap the exact value cannot change
            // the sign test below.
            exponent = std::min<std::int64_t>(exponent * 10 + (peek() - '0'), 1'000'000'000);
            ++pos_;
        }
    }
    if (integer) {
        // The reader keeps integers in 64 bits: up to 2^64 - 1, down to -2^63.
        const std::string_view limit = negative ? "9223372036854775808" : "18446744073709551615";
        const std::string_view value = text_.substr(digits, integer_digits);
        // With no leading zeros possible, digit strings of equal length compare like the numbers
        // they spell. Example: 18446744073709551616 has 20 digits like the limit and is greater,
        // so it fails.
        if (value.size() > limit.size() || (value.size() == limit.size() && value > limit))
            return Fault{start, "integer out of range (the limits are -2^63 and 2^64 - 1)"};
        return std::nullopt;
    }
    // A float that rounds to infinity is refused; one that rounds to zero is read as zero.
    double value = 0;
    // from_chars sees the whole token, sign and exponent included; any result other than out of
    // range is accepted.
    if (std::from_chars(text_.data() + start, text_.data() + pos_, value).ec !=
        std::errc::result_out_of_range)
        return std::nullopt;
    // Out of range one way or the other: the power of ten of the first digit that is not zero
    // tells which.
    std::int64_t power = 0;
    std::size_t first = digits;
    while (first < digits + integer_digits && text_[first] == '0')
        ++first;
    if (first < digits + integer_digits) {
        // Example: 400 nines put the first digit at 10^399, and with e-50 power is 349, so the
        // number is refused.
        power = static_cast<std::int64_t>(digits + integer_digits - first) - 1;
    } else {
        first = fraction;
        while (first < fraction + fraction_digits && text_[first] == '0')
            ++first;
        if (first == fraction + fraction_digits) return std::nullopt;  // zero
        // Example: 0.001e312 has two zeros after the point, so power is -3, plus 312 gives 309:
        // refused; 1e-400 gives -400 and reads as zero.
        power = -static_cast<std::int64_t>(first - fraction) - 1;
    }
    power += exponent_negative ? -exponent : exponent;
    if (power > 0)
        return Fault{start, "number out of range (beyond the largest floating-point value)"};
    return std::nullopt;
}

std::optional<Fault> Scanner::literal() {
    // Words are matched by first letter, so at most one is compared; break sends a near miss such
    // as nope to the fault at pos_.
    for (std::string_view word : {"true", "false", "null"}) {
        if (word.front() != peek()) continue;
        if (text_.substr(pos_, word.size()) != word) break;
        pos_ += word.size();
        return std::nullopt;
    }
    return Fault{pos_, "invalid literal (true, false and null are the words JSON has)"};
}

}  // namespace

std::optional<SyntaxFault> locate_syntax_fault(std::string_view text) {
    auto fault = Scanner(text).run();
    if (!fault) return std::nullopt;
    SyntaxFault out;
    out.what = std::move(fault->what);
    out.too_deep = fault->too_deep;
    std::size_t line_start = 0;
    // Only line feeds start a line; a lone carriage return does not.
    for (std::size_t i = 0; i < fault->at; ++i) {
        if (text[i] == '\n') {
            ++out.line;
            line_start = i + 1;
        }
    }
    // Characters, not bytes: continuation bytes of UTF-8 do not start one.
    for (std::size_t i = line_start; i < fault->at; ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++out.column;
    return out;
}

}  // namespace velmora_jsonrpc

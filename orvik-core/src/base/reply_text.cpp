#include "base/json_forms.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string_view>

#include "base/utf8.hpp"

namespace orvik {

namespace {

// Reply texts. nlohmann's own dump writes a float with Grisu2, which now and then gives one
// digit more than the shortest text that reads back (6385.1500000000005 for 6385.15 +
// 5e-13); the replies promise the shortest, so the text is written here with std::to_chars,
// laid out as nlohmann lays out a float (fixed notation for decimal exponents -4 to 15,
// ".0" after a whole number). Everything else follows nlohmann's dump; malformed UTF-8
// (a data directory path, say) comes out as U+FFFD.

void append_float(std::string& out, double v) {
    if (!std::isfinite(v)) {
        out += "null";
        return;
    }
    if (std::signbit(v)) {
        out += '-';
        v = -v;
    }
    if (v == 0) {
        out += "0.0";
        return;
    }
    // Shortest round-trip digits, as "d.ddde+XX".
    char sci[32];
    const auto written = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific);
    const std::string_view text(sci, static_cast<std::size_t>(written.ptr - sci));
    const std::size_t e_pos = text.find('e');
    std::string digits;
    for (char c : text.substr(0, e_pos)) {
        if (c != '.') digits += c;
    }
    int exponent = 0;
    std::from_chars(text.data() + e_pos + (text[e_pos + 1] == '+' ? 2 : 1),
                    text.data() + text.size(), exponent);
    const int k = static_cast<int>(digits.size());
    const int n = exponent + 1;  // the decimal point sits after n digits
    constexpr int kMinExp = -4;
    constexpr int kMaxExp = std::numeric_limits<double>::digits10;
    if (k <= n && n <= kMaxExp) {
        out += digits;
        out.append(static_cast<std::size_t>(n - k), '0');
        out += ".0";
    } else if (0 < n && n <= kMaxExp) {
        out.append(digits, 0, static_cast<std::size_t>(n));
        out += '.';
        out.append(digits, static_cast<std::size_t>(n));
    } else if (kMinExp < n && n <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-n), '0');
        out += digits;
    } else {
        out += digits[0];
        if (k > 1) {
            out += '.';
            out.append(digits, 1);
        }
        const int e = n - 1;
        out += e < 0 ? "e-" : "e+";
        const int magnitude = e < 0 ? -e : e;
        if (magnitude < 10) out += '0';
        out += std::to_string(magnitude);
    }
}

class ReplyWriter {
  public:
    explicit ReplyWriter(int indent) : indent_(indent) {}

    void value(const Json& v, int level) {
        switch (v.type()) {
            case Json::value_t::boolean:
                out_ += v.get<bool>() ? "true" : "false";
                break;
            case Json::value_t::number_integer:
                out_ += std::to_string(v.get<std::int64_t>());
                break;
            case Json::value_t::number_unsigned:
                out_ += std::to_string(v.get<std::uint64_t>());
                break;
            case Json::value_t::number_float:
                append_float(out_, v.get<double>());
                break;
            case Json::value_t::string:
                append_json_string(out_, v.get_ref<const std::string&>(), true);
                break;
            case Json::value_t::array: {
                if (v.empty()) {
                    out_ += "[]";
                    break;
                }
                out_ += '[';
                bool first = true;
                for (const auto& element : v) {
                    if (!first) out_ += ',';
                    first = false;
                    line(level + 1);
                    value(element, level + 1);
                }
                line(level);
                out_ += ']';
                break;
            }
            case Json::value_t::object: {
                if (v.empty()) {
                    out_ += "{}";
                    break;
                }
                out_ += '{';
                bool first = true;
                for (const auto& [key, member] : v.items()) {
                    if (!first) out_ += ',';
                    first = false;
                    line(level + 1);
                    append_json_string(out_, key, true);
                    out_ += indent_ > 0 ? ": " : ":";
                    value(member, level + 1);
                }
                line(level);
                out_ += '}';
                break;
            }
            default:
                out_ += "null";
                break;  // null; binary and discarded never occur in replies
        }
    }

    std::string take() { return std::move(out_); }

  private:
    void line(int level) {
        if (indent_ == 0) return;
        out_ += '\n';
        out_.append(static_cast<std::size_t>(level * indent_), ' ');
    }

    int indent_;
    std::string out_;
};

}  // namespace

std::string reply_text(const Json& value) {
    ReplyWriter writer(0);
    writer.value(value, 0);
    return writer.take();
}

std::string pretty_text(const Json& value) {
    ReplyWriter writer(2);
    writer.value(value, 0);
    return writer.take();
}

}  // namespace orvik

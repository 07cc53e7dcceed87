#pragma once
// An event reader of another make, the reference that the import's reader must agree with on
// every body, refusals included: nlohmann's SAX parser, which reads every number as a correct
// JSON reader does (an integer beyond 64 bits as its nearest double, with its text at hand),
// nests without recursion and keeps the last of a key given twice. What it refuses and the
// import takes is rewritten before it reads the body: a lone surrogate escape is spelt as
// U+FFFD, and a number beyond a double's range as 0, its text kept beside the body.
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "import/body_reader.hpp"

namespace orvik::reference {

inline bool is_hex4(std::string_view text, std::size_t at) {
    if (at + 4 > text.size()) return false;
    for (std::size_t i = at; i < at + 4; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
    return true;
}

// The body with every escape of a lone surrogate written as the escape of U+FFFD. A backslash
// stands only inside a string in JSON, so the body's text alone tells the escapes apart.
inline std::string replace_lone_surrogates(std::string_view body) {
    std::string out;
    out.reserve(body.size());
    for (std::size_t i = 0; i < body.size(); ++i) {
        if (body[i] != '\\' || i + 1 == body.size()) {
            out += body[i];
            continue;
        }
        if (body[i + 1] != 'u' || !is_hex4(body, i + 2)) {
            out.append(body.substr(i, 2));
            ++i;
            continue;
        }
        const unsigned unit = std::stoul(std::string(body.substr(i + 2, 4)), nullptr, 16);
        const bool high = unit >= 0xD800 && unit <= 0xDBFF;
        const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
        if (high && body.substr(i + 6, 2) == "\\u" && is_hex4(body, i + 8)) {
            const unsigned next = std::stoul(std::string(body.substr(i + 8, 4)), nullptr, 16);
            if (next >= 0xDC00 && next <= 0xDFFF) {
                out.append(body.substr(i, 12));
                i += 11;
                continue;
            }
        }
        out.append(high || low ? std::string_view("\\ufffd") : body.substr(i, 6));
        i += 5;
    }
    return out;
}

// A number token of a body, in the order of the body.
struct NumberToken {
    std::string text;
    bool beyond = false;  // past a double's range: written as 0 in the body nlohmann reads
};

// The body's number tokens, each one beyond a double's range written as 0 in the body. Outside
// strings, a token that begins with a digit or a minus and runs over number characters is a
// number in any body that parses, and the parser hands the numbers over in the body's order.
inline std::vector<NumberToken> spell_out_numbers(std::string& body) {
    static const std::regex number(R"(-?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?)");
    std::vector<NumberToken> tokens;
    std::string out;
    bool in_string = false;
    for (std::size_t i = 0; i < body.size();) {
        const char c = body[i];
        if (in_string || c == '"') {
            out += c;
            if (in_string && c == '\\' && i + 1 < body.size()) out += body[++i];
            else if (c == '"') in_string = !in_string;
            ++i;
            continue;
        }
        if (c != '-' && !std::isdigit(static_cast<unsigned char>(c))) {
            out += c;
            ++i;
            continue;
        }
        const std::size_t end = body.find_first_not_of("-+.0123456789eE", i);
        NumberToken token{body.substr(i, end == std::string::npos ? end : end - i)};
        token.beyond = std::isinf(std::strtod(token.text.c_str(), nullptr)) &&
                       std::regex_match(token.text, number);
        out += token.beyond ? "0" : token.text;
        i += token.text.size();
        tokens.push_back(std::move(token));
    }
    body = std::move(out);
    return tokens;
}

// Reads the events of a body as nlohmann's parser hands its values over. Containers open around
// the value at hand: 0 for the body, 1 inside the events array, 2 for an event's members.
class Reader {
  public:
    std::vector<Event> events;
    std::vector<NumberToken> numbers;  // the body's, in its order

    bool null() { return scalar(nullptr); }
    bool boolean(bool v) { return scalar(v); }
    bool number_integer(Json::number_integer_t v) { return number(v, false); }
    bool number_unsigned(Json::number_unsigned_t v) { return number(v, false); }
    bool number_float(Json::number_float_t v, const std::string& text) {
        // A float's text holds a point or an exponent; without one it is a wide integer.
        return number(v, text.find_first_of(".eE") == std::string::npos);
    }
    bool string(std::string& v) { return scalar(v); }
    bool binary(Json::binary_t&) { return false; }
    bool start_object(std::size_t) { return open(Json::object()); }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool key(std::string& k) {
        if (depth_ != 2) {
            key_ = k;
            return true;
        }
        member_ = k == "id" ? 0 : k == "timestamp" ? 1 : k == "duration" ? 2 : k == "data" ? 3 : -1;
        if (member_ < 0) return true;
        if (seen_ & (1u << member_)) return false;
        seen_ |= 1u << member_;
        return true;
    }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
        return false;
    }

  private:
    std::size_t depth_ = 0;
    unsigned seen_ = 0;
    int member_ = -1;
    Event event_;
    Json value_;
    std::vector<Json*> open_;
    std::string key_;
    std::size_t next_number_ = 0;

    // Where a value at the current depth goes, inside the member value being built.
    Json& place(Json v) {
        if (open_.empty()) return value_ = std::move(v);
        Json& into = *open_.back();
        if (into.is_array()) return into.emplace_back(std::move(v));
        return into[key_] = std::move(v);
    }

    // A number that no double gives back exactly (a wide integer, or one past a double's range)
    // is held as its text, in a binary value, except as the duration, which is its double.
    bool number(Json v, bool wide) {
        if (next_number_ == numbers.size()) return false;
        const NumberToken& token = numbers[next_number_++];
        if (token.beyond)
            v = std::copysign(std::numeric_limits<double>::infinity(),
                              token.text[0] == '-' ? -1.0 : 1.0);
        if ((wide || token.beyond) && !(depth_ == 2 && member_ == 2))
            v = Json::binary(std::vector<std::uint8_t>(token.text.begin(), token.text.end()));
        return scalar(std::move(v));
    }

    bool scalar(Json v) {
        if (depth_ >= kMaxBodyDepth || depth_ < 2) return false;
        place(std::move(v));
        return depth_ > 2 || finish_member();
    }

    bool open(Json container) {
        if (depth_ >= kMaxBodyDepth) return false;
        if (depth_ == 0 && !container.is_array()) return false;
        if (depth_ == 1) {
            if (!container.is_object()) return false;
            event_ = Event{};
            seen_ = 0;
        } else if (depth_ >= 2) {
            open_.push_back(&place(std::move(container)));
        }
        ++depth_;
        return true;
    }

    bool close() {
        --depth_;
        if (depth_ == 1) {
            if (seen_ != 15u) return false;
            events.push_back(event_);
            return true;
        }
        if (depth_ < 2) return true;
        open_.pop_back();
        return depth_ > 2 || finish_member();
    }

    // nlohmann's compact text, a number held as its text written as it came.
    static void write(const Json& value, std::string& out) {
        if (value.is_binary()) {
            out.append(value.get_binary().begin(), value.get_binary().end());
        } else if (value.is_array()) {
            out += '[';
            for (std::size_t i = 0; i < value.size(); ++i) {
                if (i > 0) out += ',';
                write(value[i], out);
            }
            out += ']';
        } else if (value.is_object()) {
            out += '{';
            for (auto it = value.begin(); it != value.end(); ++it) {
                if (it != value.begin()) out += ',';
                out += Json(it.key()).dump() + ':';
                write(it.value(), out);
            }
            out += '}';
        } else {
            out += value.dump();
        }
    }

    bool finish_member() {
        switch (member_) {
            case 0:
                event_.id.clear();
                write(value_, event_.id);
                return true;
            case 1: {
                const std::optional<Instant> start =
                    value_.is_string() ? parse_instant(value_.get_ref<const std::string&>())
                                       : std::nullopt;
                if (!start) return false;
                event_.timestamp = *start;
                return true;
            }
            case 2:
                if (!value_.is_number()) return false;
                event_.duration = value_.get<double>();
                return true;
            case 3:
                event_.data = {};
                if (value_.is_object()) {
                    const auto text = [this](const char* key) -> std::optional<std::string> {
                        const auto found = value_.find(key);
                        if (found == value_.end() || !found->is_string()) return std::nullopt;
                        return found->get<std::string>();
                    };
                    event_.data = {text("app"), text("title"), text("status")};
                }
                return true;
        }
        return true;
    }
};

// The events of a body, or none where the reader refuses it.
inline std::optional<std::vector<Event>> read_events(const std::string& body) {
    // nlohmann takes a NUL byte for the end of its input; JSON has no place for a raw one.
    if (body.find('\0') != std::string::npos) return std::nullopt;
    Reader reader;
    std::string text = replace_lone_surrogates(body);
    reader.numbers = spell_out_numbers(text);
    if (!Json::sax_parse(text, &reader)) return std::nullopt;
    return std::move(reader.events);
}

}  // namespace orvik::reference

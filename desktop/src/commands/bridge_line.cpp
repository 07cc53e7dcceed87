#include "commands/bridge_line.hpp"

#include <optional>
#include <utility>

#include "commands/message.hpp"
#include "orvik/reply_text.hpp"

namespace morvale {

namespace {

CommandReply refusal(std::string text) {
    return {false, Json(std::move(text))};
}

// The text of the line's top-level "id" when it is a number read as a float: nlohmann keeps
// the value, not the spelling, and an integer of 2^64 or more reads as a float. Its reader
// hands the spelling to a SAX handler.
class IdSpelling : public nlohmann::json_sax<Json> {
  public:
    std::optional<std::string> text;

    bool null() override { return scalar(); }
    bool boolean(bool) override { return scalar(); }
    bool number_integer(number_integer_t) override { return scalar(); }
    bool number_unsigned(number_unsigned_t) override { return scalar(); }
    bool number_float(number_float_t, const string_t& spelling) override {
        if (depth_ == 1 && key_is_id_) text = spelling;
        return scalar();
    }
    bool string(string_t&) override { return scalar(); }
    bool binary(binary_t&) override { return scalar(); }
    bool start_object(std::size_t) override { return open(); }
    bool key(string_t& key) override {
        key_is_id_ = depth_ == 1 && key == "id";
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

  private:
    bool scalar() {
        key_is_id_ = false;
        return true;
    }
    bool open() {
        key_is_id_ = false;
        ++depth_;
        return true;
    }
    bool close() {
        --depth_;
        return true;
    }

    int depth_ = 0;
    bool key_is_id_ = false;
};

// The id as it goes back: its own spelling when it was a float, else its reply text.
std::string id_text(std::string_view line, const Json& id) {
    if (id.is_number_float()) {
        IdSpelling spelling;
        Json::sax_parse(line, &spelling);
        if (spelling.text) return *spelling.text;
    }
    return orvik::reply_text(id);
}

// {"error":VALUE,"id":ID} or {"id":ID,"ok":VALUE}: the keys in byte order, as every reply
// object has them.
std::string reply_line(const std::string& id, const CommandReply& reply) {
    const std::string value = orvik::reply_text(reply.value);
    return reply.ok ? "{\"id\":" + id + ",\"ok\":" + value + "}"
                    : "{\"error\":" + value + ",\"id\":" + id + "}";
}

std::string refused_line(std::string text) {
    return reply_line("null", refusal("bridge: " + std::move(text)));
}

}  // namespace

SaveDialog save_path_dialog(const Json& args) {
    return [&args](const std::string&, const SaveFilter&) -> std::optional<std::filesystem::path> {
        const auto path = args.find("savePath");
        if (path == args.end() || !path->is_string()) return std::nullopt;
        return std::filesystem::path(path->get<std::string>());
    };
}

std::string too_long_line() {
    return refused_line("a line must be at most " + std::to_string(kMaxLineBytes) + " bytes");
}

std::string answer_line(std::string_view line, AppState& state, const DialogFor& dialog_for) {
    if (line.size() > kMaxLineBytes) return too_long_line();
    auto parsed = parse_message(line);
    if (!parsed) return refused_line("a line must hold one JSON object: " + parsed.error());
    const Json& message = *parsed;
    if (!message.is_object()) return refused_line("a line must hold one JSON object");

    const auto id_member = message.find("id");
    const std::string id =
        id_member == message.end() ? "null" : id_text(line, *id_member);
    const auto command = message.find("command");
    if (command == message.end() || !command->is_string()) {
        return reply_line(id, refusal("bridge: \"command\" must be a string"));
    }
    static const Json kNoArguments = Json::object();
    const auto args_member = message.find("args");
    const Json& args = args_member == message.end() ? kNoArguments : *args_member;
    // A file name cannot hold a NUL; the path would be cut short at it.
    if (const auto path = args.is_object() ? args.find("savePath") : args.end();
        args.is_object() && path != args.end() && path->is_string() &&
        path->get_ref<const std::string&>().find('\0') != std::string::npos) {
        return reply_line(id, refusal("bridge: \"savePath\" must not hold a NUL"));
    }
    CommandReply reply;
    try {
        reply = route_command(command->get<std::string>(), args, dialog_for(args), state);
    } catch (...) {
        reply = result_to_ipc(orvik::fail(orvik::Err::storage));
    }
    return reply_line(id, reply);
}

}  // namespace morvale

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

std::string reply_line(const Json& id, const CommandReply& reply) {
    Json line = Json::object();
    line["id"] = id;
    line[reply.ok ? "ok" : "error"] = reply.value;
    return orvik::reply_text(line);
}

}  // namespace

SaveDialog save_path_dialog(const Json& args) {
    return [&args](const std::string&, const SaveFilter&) -> std::optional<std::filesystem::path> {
        const auto path = args.find("savePath");
        if (path == args.end() || !path->is_string()) return std::nullopt;
        return std::filesystem::path(path->get<std::string>());
    };
}

std::string answer_line(std::string_view line, AppState& state, const DialogFor& dialog_for) {
    auto parsed = parse_message(line);
    if (!parsed) {
        return reply_line(nullptr,
                          refusal("bridge: a line must hold one JSON object, not " + parsed.error()));
    }
    Json& message = *parsed;
    if (!message.is_object()) {
        return reply_line(nullptr, refusal("bridge: a line must hold one JSON object"));
    }
    const Json id = message.value("id", Json());
    const auto command = message.find("command");
    if (command == message.end() || !command->is_string()) {
        return reply_line(id, refusal("bridge: \"command\" must be a string"));
    }
    const Json args = message.value("args", Json::object());
    CommandReply reply;
    try {
        reply = route_command(command->get<std::string>(), args, dialog_for(args), state);
    } catch (...) {
        reply = result_to_ipc(orvik::fail(orvik::Err::storage));
    }
    return reply_line(id, reply);
}

}  // namespace morvale

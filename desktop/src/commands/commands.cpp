/*
 * Turns a shell command name and its JSON arguments into a CommandReply. route_command picks
 * request or save_export by name, and each reads its arguments through Arguments, which keeps only
 * the first refusal. Only when nothing was refused is the work run inside run_task, which turns
 * any escaping exception into a storage failure. result_to_ipc gives a success as its bare value
 * and a failure as an object with both messages and the error code, while the shell's own refusals
 * stay plain text.
 */
#include "commands/commands.hpp"

#include <utility>

namespace morvale {

namespace {

using orvik::Err;

constexpr const char* kRequest = "request";
constexpr const char* kSaveExport = "save_export";

// The shell's own refusals: plain texts, never an error object, so the page shows its fixed
// failure message for them.
CommandReply refuse(std::string text) {
    return CommandReply{false, Json(std::move(text))};
}

CommandReply missing_argument(std::string_view command, std::string_view key) {
    return refuse("invalid args `" + std::string(key) + "` for command `" + std::string(command) +
                  "`: command " + std::string(command) + " missing required key " +
                  std::string(key));
}

CommandReply mistyped_argument(std::string_view command, std::string_view key,
                               std::string_view expected) {
    return refuse("invalid args `" + std::string(key) + "` for command `" + std::string(command) +
                  "`: expected " + std::string(expected));
}

const Json* argument(const Json& args, std::string_view key) {
    if (!args.is_object()) return nullptr;
    const auto found = args.find(key);
    return found == args.end() ? nullptr : &*found;
}

// One argument read by its key; a refusal when it is missing or of the wrong type. JSON null
// counts as missing except where any value (null included) is welcome.
struct Arguments {
    std::string_view command;
    const Json& args;
    // The first refusal. Once it is set, every later read returns empty, false or kNone without
    // looking, so the reply names only the first bad key.
    std::optional<CommandReply> refusal;

    std::string text(std::string_view key) {
        const Json* value = lookup(key);
        if (value == nullptr) return {};
        if (!value->is_string()) {
            refusal = mistyped_argument(command, key, "a string");
            return {};
        }
        return value->get<std::string>();
    }

    bool flag(std::string_view key) {
        const Json* value = lookup(key);
        if (value == nullptr) return false;
        if (!value->is_boolean()) {
            refusal = mistyped_argument(command, key, "a boolean");
            return false;
        }
        return value->get<bool>();
    }

    // The argument itself, never a copy: a payload may be large.
    const Json& any(std::string_view key) {
        // Static, so the reference handed back still lives after the call when the argument is
        // absent or a refusal is already set.
        static const Json kNone;
        if (refusal) return kNone;
        const Json* value = argument(args, key);
        if (value == nullptr) {
            // Only an absent key refuses here; a payload of JSON null is passed on as it stands.
            refusal = missing_argument(command, key);
            return kNone;
        }
        return *value;
    }

  private:
    const Json* lookup(std::string_view key) {
        if (refusal) return nullptr;
        const Json* value = argument(args, key);
        // For example, {"action":null} is refused as missing key action, not as a mistyped one.
        if (value == nullptr || value->is_null()) {
            refusal = missing_argument(command, key);
            return nullptr;
        }
        return value;
    }
};

// The blocking task's own failure: whatever escaped it, the caller gets "storage".
template <class Body>
Result<Json> run_task(Body&& body) {
    try {
        return std::forward<Body>(body)();
    } catch (...) {
        return orvik::fail(Err::storage);
    }
}

}  // namespace

CommandReply result_to_ipc(Result<Json> result) {
    if (result) return CommandReply{true, std::move(*result)};
    const AppError& error = result.error();
    Json object = Json::object();
    object["message_sv"] = error.message_sv;
    object["message_en"] = error.message_en;
    object["error_code"] = error.error_code;
    return CommandReply{false, std::move(object)};
}

Result<Json> run_request(const std::string& action, const Json& payload, bool demo,
                         AppState& state) {
    // The action runs on the chosen Core while with_core holds the lock, so requests from several
    // workers take turns; a broken lock answers storage without dispatching.
    return state.with_core(
        demo, [&](orvik::Core& core) { return orvik::dispatch_action(core, action, payload); });
}

CommandReply request(const Json& args, AppState& state) {
    Arguments read{kRequest, args, std::nullopt};
    // All three reads run before the check. For example, with no action and a numeric demo, only
    // the missing action is reported.
    const std::string action = read.text("action");
    const Json& payload = read.any("payload");
    // demo is required: flag refuses an absent or null key just as text does.
    const bool demo = read.flag("demo");
    if (read.refusal) return std::move(*read.refusal);
    return result_to_ipc(run_task([&] { return run_request(action, payload, demo, state); }));
}

CommandReply save_export(const Json& args, const SaveDialog& dialog, AppState& state) {
    Arguments read{kSaveExport, args, std::nullopt};
    // kind, from and to must each be a non-null string, and demo a boolean, before the dialog can
    // be shown.
    const std::string kind = read.text("kind");
    const std::string from = read.text("from");
    const std::string to = read.text("to");
    const bool demo = read.flag("demo");
    if (read.refusal) return std::move(*read.refusal);
    return result_to_ipc(
        run_task([&] { return run_save_export(kind, from, to, demo, dialog, state); }));
}

CommandReply route_command(const std::string& command, const Json& args, const SaveDialog& dialog,
                           AppState& state) {
    if (command == kRequest) return request(args, state);
    if (command == kSaveExport) return save_export(args, dialog, state);
    // For example, command "ping" answers the plain text "command ping not found", never an error
    // object.
    return refuse("command " + command + " not found");
}

}  // namespace morvale

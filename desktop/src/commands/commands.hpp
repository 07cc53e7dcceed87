#pragma once
// The shell's two commands, "request" and "save_export", as plain C++ (no GTK): the GTK layer,
// the stdio test bridge and the tests all go through this code.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "commands/app_state.hpp"

namespace morvale {

// The reply of a command: its JSON value, or the value sent as the call's failure. A
// refusal is the shell's own plain text (a missing or mistyped argument, an unknown command);
// an AppError becomes the error object {"error_code","message_en","message_sv"}.
struct CommandReply {
    bool ok = false;
    Json value;  // the success value, the error object, or the refusal text as a JSON string
};

// Turns a command's result into its reply; an AppError becomes the error object. The result is
// taken whole: a snapshot's value moves into the reply rather than being copied.
CommandReply result_to_ipc(Result<Json> result);

// The blocking body of "request": the lock for exactly one dispatcher call.
Result<Json> run_request(const std::string& action, const Json& payload, bool demo,
                         AppState& state);
// "request": checks "action" (text), "payload" (any value, null included), "demo" (boolean)
// in that order, refusing with a plain text naming the command and the key; then runs
// run_request. A body that throws answers "storage".
CommandReply request(const Json& args, AppState& state);

// The native save dialog: the proposed name and one filter; the chosen path, or none when the
// user dismissed it. Called on a worker thread; the shell shows it on the main thread.
struct SaveFilter {
    std::string name;
    std::vector<std::string> extensions;
};
using SaveDialog = std::function<std::optional<std::filesystem::path>(
    const std::string& proposed_name, const SaveFilter& filter)>;

// The blocking body of "save_export"; the lock is released before the dialog is shown.
Result<Json> run_save_export(const std::string& kind, const std::string& from,
                             const std::string& to, bool demo, const SaveDialog& dialog,
                             AppState& state);
// "save_export": checks "kind", "from", "to" (texts) and "demo" (boolean) in that order.
CommandReply save_export(const Json& args, const SaveDialog& dialog, AppState& state);

// Routes one command by its exact name; a name other than the two gives the shell's
// not-found refusal.
CommandReply route_command(const std::string& command, const Json& args, const SaveDialog& dialog,
                           AppState& state);

}  // namespace morvale

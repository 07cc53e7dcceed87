// morvale-bridge DATA_DIR [--activitywatch-port PORT]
//
// The stdio test bridge: opens both stores in DATA_DIR as the shell does and answers one JSON
// request per input line, {"id":N,"command":"request"|"save_export","args":{...}}, with one
// line {"id":N,"ok":VALUE} or {"id":N,"error":VALUE}, through the shell's own command code.
// Each line runs on a thread of its own, so overlapping requests meet the lock as they do in
// the shell and their replies may come out of order. The save dialog's stand-in reads the
// extra argument "savePath" (a string: the chosen path; absent: the user cancelled). No
// background sync runs and no network port is opened. Exit status 0 at the end of input, 1
// with the English message on standard error when a store cannot be opened, 2 for bad usage.

#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "commands.hpp"
#include "orvik/json_forms.hpp"

namespace {

using morvale::Json;

struct Options {
    std::string data_directory;
    int activitywatch_port = orvik::CoreOptions{}.activitywatch_port;
};

std::optional<Options> parse_options(int argc, char** argv) {
    Options options;
    bool have_directory = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--activitywatch-port" && i + 1 < argc) {
            const std::string_view port = argv[++i];
            const auto [end, ec] =
                std::from_chars(port.data(), port.data() + port.size(), options.activitywatch_port);
            if (ec != std::errc{} || end != port.data() + port.size()) return std::nullopt;
        } else if (!have_directory) {
            options.data_directory = arg;
            have_directory = true;
        } else {
            return std::nullopt;
        }
    }
    if (!have_directory) return std::nullopt;
    return options;
}

// Replies go to the original standard output; the process's own fd 1 is pointed at standard
// error so that nothing else (a launched program, say) can write into the reply stream.
class ReplyStream {
  public:
    ReplyStream() : out_(fdopen(dup(STDOUT_FILENO), "w")) { dup2(STDERR_FILENO, STDOUT_FILENO); }
    ~ReplyStream() {
        if (out_ != nullptr) std::fclose(out_);
    }
    ReplyStream(const ReplyStream&) = delete;
    ReplyStream& operator=(const ReplyStream&) = delete;

    explicit operator bool() const { return out_ != nullptr; }

    void write(const Json& id, const morvale::CommandReply& reply) {
        Json line = Json::object();
        line["id"] = id;
        line[reply.ok ? "ok" : "error"] = reply.value;
        const std::string text = line.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
        std::lock_guard lock(mutex_);
        std::fwrite(text.data(), 1, text.size(), out_);
        std::fflush(out_);
    }

  private:
    std::mutex mutex_;
    std::FILE* out_;
};

morvale::CommandReply refusal(std::string text) {
    return {false, Json(std::move(text))};
}

void answer(const std::string& line, morvale::AppState& state, ReplyStream& out) {
    Json message = Json::parse(line, nullptr, false);
    if (message.is_discarded() || !message.is_object()) {
        out.write(nullptr, refusal("bridge: a line must hold one JSON object"));
        return;
    }
    const Json id = message.value("id", Json());
    const auto command = message.find("command");
    if (command == message.end() || !command->is_string()) {
        out.write(id, refusal("bridge: \"command\" must be a string"));
        return;
    }
    const Json args = message.value("args", Json::object());
    const morvale::SaveDialog dialog =
        [&args](const std::string&,
                const morvale::SaveFilter&) -> std::optional<std::filesystem::path> {
        const auto path = args.find("savePath");
        if (path == args.end() || !path->is_string()) return std::nullopt;
        return std::filesystem::path(path->get<std::string>());
    };
    out.write(id, morvale::route_command(command->get<std::string>(), args, dialog, state));
}

}  // namespace

int main(int argc, char** argv) {
    const auto options = parse_options(argc, argv);
    if (!options) {
        std::cerr << "usage: morvale-bridge DATA_DIR [--activitywatch-port PORT]\n";
        return 2;
    }
    ReplyStream out;
    if (!out) {
        std::cerr << "morvale-bridge: cannot write to standard output\n";
        return 1;
    }

    orvik::CoreOptions core_options;
    core_options.activitywatch_port = options->activitywatch_port;
    auto live = orvik::open_core(options->data_directory, false, core_options);
    if (!live) {
        std::cerr << live.error().message_en << '\n';
        return 1;
    }
    auto demo = orvik::open_core(options->data_directory, true, core_options);
    if (!demo) {
        live->reset();
        std::cerr << demo.error().message_en << '\n';
        return 1;
    }
    morvale::AppState state(std::move(*live), std::move(*demo));

    std::vector<std::jthread> workers;
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        workers.emplace_back([&state, &out, text = std::move(line)] { answer(text, state, out); });
        line.clear();
    }
    workers.clear();  // joins every request still running
    return 0;
}

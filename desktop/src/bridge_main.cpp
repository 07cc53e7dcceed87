// morvale-bridge DATA_DIR [--activitywatch-port PORT] [--now INSTANT]
//
// The stdio test bridge: opens both stores in DATA_DIR as the shell does and answers one JSON
// request per input line, {"id":N,"command":"request"|"save_export","args":{...}}, with one
// line {"id":N,"ok":VALUE} or {"id":N,"error":VALUE}, through the shell's own command code,
// written by the replies' one writer, the id spelt as sent. A line that is not one JSON object
// (bad JSON, a NUL byte, nesting past 64 levels, longer than 16 MiB) is answered
// {"id":null,"error":"<English text>"} and the bridge goes on. Each
// line's work goes to the shell's worker pool, so overlapping requests meet the lock as they do
// in the shell and their replies may come out of order. The save dialog's stand-in reads the extra argument "savePath" (a string: the chosen
// path; absent: the user cancelled). --now fixes the core's clock at an RFC 3339 instant, so a
// test pins "today". No background sync runs and no network port is opened. Exit status 0 at
// the end of input, 1 with the English message on standard error when a store cannot be
// opened, 2 for bad usage.

#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <expected>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>

#include "commands/bridge_line.hpp"
#include "commands/worker_pool.hpp"
#include "orvik/reply_text.hpp"
#include "orvik/time.hpp"

namespace {

using morvale::Json;

constexpr const char* kUsage =
    "usage: morvale-bridge DATA_DIR [--activitywatch-port PORT] [--now INSTANT]\n"
    "  INSTANT is an RFC 3339 date and time, such as 2024-06-10T09:00:00Z\n"
    "  Each input line is one request, {\"id\":N,\"command\":C,\"args\":{...}}, answered with\n"
    "  one line {\"id\":N,\"ok\":VALUE} or {\"id\":N,\"error\":VALUE}; a line that cannot be\n"
    "  read (not one JSON object, a NUL byte, nested past 64 levels, over 16 MiB) is answered\n"
    "  with \"id\":null and an error.\n";

struct Options {
    std::string data_directory;
    int activitywatch_port = orvik::CoreOptions{}.activitywatch_port;
    std::optional<orvik::Instant> now;
};

// The options, or the reason they are refused (empty when the usage text says it all).
std::expected<Options, std::string> parse_options(int argc, char** argv) {
    Options options;
    bool have_directory = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--activitywatch-port" && i + 1 < argc) {
            const std::string_view port = argv[++i];
            const auto [end, ec] =
                std::from_chars(port.data(), port.data() + port.size(), options.activitywatch_port);
            if (ec != std::errc{} || end != port.data() + port.size()) {
                return std::unexpected("--activitywatch-port takes a number, not \"" +
                                       std::string(port) + "\"");
            }
        } else if (arg == "--now" && i + 1 < argc) {
            const std::string_view instant = argv[++i];
            options.now = orvik::parse_instant(instant);
            if (!options.now) {
                return std::unexpected("--now takes an RFC 3339 instant, not \"" +
                                       std::string(instant) + "\"");
            }
        } else if (!have_directory && !arg.starts_with("--")) {
            options.data_directory = arg;
            have_directory = true;
        } else {
            // A second folder, an option the bridge does not know, or one short of its value.
            return std::unexpected(std::string());
        }
    }
    if (!have_directory) return std::unexpected(std::string());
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

    void write(std::string text) {
        text += '\n';
        std::lock_guard lock(mutex_);
        std::fwrite(text.data(), 1, text.size(), out_);
        std::fflush(out_);
    }

  private:
    std::mutex mutex_;
    std::FILE* out_;
};

// The next line of standard input without its line feed, holding at most kMaxLineBytes: the
// rest of a longer line is read past, never kept, and the line is marked too long. False at
// the end of input.
bool read_line(std::string& line, bool& too_long) {
    line.clear();
    too_long = false;
    for (int c; (c = getc_unlocked(stdin)) != EOF;) {
        if (c == '\n') return true;
        if (line.size() < morvale::kMaxLineBytes) {
            line.push_back(static_cast<char>(c));
        } else {
            too_long = true;
        }
    }
    return !line.empty() || too_long;
}

}  // namespace

int main(int argc, char** argv) {
    const auto options = parse_options(argc, argv);
    if (!options) {
        if (!options.error().empty()) std::cerr << "morvale-bridge: " << options.error() << '\n';
        std::cerr << kUsage;
        return 2;
    }
    ReplyStream out;
    if (!out) {
        std::cerr << "morvale-bridge: cannot write to standard output\n";
        return 1;
    }

    orvik::CoreOptions core_options;
    core_options.activitywatch_port = options->activitywatch_port;
    if (const auto now = options->now) core_options.clock = [now = *now] { return now; };
    const auto state = morvale::open_stores(options->data_directory, core_options);
    if (!state) {
        std::cerr << state.error() << '\n';
        return 1;
    }

    morvale::WorkerPool pool;  // finishes every queued line before the stores close
    std::string line;
    bool too_long = false;
    while (read_line(line, too_long)) {
        if (too_long) {
            out.write(morvale::too_long_line());
            continue;
        }
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        pool.post([&state = **state, &out, text = std::move(line)] {
            out.write(morvale::answer_line(text, state));
        });
        line.clear();
    }
    return 0;
}

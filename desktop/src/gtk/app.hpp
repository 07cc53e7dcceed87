#pragma once
// The program's entry point and start-up: the single-instance guard first, then GTK, the two
// stores opening in the background, the window "main", the command channel, the page and the
// tray.

#include <expected>
#include <filesystem>
#include <string>

namespace morvale::gtk {

// Runs the program; returns only when it ends (0 after "quit", 0 for a second launch that
// handed over to the running copy, 101 when the application cannot be built, 1 when setup
// fails, each failure with a message on standard error).
//   --test-automation            lets WebKitWebDriver drive the window (tests only)
// MORVALE_BENCH_PROBE in the environment adds the launch benchmark's timing marks (bench_probe).
int app_main(int argc, char** argv);

// The data directory: MORVALE_DATA_DIR's bytes when set (even empty), else the per-user data
// folder joined with the application id, which is resolved either way.
std::expected<std::filesystem::path, std::string> data_directory();

}  // namespace morvale::gtk

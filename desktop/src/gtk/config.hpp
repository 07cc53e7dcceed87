#pragma once
// What the shell knows about the application, fixed at build time: its identity, its one
// window, the page's origin and the content-security policy sent with every packaged file.

#include <string>
#include <string_view>

namespace morvale::gtk {

inline constexpr const char* kProductName = "Morvale";
inline constexpr const char* kVersion = "0.1.0";
// Names the per-application data directory, the single-instance folder, the desktop entry and
// the installed icon.
inline constexpr const char* kAppId = "se.morvale.Morvale";

inline constexpr const char* kWindowTitle = "Morvale";
inline constexpr int kWindowWidth = 1360;
inline constexpr int kWindowHeight = 900;
inline constexpr int kWindowMinWidth = 920;
inline constexpr int kWindowMinHeight = 660;

// The packaged files are served from this scheme; the page's origin is kAppOrigin.
inline constexpr const char* kAppScheme = "app";
inline constexpr std::string_view kAppOrigin = "app://morvale";
inline constexpr const char* kStartPage = "app://morvale/index.html";

// The page's policy, built around the shell's IPC origin and the hash of the shell's start-up
// script, which the page's policy must name even though WebKit runs user scripts outside it.
std::string content_security_policy(std::string_view startup_script);

// "'sha256-" + Base64 of the SHA-256 digest of the script + "'".
std::string inline_script_hash(std::string_view script);

}  // namespace morvale::gtk

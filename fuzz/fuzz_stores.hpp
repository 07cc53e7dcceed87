#pragma once
// The fuzz targets' stores: one temporary data directory per process, removed at exit, and
// Core options that keep a run to itself: a fixed clock, a launcher that does nothing, and an
// ActivityWatch port that refuses every connection at once.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "orvik/open_core.hpp"
#include "orvik/time.hpp"

namespace morvale::fuzz {

class FuzzDirectory {
  public:
    FuzzDirectory() {
        std::string pattern = (std::filesystem::temp_directory_path() / "morvale-fuzz-XXXXXX");
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        path_ = pattern;
        // Bound but never listening: a connection to its port is refused, not left waiting.
        socket_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (socket_ < 0 || bind(socket_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            std::abort();
        port_ = ntohs(address.sin_port);
    }
    ~FuzzDirectory() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
        close(socket_);
    }
    FuzzDirectory(const FuzzDirectory&) = delete;
    FuzzDirectory& operator=(const FuzzDirectory&) = delete;

    const std::filesystem::path& path() const { return path_; }

    orvik::CoreOptions options() const {
        orvik::CoreOptions options;
        options.activitywatch_port = port_;
        options.launcher = {"/bin/true"};
        const orvik::Instant now = orvik::parse_instant("2025-06-18T10:00:00Z").value();
        options.clock = [now] { return now; };
        return options;
    }

  private:
    std::filesystem::path path_;
    int socket_ = -1;
    int port_ = 0;
};

}  // namespace morvale::fuzz

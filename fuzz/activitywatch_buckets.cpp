// The bucket listing on any reply bodies, served by the stand-in ActivityWatch server. Input:
// the info body, a NUL byte, the buckets body; without a NUL, the info is the real server's
// and the input is the buckets body.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fake_activitywatch.hpp"
#include "import/activitywatch.hpp"

namespace {

constexpr std::string_view kInfo =
    R"({"hostname":"desk","version":"v0.13.2","testing":false,"device_id":"x"})";

struct Server {
    orvik::testing::FakeActivityWatch fake;
    orvik::HttpClient http{"127.0.0.1", fake.port()};
    std::string info;
    std::string buckets;

    Server() {
        fake.set_override([this](const orvik::testing::FakeRequest& request)
                              -> std::optional<orvik::testing::FakeReply> {
            const bool is_info = !request.segments.empty() && request.segments.back() == "info";
            return orvik::testing::FakeReply{200, is_info ? info : buckets};
        });
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Server server;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto split = input.find('\0');
    server.info = split == std::string_view::npos ? kInfo : input.substr(0, split);
    server.buckets = split == std::string_view::npos ? input : input.substr(split + 1);
    const auto listing = orvik::list_buckets(server.http);
    if (!listing) {
        if (listing.error().error_code != "activitywatch_offline") std::abort();
        return 0;
    }
    for (std::size_t i = 1; i < listing->buckets.size(); ++i) {
        if (listing->buckets[i].id < listing->buckets[i - 1].id) std::abort();
    }
    return 0;
}

#include <array>
#include <cstdint>
#include <random>

#include "store/store.hpp"

namespace orvik {

std::vector<std::string> CoreOptions::default_launcher() {
#if defined(__APPLE__)
    return {"/usr/bin/open", "-a", "ActivityWatch"};
#else
    // ActivityWatch installs its desktop entry as aw-qt; gtk-launch starts it the way the
    // desktop would and exits once it is started.
    return {"/usr/bin/gtk-launch", "aw-qt"};
#endif
}

std::string CoreOptions::random_uuid_v4() {
    std::random_device device;
    std::array<std::uint8_t, 16> bytes{};
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
        const std::uint32_t word = device();
        for (std::size_t k = 0; k < 4; ++k)
            bytes[i + k] = static_cast<std::uint8_t>(word >> (8 * k));
    }
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);  // version 4
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant

    constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
        text.push_back(kHex[bytes[i] >> 4]);
        text.push_back(kHex[bytes[i] & 0x0f]);
    }
    return text;
}

}  // namespace orvik

#pragma once
// The packaged web files, stored brotli-compressed in the executable by the build (the table
// is generated from dist/), and the raw default window icon rendered from dist/icon.svg.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace morvale::gtk {

struct PackedFile {
    const char* path;  // absolute, e.g. "/index.html"
    const char* mime;
    const unsigned char* data;  // brotli stream
    std::size_t size;
    std::size_t raw_size;
};

extern const PackedFile kPackedFiles[];
extern const std::size_t kPackedFileCount;

// 32 x 32, 8-bit RGBA, rows from the top.
inline constexpr int kIconSize = 32;
extern const unsigned char kDefaultIcon[kIconSize * kIconSize * 4];

// The file stored under exactly this path, or null.
const PackedFile* find_packed_file(std::string_view path);

// The file's original bytes; none when the stored stream does not decode to raw_size bytes.
std::optional<std::string> unpack(const PackedFile& file);

}  // namespace morvale::gtk

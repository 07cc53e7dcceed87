/*
 * Finds a packed web file by exact path with a linear scan of the table, and restores its bytes by
 * brotli-decoding into a buffer of the recorded raw size.
 */
#include "gtk/assets.hpp"

#include <brotli/decode.h>

namespace morvale::gtk {

const PackedFile* find_packed_file(std::string_view path) {
    for (std::size_t i = 0; i < kPackedFileCount; ++i) {
        if (path == kPackedFiles[i].path) return &kPackedFiles[i];
    }
    return nullptr;
}

std::optional<std::string> unpack(const PackedFile& file) {
    std::string raw(file.raw_size, '\0');
    std::size_t decoded = raw.size();
    if (BrotliDecoderDecompress(file.size, file.data, &decoded,
                                reinterpret_cast<std::uint8_t*>(raw.data())) !=
            BROTLI_DECODER_RESULT_SUCCESS ||
        decoded != file.raw_size) {
        return std::nullopt;
    }
    return raw;
}

}  // namespace morvale::gtk

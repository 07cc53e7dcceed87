// The stored-payload readers on any bytes: "storage" or a record, never a crash; the fast and
// the full reader agree; and a record that was read is written and read back to the very same
// text.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/json_forms.hpp"

namespace {

template <class Decode, class Encode>
void read_and_rewrite(std::string_view text, Decode decode, Encode encode) {
    const auto record = decode(text);
    // A text in the writer's form is read by the fast ordered reader; a trailing space leaves
    // it to the full reader, and the two must agree.
    const auto by_full_reader = decode(std::string(text) + " ");
    if (by_full_reader.has_value() != record.has_value()) std::abort();
    if (record && !(*by_full_reader == *record)) std::abort();
    if (!record) {
        if (record.error().error_code != "storage") std::abort();
        return;
    }
    const auto written = encode(*record);
    if (!written) std::abort();  // whatever was read can be written
    const auto again = decode(*written);
    if (!again) std::abort();
    const auto rewritten = encode(*again);
    if (!rewritten || *rewritten != *written) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    read_and_rewrite(text, orvik::decode_entry, orvik::encode_entry);
    read_and_rewrite(text, orvik::decode_client, orvik::encode_client);
    read_and_rewrite(text, orvik::decode_feedback, orvik::encode_feedback);
    read_and_rewrite(text, orvik::decode_settings, orvik::encode_settings);
    return 0;
}

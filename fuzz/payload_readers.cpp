// The stored-payload readers on any bytes: "storage" or a record, never a crash; the fast and
// the full reader agree; the outline readings accept exactly what the whole reading accepts and
// keep the same values; and a record that was read is written and read back to the very same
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

// The entry as its outline reads it: the texts it drops left empty.
orvik::Entry outline_of(orvik::Entry entry) {
    for (std::string* dropped : {&entry.id, &entry.app, &entry.title, &entry.matchKind,
                                 &entry.matchEvidence, &entry.description, &entry.activity})
        dropped->clear();
    return entry;
}

// An entry with every field set, read into the reused entries first: a reading into an entry
// read before must come out as a reading into a fresh one.
constexpr std::string_view kEarlierRow =
    R"({"id":"aw:window:7","day":"2024-03-02","start":"2024-03-02T09:00:00Z",)"
    R"("end":"2024-03-02T09:30:00Z","app":"Mail","title":"Inbox","clientId":"acme",)"
    R"("suggestedClientId":"globex","matchKind":"alias","matchEvidence":"acme",)"
    R"("description":"notes","activity":"communication","billable":true,"status":"approved",)"
    R"("edited":true,"manual":true,"groupBreak":true})";

// Every reading of an entry against decode_entry, in the writer's form and (with a trailing
// space) through the full reader.
void read_entry_every_way(std::string_view text) {
    const auto whole = orvik::decode_entry(text);
    const auto expect = [&](bool read, const orvik::Entry& entry, const orvik::Entry& wanted) {
        if (read != whole.has_value()) std::abort();
        if (read && !(entry == wanted)) std::abort();
    };
    const orvik::Entry wanted_outline = whole ? outline_of(*whole) : orvik::Entry{};
    for (const std::string& form : {std::string(text), std::string(text) + " "}) {
        const auto outline = orvik::decode_entry_outline(form);
        if (!outline && outline.error().error_code != "storage") std::abort();
        expect(outline.has_value(), outline ? *outline : orvik::Entry{}, wanted_outline);

        orvik::Entry row;
        if (!orvik::read_entry(kEarlierRow, row)) std::abort();
        const bool row_read = orvik::read_entry(form, row).has_value();
        expect(row_read, row, whole ? *whole : orvik::Entry{});

        orvik::Entry outline_row;
        if (!orvik::read_entry_outline(kEarlierRow, outline_row)) std::abort();
        const bool outline_row_read = orvik::read_entry_outline(form, outline_row).has_value();
        expect(outline_row_read, outline_row, wanted_outline);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    read_and_rewrite(text, orvik::decode_entry, orvik::encode_entry);
    read_entry_every_way(text);
    read_and_rewrite(text, orvik::decode_client, orvik::encode_client);
    read_and_rewrite(text, orvik::decode_feedback, orvik::encode_feedback);
    read_and_rewrite(text, orvik::decode_settings, orvik::encode_settings);
    return 0;
}

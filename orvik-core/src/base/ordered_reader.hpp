#pragma once
// The fast reading of a stored payload: the text exactly as the payload writer lays it out
// (compact, every field in the order of the record's field table, no escape but the short
// ones), read straight into the record. Every store load reads each row this way, so it is
// the hot path of the snapshot, the report, the purge and the backup.
//
// It accepts only texts that the full reader (payload_reader.cpp) reads to the very same
// record, and says no to anything else: another order, a missing, unknown or repeated key,
// white space, a control character, a "\u" escape, a sign or a fraction, bytes that are no
// UTF-8. The caller then reads the text with the full reader, which decides.

#include <cstdint>
#include <string_view>

#include "base/record_fields.hpp"

namespace orvik {

// Fills `record` (of the schema's type, freshly made) and returns true, or returns false with
// the record in any state. `keep`: the fields (bits by declaration order) whose texts are
// stored; the others are read by the same rules and dropped.
bool read_in_written_order(std::string_view text, const fields::Schema& schema, void* record,
                           std::uint32_t keep);

}  // namespace orvik

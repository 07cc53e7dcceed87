#pragma once
// The three exports, each an ExportFile reply value {"content","filename"}.

#include "base/json_forms.hpp"
#include "store/store.hpp"

namespace orvik {

// The ExportFile reply value of a proposed file name and the whole file.
Json export_file(std::string filename, std::string content);

Result<Json> build_csv_export(Core& core, const Json& payload);
Result<Json> build_metrics_report(Core& core);
Result<Json> build_private_backup(Core& core);

}  // namespace orvik

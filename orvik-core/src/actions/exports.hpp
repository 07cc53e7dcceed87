#pragma once
// The three exports, each an ExportFile reply value {"content","filename"}.

#include "base/json_forms.hpp"
#include "store/store.hpp"

namespace orvik {

Result<Json> build_csv_export(Core& core, const Json& payload);
Result<Json> build_metrics_report(Core& core);
Result<Json> build_private_backup(Core& core);

}  // namespace orvik

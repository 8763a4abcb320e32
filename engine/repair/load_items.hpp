#pragma once
// Repair items of the load check: a CRITICAL or HIGH load finding needs the
// person (MANUAL_REQUIRED), a REVIEW one is to be looked at (REVIEW_ONLY), an
// INFO one gives no item. Nothing is changed in the copy for them.
#include "engine/core/record.hpp"

namespace korvane {

// The repair item of one load finding at `index`; null for an INFO finding.
Record load_repair_item(const Record& finding, long long index);

// Appends the items of `load_findings` after the items already there, their
// `index` continuing the largest one. Returns how many were added.
long long append_load_items(Record& items, const Record& load_findings);

}  // namespace korvane

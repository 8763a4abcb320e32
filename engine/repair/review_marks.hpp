#pragma once
// The reviewed mark of a repair item (`reviewed`, `review_note`,
// `reviewed_at` at the end of the item): set by a person in the review window
// or by korvane-plan, and carried over to the next repair's plan when the
// item is still the same.
#include <filesystem>
#include <string>

#include "engine/core/record.hpp"

namespace korvane {

// The note an item gets when a new repair finds it changed.
inline constexpr const char* kReviewMarkDroppedNote =
    "Отметка снята: пункт изменился при повторном исправлении.";

bool item_reviewed(const Record& item);
// Sets the three keys (a key already there keeps its place); `at` is the
// local time "%Y-%m-%d %H:%M:%S". Unmarking keeps the note and clears the time.
void set_review_mark(Record& item, bool reviewed, const std::string& note, const std::string& at);
// "Проверено 2026-12-18 09:15:02: note" for a reviewed item, else empty.
std::string review_mark_line(const Record& item);
// "Проверено 37 из 164".
std::string review_progress_line(const Record& plan);

// Marks or unmarks the item with this `index` in the output folder's plan,
// through the journal, and returns the changed item. KorvaneError when there
// is no such item.
Record mark_item_reviewed(const std::filesystem::path& out_dir, long long item_index, bool reviewed,
                          const std::string& note = {});

// Copies the marks of `old_plan`'s items onto `new_items` (an array of plan
// items): an item takes the mark of the old item with the same extension
// module, extension method, target method and annotation (lower-cased) only
// when its method texts and proposal texts are equal; a reviewed old item
// whose new item changed leaves that item unreviewed with
// kReviewMarkDroppedNote. Items never match by `index`.
void carry_review_marks(const Record& old_plan, Record& new_items);

}  // namespace korvane

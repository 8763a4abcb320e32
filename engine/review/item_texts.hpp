#pragma once
// The texts shown for one repair item in the review: the header, the
// information lines, the detail views with their titles and the AI text.
// Pure functions of the item record; a missing, null or wrongly typed field
// (a hand-edited plan) reads as empty, and no function throws on such input.
#include <array>
#include <string>
#include <string_view>

#include "engine/core/record.hpp"

namespace korvane {

// The detail views in the order of their tabs. The last two hold the method
// that took over the typical logic (`moved_to`), BEFORE and AFTER; they are
// empty for other items.
inline constexpr std::array<const char*, 10> kReviewViewKeys = {
    "before",      "after", "extension", "result",       "recommended",
    "alternative", "diff",  "ai",        "moved_before", "moved_after"};

// Status words of the item list, of the item header and of the exported
// context, and the list order; an unknown status reads as its own code and
// sorts last (9). The files keep the codes.
struct ReviewStatusLabels {
    const char* code;
    const char* list;
    const char* header;
    const char* exported;
    int order;
};
// The table's row of a status, or null for an unknown one.
const ReviewStatusLabels* review_status_labels(std::string_view status);
std::string review_status_list_label(std::string_view status);
std::string review_status_header_label(std::string_view status);
std::string review_status_export_label(std::string_view status);
int review_status_order(std::string_view status);
// "КРИТИЧНО", "ВЫСОКИЙ", ...; any other severity unchanged.
std::string review_severity_label(std::string_view severity);

// "Документ.ЗаказКлиента → Модуль объекта" for Documents/ЗаказКлиента/Ext/ObjectModule.bsl.
std::string describe_module_path(std::string_view path);

// True for the views and panes of extension code (the extension, the result,
// the proposal and the alternative), false for the typical ones.
bool is_extension_view(std::string_view key);

// "#7  НУЖНО РЕШИТЬ ВРУЧНУЮ  &ИзменениеИКонтроль("ПриЗаписи")".
std::string review_item_header(const Record& item);
// The information lines joined with line feeds (no final line feed).
std::string review_item_information(const Record& item);

// The texts of the detail views.
std::string review_before_text(const Record& item);
std::string review_after_text(const Record& item);
std::string review_extension_text(const Record& item);
// The method as it stands in fixed-extension.
std::string review_result_text(const Record& item);
// The applied text of a USER_APPLIED item, else the proposal's recommendation.
std::string review_recommended_text(const Record& item);
std::string review_alternative_text(const Record& item);
std::string review_diff_text(const Record& item);
// The diff of the same two texts as review_diff_text, with lines compared
// without their surrounding white space; a note when only that differs.
std::string review_diff_text_ignoring_space(const Record& item);
// The AI text built from the item's `ai_analysis`.
std::string review_ai_text(const Record& item);
// The texts BEFORE and AFTER of the method that took over the typical logic.
std::string review_moved_before_text(const Record& item);
std::string review_moved_after_text(const Record& item);
// True for the views that only an item with `moved_to` fills.
bool is_moved_view(std::string_view key);
// Whether a proposal text ("recommended" or "alternative") would change
// nothing: it equals the extension's current method, white space aside.
bool review_text_changes_nothing(const Record& item, std::string_view text);

// The tab title of a view; the titles of `result`, `recommended` and
// `alternative` depend on the item. An unknown key gives an empty title.
std::string review_view_title(const Record& item, std::string_view view_key);
// The tab title of a view without the item's state words ("Результат").
std::string review_tab_title(std::string_view view_key);
// The state words that review_view_title adds, for the item header:
// "Результат: изменен · Предложение: не применено"; empty when there are none.
std::string review_view_states(const Record& item);
// A view's text as the window shows it (the files and the console keep the
// text itself): a diff's "--- before"/"+++ after" header lines read
// "--- ДО"/"+++ ПОСЛЕ", and the AI text's yes/no values read «да»/«нет».
std::string review_display_text(std::string_view view_key, std::string text);
// The text of a view by its key; an unknown key gives an empty text.
std::string review_view_text(const Record& item, std::string_view view_key);

}  // namespace korvane

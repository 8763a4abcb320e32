// The three-way merge on random line lists. Two properties hold for any
// input: an extension that changed nothing merges cleanly into the updated
// body, and a &ИзменениеИКонтроль text made of the updated body plus #Вставка
// blocks passes the platform's acceptance check. Conflict proposals are built
// for the same lists without crashing.
#include <string>
#include <vector>

#include "engine/bsl/bsl.hpp"
#include "engine/core/text.hpp"
#include "engine/repair/acceptance.hpp"
#include "engine/repair/merge.hpp"
#include "engine/repair/proposals.hpp"
#include "fuzz/fuzz_support.hpp"

using namespace korvane;
using korvane::fuzz::check;
using korvane::fuzz::Choices;

namespace {

// Lines as they stand in real bodies: repeats, indentation that differs only
// in white space, blank lines, comments, nested blocks.
const char* const kLines[] = {
    "\tА = 1;",
    "А = 1;  ",
    "\tБ = 2;",
    "",
    "\t",
    "\tЕсли Х Тогда",
    "\tКонецЕсли;",
    "\t// комментарий",
    "\tВыполнить(А);",
    "\t\tВ = А + Б;",
    "\tВозврат;",
    "\tСообщить(\"(\");",
    "    Б = 2;",
    "\tПопытка",
    "\tИсключение",
    "\tКонецПопытки;",
};
constexpr std::size_t kLineCount = sizeof kLines / sizeof *kLines;

std::vector<std::string> random_lines(Choices& in, std::size_t max) {
    std::vector<std::string> lines(in.below(max + 1));
    for (auto& line : lines)
        line = kLines[in.below(kLineCount)];
    return lines;
}

// `base` with a few random replacements, deletions and insertions.
std::vector<std::string> mutate(Choices& in, std::vector<std::string> lines) {
    for (std::size_t n = in.below(5); n > 0; --n) {
        const std::size_t at = in.below(lines.size() + 1);
        switch (in.below(3)) {
            case 0:
                lines.insert(lines.begin() + static_cast<long>(at), kLines[in.below(kLineCount)]);
                break;
            case 1:
                if (at < lines.size()) lines.erase(lines.begin() + static_cast<long>(at));
                break;
            default:
                if (at < lines.size()) lines[at] = kLines[in.below(kLineCount)];
        }
    }
    return lines;
}

std::string method_text(const std::string& head, const std::vector<std::string>& body) {
    std::string text = head + "\n";
    for (const std::string& line : body)
        text += line + "\n";
    return text + "КонецПроцедуры";
}

bool same_trimmed(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (trim(a[i]) != trim(b[i])) return false;
    return true;
}

BslMethod parsed(const std::string& text) {
    const MethodMap methods = parse_methods(text);
    check(methods.size() == 1, "a built method text parses as one method");
    return methods.begin()->second;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Choices in(data, size);
    const std::vector<std::string> base = random_lines(in, 24);
    const std::vector<std::string> updated = mutate(in, base);

    const MergeResult unchanged = three_way_merge_lines(base, updated, base);
    check(unchanged.clean, "an unchanged extension merges cleanly");
    check(unchanged.merged && same_trimmed(*unchanged.merged, updated),
          "an unchanged extension gives the updated body");

    // The updated body with #Вставка blocks at random places.
    std::vector<std::string> with_blocks;
    for (std::size_t i = 0; i <= updated.size(); ++i) {
        if (in.below(4) == 0) {
            with_blocks.push_back("#Вставка");
            for (std::size_t n = in.below(3); n > 0; --n)
                with_blocks.push_back(kLines[in.below(kLineCount)]);
            with_blocks.push_back("#КонецВставки");
        }
        if (i < updated.size()) with_blocks.push_back(updated[i]);
    }
    const std::string typical = method_text("Процедура Обработка(Параметр) Экспорт", updated);
    const std::string extension = method_text("Процедура Расш1_Обработка(Параметр)", with_blocks);
    const AcceptanceResult accepted = check_change_and_control(extension, typical);
    check(accepted.accepted, "updated body plus insert blocks is accepted: " + accepted.problem);

    // Any extension edits: the merge and the proposal run to the end.
    const std::vector<std::string> changed = mutate(in, base);
    const MergeResult merge = three_way_merge_lines(base, updated, changed);
    check(merge.clean == merge.merged.has_value(), "a merged body exactly when clean");
    const BslMethod old_method = parsed(method_text("Процедура Обработка(Параметр) Экспорт", base));
    const BslMethod new_method = parsed(typical);
    const BslMethod ext_method =
        parsed("&ИзменениеИКонтроль(\"Обработка\")\n" +
               method_text("Процедура Расш1_Обработка(Параметр)", changed));
    build_conflict_proposal(old_method, new_method, ext_method, "ИзменениеИКонтроль");
    return 0;
}

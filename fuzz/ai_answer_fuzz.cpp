// A model's answer is untrusted text: extraction, parsing, validation and
// verification must take any bytes without throwing or crashing.
#include <exception>
#include <string>

#include "engine/ai/answer.hpp"
#include "engine/core/json_io.hpp"
#include "engine/core/text.hpp"
#include "fuzz/fuzz_support.hpp"

using namespace korvane;
using korvane::fuzz::check;

namespace {

// A conflict item as the plan holds it: BEFORE, AFTER and extension methods
// and a recommended text.
const Record& item() {
    static const Record record = parse_json(R"({
      "index": 1, "status": "PROPOSAL_READY", "extension_method": "Обработка",
      "proposal": {
        "old_typical_method": "Процедура Обработка()\n\tА = 1;\nКонецПроцедуры",
        "new_typical_method": "Процедура Обработка()\n\tА = 1;\n\tБ = 2;\nКонецПроцедуры",
        "extension_method": "&ИзменениеИКонтроль(\"Обработка\")\nПроцедура Расш1_Обработка()\n\tА = 1;\n#Вставка\n\tВ = 3;\n#КонецВставки\nКонецПроцедуры",
        "recommended_text": "&ИзменениеИКонтроль(\"Обработка\")\nПроцедура Расш1_Обработка()\n\tА = 1;\n\tБ = 2;\n#Вставка\n\tВ = 3;\n#КонецВставки\nКонецПроцедуры"
      }
    })");
    return record;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view raw(reinterpret_cast<const char*>(data), size);
    for (const std::string& candidate : ai_json_candidates(raw))
        check(!candidate.empty(), "no empty candidate");
    const AiJsonParse parsed = parse_ai_json_with_meta(raw);
    check(parsed.meta.is_object(), "parse meta is a record");
    const AiValidation validation = validate_ai_decision(parsed.value);
    check(validation.valid == validation.errors.empty(), "valid exactly when there are no errors");
    const Record verification = verify_ai_decision(item(), parsed.value, validation.valid);
    dump_json(verification);

    // The answer as the plan keeps it reads back from inside a plan, and
    // keeping it again changes nothing.
    const Record stored = ai_stored_answer(parsed.value);
    Record plan_item = Record::object();
    plan_item["index"] = 1;
    plan_item["ai_analysis"] = Record::object();
    plan_item["ai_analysis"]["parsed"] = stored;
    Record plan = Record::object();
    plan["items"] = Record::array({plan_item});
    try {
        parse_json(dump_json(plan));
    } catch (const std::exception&) {
        check(false, "a plan holding the answer reads back");
    }
    check(ai_stored_answer(stored) == stored, "the stored answer is stored as it is");

    const std::string text = utf8_sanitize(raw);
    const std::size_t cut = text.find('\x01');
    const std::string before = text.substr(0, cut);
    const std::string after = cut == std::string::npos ? std::string() : text.substr(cut + 1);
    const auto delta = semantic_delta_added(before, after);
    const Record coverage = coverage_against_delta(delta, after);
    check(coverage["matched"] == coverage["total"], "a text covers the lines it added");
    return 0;
}

// Two module texts (before and after) split from one input: the signatures of
// every pair of methods with one name are compared, parameter lists split,
// and a declaration is carried over from one text to the other.
#include <string>

#include "engine/bsl/bsl.hpp"
#include "engine/bsl/declaration.hpp"
#include "engine/bsl/signatures.hpp"
#include "engine/core/text.hpp"
#include "fuzz/fuzz_support.hpp"

using namespace korvane;
using korvane::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text =
        utf8_sanitize(std::string_view(reinterpret_cast<const char*>(data), size));
    const std::size_t cut = text.find('\x01');
    const std::string old_text = text.substr(0, cut);
    const std::string new_text = cut == std::string::npos ? text : text.substr(cut + 1);

    for (const std::string& params : split_params(old_text))
        check(utf8_valid(params), "split parameters are text");

    const MethodMap old_methods = parse_methods(old_text);
    const MethodMap new_methods = parse_methods(new_text);
    for (const auto& [key, old_method] : old_methods) {
        const Record same = compare_signatures(&old_method, &old_method);
        check(same["changed"] == false, "a method compared with itself is unchanged");
        const BslMethod* new_method = new_methods.find(key);
        compare_signatures(&old_method, new_method);
        if (new_method) {
            compare_signatures(new_method, &old_method);
            retarget_declaration(old_method.text, new_method->text);
        }
    }
    retarget_declaration(old_text, new_text);
    return 0;
}

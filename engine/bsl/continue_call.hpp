#pragma once
// Calls of ПродолжитьВызов (ProceedWithCall) in the code of a method, and a
// text with its comments taken out, both read with the BSL reader.
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

// One call of ПродолжитьВызов outside comments and strings.
struct ContinueCall {
    int line = 0;  // 1-based line of the word in the text that was read
    // Если/Для/Пока/Попытка blocks around the call: 0 when every path
    // through the method body reaches it.
    int depth = 0;
    // Argument positions: 0 for "()", else the commas between the
    // parentheses outside nested brackets plus one (an omitted argument
    // counts: "(А, , Б)" passes 3).
    int arguments = 0;
};

// Every call of ПродолжитьВызов or ProceedWithCall (letter case ignored) in a
// method text, in text order. The word counts only as a call of its own: not
// after "." and followed by "(".
std::vector<ContinueCall> continue_calls(std::string_view method_text);

// The text without its comments ("//" to the line end, outside strings);
// line breaks and everything else stay as they are.
std::string without_bsl_comments(std::string_view text);

}  // namespace korvane

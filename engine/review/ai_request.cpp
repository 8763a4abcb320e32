/*
 * Formats the Russian status and result texts for an AI request; the wait status gets its time
 * part from the elapsed-time formatter.
 */
#include "engine/review/ai_request.hpp"

#include <cmath>
#include <cstdio>

namespace korvane {

std::string review_format_elapsed(double seconds) {
    long long s = 0;
    // NaN, infinities and values not above zero leave 0. Huge values are capped before the cast,
    // since converting a double outside the range of long long is undefined.
    if (std::isfinite(seconds) && seconds > 0)
        s = seconds >= 9e15 ? 9000000000000000LL : static_cast<long long>(seconds);
    char buf[48];
    // Minutes are not carried into hours: 3725 seconds give "62:05".
    std::snprintf(buf, sizeof buf, "%02lld:%02lld", s / 60, s % 60);
    return buf;
}

std::string review_ai_wait_status(std::string_view provider, std::string_view model, double seconds,
                                  bool cancel_requested) {
    if (cancel_requested)
        return "Отмена запрошена — ждём завершения текущего запроса в фоне (" +
               review_format_elapsed(seconds) + ")";
    return "Ожидаем " + std::string(provider) + " / " + std::string(model) + " — " +
           review_format_elapsed(seconds);
}

std::string review_ai_waiting_text(std::string_view provider, std::string_view model,
                                   long long context) {
    return "Ожидаем ответ " + std::string(provider) + " / " + std::string(model) +
           "...\nКонтекст Ollama: " + std::to_string(context) +
           "\nAI ничего не изменяет в fixed-extension.";
}

std::string review_ai_failure_text(std::string_view message) {
    return "ОШИБКА AI:\n" + std::string(message);
}

}  // namespace korvane

#pragma once
// The texts of the review window's AI request: the elapsed time, the wait
// status line and the texts the AI view shows while waiting, after a cancel
// and after a failure.
#include <string>
#include <string_view>

namespace korvane {

// Whole seconds (truncated, never below 0) as MM:SS, minutes with at least two
// digits: 0 → "00:00", 75.9 → "01:15", 6000 → "100:00".
std::string review_format_elapsed(double seconds);
// "Ожидаем {provider} / {model} — MM:SS", or after a cancel request
// "Отмена запрошена — ждём завершения текущего запроса в фоне (MM:SS)".
std::string review_ai_wait_status(std::string_view provider, std::string_view model, double seconds,
                                  bool cancel_requested);
// The three lines of the AI view while a request runs.
std::string review_ai_waiting_text(std::string_view provider, std::string_view model,
                                   long long context);
// "ОШИБКА AI:" and the message on the next lines.
std::string review_ai_failure_text(std::string_view message);

}  // namespace korvane

// The review window's AI request texts: elapsed time, wait status, view texts.
#include <gtest/gtest.h>

#include <limits>

#include "engine/review/ai_request.hpp"

namespace korvane {
namespace {

TEST(ReviewAiRequest, ElapsedAndStatusTexts) {
    struct Case {
        double seconds;
        const char* text;
    };
    // Seconds are cut down, not rounded: 75.9 reads 01:15 and 59.999 stays 00:59. Minutes never
    // roll over into hours, so 6000 seconds read 100:00, while negative and NaN input both read
    // 00:00.
    const Case cases[] = {{0, "00:00"},      {75.9, "01:15"},
                          {6000, "100:00"},  {-3, "00:00"},
                          {59.999, "00:59"}, {3599, "59:59"},
                          {65, "01:05"},     {std::numeric_limits<double>::quiet_NaN(), "00:00"}};
    for (const auto& c : cases)
        EXPECT_EQ(review_format_elapsed(c.seconds), c.text) << c.seconds;
    EXPECT_EQ(review_ai_wait_status("GigaChat", "GigaChat-2-Pro", 65, false),
              "Ожидаем GigaChat / GigaChat-2-Pro — 01:05");
    // With the last argument true the provider and the model drop out of the text, which then
    // tells of the cancellation and puts the elapsed time in brackets.
    EXPECT_EQ(review_ai_wait_status("GigaChat", "m", 40, true),
              "Отмена запрошена — ждём завершения текущего запроса в фоне (00:40)");
    EXPECT_EQ(review_ai_waiting_text("Ollama", "q", 24576),
              "Ожидаем ответ Ollama / q...\nКонтекст Ollama: 24576\n"
              "AI ничего не изменяет в fixed-extension.");
    EXPECT_EQ(review_ai_failure_text("HTTP 500"), "ОШИБКА AI:\nHTTP 500");
}

}  // namespace
}  // namespace korvane

// Search of the review window: matches mapped back to the original text when
// case folding changes lengths, the items a list-scope query finds, stepping
// with wrap-around, the status texts and the key that opens the bar.
#include <gtest/gtest.h>

#include "engine/review/review_search.hpp"

namespace korvane {
namespace {

TEST(ReviewSearch, MatchesInTheOriginalText) {
    using M = std::vector<TextMatch>;
    struct Case {
        const char* text;
        const char* query;
        M matches;
    };
    const Case cases[] = {
        {"Если а Тогда\nЕСЛИ б", "если", {{0, 4}, {13, 17}}},
        {"aaaa", "aa", {{0, 2}, {2, 4}}},  // no overlaps
        {"abc", "", {}},
        {"", "a", {}},
        {"Ёлка ёлка", "ЁЛКА", {{0, 4}, {5, 9}}},
        // ß folds to ss: the folded text is longer than the original one.
        {"Straße = 1; strasse", "strasse", {{0, 6}, {12, 19}}},
        {"ßx ßx", "x", {{1, 2}, {4, 5}}},
        // A query that ends inside an expanded character takes the whole one.
        {"aßb", "as", {{0, 2}}},
        {"aßb", "sb", {{1, 3}}},
        // Characters outside the BMP count as one position each.
        {"\xF0\x9F\x98\x80 Если", "если", {{2, 6}}},
        // No-break space and line separator are ordinary characters here.
        {"а\xC2\xA0б\xE2\x80\xA8в", "\xC2\xA0б", {{1, 3}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(find_text_matches(c.text, c.query), c.matches) << c.text << " / " << c.query;
}

TEST(ReviewSearch, ListScopeFindsItemsInPlanOrder) {
    Record plan = {{"items",
                    {{{"index", 3},
                      {"status", "PROPOSAL_READY"},
                      {"severity", "HIGH"},
                      {"target_method", "ПриЗаписи"},
                      {"human", {{"why_it_matters", "секрет"}, {"object", "Справочник"}}}},
                     {{"index", 1},
                      {"status", "NO_CHANGE"},
                      {"severity", "OK"},
                      {"target_method", "приЗАПИСИ"},
                      {"proposal", {{"rationale", "Потому что"}}}},
                     {{"index", "2"}, {"status", "AUTO_FIXED"}, {"message", "Записи"}},
                     {{"index", "x"}, {"message", "записи"}},
                     {{"index", 4}, {"status", "USER_APPLIED"}, {"human", nullptr}}}}};
    struct Case {
        const char* query;
        std::vector<long long> found;
    };
    const Case cases[] = {
        {"записи", {3, 1, 2}},     // plan order, letter case ignored, "2" is a number
        {"  ПРИЗАПИСИ ", {3, 1}},  // trimmed
        {"секрет", {}},            // why_it_matters is not searched
        {"справочник", {3}},       // the human record's object
        {"потому", {1}},           // the proposal's rationale
        {"не применено", {3}},     // the status words
        {"ок", {3, 1}},            // "ок" for OK, and inside "высокий"
        {"высокий", {3}},         {"auto", {2}}, {"применено", {3, 4}}, {"", {}}, {"   ", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(review_list_search(plan, c.query), c.found) << c.query;
    EXPECT_EQ(review_list_search(Record::object(), "а"), std::vector<long long>{});
    EXPECT_EQ(review_item_search_text({{"status", "OK"}, {"index", 5}}),
              "ok              ");  // fifteen parts joined by single spaces
}

TEST(ReviewSearch, SteppingWrapsAround) {
    // Next after the last selects the first; the first previous selects the
    // last; next, next, previous comes back to the first.
    EXPECT_EQ(review_search_step(std::nullopt, 1, 3), 0u);
    EXPECT_EQ(review_search_step(std::nullopt, -1, 3), 2u);
    EXPECT_EQ(review_search_step(2, 1, 3), 0u);
    EXPECT_EQ(review_search_step(0, -1, 3), 2u);
    std::size_t p = review_search_step(std::nullopt, 1, 3);
    p = review_search_step(p, 1, 3);
    EXPECT_EQ(review_search_step(p, -1, 3), 0u);
    // A remembered position beyond a smaller count (the text changed) wraps too.
    EXPECT_EQ(review_search_step(7, 1, 3), 2u);
    EXPECT_EQ(review_search_count_status(0), "0 совп.");
    EXPECT_EQ(review_search_count_status(12), "12 совп.");
    EXPECT_EQ(review_search_position_status(1, 5), "2/5");
}

TEST(ReviewSearch, FindKeyWhateverTheLayout) {
#if defined(_WIN32)
    const unsigned vk = 70, scan = 0;
#elif defined(__APPLE__)
    const unsigned vk = 3, scan = 0;
#else
    const unsigned vk = 0, scan = 41;
#endif
    EXPECT_TRUE(review_is_find_key(true, "f", 0, 0));
    EXPECT_TRUE(review_is_find_key(true, "F", 0, 0));
    EXPECT_TRUE(review_is_find_key(true, "а", vk, scan));  // Cyrillic layout, the F key
    EXPECT_FALSE(review_is_find_key(true, "а", 0, 0));
    EXPECT_FALSE(review_is_find_key(false, "f", vk, scan));
    EXPECT_FALSE(review_is_find_key(true, "c", 0, 0));
}

}  // namespace
}  // namespace korvane

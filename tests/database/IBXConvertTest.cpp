/*
 * Pins down the conversions between program values and what Firebird exchanges: named parameters
 * to question marks, scaled integers and timestamps to text, and text to integers. Each test runs
 * a table of cases or a few single values through the functions and needs no database.
 */
#include "database/IBXConvert.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "database/IBX.h"
#include "platform/Text.h"

namespace sarvonite::ibx {
namespace {

using ::testing::ThrowsMessage;

// names has one entry per question mark, in order, in upper case and with repeats kept: ":a_1$,
// :Id, :a_1$" gives A_1$, ID, A_1$. That lets a value be matched to its markers by position.
struct RewriteCase {
    const char* text;
    const char* rewritten;
    std::vector<std::string> names;
};

TEST(ReplaceNamedParams, MarksOnlyNamesOutsideTextsQuotedNamesAndComments) {
    const RewriteCase cases[] = {
        {"SELECT * FROM T WHERE ID=:ID", "SELECT * FROM T WHERE ID=?", {"ID"}},
        {"VALUES (:a_1$, :Id, :a_1$)", "VALUES (?, ?, ?)", {"A_1$", "ID", "A_1$"}},
        {"WHERE S = ':X' AND T = :Y", "WHERE S = ':X' AND T = ?", {"Y"}},
        {"SELECT \":X\" FROM T WHERE A=:B", "SELECT \":X\" FROM T WHERE A=?", {"B"}},
        {"SELECT 1 -- :X\nFROM T WHERE A=:B", "SELECT 1 -- :X\nFROM T WHERE A=?", {"B"}},
        {"SELECT /* :X\n :Y */ :Z FROM T", "SELECT /* :X\n :Y */ ? FROM T", {"Z"}},
        {"WHERE S = 'it''s :X' AND T=:T", "WHERE S = 'it''s :X' AND T=?", {"T"}},
        {"WHERE A = ':open", "WHERE A = ':open", {}},
        {"/* :unclosed", "/* :unclosed", {}},
        {"-- :to the end", "-- :to the end", {}},
        {"A :: B : C :$D :_e", "A :: B : C :$D ?", {"_E"}},
        {"x - y / z :p", "x - y / z ?", {"P"}},
        {"", "", {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> names;
        EXPECT_EQ(ReplaceNamedParams(c.text, names), c.rewritten) << c.text;
        EXPECT_EQ(names, c.names) << c.text;
    }
}

TEST(ScaledToString, PlacesTheDecimalPoint) {
    // The second number is a power of ten: 5 with -3 is padded to 0.005, and 42 with 2 becomes
    // 4200. INT64_MIN is included because its magnitude does not fit in an int64_t, so simply
    // negating it would overflow.
    const std::pair<std::pair<int64_t, int>, const char*> cases[] = {
        {{1234, -2}, "12.34"},   {{-1234, -2}, "-12.34"},      {{5, -3}, "0.005"},
        {{-5, -3}, "-0.005"},    {{0, -2}, "0.00"},            {{42, 0}, "42"},
        {{42, 2}, "4200"},       {{INT64_MIN, -1}, "-922337203685477580.8"},
        // As many digits as decimals, and one more.
        {{1234, -4}, "0.1234"},  {{-1234, -4}, "-0.1234"},     {{5, -1}, "0.5"},
        {{-5, -1}, "-0.5"},      {{12345, -4}, "1.2345"},      {{-12345, -4}, "-1.2345"},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(ScaledToString(input.first, input.second), expected) << input.first << "e" << input.second;
    }
}

TEST(ParseInteger, AcceptsA32BitDecimalWithBlanksAround) {
    EXPECT_EQ(ParseInteger(" 42 "), 42);
    EXPECT_EQ(ParseInteger("-2147483648"), INT32_MIN);
    EXPECT_EQ(ParseInteger("2147483647"), INT32_MAX);
    for (const char* bad : {"", "  ", "12a", "1.5", "2147483648", "-2147483649", "99999999999999999999", "photo-7"}) {
        // The error quotes the trimmed text, so an input of blanks alone is reported as ''.
        EXPECT_THAT([&] { ParseInteger(bad); },
                    ThrowsMessage<EIBError>("'" + Trim(bad) + "' is not a valid integer value"))
            << bad;
    }
}

struct TimestampCase {
    TDateTime value;
    int32_t date;
    uint32_t time;
    const char* text;
};

TEST(Timestamps, ConvertBothWaysToTheWholeSecond) {
    // Day 0 is stored as 15018 and time counts ten-thousandths of a second. The fraction runs
    // forward even before day 0: -1.25 is day -1 plus a quarter, so 15017 and 6 hours, or
    // 216000000.
    const TimestampCase cases[] = {
        {0.0, 15018, 0, "1899-12-30 00:00:00"},
        {1.5, 15019, 12 * 3600 * 10000u, "1899-12-31 12:00:00"},
        {-1.25, 15017, 6 * 3600 * 10000u, "1899-12-29 06:00:00"},
        {45351.0, 60369, 0, "2024-02-29 00:00:00"},
        {-693593.0, -678575, 0, "0001-01-01 00:00:00"},
        {2958465.0 + 86399.0 / 86400, 2973483, 86399 * 10000u, "9999-12-31 23:59:59"},
    };
    for (const auto& c : cases) {
        const Timestamp stamp = ToTimestamp(c.value);
        EXPECT_EQ(stamp.date, c.date) << c.text;
        EXPECT_EQ(stamp.time, c.time) << c.text;
        EXPECT_DOUBLE_EQ(FromTimestamp(c.date, c.time), c.value) << c.text;
        EXPECT_EQ(TimestampToString(c.date, c.time), c.text);
    }
}

TEST(Timestamps, DropFractionsOfASecondAndCarryAWholeDay) {
    // Being 0.0004 s short of midnight counts as the next day at time 0, whereas the 0.75 s below
    // is dropped.
    const TDateTime almostMidnight = 10.0 + (86399.9996 / 86400);
    EXPECT_EQ(ToTimestamp(almostMidnight).date, 15018 + 11);
    EXPECT_EQ(ToTimestamp(almostMidnight).time, 0u);
    const TDateTime withMillis = 10.0 + (3600.75 / 86400);
    EXPECT_EQ(ToTimestamp(withMillis).time, 3600u * 10000);
    EXPECT_EQ(FromTimestamp(15018, 3600 * 10000 + 7500), 3600.0 / 86400);
}

}  // namespace
}  // namespace sarvonite::ibx

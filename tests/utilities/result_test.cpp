/*
 * Checks Result: it holds a value or an error, tested by conversion to bool or has_value, read
 * through *, ->, value(), value_or() and error(), and built implicitly from values or through
 * make_error and Unexpected. Access to the absent side panics.
 */
#include "utilities/result.h"

#include <csignal>
#include <memory>
#include <string>

#include <gtest/gtest.h>

namespace vindara {
namespace {

Result<int> parse_digit(char c) {
    // make_error builds the error side from the text, with the offending character appended.
    if (c < '0' || c > '9') return make_error(std::string("not a digit: ") + c);
    return c - '0';
}

TEST(Result, HoldsAValueOrAnError) {
    auto good = parse_digit('7');
    ASSERT_TRUE(good);
    EXPECT_TRUE(good.has_value());
    EXPECT_EQ(*good, 7);
    EXPECT_EQ(good.value(), 7);
    EXPECT_EQ(good.value_or(-1), 7);

    auto bad = parse_digit('x');
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), Error{"not a digit: x"});
    EXPECT_EQ(bad.value_or(-1), -1);
}

TEST(Result, ConvertsFromWhatTheValueTypeAcceptsAndFromAnyErrorType) {
    auto text = []() -> Result<std::string> { return "literal"; }();
    EXPECT_EQ(*text, "literal");
    EXPECT_EQ(text->size(), 7u);

    enum class Code { kBusy, kGone };
    // Unexpected marks an error of any type; here the value type is Unit.
    auto coded = []() -> Result<Unit, Code> { return Unexpected(Code::kGone); }();
    ASSERT_FALSE(coded);
    EXPECT_EQ(coded.error(), Code::kGone);

    // Value and error of the same type stay apart.
    Result<Error> value = Error{"a value"};
    Result<Error> error = make_error("an error");
    EXPECT_TRUE(value.has_value());
    EXPECT_FALSE(error.has_value());
}

TEST(Result, MovesMoveOnlyValuesAndErrorsOut) {
    Result<std::unique_ptr<int>> owned = std::make_unique<int>(5);
    // Calling value() on an rvalue moves the unique_ptr out, which a copy could not do.
    std::unique_ptr<int> taken = std::move(owned).value();
    ASSERT_TRUE(taken);
    EXPECT_EQ(*taken, 5);

    Result<int, std::unique_ptr<std::string>> failed =
        Unexpected(std::make_unique<std::string>("gone"));
    auto reason = std::move(failed).error();
    EXPECT_EQ(*reason, "gone");
}

TEST(ResultDeathTest, WrongSideAccessPanics) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto bad = parse_digit('x');
    auto good = parse_digit('1');
    // Each wrong-side access panics, so the child aborts with the access named in its message.
    EXPECT_EXIT((void)bad.value(), ::testing::KilledBySignal(SIGABRT),
                "Result::value\\(\\) on an error");
    EXPECT_EXIT((void)*bad, ::testing::KilledBySignal(SIGABRT), "on an error");
    EXPECT_EXIT((void)good.error(), ::testing::KilledBySignal(SIGABRT),
                "Result::error\\(\\) on a value");
}

}  // namespace
}  // namespace vindara

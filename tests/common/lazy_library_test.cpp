#include "common/lazy_library.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace {

// Two functions of the C library that work together, and a set with one it does not have.
struct Present : vormel::FunctionTable {
    vormel::LibraryFunction<decltype(&std::strlen)> length{*this, "strlen"};
    vormel::LibraryFunction<decltype(&std::strcmp)> compare{*this, "strcmp"};
};

struct OneMissing : vormel::FunctionTable {
    vormel::LibraryFunction<decltype(&std::strlen)> length{*this, "strlen"};
    vormel::LibraryFunction<void (*)(void)> absent{*this, "vormel_no_such_function"};
    vormel::LibraryFunction<decltype(&std::strcmp)> compare{*this, "strcmp"};
};

using C = vormel::LazyLibraryOf<"libc.so.6", "test: ">;
using Nowhere = vormel::LazyLibraryOf<"libvormel-not-installed.so.0", "test: ">;

TEST(LazyLibrary, AllOrNothing_GivesEveryFunctionOrNoneWithTheFirstMissingNamed) {
    const auto& present = C::functions<Present>();
    ASSERT_TRUE(present.has_value()) << present.error();
    EXPECT_EQ((*present)->length("four"), 4u);
    EXPECT_EQ((*present)->compare("a", "a"), 0);

    testing::internal::CaptureStderr();
    const auto& missing = C::functions<OneMissing>();
    const auto& again = C::functions<OneMissing>();
    const std::string logged = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), "cannot load libc.so.6: missing vormel_no_such_function");
    EXPECT_EQ(&again, &missing);  // looked up once
    EXPECT_EQ(logged, "test: cannot load libc.so.6: missing vormel_no_such_function\n");

    testing::internal::CaptureStderr();
    const auto& unopened = Nowhere::functions<Present>();
    const std::string why = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(unopened.has_value());
    EXPECT_TRUE(unopened.error().starts_with("cannot load libvormel-not-installed.so.0: "))
        << unopened.error();
    EXPECT_EQ(why, "test: " + unopened.error() + "\n");
}

// The stand-in has add and negate; a table that also wants multiply gets none of the three, and
// the name it lacks is on standard error.
struct StandIn : vormel::FunctionTable {
    vormel::LibraryFunction<int (*)(int, int)> add{*this, "standin_add"};
    vormel::LibraryFunction<int (*)(int, int)> multiply{*this, "standin_multiply"};
    vormel::LibraryFunction<int (*)(int)> negate{*this, "standin_negate"};
};

struct StandInPresent : vormel::FunctionTable {
    vormel::LibraryFunction<int (*)(int, int)> add{*this, "standin_add"};
    vormel::LibraryFunction<int (*)(int)> negate{*this, "standin_negate"};
};

TEST(LazyLibrary, ALibraryWithoutOneFunctionBindsNoneOfTheTableAndLogsTheName) {
    testing::internal::CaptureStderr();
    const vormel::LazyLibrary library(VORMEL_LIBRARY_STANDIN, "stand-in: ");
    ASSERT_TRUE(library.loaded()) << library.error();
    StandIn table;
    const auto bound = library.bind(table);
    const std::string logged = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(bound.has_value());
    const std::string why =
        std::string("cannot load ") + VORMEL_LIBRARY_STANDIN + ": missing standin_multiply";
    EXPECT_EQ(bound.error(), why);
    EXPECT_EQ(logged, "stand-in: " + why + "\n");
    // The one found before the missing one is let go again, and the one after never bound.
    EXPECT_FALSE(table.add);
    EXPECT_FALSE(table.multiply);
    EXPECT_FALSE(table.negate);

    StandInPresent present;
    ASSERT_TRUE(library.bind(present).has_value());
    ASSERT_TRUE(present.add && present.negate);
    EXPECT_EQ(present.add(2, 3), 5);
    EXPECT_EQ(present.negate(7), -7);
}

}  // namespace

#include "common/lazy_library.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace {

// Two functions of the C library that work together, and a set with one it does not have.
struct Present {
    decltype(&std::strlen) length = nullptr;
    decltype(&std::strcmp) compare = nullptr;
    template <class Find>
    void bind(Find&& find) {
        find(length, "strlen");
        find(compare, "strcmp");
    }
};

struct OneMissing {
    decltype(&std::strlen) length = nullptr;
    void (*absent)(void) = nullptr;
    decltype(&std::strcmp) compare = nullptr;
    template <class Find>
    void bind(Find&& find) {
        find(length, "strlen");
        find(absent, "vormel_no_such_function");
        find(compare, "strcmp");
    }
};

using C = vormel::LazyLibraryOf<"libc.so.6", "test: ">;
using Nowhere = vormel::LazyLibraryOf<"libvormel-not-installed.so.0", "test: ">;

TEST(LazyLibrary, AllOrNothing_GivesEveryFunctionOrNoneWithTheFirstMissingNamed) {
    const auto& present = C::find_all<Present>();
    ASSERT_TRUE(present.has_value()) << present.error();
    EXPECT_EQ(present->length("four"), 4u);
    EXPECT_EQ(present->compare("a", "a"), 0);

    testing::internal::CaptureStderr();
    const auto& missing = C::find_all<OneMissing>();
    const auto& again = C::find_all<OneMissing>();
    const std::string logged = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), "cannot load libc.so.6: missing vormel_no_such_function");
    EXPECT_EQ(&again, &missing);  // looked up once
    EXPECT_EQ(logged, "test: cannot load libc.so.6: missing vormel_no_such_function\n");

    testing::internal::CaptureStderr();
    const auto& unopened = Nowhere::find_all<Present>();
    const std::string why = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(unopened.has_value());
    EXPECT_TRUE(unopened.error().starts_with("cannot load libvormel-not-installed.so.0: "))
        << unopened.error();
    EXPECT_EQ(why, "test: " + unopened.error() + "\n");
}

}  // namespace

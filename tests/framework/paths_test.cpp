#include "framework/paths.h"

#include <map>
#include <string>

#include <gtest/gtest.h>

namespace {

using vormel::framework::UserDir;

TEST(UserDir, XdgVariablesThenHomeFallbacks) {
    struct Case {
        UserDir which;
        std::map<std::string, std::string> env;
        std::string expected;  // empty: an error
    };
    const std::string id = "com.quenstrallow.vormel";
    const Case cases[] = {
        {UserDir::Config, {{"XDG_CONFIG_HOME", "/x/conf"}, {"HOME", "/home/u"}}, "/x/conf/" + id},
        {UserDir::Data, {{"XDG_DATA_HOME", "/x/data"}, {"HOME", "/home/u"}}, "/x/data/" + id},
        {UserDir::Cache, {{"XDG_CACHE_HOME", "/x/cache"}, {"HOME", "/home/u"}}, "/x/cache/" + id},
        {UserDir::Config, {{"HOME", "/home/u"}}, "/home/u/.config/" + id},
        {UserDir::Data, {{"HOME", "/home/u"}}, "/home/u/.local/share/" + id},
        {UserDir::Cache, {{"HOME", "/home/u"}}, "/home/u/.cache/" + id},
        // Empty or relative variables do not count.
        {UserDir::Config, {{"XDG_CONFIG_HOME", ""}, {"HOME", "/home/u"}}, "/home/u/.config/" + id},
        {UserDir::Data,
         {{"XDG_DATA_HOME", "rel/data"}, {"HOME", "/home/u"}},
         "/home/u/.local/share/" + id},
        // Another directory kind's variable is not used.
        {UserDir::Cache,
         {{"XDG_CONFIG_HOME", "/x/conf"}, {"HOME", "/home/u"}},
         "/home/u/.cache/" + id},
        {UserDir::Config, {}, ""},
        {UserDir::Config, {{"HOME", ""}}, ""},
        {UserDir::Data, {{"HOME", "relative"}}, ""},
        {UserDir::Config, {{"XDG_CONFIG_HOME", "/x/conf"}}, "/x/conf/" + id},
    };
    for (const auto& c : cases) {
        auto getenv = [&c](const char* name) -> const char* {
            auto found = c.env.find(name);
            return found == c.env.end() ? nullptr : found->second.c_str();
        };
        auto dir = vormel::framework::user_dir(c.which, id, getenv);
        if (c.expected.empty()) {
            EXPECT_FALSE(dir.has_value()) << *dir;
        } else {
            ASSERT_TRUE(dir.has_value()) << dir.error();
            EXPECT_EQ(dir->string(), c.expected);
        }
    }
}

TEST(UserDir, IdentifierMustBeOnePlainComponent) {
    auto getenv = [](const char* name) -> const char* {
        return std::string(name) == "HOME" ? "/home/u" : nullptr;
    };
    for (const char* bad : {"", ".", "..", "a/b", "/abs"}) {
        EXPECT_FALSE(vormel::framework::user_dir(UserDir::Config, bad, getenv).has_value()) << bad;
    }
}

}  // namespace

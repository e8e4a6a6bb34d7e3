#include <gtest/gtest.h>

#include "settings/settings_store.h"

namespace {

using json = nlohmann::json;

TEST(SettingsMerge, FollowsJsonMergePatch) {
    struct Case {
        const char* target;
        const char* patch;
        const char* result;
    };
    // The examples of RFC 7396, appendix A, plus nesting into absent and non-object members.
    const Case cases[] = {
        {R"({"a":"b"})", R"({"a":"c"})", R"({"a":"c"})"},
        {R"({"a":"b"})", R"({"b":"c"})", R"({"a":"b","b":"c"})"},
        {R"({"a":"b"})", R"({"a":null})", R"({})"},
        {R"({"a":"b","b":"c"})", R"({"a":null})", R"({"b":"c"})"},
        {R"({"a":["b"]})", R"({"a":"c"})", R"({"a":"c"})"},
        {R"({"a":"c"})", R"({"a":["b"]})", R"({"a":["b"]})"},
        {R"({"a":{"b":"c"}})", R"({"a":{"b":"d","c":null}})", R"({"a":{"b":"d"}})"},
        {R"({"a":[{"b":"c"}]})", R"({"a":[1]})", R"({"a":[1]})"},
        {R"(["a","b"])", R"(["c","d"])", R"(["c","d"])"},
        {R"({"a":"b"})", R"(["c"])", R"(["c"])"},
        {R"({"a":"foo"})", R"(null)", R"(null)"},
        {R"({"a":"foo"})", R"("bar")", R"("bar")"},
        {R"({"e":null})", R"({"a":1})", R"({"a":1,"e":null})"},
        {R"([1,2])", R"({"a":"b","c":null})", R"({"a":"b"})"},
        {R"({})", R"({"a":{"bb":{"ccc":null}}})", R"({"a":{"bb":{}}})"},
        {R"({"a":5})", R"({"a":{"b":{"c":null,"d":[]}}})", R"({"a":{"b":{"d":[]}}})"},
        {R"({"absent":1})", R"({"missing":null})", R"({"absent":1})"},
        {R"({"a":{"b":1}})", R"({})", R"({"a":{"b":1}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.target) + " + " + c.patch);
        json target = json::parse(c.target);
        vormel::settings::merge(target, json::parse(c.patch));
        EXPECT_EQ(target, json::parse(c.result));
    }
}

}  // namespace

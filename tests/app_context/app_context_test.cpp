#include "app_context/app_context.h"

#include <gtest/gtest.h>

#include "framework/builder.h"
#include "framework/headless/headless.h"

namespace {

using namespace vormel::app_context;
namespace framework = vormel::framework;

TEST(AppContext, IdentityVersionAndMainWindow) {
    const auto context = build_app_context({});
    EXPECT_EQ(context.product_name, "Vormel");
    EXPECT_EQ(context.version, "0.1.6");
    EXPECT_EQ(context.identifier, "com.quenstrallow.vormel");
    EXPECT_EQ(context.bundle_info.version, (SemanticVersion{0, 1, 6}));
    EXPECT_EQ(context.bundle_info.authors, "quenstrallow");
    EXPECT_EQ(context.bundle_info.description, "vormel — on-device voice dictation for Linux");
    ASSERT_EQ(context.windows.size(), 1u);
    const auto& main = context.windows.front();
    EXPECT_EQ(main.label, "main");
    EXPECT_EQ(main.page, "index.html");
    EXPECT_EQ(main.inner_size, (framework::LogicalSize{760, 600}));
    EXPECT_FALSE(main.resizable);
    EXPECT_TRUE(main.hidden_title);
    EXPECT_EQ(main.title, "Vormel");
    EXPECT_TRUE(main.overlay_title_bar);
    EXPECT_EQ(main.traffic_light_position, (LogicalPosition{18, 20}));
    EXPECT_TRUE(main.create);
    EXPECT_TRUE(main.visible);
    EXPECT_TRUE(context.plugins.at("updater").contains("pubkey"));
}

TEST(AppContext, VersionLiteralsParseOnlyWhenWellFormed) {
    EXPECT_EQ(parse_version("0.1.6"), (SemanticVersion{0, 1, 6}));
    EXPECT_EQ(parse_version("10.20.30"), (SemanticVersion{10, 20, 30}));
    for (const char* bad : {"", "0.1", "0.1.6.1", "01.1.6", "0.1.x", "0.1.6 ", "-1.0.0", "0..6"})
        EXPECT_FALSE(parse_version(bad)) << bad;
}

TEST(AppContext, DefaultWindowIconIsTheMarkIn32By32StraightRgba) {
    const auto icon = build_app_context({}).default_window_icon;
    ASSERT_EQ(icon.width, 32u);
    ASSERT_EQ(icon.height, 32u);
    ASSERT_EQ(icon.rgba.size(), 4096u);
    auto pixel = [&](int x, int y) {
        const auto* p = &icon.rgba[static_cast<std::size_t>((y * 32 + x) * 4)];
        return std::array<int, 4>{p[0], p[1], p[2], p[3]};
    };
    EXPECT_EQ(pixel(0, 0)[3], 0);  // outside the rounded corner
    const auto top_left = pixel(4, 4), bottom_right = pixel(27, 27);
    EXPECT_EQ(top_left[3], 255);
    EXPECT_EQ(top_left[2], 255);              // blue
    EXPECT_GT(top_left[0], bottom_right[0]);  // lighter towards the top left
    const auto bar = pixel(14, 16);           // inside the tallest bar
    EXPECT_EQ(bar, (std::array<int, 4>{255, 255, 255, 255}));
    const auto gap = pixel(16, 16);  // between two bars
    EXPECT_LT(gap[0], 200);
}

TEST(AppContext, FrameworkCreatesMainAndChecksCommandsAgainstTheTable) {
    auto backend = std::make_shared<framework::headless::HeadlessBackend>();
    bool ran = false;
    framework::Builder(backend)
        .context(framework_context(build_app_context({})))
        .run([&](framework::App app, framework::RunEvent& event) {
            if (event.kind != framework::RunEvent::Kind::Ready)
                return;
            ran = true;
            auto main = backend->window("main");
            ASSERT_TRUE(main);
            EXPECT_EQ(main->options.inner_size, (framework::LogicalSize{760, 600}));
            EXPECT_FALSE(main->options.resizable);
            EXPECT_TRUE(main->options.hidden_title);
            EXPECT_TRUE(main->options.overlay_title_bar);
            EXPECT_TRUE(main->visible);
            EXPECT_EQ(app.app_config_dir().value_or("").filename(), "com.quenstrallow.vormel");
            auto version = backend->invoke("main", "plugin:app|version").get();
            EXPECT_EQ(version, (framework::InvokeResult{true, "0.1.6"}));
            framework::WindowOptions hud;
            hud.label = "status-hud";
            ASSERT_TRUE(app.create_window(hud));
            auto refused = backend->invoke("status-hud", "plugin:window|close").get();
            EXPECT_EQ(refused, (framework::InvokeResult{
                                   false, "plugin:window|close not allowed on window status-hud"}));
            EXPECT_TRUE(backend->window("status-hud"));
            auto closed = backend->invoke("main", "plugin:window|close").get();
            EXPECT_TRUE(closed.ok);
            EXPECT_FALSE(backend->window("main"));
            app.exit(0);
        });
    EXPECT_TRUE(ran);
}

}  // namespace

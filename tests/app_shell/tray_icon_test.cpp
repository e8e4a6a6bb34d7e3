// The three looks, compared pixel for pixel with buffers laid out here from the icon's geometry:
// the bar table, the pill's and the dot's rows.
#include <gtest/gtest.h>

#include <map>
#include <utility>

#include "app_shell/tray_icon.h"

namespace vormel::app_shell {
namespace {

struct Expected {
    Expected(std::uint32_t w, std::uint32_t h) : width(w), height(h), rgba(w * h * 4, 0) {}
    void fill(std::uint32_t x, std::uint32_t y, Rgba c) {
        if (x >= width || y >= height)
            return;
        const auto at = (y * width + x) * 4;
        rgba[at] = c.r;
        rgba[at + 1] = c.g;
        rgba[at + 2] = c.b;
        rgba[at + 3] = c.a;
    }
    void span(std::uint32_t y, std::uint32_t from, std::uint32_t to, Rgba c) {
        for (auto x = from; x <= to; ++x)
            fill(x, y, c);
    }
    // Six bars two columns wide: (first column, first row, last row) relative to the origin.
    void bars(std::uint32_t x, std::uint32_t y, Rgba c) {
        const std::uint32_t table[6][3] = {{0, 6, 8},  {3, 3, 11},  {6, 0, 14},
                                           {9, 4, 10}, {12, 2, 12}, {15, 6, 8}};
        for (const auto& bar : table)
            for (auto row = bar[1]; row <= bar[2]; ++row)
                span(y + row, x + bar[0], x + bar[0] + 1, c);
    }
    void pill() {
        const std::map<std::uint32_t, std::pair<std::uint32_t, std::uint32_t>> rows{
            {0, {7, 32}},  {1, {4, 35}},  {2, {3, 36}},  {3, {2, 37}},
            {17, {2, 37}}, {18, {3, 36}}, {19, {4, 35}}, {20, {7, 32}}};
        for (std::uint32_t y = 0; y < 21; ++y) {
            if (auto found = rows.find(y); found != rows.end())
                span(y, found->second.first, found->second.second, kBlue);
            else if ((y >= 4 && y <= 6) || (y >= 14 && y <= 16))
                span(y, 1, 38, kBlue);
            else
                span(y, 0, 39, kBlue);
        }
    }
    void dot() {
        span(7, 31, 31, kRed);
        for (std::uint32_t y : {8u, 9u, 11u, 12u})
            span(y, 29, 33, kRed);
        span(10, 28, 34, kRed);
        span(13, 31, 31, kRed);
    }
    framework::TrayImage image() const { return {rgba, width, height}; }

    std::uint32_t width;
    std::uint32_t height;
    std::vector<std::uint8_t> rgba;
};

int count(const framework::TrayImage& image, Rgba c) {
    int n = 0;
    for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
        n += image.rgba[i] == c.r && image.rgba[i + 1] == c.g && image.rgba[i + 2] == c.b &&
             image.rgba[i + 3] == c.a;
    }
    return n;
}

TEST(TrayIcon, IdleIsTheBlackGlyphAtOneTwoOnATransparent20By18Canvas) {
    Expected idle(20, 18);
    idle.bars(1, 2, kBlack);
    const auto drawn = tray_icon_image(TrayVisual::Idle);
    EXPECT_EQ(drawn, idle.image());
    EXPECT_EQ(count(drawn, kBlack), 96);
    EXPECT_EQ(count(drawn, Rgba{0, 0, 0, 0}), 20 * 18 - 96);
}

TEST(TrayIcon, BusyAndRecordingAreTheBluePillWithWhiteLinesAndOnlyRecordingHasTheRedDot) {
    Expected busy(40, 21);
    busy.pill();
    busy.bars(7, 3, kWhite);
    Expected recording = busy;
    recording.dot();

    EXPECT_EQ(tray_icon_image(TrayVisual::Busy), busy.image());
    EXPECT_EQ(tray_icon_image(TrayVisual::Recording), recording.image());
    EXPECT_EQ(active_pill_icon(true), recording.image());
    EXPECT_EQ(count(tray_icon_image(TrayVisual::Recording), kRed), 29);
    EXPECT_EQ(tray_icon_image(TrayVisual::Busy).rgba.size(), 3360u);
    EXPECT_EQ(tray_icon_image(TrayVisual::Idle).rgba.size(), 1440u);
}

TEST(TrayIcon, PhaseMapsToItsLook) {
    EXPECT_EQ(visual_for_phase(engine::EnginePhase::Idle), TrayVisual::Idle);
    EXPECT_EQ(visual_for_phase(engine::EnginePhase::Recording), TrayVisual::Recording);
    EXPECT_EQ(visual_for_phase(engine::EnginePhase::Processing), TrayVisual::Busy);
    EXPECT_EQ(visual_for_phase(engine::EnginePhase::Transcribing), TrayVisual::Busy);
}

TEST(Canvas, RoundedRectClampsTheRadiusAndFillsAPlainRectangleWhenTheCornersMeet) {
    struct Case {
        std::uint32_t w, h, r;
    };
    // 2r at least the smaller side once clamped: every pixel of the box.
    for (const auto& c : {Case{6, 4, 100}, Case{4, 9, 3}, Case{1, 1, 0}, Case{7, 2, 1}}) {
        Canvas canvas(12, 12);
        canvas.rounded_rect(2, 3, c.w, c.h, c.r, kRed);
        Expected box(12, 12);
        for (auto y = 3u; y < 3 + c.h; ++y)
            box.span(y, 2, 2 + c.w - 1, kRed);
        EXPECT_EQ(std::move(canvas).into_image(), box.image()) << c.w << "x" << c.h << " r" << c.r;
    }
    // Radius 2 on 8 x 6: corners are quarter discs, the rest is filled.
    Canvas canvas(8, 6);
    canvas.rounded_rect(0, 0, 8, 6, 2, kWhite);
    Expected rounded(8, 6);
    rounded.span(0, 2, 5, kWhite);
    rounded.span(1, 1, 6, kWhite);
    for (std::uint32_t y = 2; y <= 3; ++y)
        rounded.span(y, 0, 7, kWhite);
    rounded.span(4, 1, 6, kWhite);
    rounded.span(5, 2, 5, kWhite);
    EXPECT_EQ(std::move(canvas).into_image(), rounded.image());
}

TEST(Canvas, DrawingPartlyOutsideFillsOnlyThePixelsInside) {
    Canvas canvas(40, 21);
    canvas.rounded_rect(35, 18, 10, 10, 0, kBlue);
    draw_audio_lines(canvas, 30, 10, kWhite);
    Expected clipped(40, 21);
    for (std::uint32_t y = 18; y < 21; ++y)
        clipped.span(y, 35, 39, kBlue);
    clipped.bars(30, 10, kWhite);  // the buffer drops what falls beyond column 39 and row 20
    EXPECT_EQ(std::move(canvas).into_image(), clipped.image());
}

}  // namespace
}  // namespace vormel::app_shell

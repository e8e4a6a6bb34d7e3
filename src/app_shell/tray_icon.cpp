#include "app_shell/tray_icon.h"

#include <algorithm>

#include "app_shell/app_shell.h"

namespace vormel::app_shell {

namespace {

struct Bar {
    std::uint32_t column;
    std::uint32_t top;
    std::uint32_t bottom;
};
// Two columns each, one column apart, centred on row 7 of the glyph.
constexpr std::array<Bar, 6> kBars{
    {{0, 6, 8}, {3, 3, 11}, {6, 0, 14}, {9, 4, 10}, {12, 2, 12}, {15, 6, 8}}};

constexpr std::array<TrayVisual, 4> kVisualByPhase{TrayVisual::Idle, TrayVisual::Recording,
                                                   TrayVisual::Busy, TrayVisual::Busy};

}  // namespace

Canvas::Canvas(std::uint32_t width_, std::uint32_t height_)
    : width(width_), height(height_), rgba(std::size_t{width_} * height_ * 4, 0) {}

void Canvas::set(std::int64_t x, std::int64_t y, Rgba colour) {
    if (x < 0 || y < 0 || x >= width || y >= height)
        return;
    const auto offset = (static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)) * 4;
    rgba[offset] = colour.r;
    rgba[offset + 1] = colour.g;
    rgba[offset + 2] = colour.b;
    rgba[offset + 3] = colour.a;
}

void Canvas::rounded_rect(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h,
                          std::uint32_t r, Rgba colour) {
    r = std::min({r, w / 2, h / 2});
    const std::int64_t left = x;
    const std::int64_t top = y;
    const std::int64_t right = left + w - 1;
    const std::int64_t bottom = top + h - 1;
    if (2 * r >= std::min(w, h)) {
        for (auto py = top; py <= bottom; ++py)
            for (auto px = left; px <= right; ++px)
                set(px, py, colour);
        return;
    }
    const std::int64_t radius = r;
    const std::int64_t inner_left = left + radius;
    const std::int64_t inner_right = right - radius;
    const std::int64_t inner_top = top + radius;
    const std::int64_t inner_bottom = bottom - radius;
    for (auto py = top; py <= bottom; ++py) {
        for (auto px = left; px <= right; ++px) {
            const auto dx = px - std::clamp(px, inner_left, inner_right);
            const auto dy = py - std::clamp(py, inner_top, inner_bottom);
            if (dx * dx + dy * dy <= radius * radius)
                set(px, py, colour);
        }
    }
}

framework::TrayImage Canvas::into_image() && {
    return framework::TrayImage{std::move(rgba), width, height};
}

TrayVisual visual_for_phase(engine::EnginePhase phase) {
    return kVisualByPhase[static_cast<std::size_t>(phase)];
}

void draw_audio_lines(Canvas& canvas, std::uint32_t x, std::uint32_t y, Rgba colour) {
    for (const auto& bar : kBars) {
        for (auto row = bar.top; row <= bar.bottom; ++row) {
            canvas.set(std::int64_t{x} + bar.column, std::int64_t{y} + row, colour);
            canvas.set(std::int64_t{x} + bar.column + 1, std::int64_t{y} + row, colour);
        }
    }
}

framework::TrayImage active_pill_icon(bool recording) {
    Canvas canvas(40, 21);
    canvas.rounded_rect(0, 0, 40, 21, 7, kBlue);
    draw_audio_lines(canvas, 7, 3, kWhite);
    if (recording)
        canvas.rounded_rect(28, 7, 7, 7, 3, kRed);
    return std::move(canvas).into_image();
}

framework::TrayImage tray_icon_image(TrayVisual visual) {
    switch (visual) {
        case TrayVisual::Idle: {
            Canvas canvas(20, 18);
            draw_audio_lines(canvas, 1, 2, kBlack);
            return std::move(canvas).into_image();
        }
        case TrayVisual::Recording:
            return active_pill_icon(true);
        case TrayVisual::Busy:
            break;
    }
    return active_pill_icon(false);
}

void apply_tray_visual(const framework::App& app, engine::EnginePhase phase) {
    auto shell = app.state<AppShellState>();
    const TrayVisual wanted = visual_for_phase(phase);
    {
        auto cached = shell->tray_visual.lock();
        if (cached && **cached == wanted)
            return;
    }
    std::optional<framework::TrayIcon> icon;
    {
        auto tray = shell->tray.lock();
        if (tray && **tray)
            icon = (**tray)->tray_icon;
    }
    // The icon is set with no lock held: off the main thread this waits for the main thread.
    if (icon) {
        (void)icon->set_icon(tray_icon_image(wanted), phase == engine::EnginePhase::Idle);
        (void)icon->set_title(std::nullopt);
    }
    if (auto cached = shell->tray_visual.lock())
        **cached = wanted;
}

}  // namespace vormel::app_shell

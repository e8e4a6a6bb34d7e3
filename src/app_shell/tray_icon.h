// The tray icon's three looks, drawn at run time into RGBA buffers.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "engine/phase.h"
#include "framework/app.h"
#include "framework/tray.h"

namespace vormel::app_shell {

enum class TrayVisual : std::uint8_t { Idle = 0, Recording = 1, Busy = 2 };

struct Rgba {
    std::uint8_t r, g, b, a;
};
inline constexpr Rgba kBlack{0, 0, 0, 255};
inline constexpr Rgba kWhite{255, 255, 255, 255};
inline constexpr Rgba kBlue{0, 122, 255, 255};
inline constexpr Rgba kRed{255, 59, 48, 255};

// An owned, fully transparent RGBA buffer; writes replace whole pixels and skip those outside.
class Canvas {
  public:
    Canvas(std::uint32_t width, std::uint32_t height);

    void set(std::int64_t x, std::int64_t y, Rgba colour);
    // Fills a rectangle whose corners are quarter discs of radius `r` (limited to half a side).
    void rounded_rect(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h,
                      std::uint32_t r, Rgba colour);
    framework::TrayImage into_image() &&;

    std::uint32_t width;
    std::uint32_t height;
    std::vector<std::uint8_t> rgba;
};

TrayVisual visual_for_phase(engine::EnginePhase phase);
// Six bars, 17 columns by 15 rows from (x, y).
void draw_audio_lines(Canvas& canvas, std::uint32_t x, std::uint32_t y, Rgba colour);
// 40 x 21: a blue pill with white lines, and a red dot while recording.
framework::TrayImage active_pill_icon(bool recording);
framework::TrayImage tray_icon_image(TrayVisual visual);

// Draws the look of `phase` into the tray unless it is the look last applied.
void apply_tray_visual(const framework::App& app, engine::EnginePhase phase);

}  // namespace vormel::app_shell

// The application mark drawn from its vector form: a 1024-unit rounded square (corner radius
// 230) with a linear gradient from (176, 112) to (848, 912), and six white bars of a 14-unit
// glyph placed at (256, 256) and scaled to 512 units.
#include <algorithm>
#include <array>
#include <cmath>

#include "app_context/app_context.h"

namespace vormel::app_context {

namespace {

struct Bar {
    double x, y, height;
};
constexpr std::array<Bar, 6> kBars = {{{0.585, 5.25, 2.9},
                                       {2.925, 2.9, 7.6},
                                       {5.265, 0.9, 11.6},
                                       {7.595, 4.1, 5.2},
                                       {9.925, 2.35, 8.7},
                                       {12.265, 5.25, 2.9}}};
constexpr double kBarWidth = 1.15;
constexpr double kBarRadius = 0.575;
constexpr double kGlyphScale = 512.0 / 14.0;

bool in_rounded_rect(double px, double py, double x, double y, double w, double h, double r) {
    if (px < x || py < y || px > x + w || py > y + h)
        return false;
    const double cx = std::clamp(px, x + r, x + w - r);
    const double cy = std::clamp(py, y + r, y + h - r);
    const double dx = px - cx, dy = py - cy;
    return dx * dx + dy * dy <= r * r;
}

struct Rgba {
    double r, g, b, a;
};

// The colour of the mark at a point of its 1024-unit square (alpha 0 outside).
Rgba sample(double u, double v) {
    if (!in_rounded_rect(u, v, 0, 0, 1024, 1024, 230))
        return {0, 0, 0, 0};
    const double gu = (u - 256) / kGlyphScale, gv = (v - 256) / kGlyphScale;
    for (const auto& bar : kBars) {
        if (in_rounded_rect(gu, gv, bar.x, bar.y, kBarWidth, bar.height, kBarRadius))
            return {255, 255, 255, 1};
    }
    const double dx = 848 - 176, dy = 912 - 112;
    const double t = std::clamp(((u - 176) * dx + (v - 112) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
    return {59 + (10 - 59) * t, 155 + (110 - 155) * t, 255, 1};
}

std::uint8_t byte(double value) {
    return static_cast<std::uint8_t>(std::lround(std::clamp(value, 0.0, 255.0)));
}

}  // namespace

Icon application_icon(std::uint32_t size) {
    constexpr int kSamples = 4;  // per axis and pixel
    Icon icon;
    icon.width = size;
    icon.height = size;
    icon.rgba.reserve(std::size_t{size} * size * 4);
    const double unit = 1024.0 / size;
    for (std::uint32_t row = 0; row < size; ++row) {
        for (std::uint32_t column = 0; column < size; ++column) {
            Rgba sum{0, 0, 0, 0};  // premultiplied
            for (int sy = 0; sy < kSamples; ++sy) {
                for (int sx = 0; sx < kSamples; ++sx) {
                    const auto c = sample((column + (sx + 0.5) / kSamples) * unit,
                                          (row + (sy + 0.5) / kSamples) * unit);
                    sum.r += c.r * c.a;
                    sum.g += c.g * c.a;
                    sum.b += c.b * c.a;
                    sum.a += c.a;
                }
            }
            const double coverage = sum.a / (kSamples * kSamples);
            // Straight alpha: the colour is the covered samples' mean.
            const double divisor = sum.a > 0 ? sum.a : 1;
            icon.rgba.push_back(byte(sum.r / divisor));
            icon.rgba.push_back(byte(sum.g / divisor));
            icon.rgba.push_back(byte(sum.b / divisor));
            icon.rgba.push_back(byte(coverage * 255));
        }
    }
    return icon;
}

}  // namespace vormel::app_context

// Positions, sizes and monitors as the windowing system reports them.
#pragma once

#include <cstdint>
#include <string>

namespace vormel::framework {

struct PhysicalPosition {  // device pixels, origin at the top-left of the virtual screen
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool operator==(const PhysicalPosition&) const = default;
};

struct PhysicalSize {  // device pixels
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const PhysicalSize&) const = default;
};

struct LogicalSize {  // device-independent pixels (physical = logical x scale factor)
    double width = 0;
    double height = 0;
    bool operator==(const LogicalSize&) const = default;
};

struct Rect {  // physical pixels; work areas may start at negative coordinates
    PhysicalPosition position;
    PhysicalSize size;
    bool operator==(const Rect&) const = default;
};

struct Monitor {
    std::string name;  // the output's name ("HDMI-1"), empty when the system gives none
    PhysicalPosition position;
    PhysicalSize size;
    Rect work_area;  // the monitor without panels and docks
    double scale_factor = 1.0;
    bool operator==(const Monitor&) const = default;
};

}  // namespace vormel::framework

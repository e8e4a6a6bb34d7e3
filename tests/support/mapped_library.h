// Whether a shared library is mapped into this process now, by a part of its file name.
#pragma once

#include <fstream>
#include <string>
#include <string_view>

namespace vormel::test_support {

inline bool mapped(std::string_view library) {
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        if (line.find(library) != std::string::npos)
            return true;
    }
    return false;
}

}  // namespace vormel::test_support

// The headers most test sources include, parsed once per build directory and shared by every
// test target (cmake/Vormel.cmake): GoogleTest, the JSON and formatting libraries, and the heavy
// standard headers. GoogleMock stays out: few tests use it, and every test loads this header.
#pragma once

#include "library.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

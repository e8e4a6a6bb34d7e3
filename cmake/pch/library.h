// The headers most of the application's sources include, parsed once per build directory and
// shared by every library target (cmake/Vormel.cmake). Only standard and header-heavy
// third-party headers belong here: nothing that defines macros a source could trip over.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "json.h"

#if defined(__clang__)
// clang instantiates what a precompiled header uses while it builds the header (CMake passes
// -fpch-instantiate-templates), and every source reuses that work: so the header uses what most
// sources do with JSON. g++ would instead do this work again in every source.
namespace vormel_pch {

template <typename Json>
void use_json(const std::string& text, std::string mutable_text, std::string_view view) {
    Json value = Json::parse(text);
    value = Json::parse(mutable_text);
    value = Json::parse(std::move(mutable_text));
    value = Json::parse(view);
    value = Json::parse(text.c_str());
    (void)Json::accept(text);
    Json object = Json::object();
    object["number"] = 1;
    object["text"] = "text";
    object["flag"] = true;
    object["real"] = 0.5;
    object["list"] = Json::array();
    object["list"].push_back(value);
    object["list"].emplace_back(std::string{});
    Json list = {{"key", 1}, {"other", "text"}};
    (void)(object == list);
    (void)(object != list);
    (void)object.dump();
    (void)object.dump(2);
    for (const auto& item : object.items()) {
        (void)item.key();
        (void)item.value();
    }
    for (const auto& element : object) {
        (void)element.is_string();
    }
    (void)object.at("number").template get<int>();
    (void)object.at("text").template get<std::string>();
    (void)object["flag"].template get<bool>();
    (void)object.contains("text");
    (void)object.find("text");
    (void)object.value("number", 0);
    (void)object.value("text", std::string{});
    (void)object.size();
    (void)object.erase("text");
}

inline void use_json_types() {
    use_json<nlohmann::json>({}, {}, {});
    use_json<nlohmann::ordered_json>({}, {}, {});
}

}  // namespace vormel_pch
#endif

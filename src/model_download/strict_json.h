// A JSON reader for the model manager's documents: it keeps every key in document order (so a key
// given twice can be refused) and where each value ends, so errors name their line and column.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vormel::model_download::strict_json {

// Line from 1; column = bytes of that line read so far (0 before the first).
struct Position {
    std::size_t line = 1;
    std::size_t column = 0;
};

struct Member;

struct Value {
    enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };
    Kind kind = Kind::kNull;
    Position end;  // just after the value's last byte
    bool boolean = false;
    bool integer = false;  // a number without fraction or exponent
    std::string text;      // a string's contents, or a number as written
    std::vector<Value> items;
    std::vector<Member> members;  // in document order, a key given twice kept twice
};

struct Member {
    std::string key;
    Position key_end;
    Value value;
};

// One whole document (whitespace around it allowed). Errors read "<problem> at line L column C".
std::expected<Value, std::string> parse(std::string_view document);

// Error text for `problem` found at `where`.
std::string at(std::string_view problem, Position where);

// Readers of typed values; each error names the value found and the type expected.
std::expected<std::string, std::string> read_string(const Value& value);
std::expected<std::uint64_t, std::string> read_u64(const Value& value);
std::expected<std::uint32_t, std::string> read_u32(const Value& value);
std::expected<std::int32_t, std::string> read_i32(const Value& value);

// The fields of a record given as an object (known keys by name, others ignored, no key twice)
// or as an array of its values in field order. One entry per field; null when an optional field
// is missing. `record` names the record in errors ("struct Manifest").
struct Field {
    std::string_view name;
    bool optional = false;
};
std::expected<std::vector<const Value*>, std::string> read_record(
    const Value& value, std::string_view record, std::initializer_list<Field> fields);

// The elements of a list, each read by `read_one`.
template <class T, class ReadOne>
std::expected<std::vector<T>, std::string> read_list(const Value& value, ReadOne read_one);

std::string describe(const Value& value);

template <class T, class ReadOne>
std::expected<std::vector<T>, std::string> read_list(const Value& value, ReadOne read_one) {
    if (value.kind != Value::Kind::kArray) {
        return std::unexpected(
            at("invalid type: " + describe(value) + ", expected a sequence", value.end));
    }
    std::vector<T> out;
    out.reserve(value.items.size());
    for (const Value& item : value.items) {
        auto one = read_one(item);
        if (!one)
            return std::unexpected(std::move(one.error()));
        out.push_back(std::move(*one));
    }
    return out;
}

}  // namespace vormel::model_download::strict_json

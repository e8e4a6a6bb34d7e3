#include "model_download/strict_json.h"

#include <fmt/format.h>

#include <charconv>
#include <set>

#include "common/utf8.h"

namespace vormel::model_download::strict_json {

namespace {

// Deeper documents are refused rather than risking the stack.
constexpr int kMaxDepth = 128;

class Parser {
  public:
    explicit Parser(std::string_view text) : text_(text) {}

    std::expected<Value, std::string> document() {
        skip_whitespace();
        auto value = parse_value(0);
        if (!value)
            return value;
        skip_whitespace();
        if (at_end())
            return value;
        next();
        return fail("trailing characters");
    }

  private:
    bool at_end() const { return index_ >= text_.size(); }
    char peek() const { return text_[index_]; }
    char next() {
        const char c = text_[index_++];
        if (c == '\n') {
            ++position_.line;
            position_.column = 0;
        } else {
            ++position_.column;
        }
        return c;
    }
    std::unexpected<std::string> fail(std::string_view problem) const {
        return std::unexpected(at(problem, position_));
    }
    void skip_whitespace() {
        while (!at_end()) {
            const char c = peek();
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
                return;
            next();
        }
    }

    std::expected<Value, std::string> parse_value(int depth) {
        if (at_end())
            return fail("EOF while parsing a value");
        const char c = peek();
        Value value;
        switch (c) {
            case 'n':
                return literal("null", Value::Kind::kNull, false);
            case 't':
                return literal("true", Value::Kind::kBool, true);
            case 'f':
                return literal("false", Value::Kind::kBool, false);
            case '"': {
                next();
                auto text = parse_string();
                if (!text)
                    return std::unexpected(std::move(text.error()));
                value.kind = Value::Kind::kString;
                value.text = std::move(*text);
                value.end = position_;
                return value;
            }
            case '[':
                return parse_array(depth + 1);
            case '{':
                return parse_object(depth + 1);
            default:
                if (c == '-' || (c >= '0' && c <= '9'))
                    return parse_number();
                next();
                return fail("expected value");
        }
    }

    std::expected<Value, std::string> literal(std::string_view word, Value::Kind kind, bool truth) {
        for (char expected : word) {
            if (at_end())
                return fail("EOF while parsing a value");
            if (next() != expected)
                return fail("expected ident");
        }
        Value value;
        value.kind = kind;
        value.boolean = truth;
        value.end = position_;
        return value;
    }

    bool digit_next() const { return !at_end() && peek() >= '0' && peek() <= '9'; }

    std::expected<Value, std::string> parse_number() {
        const std::size_t start = index_;
        Value value;
        value.kind = Value::Kind::kNumber;
        value.integer = true;
        if (peek() == '-')
            next();
        if (!digit_next()) {
            if (!at_end())
                next();
            return fail(at_end() ? "EOF while parsing a value" : "invalid number");
        }
        if (next() != '0') {
            while (digit_next())
                next();
        } else if (digit_next()) {
            next();
            return fail("invalid number");
        }
        if (!at_end() && peek() == '.') {
            value.integer = false;
            next();
            if (!digit_next())
                return fail("invalid number");
            while (digit_next())
                next();
        }
        if (!at_end() && (peek() == 'e' || peek() == 'E')) {
            value.integer = false;
            next();
            if (!at_end() && (peek() == '+' || peek() == '-'))
                next();
            if (!digit_next())
                return fail("invalid number");
            while (digit_next())
                next();
        }
        value.text = std::string(text_.substr(start, index_ - start));
        value.end = position_;
        return value;
    }

    std::expected<unsigned, std::string> hex4() {
        unsigned code = 0;
        for (int i = 0; i < 4; ++i) {
            if (at_end())
                return fail("EOF while parsing a string");
            const char c = next();
            code <<= 4;
            if (c >= '0' && c <= '9') {
                code |= static_cast<unsigned>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                code |= static_cast<unsigned>(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                code |= static_cast<unsigned>(c - 'A' + 10);
            } else {
                return fail("invalid escape");
            }
        }
        return code;
    }

    // The rest of the UTF-8 sequence whose lead byte was just read. An ill-formed one is
    // refused at the first byte that cannot continue it.
    std::expected<void, std::string> utf8_rest(std::string& out) {
        const std::size_t start = index_ - 1;
        const Utf8Scalar scalar = decode_utf8_at(text_, start);
        out.push_back(text_[start]);
        for (std::size_t k = 1; k < scalar.size; ++k)
            out.push_back(next());
        if (scalar.valid)
            return {};
        const auto lead = static_cast<unsigned char>(text_[start]);
        if (at_end() && lead >= 0xC2 && lead <= 0xF4)  // a sound start, cut by the end
            return fail("EOF while parsing a string");
        return fail("invalid unicode code point");
    }

    // After the opening quote.
    std::expected<std::string, std::string> parse_string() {
        std::string out;
        for (;;) {
            if (at_end())
                return fail("EOF while parsing a string");
            const auto c = static_cast<unsigned char>(next());
            if (c == '"')
                return out;
            if (c < 0x20)
                return fail("control character (\\u0000-\\u001F) found while parsing a string");
            if (c >= 0x80) {
                auto ok = utf8_rest(out);
                if (!ok)
                    return std::unexpected(std::move(ok.error()));
                continue;
            }
            if (c != '\\') {
                out.push_back(static_cast<char>(c));
                continue;
            }
            if (at_end())
                return fail("EOF while parsing a string");
            switch (next()) {
                case '"':
                    out.push_back('"');
                    break;
                case '\\':
                    out.push_back('\\');
                    break;
                case '/':
                    out.push_back('/');
                    break;
                case 'b':
                    out.push_back('\b');
                    break;
                case 'f':
                    out.push_back('\f');
                    break;
                case 'n':
                    out.push_back('\n');
                    break;
                case 'r':
                    out.push_back('\r');
                    break;
                case 't':
                    out.push_back('\t');
                    break;
                case 'u': {
                    auto code = hex4();
                    if (!code)
                        return std::unexpected(std::move(code.error()));
                    unsigned point = *code;
                    if (point >= 0xDC00 && point <= 0xDFFF) {
                        return fail("lone leading surrogate in hex escape");
                    }
                    if (point >= 0xD800 && point <= 0xDBFF) {
                        if (at_end())
                            return fail("EOF while parsing a string");
                        if (next() != '\\' || at_end() || next() != 'u') {
                            return fail("unexpected end of hex escape");
                        }
                        auto low = hex4();
                        if (!low)
                            return std::unexpected(std::move(low.error()));
                        if (*low < 0xDC00 || *low > 0xDFFF) {
                            return fail("lone leading surrogate in hex escape");
                        }
                        point = 0x10000 + ((point - 0xD800) << 10) + (*low - 0xDC00);
                    }
                    vormel::append_utf8(out, static_cast<char32_t>(point));
                    break;
                }
                default:
                    return fail("invalid escape");
            }
        }
    }

    std::expected<Value, std::string> parse_array(int depth) {
        if (depth > kMaxDepth)
            return fail("recursion limit exceeded");
        next();  // '['
        Value value;
        value.kind = Value::Kind::kArray;
        skip_whitespace();
        if (at_end())
            return fail("EOF while parsing a list");
        if (peek() == ']') {
            next();
            value.end = position_;
            return value;
        }
        for (;;) {
            auto item = parse_value(depth);
            if (!item)
                return item;
            value.items.push_back(std::move(*item));
            skip_whitespace();
            if (at_end())
                return fail("EOF while parsing a list");
            const char c = next();
            if (c == ']')
                break;
            if (c != ',')
                return fail("expected `,` or `]`");
            skip_whitespace();
            if (at_end())
                return fail("EOF while parsing a list");
            if (peek() == ']') {
                next();
                return fail("trailing comma");
            }
        }
        value.end = position_;
        return value;
    }

    std::expected<Value, std::string> parse_object(int depth) {
        if (depth > kMaxDepth)
            return fail("recursion limit exceeded");
        next();  // '{'
        Value value;
        value.kind = Value::Kind::kObject;
        skip_whitespace();
        if (at_end())
            return fail("EOF while parsing an object");
        if (peek() == '}') {
            next();
            value.end = position_;
            return value;
        }
        for (;;) {
            if (at_end())
                return fail("EOF while parsing an object");
            if (peek() != '"') {
                next();
                return fail("key must be a string");
            }
            next();
            auto key = parse_string();
            if (!key)
                return std::unexpected(std::move(key.error()));
            const Position key_end = position_;
            skip_whitespace();
            if (at_end())
                return fail("EOF while parsing an object");
            if (next() != ':')
                return fail("expected `:`");
            skip_whitespace();
            auto item = parse_value(depth);
            if (!item)
                return item;
            value.members.push_back(Member{std::move(*key), key_end, std::move(*item)});
            skip_whitespace();
            if (at_end())
                return fail("EOF while parsing an object");
            const char c = next();
            if (c == '}')
                break;
            if (c != ',')
                return fail("expected `,` or `}`");
            skip_whitespace();
            if (at_end())
                return fail("EOF while parsing an object");
            if (peek() == '}') {
                next();
                return fail("trailing comma");
            }
        }
        value.end = position_;
        return value;
    }

    std::string_view text_;
    std::size_t index_ = 0;
    Position position_;
};

// The text in double quotes with JSON escapes, for error messages.
std::string json_quoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(c);
        } else if (static_cast<unsigned char>(c) < 0x20) {
            out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
        } else {
            out.push_back(c);
        }
    }
    out.push_back('"');
    return out;
}

std::unexpected<std::string> wrong_type(const Value& value, std::string_view expected) {
    return std::unexpected(
        at(fmt::format("invalid type: {}, expected {}", describe(value), expected), value.end));
}

template <class T>
std::expected<T, std::string> read_integer(const Value& value, std::string_view name) {
    if (value.kind != Value::Kind::kNumber || !value.integer)
        return wrong_type(value, name);
    T out{};
    const char* first = value.text.data();
    const char* last = first + value.text.size();
    auto [end, error] = std::from_chars(first, last, out);
    if (error != std::errc() || end != last) {
        return std::unexpected(at(
            fmt::format("invalid value: integer `{}`, expected {}", value.text, name), value.end));
    }
    return out;
}

}  // namespace

std::expected<Value, std::string> parse(std::string_view document) {
    return Parser(document).document();
}

std::string at(std::string_view problem, Position where) {
    return fmt::format("{} at line {} column {}", problem, where.line, where.column);
}

std::string describe(const Value& value) {
    switch (value.kind) {
        case Value::Kind::kNull:
            return "null";
        case Value::Kind::kBool:
            return fmt::format("boolean `{}`", value.boolean);
        case Value::Kind::kNumber:
            return fmt::format("{} `{}`", value.integer ? "integer" : "floating point", value.text);
        case Value::Kind::kString:
            return fmt::format("string {}", json_quoted(value.text));
        case Value::Kind::kArray:
            return "sequence";
        case Value::Kind::kObject:
            return "map";
    }
    return "value";
}

std::expected<std::string, std::string> read_string(const Value& value) {
    if (value.kind != Value::Kind::kString)
        return wrong_type(value, "a string");
    return value.text;
}

std::expected<std::uint64_t, std::string> read_u64(const Value& value) {
    return read_integer<std::uint64_t>(value, "u64");
}

std::expected<std::uint32_t, std::string> read_u32(const Value& value) {
    return read_integer<std::uint32_t>(value, "u32");
}

std::expected<std::int32_t, std::string> read_i32(const Value& value) {
    return read_integer<std::int32_t>(value, "i32");
}

std::expected<std::vector<const Value*>, std::string> read_record(
    const Value& value, std::string_view record, std::initializer_list<Field> fields) {
    std::vector<const Value*> out(fields.size(), nullptr);
    if (value.kind == Value::Kind::kArray) {
        if (value.items.size() != fields.size()) {
            const std::string problem =
                value.items.size() < fields.size()
                    ? fmt::format("invalid length {}, expected {} with {} elements",
                                  value.items.size(), record, fields.size())
                    : fmt::format("invalid length {}, expected fewer elements in array",
                                  value.items.size());
            return std::unexpected(at(problem, value.end));
        }
        for (std::size_t i = 0; i < fields.size(); ++i) {
            // A null stands for a missing optional value, as in the object form.
            const bool absent =
                value.items[i].kind == Value::Kind::kNull && fields.begin()[i].optional;
            out[i] = absent ? nullptr : &value.items[i];
        }
        return out;
    }
    if (value.kind != Value::Kind::kObject)
        return wrong_type(value, record);
    std::set<std::string_view> seen;
    for (const Member& member : value.members) {
        if (!seen.insert(member.key).second) {
            return std::unexpected(
                at(fmt::format("duplicate field `{}`", member.key), member.key_end));
        }
        std::size_t i = 0;
        for (const Field& field : fields) {
            if (field.name == member.key) {
                const bool absent = member.value.kind == Value::Kind::kNull && field.optional;
                out[i] = absent ? nullptr : &member.value;
            }
            ++i;
        }
    }
    std::size_t i = 0;
    for (const Field& field : fields) {
        if (out[i] == nullptr && !field.optional) {
            return std::unexpected(at(fmt::format("missing field `{}`", field.name), value.end));
        }
        ++i;
    }
    return out;
}

}  // namespace vormel::model_download::strict_json

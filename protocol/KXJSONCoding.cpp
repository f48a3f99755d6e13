#include "protocol/KXJSONCoding.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

namespace kx {
namespace json {

std::string CodingPath::text() const {
    std::string out;
    for (const auto& part : parts_) {
        if (!out.empty() && part.front() != '[') out += '.';
        out += part;
    }
    return out;
}
void CodingPath::push(std::string_view key) { parts_.emplace_back(key); }
void CodingPath::push(std::size_t index) { parts_.push_back("[" + std::to_string(index) + "]"); }
void CodingPath::pop() { parts_.pop_back(); }

void throwTypeMismatch(std::string_view expected, const CodingPath& path) {
    throw DecodingError(decoding::TypeMismatch{std::string(expected), path.text()});
}
void throwDataCorrupted(std::string_view description, const CodingPath& path) {
    throw DecodingError(decoding::DataCorrupted{std::string(description), path.text()});
}
void throwInvalidValue(std::string_view description, const CodingPath& path) {
    throw EncodingError(encoding::InvalidValue{std::string(description), path.text()});
}

}  // namespace json

namespace KXJSONCoding {

std::string dump(const json::Node& node) {
    try {
        // Compact; UTF-8 as is (no \u escapes beyond control characters); the library never
        // escapes "/" and keeps object keys in byte order.
        return node.dump(-1, ' ', false, json::Node::error_handler_t::strict);
    } catch (const json::Node::exception& e) {
        throw EncodingError(encoding::InvalidValue{e.what(), ""});
    }
}

namespace {

using json::Node;

struct TooDeep {};
struct NotFinite {};

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// The exact value of a JSON number's text when it is an integer that fits 64 bits (as int64 when
// negative, as uint64 otherwise), else nothing. The text has already passed the JSON number
// grammar: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
std::optional<Node> exactInteger(std::string_view text) {
    std::size_t i = 0;
    const bool negative = text[i] == '-';
    if (negative) ++i;
    const std::size_t intStart = i;
    while (i < text.size() && isDigit(text[i])) ++i;
    const std::string_view intDigits = text.substr(intStart, i - intStart);
    std::string_view fracDigits;
    if (i < text.size() && text[i] == '.') {
        const std::size_t fracStart = ++i;
        while (i < text.size() && isDigit(text[i])) ++i;
        fracDigits = text.substr(fracStart, i - fracStart);
    }
    // The exponent saturates far beyond anything that could still give a 64-bit integer.
    constexpr std::int64_t exponentLimit = 1'000'000'000;
    std::int64_t exponent = 0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool negativeExponent = false;
        if (text[i] == '+' || text[i] == '-') negativeExponent = text[i++] == '-';
        for (; i < text.size(); ++i)
            exponent = std::min(exponent * 10 + (text[i] - '0'), exponentLimit);
        if (negativeExponent) exponent = -exponent;
    }

    // value = digits x 10^scale, with digits = intDigits followed by fracDigits.
    const std::string digits = std::string(intDigits) + std::string(fracDigits);
    std::int64_t scale = exponent - static_cast<std::int64_t>(fracDigits.size());
    const std::size_t first = digits.find_first_not_of('0');
    std::uint64_t magnitude = 0;
    if (first != std::string::npos) {
        std::size_t last = digits.find_last_not_of('0');
        scale += static_cast<std::int64_t>(digits.size() - 1 - last);
        if (scale < 0) return std::nullopt;  // a fraction remains
        // 18446744073709551615 has 20 digits.
        if (static_cast<std::int64_t>(last - first + 1) + scale > 20) return std::nullopt;
        for (std::size_t k = first; k <= last; ++k)
            if (__builtin_mul_overflow(magnitude, 10u, &magnitude) ||
                __builtin_add_overflow(magnitude, static_cast<unsigned>(digits[k] - '0'),
                                       &magnitude))
                return std::nullopt;
        for (std::int64_t k = 0; k < scale; ++k)
            if (__builtin_mul_overflow(magnitude, 10u, &magnitude)) return std::nullopt;
    }
    if (!negative) return Node(magnitude);
    constexpr std::uint64_t int64Magnitude = std::uint64_t{1} << 63;
    if (magnitude > int64Magnitude) return std::nullopt;
    return Node(magnitude == int64Magnitude ? std::numeric_limits<std::int64_t>::min()
                                            : -static_cast<std::int64_t>(magnitude));
}

// Builds the tree of one JSON text from the parser's events. Numbers are judged by their own
// text: every exact integer that fits 64 bits (5, 5.0, 4e2, 9007199254740993.0) becomes an
// integer node with its exact value; only fractions and integers beyond 64 bits stay doubles.
class TreeBuilder {
  public:
    Node root;
    std::optional<std::size_t> errorByte;

    bool null() { return put(Node(nullptr)); }
    bool boolean(bool value) { return put(Node(value)); }
    bool number_integer(Node::number_integer_t value) { return put(Node(value)); }
    bool number_unsigned(Node::number_unsigned_t value) { return put(Node(value)); }
    bool number_float(Node::number_float_t value, const Node::string_t& text) {
        if (auto integer = exactInteger(text)) return put(std::move(*integer));
        if (!std::isfinite(value)) throw NotFinite{};
        return put(Node(value));
    }
    bool string(Node::string_t& value) { return put(Node(std::move(value))); }
    bool binary(Node::binary_t&) { return false; }  // never produced by JSON text
    bool start_object(std::size_t) { return open(Node::object()); }
    bool key(Node::string_t& key) {
        slot_ = &(*open_.back())[key];
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(Node::array()); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) {
        errorByte = position;
        return false;
    }

  private:
    // Places a value where the text has it: the root, the next array element or the member of
    // the key just read.
    Node* place(Node value) {
        if (open_.empty()) {
            root = std::move(value);
            return &root;
        }
        Node& container = *open_.back();
        if (container.is_array()) {
            container.push_back(std::move(value));
            return &container.back();
        }
        *slot_ = std::move(value);
        return slot_;
    }
    bool put(Node value) {
        place(std::move(value));
        return true;
    }
    bool open(Node container) {
        if (open_.size() >= static_cast<std::size_t>(maxNestingDepth)) throw TooDeep{};
        open_.push_back(place(std::move(container)));
        return true;
    }
    bool close() {
        open_.pop_back();
        return true;
    }

    std::vector<Node*> open_;  // the arrays and objects being filled, innermost last
    Node* slot_ = nullptr;     // the member named by the last key
};

// The tree of one JSON text; with `secret`, a tree cut short by an error is wiped.
json::Node parseTree(std::string_view text, bool secret) {
    // The library reads a NUL byte as the end of its input; JSON allows it nowhere raw.
    if (text.find('\0') != std::string_view::npos)
        throw DecodingError(
            decoding::DataCorrupted{"The given data was not valid JSON (NUL byte at byte " +
                                        std::to_string(text.find('\0')) + ").",
                                    ""});
    TreeBuilder builder;
    struct WipeUnlessDone {
        TreeBuilder& builder;
        bool secret;
        bool done = false;
        ~WipeUnlessDone() {
            if (secret && !done) wipeStrings(builder.root);
        }
    } guard{builder, secret};
    try {
        if (Node::sax_parse(text.begin(), text.end(), &builder, Node::input_format_t::json,
                            /*strict=*/true, /*ignore_comments=*/false)) {
            guard.done = true;
            return std::move(builder.root);
        }
    } catch (const TooDeep&) {
        throw DecodingError(decoding::DataCorrupted{"The given data nests too deeply.", ""});
    } catch (const NotFinite&) {
        throw DecodingError(decoding::DataCorrupted{"A number does not fit in a Double.", ""});
    } catch (const Node::exception&) {
        throw DecodingError(decoding::DataCorrupted{"The given data was not valid JSON.", ""});
    }
    // Only the position: the library's own text echoes the input it last read, which may be a
    // secret (a password, a token) of a message cut short.
    if (builder.errorByte)
        throw DecodingError(
            decoding::DataCorrupted{"The given data was not valid JSON (syntax error at byte " +
                                        std::to_string(*builder.errorByte) + ").",
                                    ""});
    throw DecodingError(decoding::DataCorrupted{"The given data was not valid JSON.", ""});
}

}  // namespace

json::Node parse(std::string_view text) {
    return parseTree(text, false);
}
json::Node parseSecret(std::string_view text) {
    return parseTree(text, true);
}

void wipeStrings(json::Node& node) {
    if (node.is_string()) {
        auto& text = node.get_ref<std::string&>();
        if (!text.empty()) explicit_bzero(text.data(), text.size());
    } else if (node.is_structured()) {
        for (auto& member : node) wipeStrings(member);
    }
}

}  // namespace KXJSONCoding
}  // namespace kx

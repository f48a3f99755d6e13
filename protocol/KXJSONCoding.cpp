#include "protocol/KXJSONCoding.hpp"

#include <cmath>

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
struct TooDeep {};
struct NotFinite {};
}  // namespace

json::Node parse(std::string_view text) {
    try {
        auto check = [](int depth, json::Node::parse_event_t event, json::Node& parsed) {
            if (depth > maxNestingDepth) throw TooDeep{};
            if (event == json::Node::parse_event_t::value && parsed.is_number_float() &&
                !std::isfinite(parsed.get<double>()))
                throw NotFinite{};
            return true;
        };
        return json::Node::parse(text.begin(), text.end(), check, /*allow_exceptions=*/true,
                                 /*ignore_comments=*/false);
    } catch (const TooDeep&) {
        throw DecodingError(decoding::DataCorrupted{"The given data nests too deeply.", ""});
    } catch (const NotFinite&) {
        throw DecodingError(decoding::DataCorrupted{"A number does not fit in a Double.", ""});
    } catch (const json::Node::parse_error& e) {
        // Only the position: the library's own text quotes the input around the fault, and
        // the input may hold codes or tokens.
        throw DecodingError(decoding::DataCorrupted{
            "The given data was not valid JSON (at byte " + std::to_string(e.byte) + ").", ""});
    } catch (const json::Node::exception&) {
        throw DecodingError(decoding::DataCorrupted{"The given data was not valid JSON.", ""});
    }
}

}  // namespace KXJSONCoding
}  // namespace kx

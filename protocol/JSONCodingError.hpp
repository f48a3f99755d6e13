#pragma once
// The four failures of reading wire JSON and the one failure of writing it. Each names where in
// the message it happened ("body.role", "items[2]"; empty at the top level).

#include <string>
#include <string_view>

#include "runtime/TypedError.hpp"

namespace kx {

namespace decoding {
// A required key is missing.
struct KeyNotFound {
    static constexpr std::string_view name = "keyNotFound";
    std::string key;
    std::string codingPath;
    auto fields() const { return errorFields("key", key, "codingPath", codingPath); }
    bool operator==(const KeyNotFound&) const = default;
};
// A required key holds null.
struct ValueNotFound {
    static constexpr std::string_view name = "valueNotFound";
    std::string expected;
    std::string codingPath;
    auto fields() const { return errorFields("expected", expected, "codingPath", codingPath); }
    bool operator==(const ValueNotFound&) const = default;
};
// A value of the wrong JSON type, or an integer outside its field's range.
struct TypeMismatch {
    static constexpr std::string_view name = "typeMismatch";
    std::string expected;
    std::string codingPath;
    auto fields() const { return errorFields("expected", expected, "codingPath", codingPath); }
    bool operator==(const TypeMismatch&) const = default;
};
// Not JSON at all, or a value that its type cannot take (an unknown enumeration string).
struct DataCorrupted {
    static constexpr std::string_view name = "dataCorrupted";
    std::string description;
    std::string codingPath;
    auto fields() const { return errorFields("description", description, "codingPath", codingPath); }
    bool operator==(const DataCorrupted&) const = default;
};
}  // namespace decoding

struct DecodingError : TypedError<DecodingError, decoding::KeyNotFound, decoding::ValueNotFound,
                                  decoding::TypeMismatch, decoding::DataCorrupted> {
    static constexpr std::string_view area = "DecodingError";
    using TypedError::TypedError;
};

namespace encoding {
// A value that JSON cannot hold: a non-finite number, a string that is not UTF-8.
struct InvalidValue {
    static constexpr std::string_view name = "invalidValue";
    std::string description;
    std::string codingPath;
    auto fields() const { return errorFields("description", description, "codingPath", codingPath); }
    bool operator==(const InvalidValue&) const = default;
};
}  // namespace encoding

struct EncodingError : TypedError<EncodingError, encoding::InvalidValue> {
    static constexpr std::string_view area = "EncodingError";
    using TypedError::TypedError;
};

}  // namespace kx

#pragma once
// JSONValue: a generic JSON value that keeps integers, floating-point numbers and booleans
// apart. It carries payloads whose type the carrying message does not know (the pairing payload
// of "pair.send", the peer payload of "peer.send").

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace kx {

class JSONValue {
public:
    using Array = std::vector<JSONValue>;
    using Object = std::map<std::string, JSONValue, std::less<>>;
    // The seven cases: null, bool, int, double, string, array, object.
    using Storage = std::variant<std::nullptr_t, bool, std::int64_t, double, std::string, Array, Object>;

    JSONValue() : storage_(nullptr) {}
    JSONValue(std::nullptr_t) : storage_(nullptr) {}
    JSONValue(bool b) : storage_(b) {}
    template <class I>
        requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && sizeof(I) <= 4)
    JSONValue(I i) : storage_(static_cast<std::int64_t>(i)) {}
    JSONValue(std::int64_t i) : storage_(i) {}
    JSONValue(double d) : storage_(d) {}
    JSONValue(std::string s) : storage_(std::move(s)) {}
    JSONValue(std::string_view s) : storage_(std::string(s)) {}
    JSONValue(const char* s) : storage_(std::string(s)) {}
    JSONValue(Array a) : storage_(std::move(a)) {}
    JSONValue(Object o) : storage_(std::move(o)) {}

    const Storage& storage() const { return storage_; }

    bool isNull() const { return is<std::nullptr_t>(); }
    template <class T>
    bool is() const {
        return std::holds_alternative<T>(storage_);
    }
    // The payload if the value is of case T, else null.
    template <class T>
    const T* get() const {
        return std::get_if<T>(&storage_);
    }

    // Case and payload; two doubles are equal when numerically equal.
    friend bool operator==(const JSONValue&, const JSONValue&) = default;

private:
    Storage storage_;
};

// Writes the value's wire JSON text (for test output and debugging).
std::ostream& operator<<(std::ostream& out, const JSONValue& value);

}  // namespace kx

template <>
struct std::hash<kx::JSONValue> {
    std::size_t operator()(const kx::JSONValue& v) const noexcept;
};

#pragma once
// TypedError: the base of every area's error enumeration.
//
// An area declares its cases as small structs and one exception class:
//
//   namespace crypto {
//   struct InvalidPublicKeyLength {
//       static constexpr std::string_view name = "invalidPublicKeyLength";
//       std::size_t expected = 0;
//       std::size_t actual = 0;
//       auto fields() const { return kx::errorFields("expected", expected, "actual", actual); }
//       bool operator==(const InvalidPublicKeyLength&) const = default;
//   };
//   }
//   struct KXCryptoError : kx::TypedError<KXCryptoError, crypto::InvalidPublicKeyLength, ...> {
//       static constexpr std::string_view area = "KXCryptoError";
//       using TypedError::TypedError;
//   };
//
// what() reads "KXCryptoError.invalidPublicKeyLength(expected: 65, actual: 64)"; a case
// without values leaves out fields() and reads "KXCryptoError.invalidSignature".

#include <concepts>
#include <cstdint>
#include <exception>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

namespace kx {

// One named value of an error case, for its description.
template <class T>
struct ErrorField {
    std::string_view label;
    const T& value;
};

namespace detail {
inline auto pairUp() { return std::tuple<>{}; }
template <class V, class... Rest>
auto pairUp(std::string_view label, const V& value, Rest&&... rest) {
    return std::tuple_cat(std::tuple<ErrorField<V>>{ErrorField<V>{label, value}},
                          pairUp(std::forward<Rest>(rest)...));
}
}  // namespace detail

// errorFields("expected", expected, "actual", actual): the values a case carries.
template <class... Args>
auto errorFields(Args&&... args) {
    static_assert(sizeof...(Args) % 2 == 0, "errorFields takes label/value pairs");
    return detail::pairUp(std::forward<Args>(args)...);
}

// How one value is written inside a description. Areas may add overloads of
// describeErrorValue for their own types (found by argument-dependent lookup).
inline void describeErrorValue(std::ostream& out, std::string_view s) { out << '"' << s << '"'; }
inline void describeErrorValue(std::ostream& out, const std::string& s) {
    describeErrorValue(out, std::string_view(s));
}
inline void describeErrorValue(std::ostream& out, const char* s) {
    describeErrorValue(out, std::string_view(s));
}
inline void describeErrorValue(std::ostream& out, bool b) { out << (b ? "true" : "false"); }
inline void describeErrorValue(std::ostream& out, char c) { out << static_cast<int>(c); }
inline void describeErrorValue(std::ostream& out, unsigned char c) {
    out << static_cast<unsigned>(c);
}
inline void describeErrorValue(std::ostream& out, signed char c) { out << static_cast<int>(c); }
template <class T>
    requires std::is_arithmetic_v<T>
void describeErrorValue(std::ostream& out, T v) {
    out << v;
}
template <class T>
void describeErrorValue(std::ostream& out, const std::optional<T>& v) {
    if (v)
        describeErrorValue(out, *v);
    else
        out << "nil";
}

template <class Case>
concept ErrorCaseWithFields = requires(const Case& c) { c.fields(); };

template <class Case>
std::string describeErrorCase(std::string_view area, const Case& c) {
    std::ostringstream out;
    out << area << '.' << Case::name;
    if constexpr (ErrorCaseWithFields<Case>) {
        auto fields = c.fields();
        if constexpr (std::tuple_size_v<decltype(fields)> > 0) {
            out << '(';
            bool first = true;
            std::apply(
                [&](const auto&... field) {
                    (([&] {
                         if (!first) out << ", ";
                         first = false;
                         out << field.label << ": ";
                         describeErrorValue(out, field.value);
                     }()),
                     ...);
                },
                fields);
            out << ')';
        }
    }
    return out.str();
}

template <class Derived, class... Cases>
class TypedError : public std::exception {
public:
    using Case = std::variant<Cases...>;

    template <class C>
        requires(std::same_as<std::decay_t<C>, Cases> || ...)
    TypedError(C&& c)  // NOLINT(google-explicit-constructor): cases convert to their area
        : case_(std::forward<C>(c)) {
        description_ =
            std::visit([](const auto& v) { return describeErrorCase(Derived::area, v); }, case_);
    }

    const Case& errorCase() const noexcept { return case_; }

    // The case if it is C, else null: EXPECT_TRUE(error.as<InvalidLength>()).
    template <class C>
    const C* as() const noexcept {
        return std::get_if<C>(&case_);
    }
    template <class C>
    bool is() const noexcept {
        return std::holds_alternative<C>(case_);
    }

    // The case's own name, such as "invalidPublicKeyLength".
    std::string_view caseName() const noexcept {
        return std::visit([](const auto& v) -> std::string_view { return v.name; }, case_);
    }

    const char* what() const noexcept override { return description_.c_str(); }

    friend bool operator==(const TypedError& a, const TypedError& b) { return a.case_ == b.case_; }

private:
    Case case_;
    std::string description_;
};

}  // namespace kx

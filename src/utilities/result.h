/*
 * Result holds either a value at variant index 0 or an error at index 1. Unexpected wraps an error
 * so that the constructors can tell it apart from a value, and make_error builds the common Error
 * case. Each accessor panics when the other alternative is held, instead of reading it.
 */
#pragma once
// Expected failures as values. Member names follow std::expected so that a
// later move to it is a rename.

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "utilities/panic.h"

namespace vindara {

// The error most modules report: a human-readable line, already specific.
struct Error {
    std::string message;
    bool operator==(const Error&) const = default;
};

template <typename E>
class Unexpected {
  public:
    explicit Unexpected(E error) : error_(std::move(error)) {}
    E& error() & { return error_; }
    E&& error() && { return std::move(error_); }

  private:
    E error_;
};

// Lets Unexpected(x) deduce E from its argument, as in Unexpected(StateFileError::Missing).
template <typename E>
Unexpected(E) -> Unexpected<E>;

// The converting constructor uses this to reject any Unexpected, so a wrapped error is never taken
// as a value.
template <typename X>
inline constexpr bool is_unexpected = false;
template <typename E>
inline constexpr bool is_unexpected<Unexpected<E>> = true;

inline Unexpected<Error> make_error(std::string message) {
    return Unexpected<Error>(Error{std::move(message)});
}

template <typename T, typename E = Error>
class [[nodiscard]] Result {
  public:
    using value_type = T;
    using error_type = E;

    // Construction by index, not by type, keeps the two alternatives apart even when T and E are
    // the same type.
    Result(T value) : data_(std::in_place_index<0>, std::move(value)) {}
    // Like std::expected: anything the value type is made from ("text" for a
    // std::string), implicitly where that conversion is implicit.
    template <typename U>
    requires(!std::is_same_v<std::remove_cvref_t<U>, T> &&
             !std::is_same_v<std::remove_cvref_t<U>, Result> &&
             !is_unexpected<std::remove_cvref_t<U>> &&
             std::is_constructible_v<T, U&&>) explicit(!std::is_convertible_v<U&&, T>)
        Result(U&& value)
        : data_(std::in_place_index<0>, std::forward<U>(value)) {}
    // Moves the error out of the wrapper. G only needs to be something from which E can be made.
    template <typename G>
    Result(Unexpected<G> error) : data_(std::in_place_index<1>, std::move(error).error()) {}

    bool has_value() const { return data_.index() == 0; }
    explicit operator bool() const { return has_value(); }

    T& value() & {
        check_value();
        return std::get<0>(data_);
    }
    const T& value() const& {
        check_value();
        return std::get<0>(data_);
    }
    // Moves the value out of the variant, leaving this Result holding a moved-from T.
    T&& value() && {
        check_value();
        return std::get<0>(std::move(data_));
    }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const E& error() const& {
        if (has_value()) panic("Result::error() on a value");
        return std::get<1>(data_);
    }
    E&& error() && {
        if (has_value()) panic("Result::error() on a value");
        return std::get<1>(std::move(data_));
    }

    template <typename U>
    T value_or(U&& fallback) const& {
        // Unlike value(), this never panics. It copies the held value, or converts the fallback to
        // T when an error is held.
        return has_value() ? std::get<0>(data_) : static_cast<T>(std::forward<U>(fallback));
    }

  private:
    void check_value() const {
        if (!has_value()) panic("Result::value() on an error");
    }
    std::variant<T, E> data_;
};

// Success without a value.
struct Unit {
    bool operator==(const Unit&) const = default;
};

}  // namespace vindara

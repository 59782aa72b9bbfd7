// Errors as values: every fallible call returns Result<T> carrying the user-facing text of its failure.
#pragma once

#include <expected>
#include <string>
#include <type_traits>
#include <utility>

namespace quarn {

using Error = std::string;

// A failure dropped by mistake is a compiler warning (an error in the testing build): libstdc++'s
// std::expected is not [[nodiscard]] itself. Drop one on purpose with `ignore_failure`.
template <typename T>
class [[nodiscard]] Result : public std::expected<T, Error> {
public:
    using std::expected<T, Error>::expected;
    Result() requires std::is_default_constructible_v<std::expected<T, Error>>
    = default;
    Result(std::expected<T, Error> other) : std::expected<T, Error>(std::move(other)) {}
};

using Status = Result<void>;

inline std::unexpected<Error> fail(Error text) { return std::unexpected<Error>(std::move(text)); }

// Marks a result whose failure is dropped on purpose, so readers see the choice was deliberate.
template <typename T>
inline void ignore_failure(T&&) {}

}  // namespace quarn

#define QUARN_CONCAT_INNER(a, b) a##b
#define QUARN_CONCAT(a, b) QUARN_CONCAT_INNER(a, b)

// TRY(expr): returns the failure of a Result/Status from the enclosing function.
#define TRY(expr)                                                                         \
    do {                                                                                  \
        auto&& quarn_try_result = (expr);                                                 \
        if (!quarn_try_result) return ::quarn::fail(std::move(quarn_try_result).error()); \
    } while (0)

// TRY_ASSIGN(decl, expr): binds the value of a Result or returns its failure.
#define TRY_ASSIGN(decl, expr) TRY_ASSIGN_IMPL(QUARN_CONCAT(quarn_try_, __LINE__), decl, expr)
#define TRY_ASSIGN_IMPL(tmp, decl, expr)                    \
    auto tmp = (expr);                                      \
    if (!tmp) return ::quarn::fail(std::move(tmp).error()); \
    decl = std::move(*tmp)

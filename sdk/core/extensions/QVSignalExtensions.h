#pragma once
// The SDK's small additions to sequences and signals.
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/rx/Signal.h"

// Walks the sequence at once and calls fn for each element, in order.
template <class Sequence, class Fn>
void qv_forEach(const Sequence& sequence, Fn&& fn) {
    for (const auto& element : sequence) fn(element);
}

// Only the values equal to the given one (by value, not identity).
template <class T>
rx::Signal<T> qv_filter(const rx::Signal<T>& signal, T value) {
    return signal.filter([value = std::move(value)](const T& v) { return v == value; });
}

namespace qv_signal_detail {
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsSharedPtr : std::false_type {};
template <class T>
struct IsSharedPtr<std::shared_ptr<T>> : std::true_type {};

template <class T>
bool isNull(const T& v) {
    if constexpr (IsOptional<T>::value)
        return !v || isNull(*v);
    else if constexpr (IsSharedPtr<T>::value)
        return !v;
    else if constexpr (std::is_same_v<T, nlohmann::json>)
        return v.is_null();
    else
        return false;
}
}  // namespace qv_signal_detail

// The first value that is neither none nor the null object, then completion.
template <class T>
rx::Signal<T> qv_firstNonNull(const rx::Signal<T>& signal) {
    return signal.filter([](const T& v) { return !qv_signal_detail::isNull(v); }).take(1);
}

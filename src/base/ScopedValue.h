// ScopedValue: gives a variable a value for the length of a scope and gives the old one back at its end,
// also when a nested event loop in between set and restored its own.
#pragma once

#include <utility>

namespace zn {

template <typename T>
class ScopedValue {
  public:
    ScopedValue(T& variable, T value)
        : variable_(variable), previous_(std::exchange(variable, std::move(value))) {}
    ~ScopedValue() { variable_ = std::move(previous_); }
    ScopedValue(const ScopedValue&) = delete;
    ScopedValue& operator=(const ScopedValue&) = delete;

  private:
    T& variable_;
    T previous_;
};

}  // namespace zn

#pragma once
// The general pasteboard: a string slot (in memory; a host may back it with its clipboard).
#include <mutex>
#include <optional>
#include <string>

namespace ui {

class Pasteboard {
public:
    virtual ~Pasteboard() = default;
    virtual void setString(std::string s) {
        std::lock_guard lock(mutex_);
        value_ = std::move(s);
    }
    virtual std::optional<std::string> string() const {
        std::lock_guard lock(mutex_);
        return value_;
    }

private:
    mutable std::mutex mutex_;
    std::optional<std::string> value_;
};

}  // namespace ui

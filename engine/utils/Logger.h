#pragma once

#include <memory>
#include <string>

struct MinImg;

namespace nq::dbg {

// The engine's diagnostic logger. Diagnostics are off in this build: every logger reports itself
// disabled and records nothing, so the branches guarded by IsEnabled() never run.
class Logger {
public:
    // A new logger owned by the caller; the name is not kept.
    static std::unique_ptr<Logger> Instance(const std::string& name);

    static void EnableLogger(const std::string& name);
    static void SetString(const std::string& key, const std::string& value);
    static std::string GetString(const std::string& key);
    static void SetInteger(const std::string& key, const int& value);
    static int GetInteger(const std::string& key);

    virtual ~Logger() = default;

    bool IsEnabled() const { return false; }
    void LogMessage(const std::string& text) const;
    void LogMessageToFile(const std::string& file_name, const std::string& text) const;
    void LogImage(const MinImg* image, const std::string& name, const std::string& text) const;
    void LogImage(const MinImg& image, const std::string& name, const std::string& text) const;

private:
    Logger() = default;
};

}  // namespace nq::dbg

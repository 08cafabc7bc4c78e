#pragma once
// What the host's onActionEvent callback learns about a new action row.
#include <string>

struct QVActionEventInfo {
    static QVActionEventInfo infoWithFlowStep(std::string flowStep) { return QVActionEventInfo{std::move(flowStep)}; }
    // "<QVActionEventInfo flowStep=...>"
    std::string description() const { return "<QVActionEventInfo flowStep=" + flowStep + ">"; }
    std::string flowStep;
};

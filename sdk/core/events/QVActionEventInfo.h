#pragma once
// What the host's onActionEvent callback learns about a new action row.
#include <string>

struct QVActionEventInfo {
    static QVActionEventInfo infoWithFlowStep(std::string flowStep) { return QVActionEventInfo{std::move(flowStep)}; }
    std::string flowStep;
};

/*
 * Gives tests plain fields to compare once a subscription has delivered.
 */
#pragma once
#include "platform/rx/Signal.h"

#include <vector>

namespace rxtest {

// Records everything a subscription receives.
template <class T>
struct Recorder {
    std::vector<T> values;
    std::vector<rx::Error> errors;
    int completions = 0;
    // The callbacks keep this pointer, so the recorder must not move or die while events can
    // arrive.
    rx::DisposablePtr subscribe(const rx::Signal<T>& s) {
        return s.subscribe([this](const T& v) { values.push_back(v); },
                           [this](const rx::Error& e) { errors.push_back(e); }, [this] { ++completions; });
    }
};

}  // namespace rxtest

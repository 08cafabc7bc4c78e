#pragma once
// System sounds (the vibration of an error shake). The default records the sound ids.
#include <vector>

namespace ui {

class SystemSound {
public:
    static constexpr unsigned kVibrate = 4095;
    virtual ~SystemSound() = default;
    virtual void play(unsigned soundId) { played.push_back(soundId); }
    std::vector<unsigned> played;
};

}  // namespace ui

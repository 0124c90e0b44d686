#pragma once

#include "modules/framework/SkelmorModule.h"

#include <cstdint>
#include <map>
#include <vector>

// The base of the per-string trackers: a module that answers the magnitude of its current spectrum at a frequency.
class MinimalTrackingModule : public SkelmorModule
{
public:
    using SkelmorModule::SkelmorModule;
    ~MinimalTrackingModule() override;

    virtual float SpectrumMagnitudeAt (float frequency) = 0;

protected:
    // Scores of candidate combinations; the subclass's analysis fills and clears it.
    std::map<std::vector<int32_t>, float> scores;
    std::vector<float> buffer;
};

#pragma once

#include "modules/framework/AudioBlock.h"
#include "rack_api/SkelmorFrame.h"
#include "tests/tracker_modules/TavrelTestAPI.h"

#include <cstdint>
#include <string>
#include <vector>

// The tracker test API with standard guitar tuning on all six strings and a record of the log.
class ToolTestAPI : public TavrelTestAPI
{
public:
    ToolTestAPI();
    void Log (const std::string& text, bool forced) override
    {
        if (recordLog)
            logged.push_back ({ text, forced });
    }

    // Off for audio threads that must not allocate.
    bool recordLog = true;
    std::vector<std::pair<std::string, bool>> logged;
};

// A voice whose four rings hold only the newest pitch and pressure, as a tracker leaves one at the given age.
SkelmorFrame::Voice TestVoice (int32_t nid, int32_t key, float pitch, float pressure, int32_t age);

// A mono block holding samples [first, first + count) of the signal (zero beyond its end).
AudioBlock MonoBlock (const std::vector<float>& signal, size_t first, int32_t count);

// A tone of the given pitch with a few harmonics falling 6 dB each, starting at onset seconds, peak about 0.5.
std::vector<float> HarmonicTone (int32_t rate, double pitch, double seconds, double onset);

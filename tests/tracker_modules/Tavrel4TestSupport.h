#pragma once

#include "modules/framework/AudioBlock.h"
#include "shell/engine/SkelmorEngine.h"
#include "state/LoadData.h"
#include "tests/support/tracker_engine/ScriptedTrackerEngine.h"
#include "tests/tracker_modules/TavrelTestAPI.h"
#include "tracker_engine/live/TrackerEngineHandle.h"
#include "trackers/modules/Tavrel4Module.h"

#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

// The tracker library as the module meets it, with scripted engines in place of its two kinds: each kind plays the
// script it is given, reached through the library's C interface. A kind can be made to fail, and each kind's last
// engine can be inspected while it lives.
struct ScriptedLibrary
{
    static inline std::array<std::vector<ScriptedNote>, 2> scripts;
    static inline std::array<bool, 2> failing {};
    static inline std::array<ScriptedTrackerEngine*, 2> built {};

    static void Clear()
    {
        scripts = {};
        failing = {};
        built = {};
    }

    static std::unique_ptr<live::TrackerEngine> Build (int kind, double)
    {
        if (failing[(size_t) kind])
            return nullptr;
        auto engine = std::make_unique<ScriptedTrackerEngine> (scripts[(size_t) kind]);
        built[(size_t) kind] = engine.get();
        return engine;
    }

    static TrackerEngineHandle* Create (int kind, double rate)
    {
        return live::CreateTrackerEngineWith (kind, rate, Build);
    }
};

// The tracker's services, with its log lines kept.
class Tavrel4TestAPI : public TavrelTestAPI
{
public:
    void Log (const std::string& text, bool) override { logged.push_back (text); }
    std::vector<std::string> logged;
};

// The frequency of a fractional MIDI note, as the scripted engines report it.
inline float ScriptedFrequency (float pitch)
{
    return 440.0f * std::exp2 ((pitch - 69.0f) / 12.0f);
}

// The fractional MIDI note whose frequency lies exactly on bin k of the module's 2048-point spectrum.
inline float PitchOnBin (int k, int rate)
{
    return 69.0f + 12.0f * std::log2 ((float) k * (float) rate / 2048.0f / 440.0f);
}

// A mono hop of 128 samples of a sine of amplitude a and frequency f, continuing from sample start.
inline void FillSine (AudioBlock& hop, double a, double f, int rate, int64_t start)
{
    hop.SetChannelCount (1);
    for (int i = 0; i < 128; ++i)
        hop.monoPlane->samples[i]
            = (float) (a * std::sin (6.283185307179586 * f * (double) (start + i) / rate));
}

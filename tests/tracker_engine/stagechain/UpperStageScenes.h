#pragma once

#include "tests/support/tracker_engine/HarmonicTones.h"
#include "tests/support/tracker_engine/ScriptedTrackerEngine.h"
#include "tests/support/tracker_engine/StageInvariants.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace upper_stage_test
{
    constexpr uint64_t kTag = 0xf900000000000000ULL;

    using StageFactory = StageInvariants::StageFactory;

    // A low note sounding from the start, as the inner engine reports it throughout, with tones entering above it.
    struct Scene
    {
        int32_t rate = 44100;
        int32_t low = 45;
        std::vector<HarmonicTone> above;
        double seconds = 0.5;

        std::vector<float> Audio() const
        {
            std::vector<HarmonicTone> tones { { low, 0.3f, 0, 3.0f } };
            tones.insert (tones.end(), above.begin(), above.end());
            return RenderHarmonicTones (tones, static_cast<int64_t> (seconds * rate), rate);
        }

        std::vector<ScriptedNote> Script() const { return { { 0, 100000, static_cast<float> (low) } }; }

        std::vector<TrackerFrame> Run (const StageFactory& build) const
        {
            auto stage = build (std::make_unique<ScriptedTrackerEngine> (Script()));
            const auto audio = Audio();
            return StageInvariants::Run (*stage, audio.data(), audio.size(), 256);
        }

        StageInvariants::Setup Setup (StageFactory build) const { return { std::move (build), Script(), Audio() }; }
    };

    // A tone of note entering at seconds, detuned by cents.
    inline HarmonicTone Entering (int32_t note, float amplitude, double seconds, int32_t rate, double cents = 0.0)
    {
        HarmonicTone tone { note, amplitude, static_cast<int64_t> (seconds * rate), 3.0f };
        tone.slideSemitones = cents / 100.0;
        return tone;
    }

    // The first frame index that holds a note of pitch with key, -1 for none.
    inline int32_t FirstWith (const std::vector<TrackerFrame>& frames, float pitch, uint64_t key)
    {
        for (size_t i = 0; i < frames.size(); ++i)
            for (int32_t n = 0; n < frames[i].count; ++n)
                if (frames[i].notes[n].pitch == pitch && frames[i].notes[n].key == key)
                    return static_cast<int32_t> (i);
        return -1;
    }

    // Whether any frame holds a note with the 0xF9 tag.
    inline bool AnyTagged (const std::vector<TrackerFrame>& frames)
    {
        for (const auto& frame : frames)
            for (int32_t n = 0; n < frame.count; ++n)
                if ((frame.notes[n].key >> 56) == 0xf9)
                    return true;
        return false;
    }
}

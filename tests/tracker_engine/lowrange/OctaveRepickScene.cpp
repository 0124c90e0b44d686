/*
 * Renders a short guitar recording and the matching inner-engine script from the same time
 * constants, so a test can compare detected hops with known picks. HopOf turns those times into
 * frame indices for the script and the hop getters alike. FirstTagged searches the resulting
 * frames, and CraftedCandidate builds evidence directly, without audio.
 */
#include "tests/tracker_engine/lowrange/OctaveRepickScene.h"

#include "tests/support/pluck/PluckedGuitar.h"

namespace
{
    constexpr double kFirstPick = 0.1;
    constexpr double kLowPick = 0.5;
    constexpr double kRepickDelay = 0.015;
    constexpr double kLength = 1.1;
    constexpr int32_t kReportLag = 2;

    // The cast binds before the division, so both steps round down: 0.515 s at 44100 is sample
    // 22711, hop 177.
    int32_t HopOf (double seconds, int32_t rate) { return static_cast<int32_t> (seconds * rate) / 128; }
}

std::vector<float> OctaveRepickScene::Audio() const
{
    PluckedGuitar guitar (rate, 7);
    const auto pluck = [&] (double onset, int string, double pitch) {
        PluckedNote note;
        note.onset = onset;
        // Longer than the kLength render, so no note ends within the recording.
        note.duration = 2.0;
        note.string = string;
        note.pitch = pitch;
        guitar.Add (note);
    };
    pluck (kFirstPick, 2, 52.0);
    pluck (kLowPick, 0, 40.0);
    if (repicked)
        pluck (kLowPick + kRepickDelay, 2, 52.0);
    return guitar.Play (kLength).mono;
}

std::vector<ScriptedNote> OctaveRepickScene::Script() const
{
    // The order fixes the keys: E3 comes first for KeyOf (0), E2 second for KeyOf (1).
    return { { HopOf (kFirstPick, rate) + kReportLag, 1 << 20, 52.0f }, { LowPickHop() + lowReportLag, 1 << 20, 40.0f } };
}

int32_t OctaveRepickScene::LowPickHop() const { return HopOf (kLowPick, rate); }
int32_t OctaveRepickScene::RepickHop() const { return HopOf (kLowPick + kRepickDelay, rate); }

// tag must already sit in the top byte with the lower bits zero, or nothing can match.
int32_t FirstTagged (const std::vector<TrackerFrame>& frames, uint64_t tag)
{
    for (size_t i = 0; i < frames.size(); ++i)
        for (int32_t n = 0; n < frames[i].count; ++n)
            if ((frames[i].notes[n].key & 0xFF00000000000000ULL) == tag)
                return static_cast<int32_t> (i);
    return -1;
}

jointpick::JointPickCandidate CraftedCandidate (float evenRatio, uint64_t lowKey, uint64_t octaveKey, int32_t lowAge,
                                                int32_t onset)
{
    jointpick::JointPickCandidate c;
    c.evidence.pitch = 40;
    c.evidence.onset = onset;
    c.evidence.secondOnset = 4;
    c.evidence.evenCount = 3;
    c.evidence.evenRatio = evenRatio;
    c.evidence.evenGain = 0.1f;
    c.evidence.evenSnr = 1.0f;
    c.evidence.onsetStrength = 0.2f;
    c.lowKey = lowKey;
    c.octaveKey = octaveKey;
    c.lowAge = lowAge;
    c.octaveAge = octaveKey != 0 ? 40 : 0;
    return c;
}

#pragma once

#include "dsp/filters/BandPassSection.h"
#include "modules/framework/VoiceRenderer.h"

#include <cstdint>

class ScriptedNHXEffect;

// One note of a scripted effect: band-passes harmonics 1 to 8 of the note out of the chain signal, follows their
// envelopes, and hands both to the effect program's voice callback, fading in over the effect's attack time and out
// over its release time.
struct ScriptedVoiceRenderer final : SkelmorFrame::VoiceRenderer
{
    static constexpr int32_t bandCount = 8;

    struct BandEnvelope
    {
        double attack = 0.0;
        double release = 0.0;
        double value = 0.0;
    };

    // A renderer for a new note of the effect, at the effect's rate and release time.
    explicit ScriptedVoiceRenderer (const ScriptedNHXEffect* owner = nullptr);

    void Reset() override;
    // Re-tunes the band-passes to the mean of the voice's seven newest pitches.
    void Tune (const SkelmorFrame::Voice& note, const void* settings) override;
    // One sample: mode 1 for the first sample of a new note, 2 afterwards; a is the dry sample (unused), b the chain
    // sample; out[0] receives the note's contribution, out[1] the chain with the note's harmonics taken out.
    bool ProcessStep (const SkelmorFrame::Voice& note, int32_t mode, double a, double b, double* out, void* context) override;
    void Release() override;
    bool IsFinished() const override { return finished; }
    int32_t ReleasedAt() const override { return releaseMarker; }

    const ScriptedNHXEffect* effect = nullptr;
    // Samples since creation or the last Reset.
    int32_t sampleCounter = 0;
    int32_t releaseMarker = 0;
    bool finished = false;
    BandPassSection bands[bandCount];
    BandEnvelope envelopes[bandCount];
    // The fade-in and fade-out, 0 at creation.
    double gain = 0.0;
    double releaseCoefficient = 0.0;
};

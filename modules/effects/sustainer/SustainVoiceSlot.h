#pragma once

#include "modules/framework/AudioBlock.h"

#include <cstdint>

// The sustain settings of one block, already in their units.
struct SustainSettings
{
    bool enable = true;
    // dB per second.
    double decay = 3.0;
    // Milliseconds.
    double capture = 60.0;
    double release = 150.0;
    // dBFS.
    double threshold = -36.0;
    bool freeze = false;
};

// What a slot needs of its engine.
struct SustainContext
{
    double rate = 44100.0;
    // The 50 ms one-pole coefficient of the level peak follower.
    double levelSmoothing = 0.0;
    bool frozen = false;
    // At least grainCapacity floats of work space.
    float* scratch = nullptr;
};

// Everything of a slot that a reset puts back; the history and the grains keep their contents.
struct SustainVoiceState
{
    uint64_t id = 0;
    uint64_t blockAge = 0;
    uint64_t expectedAge = 0;
    // Samples since the note began or was retriggered.
    uint64_t ageCounter = 0;
    uint64_t writeIndex = 0;
    uint64_t stableCount = 0;
    uint64_t grainLength = 0;
    // 8 for none.
    uint64_t outputChannel = 8;
    int32_t countdown = 0;
    int32_t quietCount = 0;
    double gain = 0.0;
    // 0 the string's own signal, 1 the sustain.
    double crossfade = 0.0;
    double readPosition = 0.0;
    double lastLevel = 0.0;
    double startThreshold = 0.0;
    double readIncrement = 1.0;
    double grainFrequency = 0.0;
    double grainPhase = 0.0;
    double pitch = 0.0;
    double lastPhase = 0.0;
    double smoothedFrequency = 0.0;
    double stabilityReference = 0.0;
    double grainCaptureTime = 0.0;
    double grainSourceFrequency = 0.0;
    double pitchReference = 0.0;
    double peak = 0.0;
    // -1 before any decay was applied.
    double appliedDecay = -1.0;
    double decayCoefficient = 0.0;
    // 0..1: how far playback has blended from the current grain towards the next.
    double periodPosition = 0.0;
    double energyA = 1.0;
    double energyC = 1.0;
    double energyB = 1.0;
    bool hasGrain = false;
    bool sustaining = false;
    bool tracking = false;
    bool phaseKnown = false;
    bool armed = false;
    bool active = false;
    bool triggered = false;
    bool blocked = false;
    bool keepGrain = false;
    // Flags 3 to 6 of the followed record.
    uint8_t recordFlags[4] {};
};

// Follows one string record sample by sample: keeps the steady tone's waveform normalised by its level, builds a
// one-period grain from it (a Hann-weighted average of several periods at two points per sample), and once the string
// falls below the threshold crossfades to the looped grain at the string's frequency and phase, decaying by filtering
// the grain once per period so that higher partials die sooner.
struct SustainVoiceSlot : SustainVoiceState
{
    static constexpr int32_t historyLength = 9600;
    static constexpr int32_t grainCapacity = 8192;

    void Reset() { static_cast<SustainVoiceState&> (*this) = SustainVoiceState {}; }
    void ResetKeepingId()
    {
        const auto keep = id;
        Reset();
        id = keep;
    }

    // Trigger logic and grain building at sample j; true exactly when the slot becomes triggered there. t is the
    // linear threshold.
    bool Capture (const SustainContext& context, const StringBuffer::StringRecord* record, int64_t j, bool enable,
                  double captureMs, double t);
    // Start, playback, crossfade and release at sample j, written into the output record's entry j.
    void Play (const SustainContext& context, const StringBuffer::StringRecord* record,
               StringBuffer::StringRecord& output, int64_t j, const SustainSettings& settings, double releaseStep,
               double fastStep, double t);
    // The next grain becomes the current one after a forward and a backward pass of the decay filter, as one period
    // of a periodic signal; the blend energies follow.
    void Refilter (const SustainContext& context);
    // The playback's root mean square: gain times the blend of the two grains at the period position.
    double SustainLevel() const;

    float history[historyLength] {};
    float current[grainCapacity] {};
    float next[grainCapacity] {};

private:
    double History (double position) const;
    void BuildGrain (const SustainContext& context, double captureMs, float phase, float frequency);
};

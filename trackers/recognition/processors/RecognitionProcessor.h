#pragma once

#include "trackers/recognition/search/NoteMask.h"

#include <cstdint>

struct SkelmorFrame;

// What a recognition processor reports beside the frame on each analysed hop.
struct RecognitionReport
{
    NoteMask noteMask = 0;
    float inputLevel = 0.0f;
    double hopMilliseconds = 0.0;
    // The reported notes differ from the previous output.
    bool changed = false;
    // By MIDI key: the strength of each accepted candidate of the hop, 0 elsewhere.
    float strength[128] = {};
    // The polyphonic processor's newest spectral change and explained-energy ratio of its output; 0 otherwise.
    float spectralChange = 0.0f;
    float explainedEnergy = 0.0f;
};

// A guitar recognition engine: takes a mono signal hop by hop and keeps a caller-owned frame of tracked voices up to
// date. Not thread-safe; every call, construction and release included, comes from one thread at a time.
class RecognitionProcessor
{
public:
    static constexpr float kDefaultGate = 0.15f;

    virtual ~RecognitionProcessor() = default;

    // Analyses the next count samples. When a hop completes, updates frame (the same object on every call) and
    // report and answers true; otherwise leaves both untouched and answers false.
    virtual bool Process (const float* samples, int32_t count, SkelmorFrame& frame, RecognitionReport& report) = 0;

    // Back to the state of a processor just built, keeping its transforms, gate and options: what follows is tracked
    // as a new processor would track it. Allocates nothing.
    virtual void Clear() noexcept = 0;

    // The gate against which note salience is compared; the salience analysis receives ten times it.
    float GetGate() const noexcept { return gate; }
    void SetGate (float newGate) noexcept { gate = newGate; }

    // Strength of the latest analysed hop's strongest pitch candidate in the units of the gate, 0 without one.
    float GetPeakSalience() const noexcept { return peakSalience; }

    // Handed unchanged to the voice update as its monophonic and followPitch options.
    void SetAnalysisOptions (int32_t first, int32_t second) noexcept
    {
        monophonicOption = first;
        followPitchOption = second;
    }

protected:
    int32_t monophonicOption = 0;
    int32_t followPitchOption = 0;
    float gate = kDefaultGate;
    float peakSalience = 0.0f;
};

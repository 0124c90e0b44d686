#pragma once

#include "tracker_engine/decision/StepEvaluation.h"

#include <cstdint>

// Whether a track's partials fall together: each usable partial is followed by a narrow tracker at the note's
// frequency with a short history of its level and phase; when asked, two partials whose level fell to a similar
// fraction (within 5 dB, between 0.043 and 0.3) of what their history predicts make the fall consistent.
namespace decision73
{
    // Sets each partial tracker's taps, per-step rotation and phase for the reference's note and cents.
    void InitDecayTrackers (AcceptanceState& state, int sampleRate, const StepReference& reference) noexcept;

    // detail: bit i for each partial whose fall ratio was in range. No fall is judged during the first four steps.
    bool TestDecayConsistency (AcceptanceState& state, int sampleRate, const StepReference& reference,
                               const KernelHistory& history, const StepEvaluation& evaluation, uint64_t position,
                               bool run, uint32_t& detail) noexcept;

    // Two partials' fall ratios agree within 5 dB.
    bool FallsAgree (float a, float b) noexcept;

    // The level the tracker's history (entries 768 samples to 0.155 s old, at least three spanning 512 samples, with
    // coherent phases that agree with value) predicts at position; 0 when it cannot.
    float PredictHistoryLevel (const PartialTracker& tracker, uint64_t position, int sampleRate,
                               std::complex<float> value) noexcept;
}

#pragma once

#include "tracker_engine/scorer/CombCorrelation.h"
#include "tracker_engine/scorer/NeighbourSpectrumCheck.h"
#include "tracker_engine/scorer/OctaveJumpState.h"
#include "tracker_engine/scorer/PitchConfirmation.h"

#include <cstdint>

// Everything one hop's octave admission reads and may change. Arrays are indexed by MIDI pitch (128 entries).
struct OctaveAdmissionHop
{
    uint64_t now = 0;
    double sampleRate = 0.0;
    int32_t lowPitch = 0;
    int32_t highPitch = 0;
    int32_t maxNotes = 0;
    // The monophonic part's current note: its key (0 for none), MIDI pitch and fractional pitch.
    uint64_t monoNoteKey = 0;
    int32_t monoNotePitch = -1;
    float monoNoteValue = 0.0f;
    // Slots holding a note, counted when the capture runs (else 0).
    int32_t activeSlots = 0;
    // The octave jump found in this hop, -1 for none.
    int32_t jumpPitch = -1;
    const float* admission = nullptr;
    bool* admitted = nullptr;
    float* admittedScore = nullptr;
    const bool* holding = nullptr;
    const int32_t* reentryLockout = nullptr;
    OctaveJumpState* state = nullptr;
    PitchConfirmation* confirmation = nullptr;
    CaptureRingView capture;
    SpectralPeakScratch* peaks = nullptr;
};

// Admits one pitch 11 to 13 semitones above a lone monophonic note quickly, as a note of its own rather than an
// overtone: the reported octave jump once its harmonics and spectrum confirm it, or what a guarded search over the
// admission scores finds. The admitted pitch is the hop's lead pitch until the pitch refinement disagrees.
class MonophonicOctaveAdmission
{
public:
    // Sets leadPitch (-1 for none) and, for an admission, the admitted flag and score of the pitch.
    void Admit (const OctaveAdmissionHop& hop) noexcept;

    // Withdraws the lead pitch again, restoring its flag and score as they were, when the refined pitch measured moves
    // away from the one measured here or is unsure.
    void Retain (float measuredPitch, bool* admitted, float* admittedScore) noexcept;

    int32_t leadPitch = -1;
    double assistedMeasuredPitch = 0.0;
    double assistedSpread = 0.0;
    bool savedAdmitted = false;
    float savedAdmittedScore = 0.0f;

private:
    void Commit (const OctaveAdmissionHop& hop, int32_t p) noexcept;
    void Assist (int32_t p, const HarmonicFeatureRecord& record) noexcept;
    bool ReportedJump (const OctaveAdmissionHop& hop, int32_t admittedCount) noexcept;
    void Search (const OctaveAdmissionHop& hop, int32_t admittedCount) noexcept;
};

#pragma once

#include "rack_api/SkelmorFrame.h"
#include "modules/framework/SkelmorModule.h"

#include <cstdint>

// The base of the modules that re-pitch the notes they let through: a copy of every admitted note, followed by note
// id; the subclass fixes a note's shifted key when it starts and updates it every frame. Parameter 0, read as a
// switch, is handed to the subclass; turning it off drops no note.
class VoiceTransformerModule : public SkelmorModule
{
public:
    explicit VoiceTransformerModule (ModuleAPI& moduleApi);

    void Prepare (bool flag, int32_t rate, int32_t blockSize) override;
    SkelmorFrame* ProcessNotes (SkelmorFrame* in) override;

    const SkelmorFrame& HeldFrame() const { return held; }

protected:
    // Once when an input note starts: may change the copy's key and strike before it is admitted.
    virtual void ComputeVoiceShift (bool on, const SkelmorFrame::Voice& input, SkelmorFrame::Voice& copy) = 0;
    // Every frame for each held voice whose input note still sounds, and right after admission.
    virtual void TransformVoice (bool on, const SkelmorFrame::Voice& input, SkelmorFrame::Voice& held,
                                 float msPerStep) = 0;

    // The common update for a shift in semitones and a pressure factor: pitch clamped to 1..127, pressure to
    // 1..1000, brightness and harmonics copied, age advanced.
    static void ApplyShift (const SkelmorFrame::Voice& input, SkelmorFrame::Voice& held, float semitones,
                            float pressureFactor = 1.0f);

    double sampleRate = 0.0;

private:
    SkelmorFrame held;
};

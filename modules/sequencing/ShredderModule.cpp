/*
 * Keeps a copy of each admitted incoming note in outputFrame and overwrites its newest pitch with
 * one shifted by the current step's scale degree. A block first follows the input, then reads the
 * clock and draws a new melody line if a bar starts, and then shifts the pitches. The result is
 * quantised into shredFrame, a separate frame with ids of its own, so outputFrame can go on
 * matching incoming notes by their ids.
 */
#include "modules/sequencing/ShredderModule.h"

#include "modules/framework/PanelWidgets.h"
#include "modules/notes/HeldVoices.h"
#include "ui/views/RenderLoop.h"

#include <algorithm>
#include <cmath>

namespace
{
    constexpr int32_t scales[3][7] = {
        { 0, 2, 4, 5, 7, 9, 11 },
        { 0, 2, 3, 5, 7, 8, 10 },
        { 0, 2, 3, 5, 6, 9, 11 },
    };
    constexpr int32_t rootRow = 7;

    // One bit per pitch class. The double modulo brings negative sums into 0 to 11: root -3 with
    // interval 0 gives -3, then 9, so bit 9 is set.
    uint32_t ScaleMask (int32_t root, const int32_t (&scale)[7])
    {
        uint32_t mask = 0;
        for (const int32_t interval : scale)
            mask |= 1u << (((root + interval) % 12 + 12) % 12);
        return mask;
    }
}

ShredderModule::ShredderModule (ModuleAPI& moduleApi) : AbstractGridModule (moduleApi, 1) {}

void ShredderModule::WriteDefaultGrid()
{
    // The root row stands for degree 0, so the default grid transposes nothing.
    for (int32_t s = 0; s < steps; ++s)
        SetEditCell (0, rootRow, s, 1);
}

uint32_t ShredderModule::KeyMask() const
{
    return ScaleMask (Pitch(), scales[GetMode() == minor ? 1 : 0]);
}

int32_t ShredderModule::ChooseScale (int32_t note, uint32_t keyMask)
{
    int32_t score[3] {};
    for (int32_t k = 0; k < 3; ++k)
    {
        const uint32_t kept = ScaleMask (note, scales[k]) & keyMask;
        for (int32_t b = 0; b < 12; ++b)
            if ((kept & (1u << b)) != 0)
                score[k] += 12 - (12 + b - note) % 12;
    }
    // The third scale has to beat both others outright; on a tie major goes before minor.
    if (score[2] > score[0] && score[2] > score[1])
        return 2;
    return score[1] > score[0] ? 1 : 0;
}

void ShredderModule::Follow (const SkelmorFrame& in)
{
    if (! KeyChanged())
        FollowHeldVoices (outputFrame, in);
    // Bounds the index into voices whatever count the incoming frame carries.
    const int32_t count = std::clamp (in.count, 0, SkelmorFrame::voiceCapacity);
    for (int32_t i = 0; i < count && outputFrame.count < SkelmorFrame::voiceCapacity; ++i)
    {
        const auto& voice = in.voices[i];
        const float strike = std::max (voice.NewestPressure(), 1.0f);
        // Age 1 marks a note in its first block, so one that was already sounding is not picked up
        // late. The id search prevents a second copy of a note that is already followed.
        if (voice.age != 1 || ! IsAdmissibleVoice (voice.key, voice.string, strike)
            || FindHeldVoice (outputFrame, voice.nid) != nullptr)
            continue;
        FollowVoice (AppendHeldVoice (outputFrame, voice, voice.key, strike), voice, voice.NewestPitch());
    }
}

void ShredderModule::Shred (int32_t step)
{
    // Rounds to the nearest degree, also below zero: -1.6 becomes -2, where a plain cast would
    // give -1.
    const auto degree = (int32_t) std::floor (MelodyLine (step) + 0.5f);
    const uint32_t key = KeyMask();
    for (int32_t v = 0; v < outputFrame.count; ++v)
    {
        auto& voice = outputFrame.voices[v];
        const float newest = voice.NewestPitch();
        const auto note = (int32_t) std::lround (std::isfinite (newest) ? newest : 0.0f);
        // Replaces the newest history entry instead of pushing another. With the major scale, note
        // 60 and degree 2 give 60 + 4 = 64.
        voice.pitch[voice.pitchHead] = (float) (note + DegreeOffset (scales[ChooseScale (note, key)], degree));
    }
}

SkelmorFrame* ShredderModule::ProcessNotes (SkelmorFrame* in)
{
    static const SkelmorFrame silence;
    // A null input counts as an empty frame, so following runs the same way without a source.
    const SkelmorFrame& input = in != nullptr ? *in : silence;
    TakeFrameFields (in);
    Follow (input);
    const StepClock clock = ReadStepClock();
    // Drawn before Shred, so the first step of a bar already uses the new line.
    if (StartBar (clock))
        DrawMelodyLine (0.0f, (float) -rootRow);
    if (outputFrame.count > 0)
        Shred (clock.step);
    FinishBlock (clock);
    // Following has run by now even with the output off, which keeps the held voices up to date
    // for when it is switched on.
    if (! OutputOn())
        return in;
    QuantizeVoicesToSemitones (outputFrame, shredFrame, 0, voiceIdMap, false);
    return &shredFrame;
}

void ShredderModule::Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop)
{
    AbstractGridModule::Render (area, mouse, loop);
    const FaceLayout layout = Layout (area);
    PlaceKeySelectors (layout, mouse, loop);
    const int32_t t = ShownStep();
    // Adding rootRow turns the degree back into a grid row: degree 0 lands on row 7.
    const int32_t row = (int32_t) std::floor (MelodyLine (t) + 0.5f) + rootRow;
    if (row >= 0 && row < rows && EditCell (CurrentPattern(), row, t) != 0)
        QueueTextured (loop, layout.Cell (t, row), highlightTexture);
}

ShredderProcessor::ShredderProcessor (ModuleAPI& motherApi, PluginHostID hostId, const LoadData& state)
    : ModuleHostProcessor (motherApi, "Shredder", hostId)
{
    auto* shredder = new ShredderModule (moduleApi);
    module = shredder;
    // The default comes first so that a saved state can replace it, and the hand-over last so that
    // it passes on the final grid.
    shredder->WriteDefaultGrid();
    shredder->LoadSavedState (state);
    shredder->HandOverGrid();
}

/*
 * Turns drawn cells into held voices. On a step event the cells of the new step are compared with
 * those of the step before: rows that differ lose their voice first, then the non-empty ones among
 * them get a new one. Voices stay in outputFrame between blocks, which is what ties equal cells
 * together. Each block, with or without a step, also pushes a history entry for the voices held.
 * With the transport stopped or the output off, the incoming frame passes through instead.
 */
#include "modules/sequencing/SequencerModule.h"

#include "modules/framework/PanelWidgets.h"
#include "modules/notes/HeldVoices.h"
#include "ui/views/RenderLoop.h"

#include <algorithm>

namespace
{
    constexpr int32_t majorScale[7] = { 0, 2, 4, 5, 7, 9, 11 };
    constexpr int32_t minorScale[7] = { 0, 2, 3, 5, 7, 8, 10 };
    constexpr int32_t voiceLimit = SkelmorFrame::admissionLimit + 1;
}

SequencerModule::SequencerModule (ModuleAPI& moduleApi) : AbstractGridModule (moduleApi, 2) {}

float SequencerModule::Loudness (uint8_t value)
{
    switch (value)
    {
        case 0: return 0.0f;
        case 1: return 42.0f;
        case 2: return 84.0f;
        default: return 127.0f;
    }
}

// Row 7 is the root: with Pitch() at 0 the chromatic mode gives key 41 for row 0, 48 for row 7 and
// 55 for row 14. The drum map ignores the root, and the clamp keeps its table index in range.
int32_t SequencerModule::RowKey (int32_t row) const
{
    row = std::clamp (row, 0, rows - 1);
    const int32_t root = 48 + Pitch();
    switch (GetMode())
    {
        case chromatic: return root + row - 7;
        case drumMap: return drumKeys[(size_t) row];
        case minor: return root + DegreeOffset (minorScale, row - 7);
        default: return root + DegreeOffset (majorScale, row - 7);
    }
}

SkelmorFrame* SequencerModule::ProcessNotes (SkelmorFrame* in)
{
    TakeFrameFields (in);
    KeyChanged();
    const StepClock clock = ReadStepClock();
    if (clock.event)
    {
        StartBar (clock);
        const int32_t s = clock.step;
        // Step 0 looks back to step 15, so a run can tie across the end of the pattern.
        const int32_t previous = (s + 15) % 16;

        // Ends first, so a change of loudness in one step re-strikes the row.
        int32_t ending[SkelmorFrame::voiceCapacity];
        int32_t endingCount = 0;
        for (int32_t r = 0; r < rows; ++r)
        {
            if (AudioCell (r, s) == AudioCell (r, previous))
                continue;
            const int32_t key = RowKey (r);
            // Ids are gathered here and removed after the scan, because a removal changes the
            // voice list being walked.
            for (int32_t v = 0; v < outputFrame.count && endingCount < SkelmorFrame::voiceCapacity; ++v)
                if (outputFrame.voices[v].key == key)
                    ending[endingCount++] = outputFrame.voices[v].nid;
        }
        for (int32_t i = 0; i < endingCount; ++i)
            RemoveHeldVoice (outputFrame, ending[i]);

        for (int32_t r = 0; r < rows; ++r)
        {
            const uint8_t cell = AudioCell (r, s);
            if (cell == 0 || cell == AudioCell (r, previous))
                continue;
            const int32_t id = NextNoteId.fetch_add (1);
            const int32_t key = RowKey (r);
            // A key out of range or a full frame leaves the row silent; its id is used up all the
            // same.
            if (key < 2 || key > 127 || outputFrame.count >= voiceLimit)
                continue;
            auto& voice = outputFrame.voices[outputFrame.count++];
            InitVoice (voice, id, key, false, -1, (float) key, Loudness (cell), 0.5f);
            // The loop below raises this to 1 within the same block, the age by which receivers
            // recognise a new note.
            voice.age = 0;
        }
    }

    for (int32_t v = 0; v < outputFrame.count; ++v)
    {
        auto& voice = outputFrame.voices[v];
        // The floor of 1 also feeds brightness: a pressure of 42 gives about 0.33.
        const float q = std::max (voice.NewestPressure(), 1.0f);
        PushHistory (voice.pitch, voice.pitchHead, std::clamp (voice.NewestPitch(), 1.0f, 127.0f));
        PushHistory (voice.pressure, voice.pressureHead, std::min (q, 1000.0f));
        PushHistory (voice.brightness, voice.brightnessHead, q / 127.0f);
        ++voice.age;
    }
    FinishBlock (clock);

    if (clock.playing && OutputOn())
        return &outputFrame;
    outputFrame.count = 0;
    return in;
}

void SequencerModule::Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop)
{
    AbstractGridModule::Render (area, mouse, loop);
    const FaceLayout layout = Layout (area);
    PlaceKeySelectors (layout, mouse, loop);
    const int32_t t = ShownStep();
    for (int32_t r = 0; r < rows; ++r)
        if (const uint8_t v = EditCell (CurrentPattern(), r, t); v != 0)
            QueueTextured (loop, layout.Cell (t, r), v == 2 ? strongHighlightTexture : highlightTexture);
}

SequencerProcessor::SequencerProcessor (ModuleAPI& motherApi, PluginHostID hostId, const LoadData& state)
    : ModuleHostProcessor (motherApi, "Sequencer", hostId)
{
    auto* sequencer = new SequencerModule (moduleApi);
    module = sequencer;
    sequencer->LoadSavedState (state);
    // Comes after loading, so that the grid handed over is the loaded one.
    sequencer->HandOverGrid();
}

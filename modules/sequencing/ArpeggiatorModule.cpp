/*
 * Plays the held keys one at a time, the grid row that the melody line gives for each sixteenth
 * deciding which. ProcessNotes draws a new line at a bar start, compares the rows of this step and
 * the one before, and lets StartVoice put a new single voice into outputFrame. Between changes
 * that voice is carried on with its last values. Switched off, the module hands the input frame
 * through.
 */
#include "modules/sequencing/ArpeggiatorModule.h"

#include "modules/framework/PanelWidgets.h"
#include "modules/notes/HeldVoices.h"
#include "ui/views/RenderLoop.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace
{
    constexpr int32_t defaultLine[16] = { 0, 1, 2, 3, 4, 3, 2, 1, 0, 1, 2, 3, 4, 3, 2, 1 };
    constexpr float emptyStep = -1.0f;

    int32_t LineRow (float value)
    {
        // An empty step stays negative, as floor (-1 + 0.5) is -1, so it cannot be taken for row
        // 0.
        return (int32_t) std::floor (value + 0.5f);
    }
}

ArpeggiatorModule::ArpeggiatorModule (ModuleAPI& moduleApi) : AbstractGridModule (moduleApi, 1) {}

void ArpeggiatorModule::WriteDefaultGrid()
{
    for (int32_t s = 0; s < steps; ++s)
        SetEditCell (0, defaultLine[s], s, 1);
}

// note counts the held keys from 1 upwards in pitch, shift is in semitones, and note 0 means
// silence. With 60 and 64 held, row 3 gives the second key an octave up, 76. Six keys use the line
// for five; more give silence.
ArpeggiatorModule::RowNote ArpeggiatorModule::NoteOfRow (int32_t row, int32_t heldCount)
{
    static constexpr RowNote table[5][5] = {
        { { 1, 0 }, { 1, 0 }, { 1, 0 }, { 1, 0 }, { 1, 0 } },
        { { 1, 0 }, { 2, 0 }, { 1, 12 }, { 2, 12 }, { 1, 24 } },
        { { 1, 0 }, { 2, 0 }, { 3, 0 }, { 2, 12 }, { 3, 12 } },
        { { 1, 0 }, { 2, 0 }, { 3, 0 }, { 4, 0 }, { 3, 12 } },
        { { 1, 0 }, { 2, 0 }, { 3, 0 }, { 4, 0 }, { 5, 0 } },
    };
    if (row < 0 || row >= rows || heldCount < 1 || heldCount > 6)
        return { 0, 0 };
    return table[std::min (heldCount, 5) - 1][row];
}

void ArpeggiatorModule::StartVoice (const SkelmorFrame& in, int32_t row)
{
    struct Held
    {
        float pitch;
        int32_t nid;
        int32_t index;
    };
    Held held[SkelmorFrame::voiceCapacity];
    const int32_t n = std::clamp (in.count, 0, SkelmorFrame::voiceCapacity);
    for (int32_t i = 0; i < n; ++i)
    {
        // A pitch that is no number would break the ordering of the sort.
        const float pitch = in.voices[i].NewestPitch();
        held[i] = { std::isfinite (pitch) ? pitch : 0.0f, in.voices[i].nid, i };
    }
    std::sort (held, held + n, [] (const Held& a, const Held& b) {
        return a.pitch < b.pitch || (a.pitch == b.pitch && a.nid < b.nid);
    });
    const RowNote choice = NoteOfRow (row, n);
    // Note 0 has to be tested first, since it would read held[-1].
    if (choice.note == 0 || held[choice.note - 1].nid <= 0)
        return;
    const auto& source = in.voices[held[choice.note - 1].index];
    const int32_t key = choice.shift + (int32_t) std::lround (source.NewestPitch());
    const int32_t id = NextNoteId.fetch_add (1);
    const float strike = std::max (source.NewestPressure(), 1.0f);
    if (! IsAdmissibleVoice (key, source.string, strike))
        return;
    auto& voice = outputFrame.voices[0];
    InitVoice (voice, id, key, source.legato, source.string, (float) key, strike, 0.5f);
    // The key is rounded, but the voice follows the unrounded pitch: 60.3 with shift 12 gives key
    // 72 and pitch 72.3.
    FollowVoice (voice, source, (float) choice.shift + source.NewestPitch());
    outputFrame.count = 1;
}

SkelmorFrame* ArpeggiatorModule::ProcessNotes (SkelmorFrame* in)
{
    static const SkelmorFrame silence;
    const SkelmorFrame& input = in != nullptr ? *in : silence;
    TakeFrameFields (in);
    KeyChanged();
    const StepClock clock = ReadStepClock();

    bool started = false;
    if (clock.event)
    {
        if (StartBar (clock))
            DrawMelodyLine (emptyStep, 0.0f);
        const int32_t s = clock.step;
        const int32_t c = LineRow (MelodyLine (s));
        // The step before, 15 for step 0. The note goes on when both rows hold the same value at
        // this step: after row 1, row 2 starts a new note unless row 1 is filled here too.
        const int32_t q = LineRow (MelodyLine ((s + 15) % 16));
        // An empty step rests, and the step after it always starts its note.
        if (c < 0 ? q >= 0 : AudioCell (c, s) != AudioCell (q, s))
        {
            outputFrame.count = 0;
            started = true;
            if (c >= 0 && input.count > 0)
                StartVoice (input, c);
        }
    }
    if (! started)
        for (int32_t v = 0; v < outputFrame.count; ++v)
        {
            auto& voice = outputFrame.voices[v];
            PushHistory (voice.pitch, voice.pitchHead, std::clamp (voice.NewestPitch(), 1.0f, 127.0f));
            PushHistory (voice.pressure, voice.pressureHead, std::clamp (voice.NewestPressure(), 1.0f, 1000.0f));
            PushHistory (voice.brightness, voice.brightnessHead, voice.NewestBrightness());
            ++voice.age;
        }
    // Releasing the last key ends the note at once, without waiting for a step.
    if (input.count <= 0)
        outputFrame.count = 0;
    FinishBlock (clock);
    return OutputOn() ? &outputFrame : in;
}

void ArpeggiatorModule::Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop)
{
    AbstractGridModule::Render (area, mouse, loop);
    const int32_t t = ShownStep();
    const int32_t c = LineRow (MelodyLine (t));
    // The line keeps its rows for the whole bar, so its cell may have been erased since; then
    // nothing lights up.
    if (c >= 0 && c < rows && EditCell (CurrentPattern(), c, t) != 0)
        QueueTextured (loop, Layout (area).Cell (t, c), highlightTexture);
}

ArpeggiatorProcessor::ArpeggiatorProcessor (ModuleAPI& motherApi, PluginHostID hostId, const LoadData& state)
    : ModuleHostProcessor (motherApi, "Arpeggiator", hostId)
{
    auto* arpeggiator = new ArpeggiatorModule (moduleApi);
    module = arpeggiator;
    // The default comes first so that the saved state can overwrite it, and the handover last so
    // that it copies the result.
    arpeggiator->WriteDefaultGrid();
    arpeggiator->LoadSavedState (state);
    arpeggiator->HandOverGrid();
}

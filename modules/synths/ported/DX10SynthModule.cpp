/*
 * Connects the FM engine to the rack: tracked notes become MIDI messages for the engine, and its
 * bank of programs appears as a reel beside sixteen knobs. Process takes the knobs, converts the
 * difference between two frames into messages, then renders, so each block plays with current
 * settings. The processor's constructor settles whether a saved state or the program supplies the
 * first knob values.
 */
#include "modules/synths/ported/DX10SynthModule.h"

#include "modules/framework/AudioBlock.h"
#include "rack_api/ModulationSource.h"
#include "modules/framework/PanelWidgets.h"
#include "state/LoadData.h"
#include "ui/render/Texture.h"
#include "ui/views/RenderLoop.h"
#include "ui/views/Style.h"

#include <algorithm>
#include <cstdio>

DX10SynthModule::DX10SynthModule (ModuleAPI& moduleApi) : PortedSynthModule<DX10> (moduleApi)
{
    reelTexture = api->CreateTexture (1);
}

void DX10SynthModule::Prepare (bool, int32_t sampleRate, int32_t)
{
    engine.sampleRate = (float) sampleRate;
    TakeProgramChange();
    // Comes last because the coefficients depend on both the rate and the current program.
    engine.Update();
}

SkelmorFrame* DX10SynthModule::Process (AudioBlock* audio, SkelmorFrame* frame, bool*)
{
    // Without a frame the audio is left untouched.
    if (frame == nullptr)
        return nullptr;
    frame->flags |= 1;

    TakeKnobs();

    midi.clear();
    FrameToMidiSettings settings;
    // Must agree with the engine, whose bend constants span two semitones either way.
    settings.bendRange = 2;
    settings.maxLegatoInterval = 7;
    settings.pressureMode = 1;
    settings.multiChannel = true;
    FrameToMidi (*frame, previousFrame, activeNotes, settings, midi);
    // Stored after the conversion, which needs the frame of the block before to tell what changed.
    previousFrame = *frame;

    if (audio != nullptr)
    {
        auto* stereo = audio->GetStereo();
        // The whole buffer is cleared first, since the engine writes only the block's own frames,
        // at most 256.
        std::fill (std::begin (stereo->left), std::end (stereo->left), 0.0f);
        std::fill (std::begin (stereo->right), std::end (stereo->right), 0.0f);
        engine.RenderBlock (stereo->left, stereo->right, std::clamp (audio->count, 0, AudioBlock::maxSamples), midi);
    }
    midi.clear();
    return nullptr;
}

// Converts with the engine's own scaling, so the text matches the sound: octave 0.5 reads 0,
// finetune 0.5 reads 0 and 1 reads 100 cents, and LFO rate 0.5 reads 6.25 Hz. Other knobs read as
// percentages, and an index out of range is treated as value 0.
std::string DX10SynthModule::KnobText (int32_t index) const
{
    const float p = index >= 0 && index < DX10::parameterCount ? KnobValue (index) : 0.0f;
    char text[16] {};
    switch (index)
    {
        case 3: std::snprintf (text, sizeof (text), "%.0f", (double) DX10::CoarseRatio (p)); break;
        case 4: std::snprintf (text, sizeof (text), "%.3f", (double) DX10::FineRatio (p)); break;
        case 11: std::snprintf (text, sizeof (text), "%d", (int) (6.9f * p) - 3); break;
        case 12: std::snprintf (text, sizeof (text), "%.0f", (double) (200.0f * p - 100.0f)); break;
        case 15: std::snprintf (text, sizeof (text), "%.2f", (double) (25.0f * p * p)); break;
        default: std::snprintf (text, sizeof (text), "%.0f", (double) (100.0f * p)); break;
    }
    return text;
}

void DX10SynthModule::DrawParameter (int32_t index, Texture* texture, bool highlight)
{
    if (index < 0 || index >= DX10::parameterCount || texture == nullptr)
    {
        SkelmorModule::DrawParameter (index, texture, highlight);
        return;
    }
    const Style* style = GetStyle();
    // A default Style stands in when there is none, so the drawing call gets a valid pointer.
    Style copy = style != nullptr ? *style : Style {};
    texture->DrawParameterKnob (highlight, &copy, DX10::ParameterKey (index), KnobText (index).c_str(), 0,
                                KnobValue (index));
}

void DX10SynthModule::Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop)
{
    SkelmorModule::Render (area, mouse, loop);
    const float x = area.x, y = area.y, w = area.w, h = area.h;

    Sprite reel = area;
    reel.x = x;
    reel.y = y + 0.11f * h;
    reel.w = 0.33f * w;
    reel.h = 0.11f * 0.88f * h;
    PlaceSlotMachineSelector (programSelector, &loop, reel, reelTexture, mouse, GetStyle(), -1);

    // Four by four cells fill the space right of the reel and below the header. Knob 6 falls in
    // column 2 of row 1, so its cell starts at 0.66 of the width and 0.33 of the height.
    const float cellW = 0.25f * 0.66f * w, cellH = 0.25f * 0.88f * h;
    for (int32_t i = 0; i < DX10::parameterCount; ++i)
    {
        Sprite cell = area;
        cell.x = x + 0.33f * w + (float) (i % 4) * cellW;
        cell.y = y + 0.11f * h + (float) (i / 4) * cellH;
        cell.w = cellW;
        cell.h = cellH;
        // The mouse is handled before the value is read for the meter, so a change shows in the
        // same frame. The whole cell reacts, though the knob is drawn in a square fitted inside
        // it.
        HandleKnobMouse (*this, cell, i, mouse);
        RegisterParameterArea (*this, 0, i, cell);
        Sprite square = FitSquare (cell);
        square.meter = KnobValue (i);
        QueueTextured (loop, square, parameterTextures[i]);
    }
}

PanelSize DX10SynthModule::GetPanelSize (int32_t, int32_t)
{
    PanelSize size;
    size.width = 5.0f;
    size.colour = 0xff000000;
    return size;
}

//==============================================================================
DX10Processor::DX10Processor (ModuleAPI& motherApi, PluginHostID hostId, const LoadData& state)
    : ModuleHostProcessor (motherApi, "DX10 FM Synth", hostId)
{
    auto* synth = new DX10SynthModule (moduleApi);
    bool loaded = false;
    // A text state takes precedence; the binary form is tried only without one and when its range
    // isn't empty.
    if (state.state != nullptr)
        loaded = synth->LoadState (state);
    else if (state.binaryBegin != nullptr && state.binaryEnd > state.binaryBegin)
        loaded = synth->LoadBinaryState (state.binaryBegin, (int32_t) (state.binaryEnd - state.binaryBegin));
    // A loaded state supplies the knobs, which are then written into the program. If there is none
    // or loading fails, the knobs are first set from the program, so both agree before the module
    // is published.
    if (loaded)
        synth->StoreKnobsInProgram();
    else
    {
        synth->SetKnobsFromProgram();
        synth->StoreKnobsInProgram();
    }
    module = synth;
}

#include "modules/synths/ported/DX10SynthModule.h"

#include "modules/framework/AudioBlock.h"
#include "modules/framework/ModulationSource.h"
#include "modules/framework/ModuleParameterText.h"
#include "modules/framework/PanelWidgets.h"
#include "state/ByteBuffer.h"
#include "state/LoadData.h"
#include "state/TextTree.h"
#include "ui/render/Texture.h"
#include "ui/views/RenderLoop.h"
#include "ui/views/Style.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace
{
    // Enough for a frame's worth of notes, bends and releases on every block.
    constexpr int midiCapacity = 4096;

    std::string LowerCase (std::string text)
    {
        std::transform (text.begin(), text.end(), text.begin(), [] (unsigned char c) { return (char) std::tolower (c); });
        return text;
    }
}

DX10SynthModule::DX10SynthModule (ModuleAPI& moduleApi) : SkelmorModule (moduleApi)
{
    reelTexture = api->CreateTexture (1);
    midi.ensureSize (midiCapacity);
    bank = engine.programs;
}

float DX10SynthModule::KnobValue (int32_t index) const
{
    return sources != nullptr ? EvaluateModulationSource (&sources[index], api->GetSongPosition())
                              : bank[(size_t) program].values[index];
}

void DX10SynthModule::SetKnob (int32_t index, float value)
{
    if (sources != nullptr && sources[index].kind != ModulationSource::Cable)
        StoreModulationValue (sources[index], value);
}

void DX10SynthModule::SetKnobsFromProgram()
{
    for (int32_t i = 0; i < DX10::parameterCount; ++i)
        SetKnob (i, bank[(size_t) program].values[i]);
}

void DX10SynthModule::StoreKnobsInProgram()
{
    SyncCurrentProgram();
    PostProgram (false);
}

void DX10SynthModule::SyncCurrentProgram()
{
    for (int32_t i = 0; i < DX10::parameterCount; ++i)
        bank[(size_t) program].values[i] = KnobValue (i);
}

void DX10SynthModule::MakeCurrent (int32_t index)
{
    SyncCurrentProgram();
    program = index;
}

void DX10SynthModule::PostProgram (bool chosen)
{
    const juce::SpinLock::ScopedLockType lock (changeLock);
    pendingIndex = program;
    pendingRecord = bank[(size_t) program];
    pendingChosen = pendingChosen || chosen;
    changePending.store (true, std::memory_order_release);
}

void DX10SynthModule::TakeProgramChange()
{
    if (! changePending.load (std::memory_order_acquire))
        return;
    const juce::SpinLock::ScopedTryLockType lock (changeLock);
    if (! lock.isLocked())
        return;
    engine.currentProgram = pendingIndex;
    engine.programs[(size_t) pendingIndex] = pendingRecord;
    // Knobs that still read as in the last block have not yet been published with the new program's values.
    if (pendingChosen)
        for (size_t i = 0; i < knobHeld.size(); ++i)
        {
            knobHeld[i] = true;
            heldValue[i] = lastKnob[i];
        }
    pendingChosen = false;
    changePending.store (false, std::memory_order_relaxed);
    engine.UpdateParameters();
}

std::string DX10SynthModule::ProgramName (int32_t index) const
{
    if (index < 0 || index >= DX10::programCount)
        return "?";
    return std::string (bank[(size_t) index].programName, strnlen (bank[(size_t) index].programName, DX10::nameSize));
}

void DX10SynthModule::ChooseProgram (int32_t index)
{
    if (index >= 0 && index < DX10::programCount)
    {
        MakeCurrent (index);
        PostProgram (true);
    }
    else
        SyncCurrentProgram();
    SetKnobsFromProgram();
}

void DX10SynthModule::ProgramSelector::DoAction (int32_t item)
{
    module.ChooseProgram (item);
    valid.exchange (false);
}

ModulationSource* DX10SynthModule::SetParameterValue (int32_t index, float value)
{
    if (index < 0 || index >= DX10::parameterCount)
        return nullptr;
    bank[(size_t) program].values[index] = value;
    PostProgram (false);
    return nullptr;
}

void DX10SynthModule::Prepare (bool, int32_t sampleRate, int32_t)
{
    engine.sampleRate = (float) sampleRate;
    TakeProgramChange();
    engine.UpdateParameters();
}

SkelmorFrame* DX10SynthModule::Process (AudioBlock* audio, SkelmorFrame* frame, bool*)
{
    if (frame == nullptr)
        return nullptr;
    frame->flags |= 1;

    TakeProgramChange();
    const float songPosition = api->GetSongPosition();
    float* values = engine.programs[(size_t) engine.currentProgram].values;
    for (int32_t i = 0; audioSources != nullptr && i < DX10::parameterCount; ++i)
    {
        const float v = EvaluateModulationSource (&audioSources[i], songPosition);
        lastKnob[(size_t) i] = v;
        if (knobHeld[(size_t) i] && v == heldValue[(size_t) i])
            continue;
        knobHeld[(size_t) i] = false;
        values[i] = v;
    }
    engine.UpdateParameters();

    midi.clear();
    FrameToMidiSettings settings;
    settings.bendRange = 2;
    settings.maxLegatoInterval = 7;
    settings.pressureMode = 1;
    settings.multiChannel = true;
    FrameToMidi (*frame, previousFrame, activeNotes, settings, midi);
    previousFrame = *frame;

    if (audio != nullptr)
    {
        auto* stereo = audio->GetStereo();
        std::fill (std::begin (stereo->left), std::end (stereo->left), 0.0f);
        std::fill (std::begin (stereo->right), std::end (stereo->right), 0.0f);
        engine.RenderBlock (stereo->left, stereo->right, std::clamp (audio->count, 0, AudioBlock::maxSamples), midi);
    }
    midi.clear();
    return nullptr;
}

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
    Style copy = style != nullptr ? *style : Style {};
    texture->DrawParameterKnob (highlight, &copy, DX10::ParameterLabel (index), KnobText (index).c_str(), 0,
                                KnobValue (index));
}

bool DX10SynthModule::SaveSettings (ByteBuffer& writer)
{
    const std::string name = program >= 0 && program < DX10::programCount ? ProgramName (program) : "Default";
    AppendRawText (writer, "program : ");
    AppendText (writer, QuoteStateText (name).c_str());
    AppendText (writer, "\n");
    for (int32_t i = 0; i < DX10::parameterCount; ++i)
        AppendFloatLine (writer, (std::string (DX10::ParameterLabel (i)) + " : ").c_str(), KnobValue (i));
    return true;
}

bool DX10SynthModule::LoadState (const LoadData& data)
{
    const TextTreeNode* node = data.state;
    if (node == nullptr)
        return false;

    const std::string name = ReadStringSetting (node, "program", true);
    for (int32_t i = 0; i < DX10::programCount; ++i)
        if (! name.empty() && name == ProgramName (i))
        {
            MakeCurrent (i);
            PostProgram (true);
            break;
        }

    for (int32_t c = 0; c < node->childCount; ++c)
    {
        const TextTreeNode* child = node->children[c];
        if (child == nullptr || child->name == "program")
            continue;
        const std::string key = LowerCase (child->name);
        for (int32_t i = 0; i < DX10::parameterCount; ++i)
            if (key == DX10::ParameterLabel (i))
            {
                if (sources != nullptr && sources[i].kind != ModulationSource::Cable)
                    ReadPlainModuleValue (*this, *child, i);
                break;
            }
    }
    return true;
}

bool DX10SynthModule::LoadBinaryState (const void* data, int32_t size)
{
    if (data == nullptr || size != binaryStateSize)
        return false;
    int32_t index = 0;
    DX10::Program record;
    std::memcpy (&index, data, sizeof (index));
    std::memcpy (&record, static_cast<const uint8_t*> (data) + sizeof (index), sizeof (record));
    // The index and the record come from outside: an index past the bank would write beyond it, a name without
    // its NUL would be read past its end, and a value far outside 0..1 would stall the carrier's phase wrap.
    if (index < 0 || index >= DX10::programCount)
        return false;
    record.programName[DX10::nameSize - 1] = 0;
    for (float& value : record.values)
        value = std::isfinite (value) ? std::clamp (value, 0.0f, 1.0f) : 0.0f;

    MakeCurrent (index);
    bank[(size_t) index] = record;
    PostProgram (true);
    SetKnobsFromProgram();
    return true;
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

    const float cellW = 0.25f * 0.66f * w, cellH = 0.25f * 0.88f * h;
    for (int32_t i = 0; i < DX10::parameterCount; ++i)
    {
        Sprite cell = area;
        cell.x = x + 0.33f * w + (float) (i % 4) * cellW;
        cell.y = y + 0.11f * h + (float) (i / 4) * cellH;
        cell.w = cellW;
        cell.h = cellH;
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
    if (state.state != nullptr)
        loaded = synth->LoadState (state);
    else if (state.binaryBegin != nullptr && state.binaryEnd > state.binaryBegin)
        loaded = synth->LoadBinaryState (state.binaryBegin, (int32_t) (state.binaryEnd - state.binaryBegin));
    if (loaded)
        synth->StoreKnobsInProgram();
    else
    {
        synth->SetKnobsFromProgram();
        synth->StoreKnobsInProgram();
    }
    module = synth;
}

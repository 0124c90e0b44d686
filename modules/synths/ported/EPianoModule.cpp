/*
 * Runs an electric piano as a rack module on two copies of its programs: bank for the user
 * interface, engine.programs for the audio thread. Loading a state changes the knobs, and where it
 * selects a program posts that record through pendingProgram. The audio thread takes the record at
 * the start of Prepare or Process. Process then writes the knob values over the engine's current
 * program, recalculates and renders the slot's notes. Drawing and text go through KnobValue and
 * leave the engine alone.
 */
#include "modules/synths/ported/EPianoModule.h"

#include "modules/framework/AudioBlock.h"
#include "modules/framework/IgnoreCase.h"
#include "rack_api/ModulationSource.h"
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

EPianoModule::EPianoModule (ModuleAPI& moduleApi) : SkelmorModule (moduleApi)
{
    bank = engine.programs;
    for (auto& label : labelTextures)
        label = api->CreateTexture (1);
}

// A name may fill its whole field without a NUL, so its length is searched for within nameSize
// only.
std::string EPianoModule::ProgramName (int32_t index) const
{
    if (index < 0 || index >= mdaEPiano::programCount)
        return "?";
    const auto& name = bank[(size_t) index].programName;
    return std::string (name, strnlen (name, mdaEPiano::nameSize));
}

void EPianoModule::PostProgram()
{
    pendingProgram.Post (program, bank[(size_t) program]);
}

bool EPianoModule::SaveSettings (ByteBuffer& writer)
{
    AppendRawText (writer, "program : ");
    AppendText (writer, QuoteStateText (ProgramName (program)).c_str());
    AppendText (writer, "\n");
    // Without sources there are no knobs to write, and the program line stands alone.
    for (int32_t i = 0; i < mdaEPiano::parameterCount && sources != nullptr; ++i)
        WriteModuleParameter (*this, writer, mdaEPiano::ParameterName (i), i);
    return true;
}

bool EPianoModule::LoadState (const LoadData& state)
{
    const TextTreeNode* node = state.state;
    if (node == nullptr)
        return false;
    const std::string name = ReadStringSetting (node, "program", true);
    // An empty name selects no program, and of two programs with the same name the first is taken.
    for (int32_t i = 0; i < mdaEPiano::programCount; ++i)
        if (! name.empty() && name == ProgramName (i))
        {
            program = i;
            PostProgram();
            for (int32_t k = 0; k < mdaEPiano::parameterCount; ++k)
                SetKnob (k, bank[(size_t) i].values[k]);
            break;
        }
    // Runs after the program's values are set, so a knob stored on its own line wins over the
    // program's value for it.
    for (int32_t c = 0; c < node->childCount && sources != nullptr; ++c)
    {
        const TextTreeNode* child = node->children[c];
        if (child == nullptr)
            continue;
        for (int32_t i = 0; i < mdaEPiano::parameterCount; ++i)
            if (EqualsIgnoreCase (child->name, mdaEPiano::ParameterName (i)))
                ReadModuleParameter (*this, *child, i, ScalarSource (KnobValue (i)));
    }
    return true;
}

// Falls back on the bank while no sources are attached. The index is not checked here, so callers
// keep it in 0..11.
float EPianoModule::KnobValue (int32_t index) const
{
    return sources != nullptr ? EvaluateModulationSource (&sources[index], api->GetSongPosition())
                              : bank[(size_t) program].values[index];
}

// A knob driven by a cable is left alone. NaN and both infinities become 0; finite values are
// clamped to 0..1.
void EPianoModule::SetKnob (int32_t index, float value)
{
    if (sources != nullptr && sources[index].kind != ModulationSource::Cable)
        StoreModulationValue (sources[index], std::isfinite (value) ? std::clamp (value, 0.0f, 1.0f) : 0.0f);
}

void EPianoModule::SetKnobsToDefaults()
{
    // A new engine supplies the built-in values even after a binary state has replaced program 0
    // in bank.
    const mdaEPiano reference;
    for (int32_t i = 0; i < mdaEPiano::parameterCount; ++i)
        SetKnob (i, reference.programs[0].values[i]);
    api->StoreParameterDefaults (api->GetHostId());
}

// Rounds to the nearest percent: 0.256 gives 25.6, and floor (26.1) shows 26. An index out of
// range shows 0.
std::string EPianoModule::KnobText (int32_t index) const
{
    const float v = index >= 0 && index < mdaEPiano::parameterCount ? KnobValue (index) : 0.0f;
    char text[8] {};
    std::snprintf (text, sizeof (text), "%d", (int) std::floor (100.0f * v + 0.5f));
    return text;
}

void EPianoModule::TakeStateChange()
{
    if (pendingProgram.TakeInto (engine.currentProgram, engine.programs))
        engine.UpdateParameters();
}

// The index takes 4 bytes and the record the other 72. Nothing is changed until size and index
// have passed, so a rejected state leaves the module as it was.
bool EPianoModule::LoadBinaryState (const void* data, int32_t size)
{
    if (data == nullptr || size != binaryStateSize)
        return false;
    int32_t index = 0;
    mdaEPiano::Program record;
    std::memcpy (&index, data, sizeof (index));
    std::memcpy (&record, static_cast<const uint8_t*> (data) + sizeof (index), sizeof (record));
    // From outside: an index past the bank would write beyond it, a name without its NUL would be read past its end.
    if (index < 0 || index >= mdaEPiano::programCount)
        return false;
    record.programName[mdaEPiano::nameSize - 1] = 0;
    for (float& value : record.values)
        value = std::isfinite (value) ? std::clamp (value, 0.0f, 1.0f) : 0.0f;
    program = index;
    bank[(size_t) index] = record;
    PostProgram();
    // The knobs overwrite the program at every block: they carry the restored values on.
    for (int32_t i = 0; i < mdaEPiano::parameterCount; ++i)
        SetKnob (i, record.values[i]);
    return true;
}

void EPianoModule::Prepare (bool, int32_t sampleRate, int32_t)
{
    // A posted program has to be in place first, because the LFO step below reads value 5 of the
    // engine's current program.
    TakeStateChange();
    engine.sampleRate = (float) sampleRate;
    engine.inverseRate = 1.0f / engine.sampleRate;
    // The exponential is the LFO rate in Hz: about 0.07 for a value of 0, 1.65 for 0.5 and 37 for
    // 1.
    engine.lfoStep = 6.283f * engine.inverseRate * std::exp (6.22f * engine.programs[(size_t) engine.currentProgram].values[5] - 2.61f);
    engine.UpdateParameters();
}

SkelmorFrame* EPianoModule::Process (AudioBlock* audio, SkelmorFrame* frame, bool*)
{
    // Comes before the knobs are written: a record taken after them would put its own values back
    // for this block.
    TakeStateChange();
    const float songPosition = api->GetSongPosition();
    float* values = engine.programs[(size_t) engine.currentProgram].values;
    // Without audio sources the program's own values play.
    for (int32_t i = 0; audioSources != nullptr && i < mdaEPiano::parameterCount; ++i)
        values[i] = EvaluateModulationSource (&audioSources[i], songPosition);
    engine.UpdateParameters();

    const juce::MidiBuffer& midi = notes.Convert (frame);
    if (audio != nullptr)
    {
        auto* stereo = audio->GetStereo();
        // Both buffers are cleared whole, also past audio->count, so none of the slot's earlier
        // audio remains.
        std::fill (std::begin (stereo->left), std::end (stereo->left), 0.0f);
        std::fill (std::begin (stereo->right), std::end (stereo->right), 0.0f);
        engine.RenderBlock (stereo->left, stereo->right, std::clamp (audio->count, 0, AudioBlock::maxSamples), midi);
    }
    return frame;
}

void EPianoModule::DrawParameter (int32_t index, Texture* texture, bool highlight)
{
    if (index < 0 || index >= mdaEPiano::parameterCount || texture == nullptr)
    {
        SkelmorModule::DrawParameter (index, texture, highlight);
        return;
    }
    texture->DrawParameterKnob (highlight, GetStyle(), nullptr, KnobText (index).c_str(), 101, KnobValue (index));
}

void EPianoModule::Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop)
{
    SkelmorModule::Render (area, mouse, loop);
    const float x = area.x, y = area.y, w = area.w, h = area.h;
    const float cellW = w / 3.0f, cellH = 0.88f * h / 4.0f;
    // Names are measured again only when the cell size changes. A single name too long for one
    // line puts all labels on two.
    if (cellW != labelsMeasuredFor.w || cellH != labelsMeasuredFor.h)
    {
        labelsMeasuredFor = { 0.0f, 0.0f, cellW, cellH };
        bool twoLines = false;
        for (int32_t i = 0; i < mdaEPiano::parameterCount; ++i)
            twoLines = twoLines || ! KnobLabelFitsOneLine (mdaEPiano::ParameterName (i), GetStyle(), labelsMeasuredFor);
        if (twoLines != twoLineLabels)
        {
            twoLineLabels = twoLines;
            for (auto* texture : labelTextures)
                if (texture != nullptr)
                    texture->Clear();
        }
    }
    for (int32_t i = 0; i < mdaEPiano::parameterCount; ++i)
    {
        Sprite cell = area;
        // Three columns by four rows, below the top 11 % of the area: knob 7 goes to column 7 % 3
        // = 1, row 7 / 3 = 2.
        cell.x = x + (float) (i % 3) * cellW;
        cell.y = y + 0.11f * h + (float) (i / 3) * cellH;
        cell.w = cellW;
        cell.h = cellH;
        HandleKnobMouse (*this, cell, i, mouse);
        RegisterParameterArea (*this, 0, i, cell);
        auto [square, label] = SplitKnobCell (cell, twoLineLabels);
        square.meter = KnobValue (i);
        QueueTextured (loop, square, parameterTextures[i]);
        if (Texture* texture = labelTextures[(size_t) i]; texture != nullptr)
        {
            if (texture->IsEmpty())
                DrawKnobLabel (*texture, GetStyle(), mdaEPiano::ParameterName (i), twoLineLabels);
            QueueTextured (loop, label, texture);
        }
    }
}

PanelSize EPianoModule::GetPanelSize (int32_t, int32_t)
{
    PanelSize size;
    size.width = 3.0f;
    size.colour = 0xff000000;
    return size;
}

//==============================================================================
EPianoProcessor::EPianoProcessor (ModuleAPI& motherApi, PluginHostID hostId, const LoadData& state)
    : ModuleHostProcessor (motherApi, "MDA E-Piano", hostId)
{
    auto* piano = new EPianoModule (moduleApi);
    // Defaults go in first, so knobs that a text state does not name, or a rejected binary state,
    // stay at program 0. A text state is preferred over a binary one.
    piano->SetKnobsToDefaults();
    if (state.state != nullptr)
        piano->LoadState (state);
    else if (state.binaryBegin != nullptr && state.binaryEnd > state.binaryBegin)
        piano->LoadBinaryState (state.binaryBegin, (int32_t) (state.binaryEnd - state.binaryBegin));
    module = piano;
}

/*
 * Runs a panel of four modulators, each a ModulationSource whose shape values are set by handles
 * or driven by inputs. The notes pass through Process untouched; ObserveFrame publishes the
 * loudest voice, and Render reads that voice to evaluate the modulators for its curves, handles
 * and meters. A kind picked in the selector or read from saved state replaces the whole source, so
 * LinkInputs has to run again to restore the pointers to its inputs. While sources is null,
 * linking, saving and the drawing of the rows stop early.
 */
#include "modules/sequencing/ModulatorsModule.h"

#include "rack_api/EngineTimingRecord.h"
#include "modules/framework/ModuleParameterText.h"
#include "modules/framework/PanelWidgets.h"
#include "modules/framework/SkelmorModule.h"
#include "ui/views/HoverLight.h"
#include "ui/views/SlotMachineSelectorView.h"
#include "modules/notes/HeldVoices.h"
#include "modules/sequencing/PadSynthTable.h"
#include "state/ByteBuffer.h"
#include "state/LoadData.h"
#include "state/TextTree.h"
#include "ui/render/Texture.h"
#include "ui/views/MouseState.h"
#include "ui/views/RenderComponent.h"
#include "ui/views/RenderLoop.h"
#include "ui/views/Style.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace
{
    constexpr const char* labelTexts[ModulatorsModule::labelCount] = { "FREQ", "MAX", "MIN", "DEPTH", "MID", "0",
                                                                       "A",    "D",   "S",   "INV",   "B" };
    // The values index labelTextures, and those before rowPanel also index labelTexts, so enum and
    // texts need the same order. rowPanel has no text: it is the background tile of a row, drawn
    // on its own in DrawHeader.
    enum Label : int32_t
    {
        freqLabel,
        maxLabel,
        minLabel,
        depthLabel,
        midLabel,
        zeroLabel,
        aLabel,
        dLabel,
        sLabel,
        invLabel,
        bLabel,
        rowPanel
    };

    // The kinds in the order of the kind list.
    constexpr int32_t itemKinds[12] = { ModulationSource::Scalar,     ModulationSource::ADSR,
                                        ModulationSource::Strike,     ModulationSource::Pressure,
                                        ModulationSource::Brightness, ModulationSource::Pitch,
                                        ModulationSource::Wobble,     ModulationSource::Mux,
                                        ModulationSource::Sine,       ModulationSource::Sawtooth,
                                        ModulationSource::Square,     ModulationSource::Invert };
    // Parallel to itemKinds: the item number picks from both, so item 5 shows PITCH and sets
    // ModulationSource::Pitch. A kind added to one list needs its entry at the same place in the
    // other.
    constexpr const char* itemTexts[12] = { "OFF",    "ADSR",   "STRIKE", "PRESSURE", "BRIGHTNESS", "PITCH",
                                            "WOBBLE", "MUX",    "SINE",   "SAW",      "SQUARE",     "INVERT" };

    // One unit of song position (a quarter note) reads this many noise-table entries: 44100 / 256.
    constexpr double noiseRate = 172.265625;
    constexpr uint32_t plotColour = 0xff909090;
    constexpr uint32_t markColour = 0xff30c0ff;

    bool IsNoteFeature (int32_t kind)
    {
        return kind == ModulationSource::Strike || kind == ModulationSource::Pressure
               || kind == ModulationSource::Brightness || kind == ModulationSource::Pitch;
    }

    bool IsOscillator (int32_t kind)
    {
        return kind == ModulationSource::Sine || kind == ModulationSource::Sawtooth || kind == ModulationSource::Square;
    }

    // Unset marks an input with no source of its own; for such an input Render shows the
    // modulator's own shape value instead of evaluating anything.
    ModulationSource UnsetInput()
    {
        ModulationSource input;
        input.kind = ModulationSource::Unset;
        input.value = 0.0f;
        return input;
    }

    // The shape values y0..y3 in input order.
    float* ShapeValue (ModulationSource& source, int32_t i)
    {
        float* fields[] = { &source.value, &source.floor, &source.ceil, &source.curve };
        // The clamp sends an index outside 0..3 to the nearest field instead of reading past the
        // array.
        return fields[std::clamp (i, 0, 3)];
    }

    uint32_t OpaqueGrey (float level)
    {
        const auto g = (uint32_t) std::lround (std::clamp (level, 0.0f, 1.0f) * 255.0f);
        // The multiplication copies the level into the three colour bytes: 0.4 rounds to 102
        // (0x66) and gives 0xff666666.
        return 0xff000000u | g * 0x010101u;
    }

    const Style& StyleOr (const Style* style)
    {
        // Static, so the returned reference stays valid after the call when there is no style.
        static const Style defaults;
        return style != nullptr ? *style : defaults;
    }

    // What a handle edits and where it sits: a label, a centre across the row (ADSR breakpoints sit at their time),
    // and the shape value it shows.
    struct HandleSpec
    {
        // -1 marks a handle the kind does not have; Render neither draws it nor lets the mouse
        // pick it.
        int32_t label = -1;
        float cx = 0.0f;
    };

    // The slot number is also the number of the shape value and of the input, so a kind may leave
    // gaps: Invert uses slot 1 alone, which edits floor. The slots are cleared first, so unused
    // ones keep label -1. The ADSR handles take their places from x1 to x3 and therefore move
    // sideways as those times are edited.
    void HandlesOf (const ModulationSource& source, HandleSpec out[ModulatorsModule::handleCount])
    {
        for (int32_t i = 0; i < ModulatorsModule::handleCount; ++i)
            out[i] = {};
        const int32_t kind = source.kind;
        if (IsNoteFeature (kind))
        {
            out[1] = { minLabel, 0.35f };
            out[2] = { maxLabel, 0.65f };
        }
        else if (IsOscillator (kind))
        {
            out[0] = { freqLabel, 0.2f };
            out[1] = { minLabel, 0.5f };
            out[2] = { maxLabel, 0.8f };
        }
        else if (kind == ModulationSource::Wobble)
        {
            out[0] = { depthLabel, 0.2f };
            out[1] = { freqLabel, 0.5f };
            out[2] = { midLabel, 0.8f };
        }
        else if (kind == ModulationSource::Mux)
        {
            out[0] = { aLabel, 0.5f };
            out[1] = { bLabel, 0.8f };
        }
        else if (kind == ModulationSource::Invert)
        {
            out[1] = { invLabel, 0.8f };
        }
        else if (kind == ModulationSource::ADSR)
        {
            out[0] = { zeroLabel, 0.0f };
            out[1] = { aLabel, source.x1 };
            out[2] = { dLabel, source.x2 };
            out[3] = { sLabel, source.x3 };
        }
    }

    // Adds the fraction on each side, so 0.05 on an area of 200 by 40 moves the corner out by 10
    // and 2 and gives 220 by 44.
    Sprite Grown (const Sprite& s, float fraction)
    {
        Sprite g = s;
        g.x -= fraction * s.w;
        g.y -= fraction * s.h;
        g.w *= 1.0f + 2.0f * fraction;
        g.h *= 1.0f + 2.0f * fraction;
        return g;
    }

    // Here y counts upwards from the bottom of the row, while sprite positions grow downwards. In
    // a row of 200 by 40 the side is 26; cx 0.5 and y 0.25 put the centre 100 across and 30 down,
    // and so the corner at 87 and 17.
    Sprite HandleSquare (const Sprite& row, float cx, float y)
    {
        const float side = std::min (0.65f * row.w, 0.65f * row.h);
        Sprite s;
        s.x = row.x + cx * row.w - side / 2.0f;
        s.y = row.y + (1.0f - y) * row.h - side / 2.0f;
        s.w = s.h = side;
        return s;
    }
}

// SaveSettings writes these names and LoadState looks them up in kindNames, so a changed spelling
// needs the old one kept there for existing patches. Scalar takes the default branch and is
// written as "Off", which loads as Scalar again.
std::string ModulatorKindName (int32_t kind)
{
    switch (kind)
    {
        case ModulationSource::ADSR:       return "ADSR";
        case ModulationSource::Strike:     return "Strike";
        case ModulationSource::Pressure:   return "Pressure";
        case ModulationSource::Brightness: return "Brightness";
        case ModulationSource::Pitch:      return "Pitch";
        case ModulationSource::Wobble:     return "Wobble";
        case ModulationSource::Mux:        return "Mux";
        case ModulationSource::Sine:       return "Sine";
        case ModulationSource::Sawtooth:   return "Saw";
        case ModulationSource::Square:     return "Square";
        case ModulationSource::Invert:     return "Invert";
        case ModulationSource::Staccato:   return "Staccato";
        case ModulationSource::Cable:      return "Sourced";
        default:                           return "Off";
    }
}

// Fields not set here keep the initial values of ModulationSource; for ADSR, Mux and Invert that
// is the whole shape. The noise table is kept as a pointer, so it must outlive a Wobble source
// made with it.
ModulationSource ModulatorDefaults (int32_t kind, const float* noiseTable)
{
    ModulationSource source;
    source.kind = kind;
    if (kind == ModulationSource::Scalar)
        source.value = 0.0f;
    else if (IsNoteFeature (kind))
    {
        source.value = 0.5f;
        source.floor = 0.0f;
        source.ceil = 0.5f;
        source.curve = 0.0f;
    }
    else if (kind == ModulationSource::Wobble)
    {
        source.value = 0.5f;
        source.ceil = 0.5f;
        source.wobbleTable = noiseTable;
    }
    else if (IsOscillator (kind))
    {
        source.value = 0.5f;
        source.floor = 0.0f;
    }
    return source;
}

// Moves one of three breakpoints within the limits of the kind; a point outside 1..3 counts as
// point 1. The heights of points 1, 2 and 3 go to floor, ceil and curve, so the start level in
// value is out of reach here and EditHandle sets it itself. The kind is stored even when it falls
// to the default branch, which leaves the points as they are.
void SetModulatorPoint (ModulationSource& source, int32_t kind, int32_t point, float x, float y)
{
    source.kind = kind;
    if (point < 1 || point > 3)
        point = 1;
    float* xs[] = { &source.x1, &source.x2, &source.x3 };
    float* ys[] = { &source.floor, &source.ceil, &source.curve };
    const auto set = [&] (float xLow, float yLow, float yHigh)
    {
        *xs[point - 1] = std::clamp (x, xLow, 1.0f);
        *ys[point - 1] = std::clamp (y, yLow, yHigh);
    };
    switch (kind)
    {
        case ModulationSource::Strike:
        case ModulationSource::Pressure:
        case ModulationSource::Brightness:
        case ModulationSource::Pitch:
            set (0.0f, 0.0f, 1.0f);
            break;
        case ModulationSource::ADSR:
        case ModulationSource::Mux:
        case ModulationSource::ExpEnvelope:
        case ModulationSource::FloorKnob:
        case ModulationSource::Sine:
        case ModulationSource::Sawtooth:
        case ModulationSource::Square:
        case ModulationSource::Invert:
            set (0.01f, 0.01f, 1.0f);
            break;
        case ModulationSource::Wobble:
            if (point == 1)
                set (0.01f, 0.0f, 1.0f);
            else
                set (0.01f, 0.01f, 1.0f);
            break;
        case ModulationSource::AttackEnvelope:
            // Both height limits are 1, which pins this point at full level whatever y is.
            if (point == 1)
                set (0.01f, 1.0f, 1.0f);
            else
                set (0.01f, 0.01f, 1.0f);
            break;
        default:
            break;
    }
}

//==============================================================================
ModulatorsModule::Selector::Selector (ModulatorsModule& owner, int32_t modulator)
    : SlotMachineSelector (1), module (owner), index (modulator)
{
}

void ModulatorsModule::Selector::DrawBackground (Texture* texture, const Style*)
{
    texture->Clear();
    texture->SetColour (OpaqueGrey (module.panelGrey));
    texture->DrawRectangle (0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
}

void ModulatorsModule::Selector::DrawItem (int32_t item, Texture* texture, const Style* style, double offset)
{
    // At least one row, as the count is a divisor below. With five rows and an offset of -1, item
    // 3 lands on row 2, which is 5 / 2, so it is drawn brighter, starting 0.4 of the way down.
    const int32_t rows = std::max (1, reel.rows);
    const bool centre = std::lround (offset) + item == rows / 2;
    texture->SetColour (OpaqueGrey (centre ? 0.9f : 0.65f));
    texture->DrawText (ItemText (item).c_str(), 1, StyleOr (style).textStyle, 0.05f,
                       (float) ((item + offset) / rows), 0.9f, 1.0f / (float) rows);
}

std::string ModulatorsModule::Selector::ItemText (int32_t item)
{
    return item >= 0 && item < Count() ? itemTexts[item] : std::string();
}

void ModulatorsModule::Selector::DoAction (int32_t item)
{
    if (item >= 0 && item < Count())
    {
        module.ChangeKind (index, itemKinds[item]);
        return;
    }
    // An item outside the list leaves the kind alone and only unsets the inputs, so the handles
    // show the modulator's own shape values again.
    for (int32_t i = 0; i < handleCount; ++i)
        module.Input (index, i) = UnsetInput();
    module.LinkInputs();
}

int32_t ModulatorsModule::Selector::Current()
{
    const int32_t kind = module.Modulator (index).kind;
    // The search skips item 0, which is the answer for Scalar and also for kinds without an entry,
    // such as Staccato.
    for (int32_t item = 1; item < Count(); ++item)
        if (itemKinds[item] == kind)
            return item;
    return 0;
}

//==============================================================================
ModulatorsModule::ModulatorsModule (ModuleAPI& moduleApi, const LoadData& state)
    : SkelmorModule (moduleApi),
      selectors { { Selector { *this, 0 }, Selector { *this, 1 }, Selector { *this, 2 }, Selector { *this, 3 } } },
      noiseTable ((size_t) PadSynthTable::size)
{
    for (auto& texture : labelTextures)
        texture = api->CreateTexture (1);
    for (auto& modulator : cachedModulators)
        modulator = ModulationSource {};
    panelGrey = StyleOr (GetStyle()).flatLook != 0 ? 0.15f : 0.4f;

    const PluginHostID host = api->GetHostId();
    {
        // Seeded by the host, so that two Modulators of a patch wobble apart and each wobbles alike at every load.
        PadSynthTable builder;
        const PadHarmonic band { 1.0f, 0.001f, 1200.0f };
        builder.Build (&band, &band + 1, noiseTable.data(), noiseRate, 1.0f, 1.0f, (uint32_t) host);
    }
    if (sources != nullptr)
    {
        // The built-in setup is strike, pressure, brightness and a wobble. The last one keeps the
        // address of the noise table, so the table has to keep its storage for as long as the
        // sources are read.
        sources[0] = ModulatorDefaults (ModulationSource::Strike, nullptr);
        sources[1] = ModulatorDefaults (ModulationSource::Strike, nullptr);
        sources[1].kind = ModulationSource::Pressure;
        sources[2] = ModulatorDefaults (ModulationSource::Strike, nullptr);
        sources[2].kind = ModulationSource::Brightness;
        sources[3] = ModulatorDefaults (ModulationSource::Wobble, noiseTable.data());
        for (int32_t k = 0; k < modulatorCount; ++k)
            for (int32_t i = 0; i < handleCount; ++i)
                Input (k, i) = UnsetInput();
        LinkInputs();
    }
    // The first four parameters are the modulators themselves; the inputs, handleCount for each
    // modulator, follow them.
    for (int32_t p = 0; p < 4 + modulatorCount * handleCount; ++p)
        api->SetParameterState (host, p, p < modulatorCount ? 2 : 6);
    for (auto& texture : kindTextures)
        texture = api->CreateTexture (1);
    // Comes before LoadSavedState, while the sources still hold the built-in setup. Loading is
    // last because it writes over that setup and needs the noise table in place.
    api->StoreParameterDefaults (host);
    LoadSavedState (state);
}

// A source holds only pointers to its inputs, and assigning a fresh ModulationSource to a
// modulator overwrites them. Code that makes such an assignment calls this afterwards; repeated
// calls change nothing further.
void ModulatorsModule::LinkInputs()
{
    if (sources == nullptr)
        return;
    for (int32_t k = 0; k < modulatorCount; ++k)
        for (int32_t i = 0; i < handleCount; ++i)
            sources[k].inputs[i] = &Input (k, i);
}

void ModulatorsModule::ChangeKind (int32_t k, int32_t kind)
{
    if (sources == nullptr || k < 0 || k >= modulatorCount)
        return;
    // The new kind starts from its defaults: the shape values and inputs of the previous kind are
    // discarded, not carried over.
    Modulator (k) = ModulatorDefaults (kind, noiseTable.data());
    for (int32_t i = 0; i < handleCount; ++i)
        Input (k, i) = UnsetInput();
    LinkInputs();
}

void ModulatorsModule::Prepare (bool, int32_t rate, int32_t)
{
    sampleRate = rate;
}

void ModulatorsModule::ObserveFrame (SkelmorFrame* frame)
{
    // Voice and age are filled in completely before Publish hands them to the reader. With no
    // frame, or no voice found in it, an empty voice is published, so the panel does not hold on
    // to the last note.
    Observation& next = observed.Back();
    const auto* strongest = frame != nullptr ? LoudestVoice (*frame) : nullptr;
    next.voice = strongest != nullptr ? *strongest : SkelmorFrame::Voice {};
    // The voice's age counts steps of 128 samples, and one step is taken off: age 3 gives 256
    // samples, about 5.8 ms at 44100. Age 0 comes out slightly below zero.
    next.noteAge = (float) (((double) next.voice.age * 128.0 - 128.0) / sampleRate * 1000.0);
    observed.Publish();
}

SkelmorFrame* ModulatorsModule::Process (AudioBlock*, SkelmorFrame* frame, bool*)
{
    return frame;
}

void ModulatorsModule::DrawHeader (const std::string& newTitle)
{
    SkelmorModule::DrawHeader (newTitle);
    for (int32_t i = 0; i < labelCount; ++i)
        if (labelTextures[i] != nullptr)
            labelTextures[i]->DrawLabelTile (labelTexts[i], GetStyle());
    if (auto* panel = labelTextures[rowPanel])
    {
        panel->Clear();
        panel->DrawPanel (0.0f, 0.0f, 1.0f, 1.0f, GetStyle());
    }
}

// True only while the texture is still empty, so a socket is drawn once and then again only after
// something has emptied its texture.
bool ModulatorsModule::ParameterChanged (int32_t index)
{
    return index >= 0 && index < parameterTextureCount && parameterTextures[index] != nullptr
           && parameterTextures[index]->IsEmpty();
}

void ModulatorsModule::DrawParameter (int32_t, Texture* texture, bool highlight)
{
    if (texture == nullptr)
        return;
    texture->Clear();
    texture->DrawSocket (highlight, 1, GetStyle());
}

//==============================================================================
// Each line is one piece of the state text, so the indented text carries no spaces at the line ends.
void ModulatorsModule::WriteModulatorInput (ByteBuffer& writer, int32_t k, int32_t i, float value)
{
    // The key carries the input's number in its second character, where LoadState looks for it, so
    // the number must stay a single digit. A cabled input is saved as a Cable block with host and
    // parameter in place of its number, which ReadModulatorCable reads back.
    const std::string key = "y" + std::to_string (i);
    int host = -1, parameter = -1;
    if (! api->GetCableSource (&Input (k, i), host, parameter))
    {
        AppendText (writer, (key + " : " + FormatFixed2 (value) + "\n").c_str());
        return;
    }
    AppendText (writer, (key + " : Cable\n").c_str());
    AppendText (writer, "{\n");
    AppendText (writer, ("host : " + std::to_string (host) + "\n").c_str());
    AppendText (writer, ("parameter : " + std::to_string (parameter) + "\n").c_str());
    AppendText (writer, "}\n");
}

bool ModulatorsModule::SaveSettings (ByteBuffer& writer)
{
    if (sources == nullptr)
        return true;
    for (int32_t k = 0; k < modulatorCount; ++k)
    {
        ModulationSource& m = Modulator (k);
        MarkPlainModuleParameterSaved (*this, k);
        AppendText (writer, ("m" + std::to_string (k) + " : Modulator\n").c_str());
        AppendText (writer, "{\n");
        AppendText (writer, ("kind : " + ModulatorKindName (m.kind) + "\n").c_str());
        const int32_t kind = m.kind;
        // ADSR is the one kind that saves its times and the curve in y3. The others save y0, and
        // y1 and y2 where the kind uses them; whatever is left out takes the kind's default at
        // loading.
        if (kind == ModulationSource::ADSR)
        {
            WriteModulatorInput (writer, k, 0, m.value);
            AppendText (writer, ("x1 : " + FormatFixed2 (m.x1) + "\n").c_str());
            WriteModulatorInput (writer, k, 1, m.floor);
            AppendText (writer, ("x2 : " + FormatFixed2 (m.x2) + "\n").c_str());
            WriteModulatorInput (writer, k, 2, m.ceil);
            AppendText (writer, ("x3 : " + FormatFixed2 (m.x3) + "\n").c_str());
            WriteModulatorInput (writer, k, 3, m.curve);
        }
        else
        {
            WriteModulatorInput (writer, k, 0, m.value);
            if (IsNoteFeature (kind) || IsOscillator (kind) || kind == ModulationSource::Wobble
                || kind == ModulationSource::Mux || kind == ModulationSource::Invert)
            {
                WriteModulatorInput (writer, k, 1, m.floor);
                WriteModulatorInput (writer, k, 2, m.ceil);
            }
        }
        AppendText (writer, "}\n");
    }
    return true;
}

// A cable from a patch names a host and a parameter that are only used once both are in range.
bool ModulatorsModule::ReadModulatorCable (const TextTreeNode& node, int32_t k, int32_t i)
{
    if (node.typeName != "Cable")
        return false;
    // A missing entry reads as -1 and fails the test below. On false, LoadState goes on to treat
    // the entry as a plain number.
    const int host = ReadIntSetting (&node, "host", -1);
    const int parameter = ReadIntSetting (&node, "parameter", -1);
    if (host < 0 || parameter < 0 || parameter >= parameterCount || api->GetParameterSources (host) == nullptr)
        return false;
    api->ConnectCable (host, parameter, api->GetHostId(), InputParameter (k, i));
    return true;
}

bool ModulatorsModule::LoadState (const LoadData& state)
{
    const TextTreeNode* block = state.state;
    if (block == nullptr)
        return false;
    if (sources == nullptr)
        return true;

    // Some kinds have two accepted spellings. A name that matches none leaves the modulator as
    // Scalar, the value kind starts with.
    static const std::pair<const char*, int32_t> kindNames[] = {
        { "Off", ModulationSource::Scalar },      { "Scalar", ModulationSource::Scalar },
        { "ADSR", ModulationSource::ADSR },       { "Strike", ModulationSource::Strike },
        { "Pressure", ModulationSource::Pressure }, { "Brightness", ModulationSource::Brightness },
        { "Pitch", ModulationSource::Pitch },     { "Wobble", ModulationSource::Wobble },
        { "Staccato", ModulationSource::Staccato }, { "Sine", ModulationSource::Sine },
        { "Saw", ModulationSource::Sawtooth },    { "Sawtooth", ModulationSource::Sawtooth },
        { "Square", ModulationSource::Square },   { "Invert", ModulationSource::Invert },
        { "Mux", ModulationSource::Mux }
    };

    int32_t k = 0;
    // Blocks are matched by their order, not by the names m0 to m3. Children of another type use
    // up no modulator, and blocks beyond the last modulator are ignored.
    for (int32_t c = 0; c < block->childCount && k < modulatorCount; ++c)
    {
        const TextTreeNode* modulator = block->children[c];
        if (modulator == nullptr || modulator->typeName != "Modulator")
            continue;
        // The modulator is counted before its kind is checked, so a block without a usable kind
        // leaves its modulator as it was and the next block still goes to the next modulator.
        const int32_t index = k++;
        const TextTreeNode* kindNode = modulator->FindChild ("kind");
        if (kindNode == nullptr || kindNode->childCount != 1 || kindNode->children[0] == nullptr)
            continue;

        const std::string name = kindNode->children[0]->GetText (true);
        int32_t kind = ModulationSource::Scalar;
        for (const auto& [text, value] : kindNames)
            if (name == text)
                kind = value;
        ModulationSource& m = Modulator (index);
        // The kind is looked up and applied before the values, wherever it stands in the block,
        // because assigning the defaults would wipe values already read.
        m = ModulatorDefaults (kind, noiseTable.data());
        LinkInputs();

        for (int32_t e = 0; e < modulator->childCount; ++e)
        {
            const TextTreeNode* child = modulator->children[e];
            if (child == nullptr || child->name.size() != 2 || (child->name[0] != 'x' && child->name[0] != 'y'))
                continue;
            // Characters that are not digits give a number outside 0..3 and are rejected by the
            // test below. Only x1 to x3 and y0 to y3 get through, as there is no x0: the start
            // lies at time 0.
            const int32_t i = child->name[1] - '0';
            const bool isY = child->name[0] == 'y';
            if (isY ? (i < 0 || i > 3) : (i < 1 || i > 3))
                continue;
            if (isY && ReadModulatorCable (*child, index, i))
                continue;
            // The ranges the evaluator reads: the start level and the curve -1..1, the other levels and the times
            // (as the shape editor sets them) 0..1.
            float& field = isY ? *ShapeValue (m, i) : *(i == 1 ? &m.x1 : i == 2 ? &m.x2 : &m.x3);
            field = SavedNumberInRange (*child, isY && (i == 0 || i == 3) ? -1.0f : 0.0f, 1.0f, field);
        }
    }
    return true;
}

//==============================================================================
float ModulatorsModule::ValueForNote (int32_t k, const SkelmorFrame::Voice& voice, int32_t offset, float time)
{
    float v = 0.0f;
    // Evaluates a single value, offset samples from the start of the note; a failed evaluation
    // counts as 0, so v is never shown half set.
    return EvaluateModulationSourceForNote (&Modulator (k), &voice, &v, 1, offset, (float) sampleRate, time) ? v : 0.0f;
}

void ModulatorsModule::EditHandle (int32_t k, int32_t handle, float px, float py)
{
    ModulationSource& m = Modulator (k);
    api->ResetParameter (api->GetHostId(), InputParameter (k, handle));
    const int32_t kind = m.kind;
    // px and py are fractions of the row from its top left corner; the height is turned over so
    // that the top of the row means 1.
    const float y = 1.0f - py;
    if (kind == ModulationSource::ADSR)
    {
        // The start handle stands at time 0, so only its level follows the mouse; the other three
        // move in time as well.
        if (handle == 0)
            m.value = std::clamp (y, -1.0f, 1.0f);
        else
            SetModulatorPoint (m, ModulationSource::ADSR, handle, px, y);
        return;
    }
    // For these kinds handle 1 stops at 0.01, while for note features and Wobble it reaches 0, the
    // same lower limits as in SetModulatorPoint. The times are set to 0.5 below because the
    // handles of these kinds have fixed places across the row.
    const bool openLow = kind == ModulationSource::Mux || IsOscillator (kind) || kind == ModulationSource::Invert;
    if (handle == 0)
    {
        m.value = kind == ModulationSource::Wobble ? std::clamp (y, 0.0f, 1.0f) : std::clamp (y, -1.0f, 1.0f);
    }
    else if (handle == 1)
    {
        m.x1 = 0.5f;
        m.floor = std::clamp (y, openLow ? 0.01f : 0.0f, 1.0f);
    }
    else if (handle == 2)
    {
        m.x2 = 0.5f;
        m.ceil = std::clamp (y, IsNoteFeature (kind) ? 0.0f : 0.01f, 1.0f);
    }
}

void ModulatorsModule::DrawKindName (int32_t k)
{
    Texture* texture = kindTextures[k];
    const ModulationSource& m = Modulator (k);
    // The comparison with the copy made at the last drawing spares the text drawing on frames
    // where the modulator has not changed. The copy is therefore updated only at the end, once the
    // texture really shows the new name.
    if (texture == nullptr || ! ModulationSourceDiffers (m, cachedModulators[k]))
        return;
    const Style& style = StyleOr (GetStyle());
    std::string name = ModulatorKindName (m.kind);
    // The unsigned char parameter matters: toupper is undefined for negative values other than
    // EOF.
    std::transform (name.begin(), name.end(), name.begin(), [] (unsigned char c) { return (char) std::toupper (c); });
    texture->Clear();
    texture->SetColour (OpaqueGrey (style.backgroundLevel));
    texture->DrawRectangle (0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
    texture->SetColour (OpaqueGrey (style.textLevel * 0.5f));
    texture->DrawRectangle (0.0f, 0.0f, 1.0f, 1.0f, 0.04f);
    texture->SetColour (OpaqueGrey (style.textLevel));
    texture->DrawText (name.c_str(), 1, style.textStyle, 0.0f, 0.0f, 1.0f, 1.0f);
    cachedModulators[k] = m;
}

void ModulatorsModule::Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop)
{
    LinkInputs();
    SkelmorModule::Render (area, mouse, loop);
    if (sources == nullptr)
        return;

    // The background tiles are queued in a loop of their own, ahead of the curves and handles that
    // belong on top. Rows are 0.22 of the height apart, so the fourth tile reaches from 0.78 to
    // 0.98.
    for (int32_t k = 0; k < modulatorCount; ++k)
    {
        Sprite panel;
        SubSprite (panel, area, 0.03f, 0.12f + 0.22f * (float) k, 0.67f, 0.2f);
        QueueTextured (loop, panel, labelTextures[rowPanel]);
    }

    const float time = (float) PublishedBeatClock (api->GetBlockCounterAddress());
    const Observation& seen = ReadObservation();
    const SkelmorFrame::Voice& voice = seen.voice;
    const float ageSeconds = seen.noteAge / 1000.0f;
    const int32_t ageOffset = voice.age * 128 - 128;
    const float rate = (float) sampleRate;
    const PluginHostID host = api->GetHostId();
    float current[modulatorCount] {};

    for (int32_t k = 0; k < modulatorCount; ++k)
    {
        ModulationSource& m = Modulator (k);
        const bool isADSR = m.kind == ModulationSource::ADSR;

        float live[handleCount] {};
        const float xs[] = { 0.0f, m.x1, m.x2, m.x3 };
        for (int32_t i = 0; i < handleCount; ++i)
        {
            const ModulationSource& input = Input (k, i);
            if (input.kind == ModulationSource::Unset)
            {
                live[i] = *ShapeValue (m, i);
                continue;
            }
            // An ADSR input is read at the time of the breakpoint it drives, not at the note's
            // age: x1 = 0.25 at 44100 gives offset 11025, so breakpoint times are seconds from the
            // note's start. Inputs of the other kinds are read at the present age of the note.
            const int32_t offset = ! isADSR ? ageOffset : (int32_t) (xs[i] * rate);
            float v = 0.0f;
            live[i] = EvaluateModulationSourceForNote (&input, &voice, &v, 1, offset, rate, time) ? v : 0.0f;
        }

        HandleSpec handles[handleCount];
        HandlesOf (m, handles);
        Sprite row;
        SubSprite (row, area, 0.04f, 0.14f + 0.22f * (float) k, 0.66f, 0.16f);
        // A handle at level 0 or 1 is centred on the edge of the row, with half its square
        // outside. The margin lets the mouse go a little past the row and still work such a
        // handle.
        const Sprite hitArea = Grown (row, 0.05f);
        Sprite squares[handleCount];
        for (int32_t i = 0; i < handleCount; ++i)
            squares[i] = HandleSquare (row, handles[i].cx, live[i]);

        if (MouseInside (mouse, hitArea))
        {
            const float px = ((float) (mouse.x + mouse.dragDistanceX) - row.x) / row.w;
            const float py = ((float) (mouse.y + mouse.dragDistanceY) - row.y) / row.h;
            bool edit = false;
            if (draggedHandle < 0 && mouse.buttonDown != 0)
            {
                // Where squares overlap, the lowest handle number wins. The choice is kept in
                // draggedHandle across frames, so the drag goes on after the mouse has left the
                // square it started in.
                for (int32_t i = 0; i < handleCount && draggedHandle < 0; ++i)
                    if (handles[i].label >= 0 && MouseInside (mouse, squares[i]))
                        draggedHandle = i;
                edit = draggedHandle >= 0;
            }
            else if (draggedHandle >= 0 && mouse.buttonDown == 0)
                draggedHandle = -1;
            else if (draggedHandle >= 0)
                edit = true;
            // Picking a handle changes nothing by itself; the value moves only during a drag
            // without the right button. The label is tested again because the picked number may be
            // a handle that the kind of this row does not have.
            if (edit && mouse.dragging != 0 && mouse.rightButton == 0 && handles[draggedHandle].label >= 0)
                EditHandle (k, draggedHandle, px, py);
        }

        Sprite name;
        SubSprite (name, area, 0.7f, 0.275f + 0.22f * (float) k, 0.3f, 0.055f);
        DrawKindName (k);
        PlaceButton (loop, name, kindTextures[k], MouseInside (mouse, name));
        // The kind selector opens only when nothing else has taken the mouse and the loop is a
        // RenderComponent, which is what can stack another view.
        if (PressInside (mouse, name) && mouse.clicked > 0 && mouse.mouseTaken == 0)
            if (auto* component = dynamic_cast<RenderComponent*> (&loop))
                component->PushView (new SlotMachineSelectorView (*api, *component, selectors[(size_t) k]));

        const bool overRow = MouseInside (mouse, row);
        for (int32_t i = 0; i < handleCount; ++i)
        {
            if (handles[i].label < 0)
                continue;
            // Handles appear while the mouse is over the row, but one with a cable stays visible.
            // The parameter's area is registered in both cases, so a handle that is not drawn
            // still has its place.
            if (overRow || Input (k, i).kind == ModulationSource::Cable)
                PlaceButton (loop, squares[i], labelTextures[handles[i].label], MouseInside (mouse, squares[i]));
            RegisterParameterArea (*this, host, InputParameter (k, i), squares[i]);
        }

        float* values = history[k];
        if (isADSR)
        {
            // The envelope is worked out anew from the start of the note at 63 steps to the
            // second: j = 63 falls on offset sampleRate. The row is thus one second wide, the same
            // scale on which the handles stand at x1 to x3.
            for (int32_t j = 0; j < historyLength; ++j)
                values[j] = ValueForNote (k, voice, (int32_t) std::lround (j * sampleRate / 63.0), time);
        }
        else
        {
            // The other kinds show a running trace: the values shift one place to the left and the
            // newest joins at the right, one for each drawn frame. A forward move suits this
            // overlap because the target begins before the source.
            std::move (values + 1, values + historyLength, values);
            values[historyLength - 1] = ValueForNote (k, voice, (int32_t) std::lround (ageSeconds * sampleRate), time);
        }

        if (m.kind != ModulationSource::Scalar)
        {
            // The drawing colour is state of the loop, so it is kept here and put back after the
            // curves, before anything else is drawn with it.
            const uint32_t colour = loop.currentColour;
            loop.currentColour = plotColour;
            loop.DrawPlot (row, values, historyLength, 0.1f, 1.0f, 0.0f);
            loop.currentColour = markColour;
            // The number of curve points the note's age covers at 64 a second: 0.5 s gives 32. The
            // upper limit keeps a long note from reading past the values.
            const int32_t mark = std::min ((int32_t) std::lround (ageSeconds * 64.0f), historyLength - 1);
            Sprite part;
            if (isADSR)
            {
                if (mark >= 1)
                    SubSprite (part, row, 0.0f, 0.0f, (float) mark / 64.0f, 1.0f);
                else
                    SubSprite (part, row, 0.0f, 0.0f, 1.0f / 32.0f, 1.0f);
                // Draws the elapsed part of the envelope over the grey curve, with at least two
                // values, since one point makes no line.
                loop.DrawPlot (part, values, std::max (mark, 2), 0.1f, 1.0f, 0.0f);
            }
            else if (mark >= 2)
            {
                // The trace ends at the right, so the marked part is its last values: a mark of 32
                // starts at 32 / 63, about 0.51 of the width, and spans half the row.
                SubSprite (part, row, (float) (64 - mark) / 63.0f, 0.0f, (float) mark / 64.0f, 1.0f);
                loop.DrawPlot (part, values + historyLength - mark, mark, 0.1f, 1.0f, 0.0f);
            }
            else if (mark < 1)
            {
                // A note that has only just begun has too few values of its own for a line, so a
                // short piece near the right end is marked instead.
                SubSprite (part, row, 60.0f / 63.0f, 0.0f, 3.0f / 64.0f, 1.0f);
                loop.DrawPlot (part, values + 60, 3, 0.1f, 1.0f, 0.0f);
            }
            loop.currentColour = colour;
            // Kept for the meters drawn after this loop; a Scalar modulator is skipped and leaves
            // its meter at 0.
            current[k] = ValueForNote (k, voice, (int32_t) (ageSeconds * rate), time);
        }
    }

    for (int32_t k = 0; k < modulatorCount; ++k)
    {
        Sprite box;
        SubSprite (box, area, 0.672f, 0.156f + 0.22f * (float) k, 0.288f, 0.13f);
        // The socket is the square fitted into the box. Hovering is tested on that square, while
        // the parameter is registered with the whole box.
        Sprite socket = FitSquare (box);
        socket.meter = current[k];
        QueueTextured (loop, socket, parameterTextures[k]);
        if (MouseInside (mouse, socket))
            api->SetHoveredOwnParameter (k);
        RegisterParameterArea (*this, host, k, box);
    }
}

//==============================================================================
ModulatorsProcessor::ModulatorsProcessor (ModuleAPI& motherApi, PluginHostID hostId, const LoadData& state)
    : ModuleHostProcessor (motherApi, "Modulators", hostId)
{
    // The body runs after the base class has been constructed, so moduleApi is ready when the
    // module's constructor creates textures and loads the state through it.
    module = new ModulatorsModule (moduleApi, state);
}

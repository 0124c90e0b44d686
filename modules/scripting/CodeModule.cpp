/*
 * Holds notes after their release and also hosts a small text-tree editor. ProcessNotes keeps its
 * own frame of voices: sounding ones follow the input, released ones fade by a factor from
 * DecayFactor, and new ones are admitted depending on the switch and the kind. Separately, the
 * constructor fills the editor through ReadSkin, and SaveProgram turns the editor's tree into
 * program texts that are stored and logged. The two halves share no data; the kind and the level
 * are atomics that ProcessNotes reads and writes.
 */
#include "modules/scripting/CodeModule.h"

#include "common/DataFolder.h"
#include "rack_api/ModulationSource.h"
#include "modules/framework/ModuleParameterText.h"
#include "state/ByteBuffer.h"
#include "state/FileLoading.h"
#include "state/LoadData.h"
#include "state/TextTree.h"
#include "ui/render/EmbeddedTypefaces.h"
#include "ui/render/Texture.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace
{
    // ln (0.001): a released note falls by 60 dB over the release time.
    constexpr double sixtyDecibels = -6.907755278982137;
    // A skin far larger than any tree the editor's rows can show is not read.
    constexpr int64_t maxSkinBytes = 1 << 20;

    bool IsNamed (const TextTreeNode& node, const char* name) { return node.name == name; }

    // The input voice's newest values onto the held voice's rings, held to the ranges the chain takes.
    void Follow (SkelmorFrame::Voice& voice, const SkelmorFrame::Voice& input)
    {
        voice.inputPitch = input.inputPitch;
        const float pitch = input.NewestPitch();
        // The finite test is needed because std::clamp returns NaN unchanged.
        PushHistory (voice.pitch, voice.pitchHead, std::isfinite (pitch) ? std::clamp (pitch, 1.0f, 127.0f) : 1.0f);
        const float pressure = input.NewestPressure();
        PushHistory (voice.pressure, voice.pressureHead, std::isfinite (pressure) ? std::clamp (pressure, 1.0f, 1000.0f) : 1.0f);
        const float brightness = input.NewestBrightness();
        PushHistory (voice.brightness, voice.brightnessHead, std::isfinite (brightness) ? brightness : 0.0f);
        std::copy (std::begin (input.harmonics), std::end (input.harmonics), std::begin (voice.harmonics));
    }

    // A released voice dies away by the factor; true when it has reached the floor and goes.
    bool Release (SkelmorFrame::Voice& voice, double factor)
    {
        voice.inputPitch = 0.0f;
        // A released note settles on the nearest semitone, with halves going up: 60.4 becomes 60
        // and 60.5 becomes 61.
        PushHistory (voice.pitch, voice.pitchHead, std::clamp (std::floor (voice.NewestPitch() + 0.5f), 1.0f, 127.0f));
        // Pressure stays between 1 and 1000. A factor of 0 lands on the floor of 1 at once, so the
        // voice goes in the same block; a factor of 1 keeps any pressure above 1 for good.
        const double pressure = std::min (1000.0, std::max (1.0, std::max ((double) voice.NewestPressure(), 1.0) * factor));
        PushHistory (voice.pressure, voice.pressureHead, (float) pressure);
        PushHistory (voice.brightness, voice.brightnessHead, (float) (voice.NewestBrightness() * factor));
        for (auto& harmonic : voice.harmonics)
            harmonic.level = (float) (harmonic.level * factor);
        return pressure <= 1.0;
    }

    void RemoveVoice (SkelmorFrame& frame, int32_t index)
    {
        // Shifting the later voices down keeps their order, which ProcessNotes relies on when it
        // takes the last voice as the newest. Copying to a lower position is valid although the
        // ranges overlap.
        std::copy (frame.voices + index + 1, frame.voices + frame.count, frame.voices + index);
        --frame.count;
    }
}

// Written to disk by ReadSkin when nothing exists at the skin path, then read back and parsed like
// any other skin.
const char* const CodeModule::exampleSkin = R"(patch : Synth
{
   gain : 0.5
   osc : Saw
   {
      freq : gain
   }
   out
}
)";

std::string CodeModule::Selector::ItemText (int32_t item)
{
    return item == pianoType ? "PIANO-TYPE" : item == holdChord ? "HOLD CHORD" : "";
}

CodeModule::CodeModule (ModuleAPI& moduleApi) : SkelmorModule (moduleApi)
{
    for (auto& voice : held.voices)
    {
        voice.age = 0;
        voice.string = -1;
    }
    selectorTexture = api->CreateTexture (1);
    background = api->CreateTexture (1);
    if (background != nullptr)
        background->DrawRectangleIn (0xf0000000, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
    // The editor's columns are fixed: the monospace face at the height whose advance is the cell's width, so every
    // glyph keeps its own shape. A text record's font fills four fifths of its box.
    const auto monospace = EmbeddedTypefaces::MakeFont ("Courier New", 100.0f);
    // Scales the font so that an "m" is as wide as a cell. If "m" measured 60 at height 100 and
    // the cell ratio were 0.5, the height would be 0.5 * 100 / 60, about 0.83.
    const float fontHeight = cellWidthPerHeight * 100.0f / monospace.getStringWidthFloat ("m");
    for (int32_t g = 0; g < glyphCount; ++g)
        if ((glyphs[(size_t) g] = api->CreateTexture (1)) != nullptr)
        {
            // Texture g shows character 32 + g, so index 0 is the space and index 33 is "A".
            const char text[2] { (char) (32 + g), 0 };
            glyphs[(size_t) g]->SetColour (0xffb3b3b3);
            // The box is 1.25 font heights tall because the font fills four fifths of it. Starting
            // 0.625 font heights above the middle centres it vertically, and a width of 2 from
            // -0.5 centres it across the cell.
            glyphs[(size_t) g]->DrawText (text, 1, monospaceStyle, -0.5f, 0.5f - 0.625f * fontHeight, 2.0f,
                                          1.25f * fontHeight);
        }
    if ((scrollThumb = api->CreateTexture (1)) != nullptr)
        scrollThumb->DrawRectangleIn (0xffb3b3b3, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
    saveButton = api->CreateButtonTexture ("SAVE", 0);
    ReadSkin();
}

void CodeModule::ReadSkin()
{
    const juce::File skin = DataFolderFile ("").getChildFile (skinPath);
    if (! skin.exists())
    {
        skin.getParentDirectory().createDirectory();
        skin.replaceWithData (exampleSkin, std::strlen (exampleSkin));
    }
    juce::MemoryBlock bytes;
    // The size is tested before reading, so an oversized file is not loaded into memory. A folder
    // at this path, a failed read or an empty file leaves the editor without a new tree.
    if (! skin.existsAsFile() || skin.getSize() > maxSkinBytes || ! ReadWholeFile (skin, bytes) || bytes.getSize() == 0)
        return;
    TextTreeParser parser (static_cast<const char*> (bytes.getData()), (int32_t) bytes.getSize(), nullptr);
    // The parser's result passes to the editor through the unique_ptr, so nothing here has to
    // delete it.
    editor.SetTree (std::unique_ptr<TextTreeNode> (parser.ParseNode (nullptr)));
}

void CodeModule::Prepare (bool, int32_t rate, int32_t)
{
    // A rate of zero or less is ignored, since ProcessNotes divides by sampleRate when a frame has
    // no step length.
    if (rate > 0)
        sampleRate = rate;
}

// Returns what a released voice is multiplied by in each step. The switch is tested first, so when
// it is off released notes end at once, whatever the kind.
double CodeModule::DecayFactor (bool switchOn, int32_t holdKind, float release, double msPerStep)
{
    if (! switchOn)
        return 0.0;
    if (holdKind == holdChord)
        return 1.0;
    // The knob is squared for finer control of short times: 0.5 gives 2500 ms and 1 gives 10
    // seconds.
    const double releaseMs = 10000.0 * (double) release * (double) release;
    // The negated comparisons also catch NaN, which would otherwise reach the division.
    if (! (releaseMs > 0.0) || ! (msPerStep > 0.0))
        return 0.0;
    // Spreads the 60 dB fall over the steps in the release time: 2500 ms at 2.5 ms a step is 1000
    // steps, so the factor is about 0.9931 and its 1000th power is 0.001.
    return std::exp (sixtyDecibels / (releaseMs / msPerStep));
}

SkelmorFrame* CodeModule::ProcessNotes (SkelmorFrame* in)
{
    if (in == nullptr)
        return in;
    const float position = api->GetSongPosition();
    const bool switchOn = EvaluateModulationSource (&audioSources[switchParameter], position) > 0.5f;
    const float release = EvaluateModulationSource (&audioSources[releaseParameter], position);
    // Read once, so a change of kind made during the block can't give the decay and the admission
    // below different answers.
    const int32_t holdKind = kind.load();
    // A frame without its step length still lets released notes die away, at one step a block.
    const double msPerStep = in->msPerStep > 0.0f ? (double) in->msPerStep : 128000.0 / sampleRate;
    const double factor = DecayFactor (switchOn, holdKind, release, msPerStep);

    // The frame's own fields follow the input, while held's voices and count are left to the steps
    // below.
    held.controllers = in->controllers;
    held.msPerStep = in->msPerStep;
    held.program = in->program;
    held.flags = in->flags;
    held.playHead = in->playHead;

    const int32_t inputCount = std::clamp (in->count, 0, SkelmorFrame::voiceCapacity);
    const auto findInput = [in, inputCount] (int32_t nid) -> const SkelmorFrame::Voice* {
        for (int32_t i = 0; i < inputCount; ++i)
            if (in->voices[i].nid == nid)
                return &in->voices[i];
        return nullptr;
    };
    // The index advances only when a voice stays, because RemoveVoice moves the next voice into
    // the current slot.
    for (int32_t v = 0; v < held.count;)
    {
        SkelmorFrame::Voice& voice = held.voices[v];
        ++voice.age;
        if (const SkelmorFrame::Voice* input = findInput (voice.nid))
            Follow (voice, *input);
        else if (Release (voice, factor))
        {
            RemoveVoice (held, v);
            continue;
        }
        ++v;
    }

    // With the switch on and holdChord chosen, no new notes enter: the voices already held keep
    // sounding, and those still present in the input go on following it. With the switch off, new
    // notes enter whichever kind is set.
    if (! switchOn || holdKind == pianoType)
        for (int32_t i = 0; i < inputCount; ++i)
        {
            const SkelmorFrame::Voice& input = in->voices[i];
            if (input.age != 1)
                continue;
            // A note that is not taken up leaves the held voices as they were.
            if (input.key < 2 || input.key > 127 || ! (input.strike > 0.0f && input.strike <= 10000.0f)
                || input.string < -1 || input.string > 5)
                continue;
            // Makes room by dropping the voice with the lowest pressure. Pressures below 1 count
            // as 1, and on a tie the earliest voice in the array goes.
            while (held.count >= maxHeldVoices)
            {
                int32_t weakest = 0;
                for (int32_t v = 1; v < held.count; ++v)
                    if (std::max (held.voices[v].NewestPressure(), 1.0f) < std::max (held.voices[weakest].NewestPressure(), 1.0f))
                        weakest = v;
                RemoveVoice (held, weakest);
            }
            SkelmorFrame::Voice& voice = held.voices[held.count++];
            InitVoice (voice, input.nid, input.key, input.legato, input.string, (float) input.key, input.strike, 0.5f);
            // Puts the input's current pitch, pressure and brightness on top of the starting
            // values, so a note that begins off its key's pitch is right from its first block.
            Follow (voice, input);
        }

    // Reports the most recently added voice, not the loudest, and 0 when none is held. Pressure
    // can reach 1000, so the result can exceed 1.
    level.store (held.count > 0 ? std::max (held.voices[held.count - 1].NewestPressure(), 1.0f) / 127.0f : 0.0f);
    return &held;
}

// Uses the same square law as DecayFactor, in seconds. Tenths are cut off, not rounded: 0.5 gives
// "2.5s", and 0.25 gives 0.625 seconds, shown as "0.6s".
std::string CodeModule::ReleaseText (float control)
{
    const double seconds = 10.0 * control * control;
    const int32_t whole = (int32_t) seconds;
    const int32_t tenths = (int32_t) ((seconds - whole) * 10.0);
    return std::to_string (whole) + "." + std::to_string (tenths) + "s";
}

void CodeModule::DrawParameter (int32_t index, Texture* texture, bool highlight)
{
    if (texture == nullptr || sources == nullptr)
        return;
    const float v = GetParameterValue (index, false);
    if (index == releaseParameter)
        texture->DrawParameterKnob (highlight, GetStyle(), "RELEASE TIME", ReleaseText (v).c_str(), 0, v);
    else if (index == switchParameter)
    {
        // A cabled switch is drawn as a socket, since its value comes from the cable and not from
        // a click.
        if (sources[index].kind == ModulationSource::Cable)
            texture->DrawSocket (highlight, 0, GetStyle());
        else
            texture->DrawGlyphButton (' ', v > 0.5f, highlight ? 1 : 0, GetStyle());
    }
    else if (index >= 0 && index <= 5)
        texture->DrawParameterKnob (highlight, GetStyle(), "...", "", 0, v);
}

bool CodeModule::SaveSettings (ByteBuffer& writer)
{
    // The names written here must match those LoadState compares against, or the settings are not
    // restored.
    AppendIntLine (writer, "kind : ", kind.load(), true);
    WriteModuleParameter (*this, writer, "release", releaseParameter);
    WriteModuleParameter (*this, writer, "switch", switchParameter);
    return true;
}

bool CodeModule::LoadState (const LoadData& state)
{
    if (state.state == nullptr)
        return false;
    // Entries may come in any order, and unknown names are skipped. A missing entry leaves its
    // setting as it was.
    for (int32_t c = 0; c < state.state->childCount; ++c)
    {
        const TextTreeNode* child = state.state->children[c];
        if (child == nullptr)
            continue;
        // A positive number selects holdChord; zero, a negative number or text that is not a
        // number selects pianoType.
        if (IsNamed (*child, "kind") && child->childCount > 0)
            kind.store (std::atoi (child->children[0]->name.c_str()) > 0 ? holdChord : pianoType);
        else if (IsNamed (*child, "release"))
            ReadModuleParameter (*this, *child, releaseParameter, ScalarSource (defaultRelease));
        else if (IsNamed (*child, "switch"))
            ReadModuleParameter (*this, *child, switchParameter, ScalarSource (0.0f));
    }
    return true;
}

PanelSize CodeModule::GetPanelSize (int32_t, int32_t)
{
    PanelSize size;
    size.width = 5.0f;
    size.colour = 0xff000000;
    return size;
}

void CodeModule::SaveProgram()
{
    const TextTreeNode* tree = editor.Tree();
    if (tree == nullptr)
        return;
    editor.Relayout();
    // Replaces the texts of the previous save. With no tree the method has already returned, so
    // the earlier texts stay.
    programTexts = GenerateStackProgram (*tree);
    for (const std::string& text : programTexts)
        api->Log (text, false);
}

CodeProcessor::CodeProcessor (ModuleAPI& motherApi, PluginHostID hostId, const LoadData& state)
    : ModuleHostProcessor (motherApi, "Code", hostId)
{
    auto* code = new CodeModule (moduleApi);
    module = code;
    // The defaults are set and stored before the saved state is loaded, so the stored defaults
    // don't depend on that state.
    moduleApi.SetParameterValue (0, CodeModule::releaseParameter, CodeModule::defaultRelease);
    moduleApi.SetParameterValue (0, CodeModule::switchParameter, 0.0f);
    moduleApi.StoreParameterDefaults (moduleApi.GetHostId());
    code->LoadSavedState (state);
    moduleApi.SetParameterState (0, CodeModule::switchParameter, 4);
}

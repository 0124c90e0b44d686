/*
 * Blends three rows of knobs into one shift and one gain for each guitar string, as a pedal moves
 * between them. Pedal does the blending, and both the note path (ProcessNotes and the two voice
 * hooks) and the audio path (Process) take their numbers from it. ProcessNotes also leaves atomic
 * flags behind, which Render reads to light the knobs. Knobs hold 0 to 1 while the saved text
 * holds whole semitones; IntervalStep and its inverse, (interval + 13) / 25, join the two.
 */
#include "modules/notes/ChordShifterModule.h"

#include "modules/framework/AudioBlock.h"
#include "modules/framework/ModuleParameterText.h"
#include "modules/framework/PanelWidgets.h"
#include "modules/framework/StepKnob.h"
#include "state/ByteBuffer.h"
#include "state/LoadData.h"
#include "state/TextTree.h"
#include "ui/render/Texture.h"
#include "ui/views/Style.h"

#include <algorithm>
#include <iterator>
#include <cmath>
#include <string>
#include <vector>

namespace
{
    constexpr const char* positionNames[] = { "heel", "middle", "toe" };
    constexpr int32_t firstPositionParameters[] = { ChordShifterModule::firstHeelParameter,
                                                    ChordShifterModule::firstMiddleParameter,
                                                    ChordShifterModule::firstToeParameter };
    // Through IntervalStep these starting knob values read as -8, 0 and +5 semitones.
    constexpr float positionDefaults[] = { 0.2f, 0.5f, 0.72f };
    constexpr float positionColumns[] = { 0.03f, 0.35f, 0.67f };

    int32_t IntervalStep (float v)
    {
        // Spreads 0..1 over the 26 steps from -13 (off) to 12. Rounding to the nearest step
        // absorbs the float error of the inverse: 0.72 gives 18 - 13 = 5, and 0.5 gives -0.5,
        // which rounds up to 0.
        const float scaled = (float) (25.0 * (double) v - 13.0);
        return (int32_t) std::floor (scaled + 0.5f);
    }
}

ChordShifterModule::ChordShifterModule (ModuleAPI& moduleApi) : VoiceTransformerModule (moduleApi) {}

int32_t ChordShifterModule::Interval (int32_t parameter, bool audioSide)
{
    return IntervalStep (GetParameterValue (parameter, audioSide));
}

PedalShift ChordShifterModule::Pedal (int32_t string)
{
    if (string < 0 || string >= stringCount)
        return {};
    const double p = GetParameterValue (pedalParameter, true);
    // The middle fifth of the pedal's travel is flat, so the middle interval holds without exact
    // aim: 0.4 to 0.6 gives t = 0.5, while 0.2 gives 0.25 and 0.8 gives 0.75.
    const auto t = (float) (p < 0.4 ? p / 0.4 * 0.5 : p > 0.6 ? 0.5 + (p - 0.6) / 0.4 * 0.5 : 0.5);
    const int32_t heel = Interval (firstHeelParameter + string, true);
    const int32_t middle = Interval (firstMiddleParameter + string, true);
    const int32_t toe = Interval (firstToeParameter + string, true);

    // An off position has no level and takes the pitch of its neighbour, so the string fades without gliding.
    float middleShift = (float) middle;
    float middleGain = 1.0f;
    if (middle == off)
    {
        middleGain = 0.0f;
        middleShift = t <= 0.5f && heel == off && toe != off ? (float) toe : 0.0f;
    }
    if (t < 0.5f)
    {
        const float u = 2.0f * t;
        const float heelShift = heel == off ? middleShift : (float) heel;
        const float heelGain = heel == off ? 0.0f : 1.0f;
        // With heel -8, middle 0 and t = 0.25, u is 0.5 and the shift is -4 at full gain. With the
        // heel off and the middle at 3, the shift stays 3 and the gain is 0.5.
        return { heelShift * (1.0f - u) + middleShift * u, heelGain * (1.0f - u) + middleGain * u };
    }
    const float u = 2.0f * (t - 0.5f);
    const float toeShift = toe == off ? middleShift : (float) toe;
    const float toeGain = toe == off ? 0.0f : 1.0f;
    return { toeShift * u + middleShift * (1.0f - u), toeGain * u + middleGain * (1.0f - u) };
}

void ChordShifterModule::ComputeVoiceShift (bool, const SkelmorFrame::Voice& input, SkelmorFrame::Voice& copy)
{
    const PedalShift pedal = Pedal (input.string);
    // A key is a whole number, so the shift is rounded here; TransformVoice hands on the
    // fractional shift.
    copy.key += (int32_t) std::floor (pedal.shift + 0.5f);
    // A gain of 0.25 halves the strike. The floor of 1 lets a note on a string that is off here
    // still start with a strike above zero.
    copy.strike = std::max (std::sqrt (pedal.gain) * copy.strike, 1.0f);
}

void ChordShifterModule::TransformVoice (bool, const SkelmorFrame::Voice& input, SkelmorFrame::Voice& held, float)
{
    const PedalShift pedal = Pedal (input.string);
    ApplyShift (input, held, pedal.shift, std::sqrt (pedal.gain));
}

SkelmorFrame* ChordShifterModule::ProcessNotes (SkelmorFrame* in)
{
    if (api->GetInstrument() != separatedGuitar)
        return in;
    SkelmorFrame* held = VoiceTransformerModule::ProcessNotes (in);
    const float p = GetParameterValue (pedalParameter, true);
    // The zones overlap, so that both ends of a glide light up: at 0.3 heel and middle are lit, at
    // 0.5 the middle alone, at 0.05 the heel alone.
    const bool lit[3] = { p <= 0.4f, std::abs (p - 0.5f) <= 0.4f, p >= 0.6f };
    bool sounding[stringCount] {};
    for (int32_t v = 0; v < held->count; ++v)
        if (const int32_t s = held->voices[v].string; s >= 0 && s < stringCount)
            sounding[s] = true;
    // Relaxed order is enough because a flag stands alone: its reader needs no other data to be in
    // step with it.
    for (int32_t position = 0; position < 3; ++position)
        for (int32_t s = 0; s < stringCount; ++s)
            zones[position][s].store (lit[position] && sounding[s], std::memory_order_relaxed);
    return held;
}

SkelmorFrame* ChordShifterModule::Process (AudioBlock* audio, SkelmorFrame* frame, bool*)
{
    if (audio == nullptr || audio->layout != AudioBlock::eightChannels)
        return frame;
    auto& plane = *audio->EightChannelPlane();
    plane.pending = true;
    for (int32_t k = 0; k < stringCount; ++k)
    {
        const PedalShift pedal = Pedal (k);
        // Adding and multiplying, rather than assigning, keeps what other modules have already put
        // on the plane; ChromaticModule adds to the same shifts.
        plane.stringShift[k] += pedal.shift;
        plane.stringGain[k] *= pedal.gain;
    }
    return frame;
}

void ChordShifterModule::DrawHeader (const std::string& newTitle)
{
    SkelmorModule::DrawHeader (newTitle);
    if (headerTexture == nullptr)
        return;
    const Style* style = GetStyle();
    // Clamped first, so that the grey level stays within one byte when it is packed into the three
    // colour channels.
    const float level = std::clamp (style != nullptr ? style->backgroundLevel : Style {}.backgroundLevel, 0.0f, 1.0f);
    const auto g = (uint32_t) (level * 255.0f);
    headerTexture->DrawTextIn ("HEEL    MIDDLE    TOE", 0xff000000u | g << 16 | g << 8 | g, 0.0f, 0.55f, 1.0f, 0.4f);
}

void ChordShifterModule::DrawParameter (int32_t index, Texture* texture, bool highlight)
{
    if (texture == nullptr || sources == nullptr)
        return;
    if (index == pedalParameter)
    {
        if (sources[index].kind == ModulationSource::Cable)
            texture->DrawKnob (highlight, 0, GetStyle(), "SHIFT");
        else
            texture->DrawParameterKnob (highlight, GetStyle(), "SHIFT", "", 0, GetParameterValue (index, false));
    }
    else if (index >= firstHeelParameter && index < firstToeParameter + stringCount)
    {
        const int32_t interval = Interval (index, false);
        DrawStepKnob (*texture, GetStyle(), "SEMITONES", interval == off ? "X" : SignedStepText (interval).c_str(), 49,
                      GetParameterValue (index, false));
    }
}

bool ChordShifterModule::SaveSettings (ByteBuffer& writer)
{
    WriteModuleParameter (*this, writer, "morph", pedalParameter);
    for (int32_t position = 0; position < 3; ++position)
    {
        std::string line = std::string (positionNames[position]) + " : [";
        for (int32_t k = 0; k < stringCount; ++k)
        {
            const int32_t interval = IntervalStep (SavedKnobValue (*this, firstPositionParameters[position] + k));
            line += (k > 0 ? "," : "") + std::to_string (interval);
            // Records the rounded knob position as saved, since that is what the text can restore:
            // a knob at 0.21 is written as -8, which loads as 0.2.
            MarkSteppedModuleParameterSaved (*this, firstPositionParameters[position] + k,
                                             std::clamp (((float) interval + 13.0f) / 25.0f, 0.0f, 1.0f));
        }
        AppendText (writer, (line + "]\n").c_str());
    }
    return true;
}

bool ChordShifterModule::LoadState (const LoadData& state)
{
    if (state.state == nullptr)
        return false;
    const TextTreeNode& node = *state.state;
    for (int32_t c = 0; c < node.childCount && sources != nullptr; ++c)
    {
        const TextTreeNode* line = node.children[c];
        const auto* named = std::find_if (std::begin (positionNames), std::end (positionNames),
                                          [line] (const char* name) { return line != nullptr && line->name == name; });
        if (named == std::end (positionNames))
            continue;
        const int32_t first = firstPositionParameters[named - std::begin (positionNames)];
        // The present intervals go along with the limits -13 and 12. The loop below reads one step
        // per string, so the list that comes back needs at least six entries.
        std::vector<int32_t> kept;
        for (int32_t k = 0; k < stringCount; ++k)
            kept.push_back (IntervalStep (StoredModulationValue (sources[first + k])));
        const auto steps = SavedStepList (*line, kept, off, 12);
        // A knob fed by a cable keeps its cable; the loaded number is dropped for it.
        for (int32_t k = 0; k < stringCount; ++k)
            if (auto& source = sources[first + k]; source.kind != ModulationSource::Cable)
                StoreModulationValue (source, ((float) steps[(size_t) k] + 13.0f) / 25.0f);
    }
    for (int32_t c = 0; c < node.childCount; ++c)
        if (node.children[c] != nullptr && node.children[c]->name == "morph")
            ReadModuleParameter (*this, *node.children[c], pedalParameter, ScalarSource (0.5f));
    return true;
}

void ChordShifterModule::Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop)
{
    SkelmorModule::Render (area, mouse, loop);
    const float pedal = GetParameterValue (pedalParameter, false);
    // Shows the pedal as centred within the flat middle that Pedal applies.
    PlaceKnob (*this, area, mouse, pedalParameter, 0.2f, 0.77f, 0.6f, 0.22f,
               std::abs (pedal - 0.5f) < 0.1f ? 0.5f : pedal);
    // Rows run against the string order: string 5 sits at 0.19 and string 0 at 0.64.
    for (int32_t position = 0; position < 3; ++position)
        for (int32_t k = 0; k < stringCount; ++k)
            PlaceWideKnob (*this, area, mouse, firstPositionParameters[position] + k, positionColumns[position],
                           0.19f + 0.09f * (float) (stringCount - 1 - k), 0.3f, 0.08f, ZoneLit (position, k) ? 1.0f : 0.0f);
}

ChordShifterProcessor::ChordShifterProcessor (ModuleAPI& motherApi, PluginHostID hostId, const LoadData& state)
    : StringPitchModifier (motherApi, "Chord Shifter", hostId)
{
    auto* shifter = new ChordShifterModule (moduleApi);
    module = shifter;
    // The starting values go in before LoadSavedState, so that saved lines replace them; set
    // afterwards, they would wipe out the restored knobs.
    moduleApi.SetParameterValue (0, ChordShifterModule::pedalParameter, 0.5f);
    for (int32_t position = 0; position < 3; ++position)
        for (int32_t k = 0; k < ChordShifterModule::stringCount; ++k)
            moduleApi.SetParameterValue (0, firstPositionParameters[position] + k, positionDefaults[position]);
    shifter->LoadSavedState (state);
    moduleApi.SetParameterState (0, ChordShifterModule::pedalParameter, 3);
}

/*
 * Feeds the rack's audio and notes to a Halvek unit one 128-sample block at a time and writes both
 * results back; it also covers the module's settings, drawing and rack node. Process reads the
 * controls, condenses the frame's voices into noteList, runs the unit and stores its audio in the
 * block; RewriteNotes then edits the voices if the unit returned a list of its own. The member
 * output holds the last rewritten frame and doubles as pitch history for the next block, so paths
 * that break the sequence set its count to zero.
 */
#include "modules/amps/halvek/HalvekAmpModule.h"

#include "modules/amps/VeskUnitFrames.h"
#include "rack_api/ModulationSource.h"
#include "modules/framework/ModuleParameterText.h"
#include "rack_api/PanelSize.h"
#include "modules/framework/PanelWidgets.h"
#include "state/ByteBuffer.h"
#include "state/LoadData.h"
#include "state/TextTree.h"
#include "ui/render/Texture.h"

#include <algorithm>
#include <cmath>

namespace
{
    float Bounded (float value, float low, float high)
    {
        return std::isfinite (value) ? std::clamp (value, low, high) : 0.0f;
    }

    // A value of 2 gives 4, and anything past about 3.16 is held at 10. NaN and a square that
    // overflows both give 0.
    float Squared (float value)
    {
        const float v = value * value;
        return std::isfinite (v) ? std::min (v, 10.0f) : 0.0f;
    }
}

HalvekAmpModule::HalvekAmpModule (ModuleAPI& moduleApi) : SkelmorModule (moduleApi) {}

const HalvekAmpModule::Parameter* HalvekAmpModule::Find (int32_t index)
{
    for (const auto& p : parameters)
        if (p.index == index)
            return &p;
    return nullptr;
}

void HalvekAmpModule::Prepare (bool, int32_t sampleRate, int32_t blockSize)
{
    // An unchanged format keeps the running unit and its state; any other call drops the old unit
    // before a new one is built.
    if (blockSize == 128 && sampleRate == rate && unit != nullptr)
        return;
    output.count = 0;
    unit.reset();
    rate = sampleRate;
    if (blockSize == 128 && (sampleRate == 44100 || sampleRate == 48000))
        unit = std::make_unique<halvek_amp::HalvekAmpVeskUnit> ((double) sampleRate);
}

SkelmorFrame* HalvekAmpModule::PassThrough (SkelmorFrame* frame)
{
    output.count = 0;
    return frame;
}

SkelmorFrame* HalvekAmpModule::Process (AudioBlock* audio, SkelmorFrame* frame, bool*)
{
    if (unit == nullptr || audio == nullptr || audio->count != 128 || audio->layout == AudioBlock::none
        || audio->layout == AudioBlock::sixStrings)
    {
        // The next block the unit accepts will not follow on from the last one it saw, so its
        // state is reset on each refusal.
        if (unit != nullptr)
            unit->ForceReset();
        return PassThrough (frame);
    }

    float knobs[20] {};
    for (const auto& p : parameters)
        knobs[p.index] = audioSources != nullptr ? EvaluateModulationSource (&audioSources[p.index], api->GetSongPosition())
                                                 : p.value;

    noteList.count = 0;
    const int32_t voices = frame != nullptr ? std::clamp (frame->count, 0, SkelmorFrame::voiceCapacity) : 0;
    for (int32_t v = 0; v < voices && noteList.count < VeskNoteList::capacity; ++v)
    {
        const auto& voice = frame->voices[v];
        if (voice.nid <= 0)
            continue;
        // The first voice with a given nid wins. RewriteNotes looks notes up by nid, so each may
        // appear once in the list. Without a frame the list stays empty and the audio is still
        // processed.
        bool seen = false;
        for (int32_t i = 0; i < noteList.count; ++i)
            seen = seen || noteList.notes[i].nid == voice.nid;
        if (seen)
            continue;
        VeskNote note;
        note.nid = voice.nid;
        note.age = std::max (voice.age, 1);
        note.string = voice.string;
        note.key = std::clamp (voice.key, 0, 127);
        note.pitch = Bounded (voice.inputPitch, 0.0f, 127.0f);
        note.currentPitch = Bounded (voice.NewestPitch(), 0.0f, 127.0f);
        note.strike = Squared (voice.strike / 200.0f);
        note.pressure = Squared (std::max (voice.NewestPressure(), 1.0f) / 200.0f);
        note.brightness = Bounded (voice.NewestBrightness(), 0.0f, 10.0f);
        note.legato = voice.legato;
        noteList.notes[noteList.count++] = note;
    }

    const VeskUnitFrame input = FillVeskUnitFrame (*audio);
    VeskUnitFrame result;
    const VeskNoteList* notes = unit->Process (&noteList, &input, knobs, &result);
    // If the result is a whole plane, the block goes on pointing at scratch after this call
    // returns, which is why scratch is a member and not a local. On failure the block still has
    // its old audio, so the original notes still match it.
    if (! BuildVeskUnitFrame (result, *audio, &scratch))
    {
        unit->ForceReset();
        return PassThrough (frame);
    }
    // Getting &noteList back means the unit left the notes as they were given.
    if (frame == nullptr || notes == nullptr || notes == &noteList || notes->count <= 0)
        return PassThrough (frame);
    return RewriteNotes (*frame, *notes);
}

SkelmorFrame* HalvekAmpModule::RewriteNotes (const SkelmorFrame& input, const VeskNoteList& notes)
{
    const int32_t count = std::clamp (input.count, 0, SkelmorFrame::voiceCapacity);
    // Edits go to a separate array because output.voices still holds the previous block, which the
    // search below reads. It is overwritten once every voice is done.
    std::copy (input.voices, input.voices + count, rewritten);
    for (int32_t v = 0; v < count; ++v)
    {
        auto& voice = rewritten[v];
        const VeskNote* note = nullptr;
        for (int32_t i = 0; i < std::min (notes.count, VeskNoteList::capacity) && note == nullptr; ++i)
            if (notes.notes[i].nid == voice.nid)
                note = &notes.notes[i];
        if (note == nullptr)
            continue;

        // A voice continues an earlier one if the nid matches and its age is exactly one higher:
        // age 7 needs age 6 in output. After a skipped block or a restarted note nothing matches.
        const SkelmorFrame::Voice* previous = nullptr;
        for (int32_t p = 0; p < std::clamp (output.count, 0, SkelmorFrame::voiceCapacity) && previous == nullptr; ++p)
            if (output.voices[p].nid == voice.nid && output.voices[p].age == voice.age - 1)
                previous = &output.voices[p];
        if (previous != nullptr)
        {
            // The rewritten history goes on from where the last block left it.
            std::copy (std::begin (previous->pitch), std::end (previous->pitch), voice.pitch);
            voice.pitchHead = (previous->pitchHead + 1) % SkelmorFrame::historyLength;
        }
        else if (note->key != voice.key && voice.age == 1)
        {
            // On a note's first block the whole history moves with the key: from 52 to 40 the
            // shift is -12, and an entry of 52.3 becomes 40.3. Entries at or below zero are left
            // alone.
            const float shift = (float) (note->key - voice.key);
            for (float& entry : voice.pitch)
                if (entry > 0.0f)
                    entry = std::clamp (entry + shift, 1.0f, 127.0f);
        }
        constexpr int32_t length = SkelmorFrame::historyLength;
        // The remainder keeps its sign in C++, so a head of -1 needs the added length to land on
        // length - 1 and stay inside the array.
        voice.pitchHead = (voice.pitchHead % length + length) % length;
        voice.pitch[voice.pitchHead] = note->currentPitch;
        voice.key = note->key;
        voice.inputPitch = note->pitch;
    }
    // Carries over whatever else the frame holds; the count is then set again, since the input's
    // own may be out of range.
    output = input;
    output.count = count;
    std::copy (rewritten, rewritten + count, output.voices);
    return &output;
}

void HalvekAmpModule::ResetHostStream()
{
    if (unit != nullptr)
        unit->ResetStream();
    // With no stored voices, the next block cannot pick up pitch history from before the reset.
    output.count = 0;
}

bool HalvekAmpModule::SaveSettings (ByteBuffer& writer)
{
    for (const auto& p : parameters)
        WriteModuleParameter (*this, writer, p.key, p.index);
    return true;
}

bool HalvekAmpModule::LoadState (const LoadData& data)
{
    const auto* node = data.state;
    if (node == nullptr)
        return false;
    // A key absent from the node leaves that control as it was, and the load still counts as a
    // success.
    for (const auto& p : parameters)
        if (const auto* child = node->FindChild (p.key))
            ReadModuleParameter (*this, *child, p.index, ScalarSource (p.value));
    return true;
}

std::string HalvekAmpModule::ValueText (int32_t index, float value)
{
    const auto* p = Find (index);
    if (p == nullptr)
        return {};
    if (p->isSwitch)
        return value >= 0.5f ? "ON" : "OFF";
    // Halves round away from zero, so 0.125 reads "13%".
    return std::to_string (std::lround (100.0f * value)) + "%";
}

void HalvekAmpModule::DrawParameter (int32_t index, Texture* texture, bool highlight)
{
    if (index == halvek_amp::enableKnob)
    {
        SkelmorModule::DrawParameter (index, texture, highlight);
        return;
    }
    const auto* p = Find (index);
    if (p == nullptr || texture == nullptr || sources == nullptr)
        return;
    if (sources[index].kind == ModulationSource::Cable)
    {
        texture->DrawKnob (highlight, 0, GetStyle(), p->label);
        return;
    }
    const float value = EvaluateModulationSource (&sources[index], api->GetSongPosition());
    texture->DrawParameterKnob (highlight, GetStyle(), p->label, ValueText (index, value).c_str(), p->isSwitch ? 2 : 0,
                                value);
}

void HalvekAmpModule::Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop)
{
    SkelmorModule::Render (area, mouse, loop);
    // Octave Drop and Drive above, Tone and Re-Tune below.
    for (int32_t cell = 0; cell < 4; ++cell)
    {
        // Skips the enable entry, so the panel depends on the order of the parameter table. Cell
        // 3, Re-Tune, lands at x 0.5 and y 0.46.
        const auto& p = parameters[cell + 1];
        const float value = sources != nullptr ? EvaluateModulationSource (&sources[p.index], api->GetSongPosition())
                                               : p.value;
        const float x = 0.5f * (float) (cell % 2);
        const float y = 0.21f + 0.25f * (float) (cell / 2);
        if (p.isSwitch)
            PlaceToggleKnob (*this, area, mouse, p.index, x, y, 0.5f, 0.25f, value);
        else
            PlaceKnob (*this, area, mouse, p.index, x, y, 0.5f, 0.25f, value);
    }
    PlaceEnableSwitch (*this, area, mouse, false, ' ');
}

PanelSize HalvekAmpModule::GetPanelSize (int32_t, int32_t)
{
    PanelSize size;
    size.width = 3.0f;
    size.colour = 0xff000000;
    return size;
}

//==============================================================================
HalvekAmpProcessor::HalvekAmpProcessor (ModuleAPI& motherApi, PluginHostID hostId, const LoadData& state)
    : InputModuleProcessor (motherApi, "Halvek Amp", hostId)
{
    auto* amp = new HalvekAmpModule (moduleApi);
    module = amp;
    for (const auto& p : HalvekAmpModule::parameters)
    {
        // The table's values are set and stored as defaults before saved state is loaded, so the
        // saved settings are applied on top of them.
        moduleApi.SetParameterValue (0, p.index, std::clamp (p.value, 0.0f, 1.0f));
        moduleApi.SetParameterState (0, p.index, 3);
        moduleApi.SetParameterHelpText (moduleApi.GetHostId(), p.index, p.label);
    }
    moduleApi.StoreParameterDefaults (moduleApi.GetHostId());
    if (state.state != nullptr)
        amp->LoadState (state);
    int rate = 0, blockSize = 0;
    moduleApi.GetAudioFormat (rate, blockSize);
    // Prepared for 128 samples whatever block size was reported, because Prepare builds a unit for
    // that size alone. The settings are already in place by now.
    amp->Prepare (false, rate, 128);
}

ProcessorCapabilities HalvekAmpProcessor::GetCapabilities()
{
    // The three values repeat the bytes of capabilityWord, 0x20304: 4 lowest, then 3, then 2.
    ProcessorCapabilities capabilities;
    capabilities.role = 4;
    capabilities.noteClass = 3;
    capabilities.audioClass = 2;
    return capabilities;
}

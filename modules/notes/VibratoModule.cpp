/*
 * Bends each held note's pitch with a sine that sets in after a delay, and can bend the audio of
 * single strings in the same way. Two routes share Offset: ProcessNotes keeps its own copy of the
 * notes in output and re-pitches that, while Process adds shifts to the eight-channel plane.
 * ObserveFrame stores the loudest voice and the beat clock for later use. ProcessNotes works with
 * that stored clock, Process reads a fresh one, and Render draws the knobs from the stored voice
 * and clock.
 */
#include "modules/notes/VibratoModule.h"

#include "modules/framework/AudioBlock.h"
#include "rack_api/EngineTimingRecord.h"
#include "modules/framework/PanelWidgets.h"
#include "modules/notes/HeldVoices.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace
{
    // Samples per note frame. Voice ages count these blocks, so an age times this constant is a
    // position in samples.
    constexpr int32_t vibratoBlock = 128;
}

VibratoModule::VibratoModule (ModuleAPI& moduleApi) : SkelmorModule (moduleApi) {}

void VibratoModule::Prepare (bool, int32_t rate, int32_t)
{
    sampleRate = rate;
}

float VibratoModule::Offset (const SkelmorFrame::Voice& voice, bool audioSide, double time)
{
    const ModulationSource* table = audioSide ? audioSources : sources;
    if (table == nullptr)
        return 0.0f;
    // Until Prepare has supplied a positive rate, 44100 keeps the division below valid.
    const double rate = sampleRate > 0 ? sampleRate : 44100.0;
    const double msPerBlock = vibratoBlock * 1000.0 / rate;
    const auto knob = [&] (int32_t index, float fallback) {
        float value = fallback;
        // Age 1 is a note's first block, so age - 1 gives the samples that passed before it.
        return EvaluateModulationSourceForNote (&table[index], &voice, &value, 1, (voice.age - 1) * vibratoBlock,
                                                (float) rate, (float) time)
                   ? value
                   : fallback;
    };
    const float onset = knob (onsetParameter, 0.0f);
    const float speed = knob (speedParameter, 0.0f);
    const float amount = knob (amountParameter, 0.0f);
    // The onset in seconds, rounded to whole blocks: at 44100 Hz a block lasts about 2.9 ms, so an
    // onset of 0.5 gives 500 / 2.9, or 172 blocks.
    const auto delay = (int32_t) std::floor (onset * 1000.0 / msPerBlock + 0.5);
    if (voice.age < delay)
        return 0.0f;
    // Time runs from the end of the delay, so the sine starts at zero and the pitch leaves its
    // resting value without a jump.
    const double t = (voice.age - delay) * msPerBlock / 1000.0;
    // Speed 0 gives 1 Hz, 0.5 gives 6 Hz and 1 gives 11 Hz.
    return (float) (amount * std::sin (2.0 * std::numbers::pi * (1.0 + 10.0 * speed) * t));
}

SkelmorFrame* VibratoModule::ProcessNotes (SkelmorFrame* in)
{
    // Without an input frame the previous output goes out again, with pitches and ages as they
    // were.
    if (in == nullptr)
        return &output;
    const SkelmorFrame& input = *in;
    CopyFrameFields (output, input);

    int32_t vanished[SkelmorFrame::voiceCapacity];
    int32_t vanishedCount = 0;
    for (int32_t i = 0; i < output.count; ++i)
    {
        auto& voice = output.voices[i];
        if (const auto* source = FindHeldVoice (input, voice.nid))
        {
            const float offset = Offset (voice, true, clock);
            // The offset is added to the input's pitch, not to the held one, so successive offsets
            // don't pile up.
            FollowVoice (voice, *source, source->NewestPitch() + offset);
            ++voice.age;
        }
        else
            vanished[vanishedCount++] = voice.nid;
    }
    for (int32_t i = 0; i < vanishedCount; ++i)
        RemoveHeldVoice (output, vanished[i]);

    for (int32_t i = 0; i < std::clamp (input.count, 0, SkelmorFrame::voiceCapacity); ++i)
    {
        const auto& voice = input.voices[i];
        // Notes are taken up in their first block only. One that was replaced or refused therefore
        // does not come back while it keeps sounding.
        if (voice.age != 1)
            continue;
        const long pitch = std::lround (voice.NewestPitch());
        // Walking backwards lets the later voices close the gap without the loop skipping one.
        // Pitches are compared as rounded semitones: a new note at 60.4 replaces a held one at
        // 59.8, since both give 60.
        for (int32_t j = output.count - 1; j >= 0; --j)
            if (std::lround (output.voices[j].NewestPitch()) == pitch)
            {
                std::move (output.voices + j + 1, output.voices + output.count, output.voices + j);
                --output.count;
            }
        if (output.count > SkelmorFrame::admissionLimit || ! IsAdmissibleVoice (voice.key, voice.string, voice.strike))
            continue;
        auto& added = AppendHeldVoice (output, voice, voice.key, voice.strike);
        added.legato = false;
        FollowVoice (added, voice, voice.NewestPitch());
    }
    return &output;
}

SkelmorFrame* VibratoModule::Process (AudioBlock* audio, SkelmorFrame* frame, bool*)
{
    if (audio == nullptr || audio->layout != AudioBlock::eightChannels || audioSources == nullptr
        || EvaluateModulationSource (&audioSources[0], api->GetSongPosition()) <= 0.5f)
        return frame;
    auto& plane = *audio->EightChannelPlane();
    // Set before the frame is tested, so the plane is marked even in a block that has no note
    // frame.
    plane.pending = true;
    if (frame == nullptr)
        return frame;
    const double now = PublishedBeatClock (api->GetBlockCounterAddress());
    for (int32_t k = 0; k < 6; ++k)
        for (int32_t i = 0; i < std::clamp (frame->count, 0, SkelmorFrame::voiceCapacity); ++i)
            if (frame->voices[i].string == k)
            {
                // Adding keeps whatever shift the string already carries. The first voice found on
                // a string decides, and voices with a string outside 0 to 5 take no part.
                plane.stringShift[k] += Offset (frame->voices[i], true, now);
                break;
            }
    return frame;
}

void VibratoModule::ObserveFrame (SkelmorFrame* frame)
{
    const auto* loudest = frame != nullptr ? LoudestVoice (*frame) : nullptr;
    // With no loudest voice the face falls back to a default voice instead of keeping the last
    // note.
    displayVoice = loudest != nullptr ? *loudest : SkelmorFrame::Voice {};
    clock = PublishedBeatClock (api->GetBlockCounterAddress());
}

void VibratoModule::DrawParameter (int32_t index, Texture* texture, bool highlight)
{
    static constexpr const char* labels[] = { "", "ONSET", "SPEED", "AMOUNT" };
    if (index >= 0 && index <= amountParameter)
        DrawParameterKnob (index, texture, highlight, labels[index], false);
}

void VibratoModule::Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop)
{
    SkelmorModule::Render (area, mouse, loop);
    const auto live = [this] (int32_t index) {
        float value = 0.0f;
        if (sources == nullptr
            || ! EvaluateModulationSourceForNote (&sources[index], &displayVoice, &value, 1,
                                                  (displayVoice.age - 1) * vibratoBlock,
                                                  (float) (sampleRate > 0 ? sampleRate : 44100), (float) clock))
            return 0.0f;
        return value;
    };
    PlaceKnob (*this, area, mouse, onsetParameter, 0.0f, 0.11f, 1.0f, 0.22f, live (onsetParameter));
    PlaceKnob (*this, area, mouse, speedParameter, 0.0f, 0.33f, 1.0f, 0.22f, live (speedParameter));
    PlaceKnob (*this, area, mouse, amountParameter, 0.0f, 0.77f, 1.0f, 0.22f,
               0.5f + 0.5f * Offset (displayVoice, false, clock));
}

VibratoProcessor::VibratoProcessor (ModuleAPI& motherApi, PluginHostID hostId, const LoadData& state)
    : ModuleHostProcessor (motherApi, "Vibrato", hostId)
{
    auto* vibrato = new VibratoModule (moduleApi);
    module = vibrato;
    // These defaults go in before the saved state is loaded, so that loading can replace them. A
    // value of 0.5 means half a second of onset and a 6 Hz sine.
    for (int32_t p = VibratoModule::onsetParameter; p <= VibratoModule::amountParameter; ++p)
    {
        moduleApi.SetParameterValue (0, p, 0.5f);
        moduleApi.SetParameterState (0, p, 3);
    }
    vibrato->LoadSavedState (state);
}

ProcessorCapabilities VibratoProcessor::GetCapabilities()
{
    ProcessorCapabilities capabilities = ModuleHostProcessor::GetCapabilities();
    capabilities.pitchClass = 2;
    return capabilities;
}

/*
 * Reshapes how hard notes sound, and fades in both notes and audio. ProcessNotes copies the
 * incoming notes into a frame of its own, scaling strike, pressure, brightness and harmonics by
 * the knobs; its pressure records carry the hold from one frame to the next. Process works on the
 * audio with the swell knob alone, through gates that open on sound, close after a stretch of
 * quiet and start over on a new attack. The frame given to Process tells it of attacks and is
 * returned unaltered. Prepare has to supply a sample rate before the audio fade can act.
 */
#include "modules/notes/DynamicsModule.h"

#include "rack_api/ModulationSource.h"
#include "modules/framework/ModuleParameterText.h"
#include "rack_api/PanelSize.h"
#include "modules/framework/PanelWidgets.h"
#include "modules/notes/HeldVoices.h"
#include "state/ByteBuffer.h"
#include "state/LoadData.h"
#include "state/TextTree.h"
#include "ui/render/Texture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

namespace
{
    // The most notes held at once; a further note is turned away until one leaves.
    constexpr int32_t dynamicsVoiceLimit = 8;

    // x^(1 / (1 + c)) for a compression c above 0.
    float Compressed (float x, float c)
    {
        // Values below 1 rise, values above 1 fall, and 1 stays put. With c = 1 this is a square
        // root: 0.25 becomes 0.5 and 4 becomes 2.
        return c > 0.0f ? std::pow (x, 1.0f / (1.0f + c)) : x;
    }

    // The voice of the frame with that note id, or null.
    template <typename Frame>
    auto* FindVoice (Frame& frame, int32_t nid)
    {
        decltype (&frame.voices[0]) found = nullptr;
        for (int32_t v = 0; v < frame.count && found == nullptr; ++v)
            if (frame.voices[v].nid == nid)
                found = &frame.voices[v];
        return found;
    }
}

DynamicsModule::DynamicsModule (ModuleAPI& moduleApi) : SkelmorModule (moduleApi) {}

void DynamicsModule::Prepare (bool, int32_t rate, int32_t)
{
    sampleRate = rate;
    ResetHostStream();
}

void DynamicsModule::ResetHostStream()
{
    output.count = 0;
    std::fill (std::begin (holds), std::end (holds), PressureHold {});
    ResetGates();
    // Zero stands for no layout, so the next block with a known one counts as a change.
    gateLayout = 0;
}

void DynamicsModule::ResetGates()
{
    std::fill (std::begin (gates), std::end (gates), SwellGate {});
}

float DynamicsModule::BaseValue (int32_t index) const
{
    // Reads the stored value rather than going through GetParameterValue, and falls back to the
    // defaults while there are no audio sources.
    return audioSources != nullptr ? StoredModulationValue (audioSources[index]) : defaults[index];
}

float DynamicsModule::ToneGain (float tone, int32_t key)
{
    // The sign of t picks the end that is cut, and n runs from 0 at key 40 to 1 at key 76. Tone 0
    // gives 1 - n, so key 58 is halved and key 76 silenced; tone 1 gives n, so key 40 is silenced;
    // tone 0.5 leaves every key at 1. Below key 40 n is negative, and the final clamp brings the
    // gain back into 0..1.
    const float t = 2.0f * (tone - 0.5f);
    const float n = std::min (1.0f, (float) (key - 40) / 36.0f);
    const float g = t < 0.0f ? 1.0f + t * n : 1.0f - t * (1.0f - n);
    return std::clamp (g, 0.0f, 1.0f);
}

float DynamicsModule::SwellMilliseconds (float value)
{
    const float v = std::clamp (value, 0.0f, 1.0f);
    // Squaring gives finer control over short times: 0.5 is 500 ms and 1 is 2000 ms.
    return 2000.0f * v * v;
}

SkelmorFrame* DynamicsModule::ProcessNotes (SkelmorFrame* in)
{
    if (in == nullptr)
        return nullptr;

    const float hold = GetParameterValue (holdParameter, true);
    const float swellMs = SwellMilliseconds (GetParameterValue (swellParameter, true));
    const float tone = GetParameterValue (toneParameter, true);
    const float b = BaseValue (brightnessParameter);
    // The factor of 2 makes 0.5 the neutral setting of the knob, with 1 doubling the strike.
    const float strikeGain = 2.0f * BaseValue (strikeParameter);
    const float pressureGain = 2.0f * BaseValue (pressureParameter);
    const float c = BaseValue (compressParameter);
    const float step = in->msPerStep;
    const float holdMs = 10000.0f * hold * hold;
    // A held pressure falls to a tenth over holdMs. A hold of 0.1 gives 100 ms, so a 10 ms step
    // multiplies by about 0.79. With the knob at 0 the factor is 0 and nothing is held.
    const float decay = holdMs > 0.0f ? std::exp (-std::numbers::ln10_v<float> * step / holdMs) : 0.0f;

    CopyFrameFields (output, *in);

    // Notes that ended, or were struck again (an age that does not follow on), leave; a restart comes back new.
    for (int32_t o = output.count - 1; o >= 0; --o)
    {
        // Going from the last voice down means that a removal does not disturb the indices still
        // to be visited.
        const auto& voice = output.voices[o];
        const auto* input = FindVoice (*in, voice.nid);
        // A voice held at age 12 has to come in at 13. If the same id comes in at age 1, the voice
        // is removed here and admitted again further down in the same call.
        if (input == nullptr || input->age != voice.age + 1)
            RemoveHeldVoice (output, voice.nid);
    }

    // The new records are gathered apart from the old ones, because a note may have changed its
    // slot: writing into holds during the loop could wipe a record that a later note still needs.
    // Slots without a note stay empty, so the records of ended notes vanish when the array is
    // copied back.
    PressureHold next[SkelmorFrame::voiceCapacity] {};
    for (int32_t i = 0; i < in->count && i < SkelmorFrame::voiceCapacity; ++i)
    {
        const auto& input = in->voices[i];
        const float g = ToneGain (tone, input.key);
        // Compression works on a scale where 100 is the fixed point: with neutral gain and tone, a
        // pressure of 25 at c = 1 becomes 50.
        float pressure = std::max (1.0f, 100.0f * Compressed (std::max (input.NewestPressure(), 1.0f) * pressureGain * g / 100.0f, c));

        SkelmorFrame::Voice* voice = FindVoice (output, input.nid);
        if (voice != nullptr)
        {
            const auto* held = std::find_if (std::begin (holds), std::end (holds),
                                             [&input] (const PressureHold& h) { return h.nid == input.nid; });
            if (held != std::end (holds))
            {
                // No hold in a note's first 20 ms.
                if ((float) voice->age * step > 20.0f)
                    pressure = std::max (pressure, held->older * decay);
                // The level kept here already includes the hold, so a peak dies away over
                // successive frames: 80 with a decay of 0.9 holds at least 72, then 64.8. It is
                // stored before the swell fade, which therefore does not lower the hold.
                next[i] = { input.nid, std::min (1000.0f, pressure), held->held };
            }
            else
                next[i] = { input.nid, std::min (1000.0f, pressure), pressure };
        }
        else
        {
            const float s = 100.0f * Compressed (input.strike * strikeGain * g / 100.0f, c);
            // Written as a negation so that NaN is turned away along with zero.
            if (! (s > 0.0f))
                continue;
            float strike = s;
            // The strike starts where the fade of a first step would put it: with a 5 ms step and
            // a 500 ms swell the factor is sqrt (0.01), so 80 becomes 8.
            if (swellMs > 0.0f)
                strike = std::max (1.0f, s * (swellMs <= step ? 1.0f : std::sqrt (step / swellMs)));
            // A note turned away is not in the output, so it is tried again on the next frame for
            // as long as it is played, and may enter late.
            if (output.count >= dynamicsVoiceLimit || ! IsAdmissibleVoice (input.key, input.string, strike))
                continue;
            voice = &AppendHeldVoice (output, input, input.key, strike);
            // Set one step behind because the new voice also goes through UpdateVoice below. The
            // restart test needs the held age to match the input's age once this frame is done.
            voice->age = input.age - 1;
            next[i] = { input.nid, std::min (1000.0f, pressure), s };
        }

        // The fade is linear in time, but pressure takes its square root while the harmonics take
        // it as it is. With a 500 ms swell and 5 ms steps, age 25 gives 0.25, which halves the
        // pressure and quarters the harmonics.
        const float fade = swellMs > 0.0f ? std::min (1.0f, (float) input.age * step / swellMs) : 1.0f;
        UpdateVoice (*voice, input.inputPitch, input.NewestPitch(),
                     std::min (1000.0f, std::max (1.0f, std::min (1000.0f, pressure) * std::sqrt (fade))),
                     input.NewestBrightness() * b * 2.0f);
        // Taken fresh from the input each frame, so that the factors below do not pile up on a
        // held note.
        std::copy (std::begin (input.harmonics), std::end (input.harmonics), std::begin (voice->harmonics));

        // Every factor would be 1 here, so the powers are skipped.
        if (b == 0.5f && fade == 1.0f)
            continue;
        const float f0 = PitchToFrequency (voice->NewestPitch());
        for (int32_t k = 1; k <= SkelmorFrame::harmonicCount; ++k)
        {
            // Tilts the spectrum by frequency. With f0 = 100 and b = 0 the first harmonic is
            // scaled by 1/10 and the fourth by 1/20; with b = 1 the factors are 10 and 20, which
            // favours the upper harmonics.
            const float factor = b == 0.5f ? fade : std::pow (1.0f / ((float) k * f0), 0.5f - b) * fade;
            voice->harmonics[k - 1].level *= factor;
            voice->harmonics[k - 1].rawLevel *= factor;
        }
    }
    std::copy (std::begin (next), std::end (next), std::begin (holds));
    return &output;
}

DynamicsModule::GateReference DynamicsModule::OldestVoice (const SkelmorFrame* frame, int32_t string, bool anyString)
{
    const SkelmorFrame::Voice* oldest = nullptr;
    for (int32_t v = 0; frame != nullptr && v < frame->count; ++v)
    {
        const auto& voice = frame->voices[v];
        // On equal ages the voice found first is kept.
        if ((anyString || voice.string == string) && (oldest == nullptr || voice.age > oldest->age))
            oldest = &voice;
    }
    return oldest != nullptr ? GateReference { oldest->nid, oldest->age == 1 } : GateReference {};
}

void DynamicsModule::RestartOnAttack (SwellGate& gate, GateReference reference, int32_t silenceLength) const
{
    // An attack restarts a gate that is already open, provided its id is new. The exception covers
    // sound that opens the gate before its note is reported: with no id known yet and fewer than
    // twice silenceLength samples played, the late report joins the fade under way instead of
    // starting it over.
    if (reference.newAttack && gate.position >= 0 && reference.id != gate.lastNoteId
        && ! (gate.lastNoteId == 0 && gate.position < 2 * (int64_t) silenceLength))
        gate.position = 0;
    if (reference.id != 0)
        gate.lastNoteId = reference.id;
}

float DynamicsModule::GateGain (SwellGate& gate, float magnitude, float fadeLength, int32_t silenceLength)
{
    const auto rising = [&gate, fadeLength] {
        // A closed gate stands at -1 and starts from 0, so the first sample out of silence has
        // gain 0.
        const int64_t p = std::max<int64_t> (gate.position, 0);
        gate.position = p + 1;
        return (float) p >= fadeLength ? 1.0f : (float) p / fadeLength;
    };
    if (magnitude >= silenceThreshold)
    {
        gate.quietCount = 0;
        return rising();
    }
    // Quiet samples short of silenceLength do not close the gate, so a wave passing through zero
    // keeps its fade going. The count stops at the limit, and forgetting the note id lets the next
    // sound start afresh.
    if (gate.quietCount < silenceLength && ++gate.quietCount == silenceLength)
    {
        gate.position = -1;
        gate.lastNoteId = 0;
        return 0.0f;
    }
    return gate.position < 0 ? 0.0f : rising();
}

SkelmorFrame* DynamicsModule::Process (AudioBlock* audio, SkelmorFrame* frame, bool*)
{
    const float swellMs = SwellMilliseconds (GetParameterValue (swellParameter, true));
    if (audio == nullptr || swellMs <= 0.0f || sampleRate < 1)
    {
        // Clears the gates once when the swell stops acting, so that turning it up later does not
        // resume an old fade.
        if (gateLayout != 0)
        {
            ResetGates();
            gateLayout = 0;
        }
        return frame;
    }

    int32_t layout = 0;
    switch (audio->layout)
    {
        case AudioBlock::mono: layout = 1; break;
        case AudioBlock::stereo: layout = 2; break;
        case AudioBlock::eightChannels: layout = 8; break;
        case AudioBlock::sixStrings: layout = -1; break;
        default: break;
    }
    // Gate 0 serves the whole signal in some layouts and a single channel in another, so its
    // progress means nothing after a change.
    if (layout != gateLayout)
    {
        ResetGates();
        gateLayout = layout;
    }
    if (layout == 0)
        return frame;

    const bool strings = layout == -1 && audio->stringPlane != nullptr;
    // A string plane may run at its own rate, and the fade has to be counted in its samples.
    const double rate = strings && audio->stringPlane->rate > 0.0 ? audio->stringPlane->rate : (double) sampleRate;
    // 25 ms of quiet, 1200 samples at 48000 Hz; the minimum of 1 keeps the gate able to close at
    // very low rates.
    const int32_t silenceLength = std::max (1, (int32_t) (0.025 * rate));
    const auto fadeLength = (float) (swellMs * 0.001 * rate);
    const int32_t n = std::clamp (audio->count, 0, AudioBlock::maxSamples);

    if (layout == 1 || layout == 2)
    {
        auto& gate = gates[0];
        RestartOnAttack (gate, OldestVoice (frame, 0, true), silenceLength);
        if (layout == 1)
        {
            float* x = audio->GetMono()->samples;
            for (int32_t i = 0; i < n; ++i)
                x[i] *= GateGain (gate, std::abs (x[i]), fadeLength, silenceLength);
        }
        else
        {
            auto* stereo = audio->GetStereo();
            for (int32_t i = 0; i < n; ++i)
            {
                // The louder side drives one gain for both, so the fade leaves the stereo balance
                // alone.
                const float gain = GateGain (gate, std::max (std::abs (stereo->left[i]), std::abs (stereo->right[i])),
                                             fadeLength, silenceLength);
                stereo->left[i] *= gain;
                stereo->right[i] *= gain;
            }
        }
    }
    else if (layout == 8)
    {
        auto* plane = audio->EightChannelPlane();
        const int32_t count = std::clamp (plane->count, 0, AudioBlock::maxSamples);
        for (int32_t k = 0; k < MultiChannelBuffer::channelCount; ++k)
        {
            auto& gate = gates[k];
            RestartOnAttack (gate, OldestVoice (frame, k, false), silenceLength);
            // Even channels are the left half of a pair and odd ones the right: channel 5 is
            // pairs[2].right.
            float* x = k % 2 == 0 ? plane->pairs[k / 2].left : plane->pairs[k / 2].right;
            for (int32_t i = 0; i < count; ++i)
                x[i] *= GateGain (gate, std::abs (x[i]), fadeLength, silenceLength);
        }
    }
    else if (strings)
    {
        // The fades are applied to a copy, leaving the incoming plane as it was. The copy is a
        // member because the block points to it after this method returns.
        stringCopy = *audio->stringPlane;
        const auto samples = (int32_t) std::clamp<int64_t> (stringCopy.count, 0, StringBuffer::maxSamples);
        const StringBuffer::StringRecord* newest = nullptr;
        for (auto& string : stringCopy.strings)
        {
            if (string.id == 0 || string.count == 0)
                continue;
            if (newest == nullptr || string.age < newest->age)
                newest = &string;
            const auto m = (int32_t) std::min<int64_t> (std::max<int64_t> (string.count, 0), samples);
            // Each note's own first moments fade in, wherever in the block they fall.
            for (int32_t i = 0; i < m && (float) (i + string.age) < fadeLength; ++i)
            {
                // The string's age at the start of the block is added, so a fade carries on across
                // blocks: age 12000 with a fade of 24000 samples resumes at 0.5.
                const float gain = (float) (i + string.age) / fadeLength;
                string.entries[i].sample *= gain;
                string.entries[i].amplitude *= gain;
            }
        }
        auto& gate = gates[0];
        RestartOnAttack (gate, newest != nullptr ? GateReference { (int64_t) newest->id, newest->age == 0 }
                                                 : GateReference {},
                         silenceLength);
        // The mix is a signal of its own, so it needs its own fade besides those of the strings;
        // the newest string supplies its attack.
        for (int32_t i = 0; i < samples; ++i)
            stringCopy.mix[i] *= GateGain (gate, std::abs (stringCopy.mix[i]), fadeLength, silenceLength);
        audio->stringPlane = &stringCopy;
        audio->layout = AudioBlock::sixStrings;
    }
    return frame;
}

std::string DynamicsModule::SwellText (float value)
{
    if (! (value > 0.0f))
        return "OFF";
    char text[32];
    std::snprintf (text, sizeof (text), "%.0f ms", (double) SwellMilliseconds (value));
    return text;
}

void DynamicsModule::DrawParameter (int32_t index, Texture* texture, bool highlight)
{
    static constexpr const char* labels[7] = { "STRIKE", "PRESSURE", "BRIGHTNESS", "COMPRESS", "HOLD PRESS", "TONE",
                                               "SWELL" };
    if (index >= 8)
    {
        SkelmorModule::DrawParameter (index, texture, highlight);
        return;
    }
    // An index above swell but below 8 draws nothing.
    if (index > swellParameter || texture == nullptr || sources == nullptr)
        return;
    if (index == swellParameter)
    {
        if (sources[index].kind == ModulationSource::Cable)
            texture->DrawKnob (highlight, 0, GetStyle(), "SWELL");
        else
        {
            const float v = StoredModulationValue (sources[index]);
            texture->DrawParameterKnob (highlight, GetStyle(), "SWELL", SwellText (v).c_str(), 0, v);
        }
        return;
    }
    // Strike, pressure and brightness show the stored value, the same kind that ProcessNotes reads
    // through BaseValue.
    const float v = index < compressParameter ? StoredModulationValue (sources[index]) : GetParameterValue (index, false);
    texture->DrawParameterKnob (highlight, GetStyle(), labels[index], "", 0, v);
}

bool DynamicsModule::SaveSettings (ByteBuffer& writer)
{
    if (sources == nullptr)
        return false;
    AppendFloatLine (writer, "compression : ", StoredModulationValue (sources[compressParameter]));
    AppendFloatLine (writer, "hold : ", StoredModulationValue (sources[holdParameter]));
    AppendFloatLine (writer, "tone : ", StoredModulationValue (sources[toneParameter]));
    // These three are written as plain numbers and marked as saved here; swell goes through
    // WriteModuleParameter, the counterpart of the ReadModuleParameter call in LoadState.
    for (const int32_t index : { compressParameter, holdParameter, toneParameter })
        MarkPlainModuleParameterSaved (*this, index);
    WriteModuleParameter (*this, writer, "swell", swellParameter);
    return true;
}

bool DynamicsModule::LoadState (const LoadData& state)
{
    const auto* node = state.state;
    if (node == nullptr)
        return false;
    for (int32_t i = 0; i < node->childCount; ++i)
    {
        const auto* child = node->children[i];
        if (child == nullptr)
            continue;
        if (child->name == "compression")
            ReadPlainModuleValue (*this, *child, compressParameter);
        else if (child->name == "hold")
            ReadPlainModuleValue (*this, *child, holdParameter);
        else if (child->name == "tone")
            ReadPlainModuleValue (*this, *child, toneParameter);
        else if (child->name == "swell")
            ReadModuleParameter (*this, *child, swellParameter, ModulationSource {});
    }
    return true;
}

void DynamicsModule::Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop)
{
    SkelmorModule::Render (area, mouse, loop);
    Sprite swellBand;
    for (int32_t k = 0; k < 4; ++k)
    {
        const int32_t index = compressParameter + k;
        Sprite band;
        SubSprite (band, area, 0.0f, 0.11f + 0.22f * (float) k, 1.0f, 0.22f);
        const Sprite square = FitSquare (band);
        HandleKnobMouse (*this, square, index, mouse);
        QueueTextured (loop, square, parameterTextures[index]);
        swellBand = band;
    }
    // After the loop swellBand is the fourth band, which relies on swell being the third index
    // after compress. The whole band is registered, not just the knob's square.
    RegisterParameterArea (*this, 0, swellParameter, swellBand);
}

PanelSize DynamicsModule::GetPanelSize (int32_t, int32_t)
{
    PanelSize size;
    size.width = 1.5f;
    size.colour = 0xff000000;
    return size;
}

//==============================================================================
DynamicsProcessor::DynamicsProcessor (ModuleAPI& motherApi, PluginHostID hostId, const LoadData& state)
    : BeforeInstrumentProcessor (motherApi, "Dynamics", hostId)
{
    auto* dynamics = new DynamicsModule (moduleApi);
    module = dynamics;
    moduleApi.SetParameterHelpText (0, DynamicsModule::compressParameter, "Compress strike and pressure.");
    moduleApi.SetParameterHelpText (0, DynamicsModule::holdParameter, "Hold pressure high. Another type of compression.");
    moduleApi.SetParameterHelpText (0, DynamicsModule::toneParameter,
                                    "Attenuate lower or higher pitched notes, similar to a tone control knob on guitars.");
    moduleApi.SetParameterHelpText (0, DynamicsModule::swellParameter,
                                    "Fade in the guitar audio and note pressure. Turn up for a longer attack.");
    for (int32_t i = 0; i < 7; ++i)
        moduleApi.SetParameterValue (0, i, DynamicsModule::defaults[i]);
    moduleApi.SetParameterState (0, DynamicsModule::swellParameter, 3);
    // Stored between setting the defaults and loading, so that the defaults on record are the
    // factory values and not those of a saved state.
    moduleApi.StoreParameterDefaults (moduleApi.GetHostId());
    dynamics->LoadSavedState (state);
}

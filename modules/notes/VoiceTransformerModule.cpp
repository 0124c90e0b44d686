/*
 * Keeps a private frame of re-pitched notes in step with the input frame. Each ProcessNotes call
 * first updates or drops the voices it already holds, then admits notes in their first block. The
 * subclass hooks supply the shift, and ApplyShift is the shared update they can call. Updating
 * before admitting matters, because a new voice would otherwise be transformed twice in one frame.
 */
#include "modules/notes/VoiceTransformerModule.h"

#include "modules/notes/HeldVoices.h"

#include <algorithm>

namespace
{
    const SkelmorFrame noTransformerInput;
}

VoiceTransformerModule::VoiceTransformerModule (ModuleAPI& moduleApi) : SkelmorModule (moduleApi) {}

void VoiceTransformerModule::Prepare (bool, int32_t rate, int32_t)
{
    sampleRate = rate;
}

void VoiceTransformerModule::ApplyShift (const SkelmorFrame::Voice& input, SkelmorFrame::Voice& voice,
                                         float semitones, float pressureFactor)
{
    voice.inputPitch = input.inputPitch;
    PushHistory (voice.pitch, voice.pitchHead, std::clamp (input.NewestPitch() + semitones, 1.0f, 127.0f));
    // The input's pressure is raised to at least 1 before the factor applies: 0.2 with a factor of
    // 2 gives 2, and 1 with a factor of 0.5 ends at 1 again.
    PushHistory (voice.pressure, voice.pressureHead,
                 std::min (std::max (pressureFactor * std::max (input.NewestPressure(), 1.0f), 1.0f), 1000.0f));
    PushHistory (voice.brightness, voice.brightnessHead, input.NewestBrightness());
    ++voice.age;
    std::copy (std::begin (input.harmonics), std::end (input.harmonics), std::begin (voice.harmonics));
}

SkelmorFrame* VoiceTransformerModule::ProcessNotes (SkelmorFrame* in)
{
    // A null input runs through the same path as a default frame, so the code below needs no null
    // checks.
    const SkelmorFrame& input = in != nullptr ? *in : noTransformerInput;
    const bool on = audioSources != nullptr
                    && EvaluateModulationSource (&audioSources[0], api->GetSongPosition()) > 0.5f;
    CopyFrameFields (held, input);
    const int32_t count = std::clamp (input.count, 0, SkelmorFrame::voiceCapacity);

    int32_t vanished[SkelmorFrame::voiceCapacity];
    int32_t vanishedCount = 0;
    for (int32_t h = 0; h < held.count; ++h)
    {
        const SkelmorFrame::Voice* source = nullptr;
        for (int32_t i = 0; i < count && source == nullptr; ++i)
            if (input.voices[i].nid == held.voices[h].nid)
                source = &input.voices[i];
        if (source != nullptr)
            TransformVoice (on, *source, held.voices[h], input.msPerStep);
        else
            vanished[vanishedCount++] = held.voices[h].nid;
    }
    for (int32_t i = 0; i < vanishedCount; ++i)
        RemoveHeldVoice (held, vanished[i]);

    for (int32_t i = 0; i < count && held.count <= SkelmorFrame::admissionLimit; ++i)
    {
        const auto& voice = input.voices[i];
        if (voice.age != 1)
            continue;
        SkelmorFrame::Voice copy = voice;
        ComputeVoiceShift (on, voice, copy);
        // Tested after the subclass has changed the copy: key 120 moved up by 12 becomes 132 and
        // the note is left out. The negated strike test also refuses NaN.
        if (copy.key < 2 || copy.key > 127 || ! (copy.strike > 0.0f && copy.strike <= 10000.0f)
            || copy.string < -1 || copy.string > 5)
            continue;
        auto& admitted = AppendHeldVoice (held, copy, copy.key, copy.strike);
        // Starting from 0 lets the update that follows, when it advances the age as ApplyShift
        // does, bring the voice to age 1.
        admitted.age = 0;
        // Takes the original input voice rather than the shifted copy, so the shift isn't applied
        // twice.
        TransformVoice (on, voice, admitted, input.msPerStep);
    }
    return &held;
}

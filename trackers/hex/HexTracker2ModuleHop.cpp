/*
 * Turns each hop of eight-channel input into one frame holding at most one voice per string.
 * AnalyseHop128 swaps in retuned cores, hands them the current knob values, then sends each
 * string's channel through gain, DC blocker and core. FollowString picks the core's best note and
 * either extends the string's voice or asks StartVoice for a new one. The output frame and the
 * followed ids carry over from hop to hop, so a voice lasts until RemoveStringVoice takes it out
 * or the input disappears.
 */
#include "trackers/hex/HexTracker2Module.h"

#include "trackers/hex/HexInputRouting.h"
#include "trackers/wind/Flosk3Module.h"

#include <algorithm>
#include <cmath>

// The frequency becomes a fractional bin x, and each harmonic k adds the spectrum at k * x minus
// that at (k - 0.5) * x. With an fftSize of 4800 at 48000 Hz, 110 Hz is bin 11, so bin 11 is set
// against 5.5, 22 against 16.5 and so on. The sum can be negative.
float HexTracker2Module::CombScore (const Tavrel32Core& core, float frequency)
{
    if (core.sampleRate <= 0.0)
        return 0.0f;
    const float* spectrum = core.mediumSpectrum.data();
    const auto x = (float) (frequency * core.fftSize / core.sampleRate);
    const auto top = (float) core.binCount;
    float score = 0.0f;
    for (int32_t k = 1; k <= Tavrel32Core::harmonicCount; ++k)
    {
        const float harmonic = (float) k * x;
        const float between = ((float) k - 0.5f) * x;
        // Harmonics at or past the last bin add nothing, and a frequency of 0 scores 0.
        if (between > 0.0f && harmonic < top)
            score += Tavrel32Core::Interpolated (spectrum, harmonic) - Tavrel32Core::Interpolated (spectrum, between);
    }
    return score;
}

void HexTracker2Module::RemoveStringVoice (int32_t string)
{
    for (int32_t i = 0; i < output.count; ++i)
        if (output.voices[i].string == string)
        {
            // Later voices move down one place, which keeps the array gapless and in order.
            std::move (output.voices + i + 1, output.voices + output.count, output.voices + i);
            --output.count;
            break;
        }
    // Cleared even when no voice was found, so the next note counts as new.
    followedVoiceId[(size_t) string] = 0;
}

void HexTracker2Module::StartVoice (int32_t string, const SkelmorFrame::Voice& best)
{
    const float f = NoteFrequency (best.NewestPitch());
    int32_t winner = 0;
    float winnerScore = -1.0f;
    for (int32_t t = 0; t < stringCount; ++t)
        if (const Tavrel32Core* core = cores[(size_t) t].get())
        {
            const float score = CombScore (*core, f);
            // On a tie the lower string wins, because a later one must score strictly more.
            if (score > winnerScore)
            {
                winner = t;
                winnerScore = score;
            }
        }
    if (winner != string)
        return;

    // This id belongs to the output voice; the core's own id is kept apart in followedVoiceId. An
    // id drawn here is not reused if the checks below refuse the voice.
    const int32_t nid = NextNoteId.fetch_add (1);
    const float strike = std::max (best.NewestPressure(), 1.0f);
    if (best.key < 2 || best.key > 127 || strike > 10000.0f || output.count >= 8)
        return;
    SkelmorFrame::Voice& voice = output.voices[output.count++];
    voice = SkelmorFrame::Voice {};
    voice.string = string;
    voice.nid = nid;
    voice.key = best.key;
    voice.legato = best.legato;
    voice.strike = strike;
    // The history starts flat at the key, so older slots hold a plausible pitch; FollowString
    // pushes the measured one right after.
    for (int32_t i = 1; i <= 16; ++i)
    {
        voice.pitch[i] = (float) best.key;
        voice.pressure[i] = strike;
        voice.brightness[i] = 0.5f;
    }
    voice.pitchHead = voice.pressureHead = voice.brightnessHead = voice.auxHead = 16;
    followedVoiceId[(size_t) string] = best.nid;
}

void HexTracker2Module::FollowString (int32_t string, const SkelmorFrame& coreFrame, float pickup)
{
    const SkelmorFrame::Voice* best = nullptr;
    float bestScore = 0.0f;
    if (const Tavrel32Core* core = cores[(size_t) string].get())
        for (int32_t i = 0; i < coreFrame.count; ++i)
        {
            const SkelmorFrame::Voice& candidate = coreFrame.voices[i];
            const float f = NoteFrequency (candidate.NewestPitch());
            // With pickup at 1 the weight is f to the power 0, so 1. At 0 it is the square root:
            // 400 Hz weighs 20 and 100 Hz weighs 10, favouring higher notes.
            const float score = CombScore (*core, f) * std::pow (f, (1.0f - pickup) * 0.5f);
            // Starting from 0 means a note without a positive score is never followed.
            if (score > bestScore)
            {
                best = &candidate;
                bestScore = score;
            }
        }
    if (best == nullptr)
    {
        RemoveStringVoice (string);
        return;
    }

    // A fresh or different core note ends the old voice first, so it gets a new id instead of
    // bending the old one.
    if (best->age == 1 || followedVoiceId[(size_t) string] != best->nid)
        RemoveStringVoice (string);
    auto* followed = std::find_if (output.voices, output.voices + output.count,
                                   [string] (const SkelmorFrame::Voice& v) { return v.string == string; });
    if (followed == output.voices + output.count)
    {
        const int32_t before = output.count;
        StartVoice (string, *best);
        // An unchanged count means StartVoice refused. It is asked again on the next hop, so a
        // note can still start once its own string scores highest.
        if (output.count == before)
            return;
        followed = output.voices + before;
    }

    followed->inputPitch = best->inputPitch;
    PushHistory (followed->pitch, followed->pitchHead, std::clamp (best->NewestPitch(), 1.0f, 127.0f));
    PushHistory (followed->pressure, followed->pressureHead, std::clamp (best->NewestPressure(), 1.0f, 1000.0f));
    PushHistory (followed->brightness, followed->brightnessHead, best->NewestBrightness());
    ++followed->age;
}

SkelmorFrame* HexTracker2Module::AnalyseHop128 (AudioBlock& block)
{
    if (sampleRate.load (std::memory_order_relaxed) <= 0.0)
        return nullptr;
    output.flags = 130;
    // Comes before the knob values are handed out, so a core swapped in now gets them too.
    SwapRetunedCores();

    const float smoothing = Flosk3Module::TriggerCoefficient (GetParameterValue (bendTriggerParameter, true));
    const float pickup = GetParameterValue (pickupParameter, true);
    for (auto& core : cores)
    {
        core->triggerCoefficient = smoothing;
        core->instrumentBrightness = pickup;
    }
    const double gainDb = 40.0 * GetParameterValue (gainParameter, true) - 20.0;
    const auto gain = gainDb > -100.0 ? (float) std::pow (10.0, 0.05 * gainDb) : 0.0f;

    // Without hexaphonic input the voices and the published summary are emptied, so no old notes
    // stay on show.
    if (block.layout != AudioBlock::eightChannels || block.eightChannelPlane == nullptr)
    {
        output.count = 0;
        OutputNoteSummary empty;
        SummarizeOutputNotes (empty, nullptr);
        noteSummary.Store (empty);
        return nullptr;
    }

    const int32_t n = std::clamp (block.count, 0, AudioBlock::maxSamples);
    const MultiChannelBuffer& input = *block.eightChannelPlane;
    for (int32_t s = 0; s < stringCount; ++s)
    {
        const float* samples = HexInputRouting::ChannelSamples (input, HexInputRouting::ChannelOf (stringChannel, s));
        work.count = n;
        // A centred knob gives exactly 0 dB and a gain of 1, which needs only a copy.
        if (gain == 1.0f)
            std::copy_n (samples, n, work.samples);
        else
            std::transform (samples, samples + n, work.samples, [gain] (float x) { return gain * x; });
        // Works in place on history s, so each string must keep its own index.
        dcBlocker.Process (s, work.samples, n);

        Tavrel32Core& core = *cores[(size_t) s];
        core.gateThreshold.exchange (GetParameterValue (firstGateParameter + s, true));
        const SkelmorFrame* coreFrame = core.ProcessBlock (&work);
        if (coreFrame == nullptr)
            RemoveStringVoice (s);
        else
            FollowString (s, *coreFrame, pickup);
    }

    OutputNoteSummary summary;
    SummarizeOutputNotes (summary, &output);
    noteSummary.Store (summary);
    return &output;
}

void HexTracker2Module::ProcessOutputAudio (AudioBlock& block)
{
    HexInputRouting::RouteStrings (block, inputCopy, HexInputRouting::ChannelList (stringChannel), outputFrame);
}

bool HexTracker2Module::QueueDedicatedInput (const float* const* inputs, int32_t inputCount, int32_t sampleCount,
                                             SkelmorQueue& target)
{
    return HexInputRouting::QueueStrings (inputs, inputCount, sampleCount, target,
                                          HexInputRouting::ChannelList (stringChannel), dedicatedOverflows);
}

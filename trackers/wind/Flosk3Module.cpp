/*
 * Runs a pitch-tracking core on incoming audio blocks and publishes the input level and a note
 * summary beside the returned frame. Parameters are read again for each analysed block. A tuning
 * change is built outside the analysis and travels through two atomic slots: pendingTuning carries
 * it in, retiredTuning carries the replaced or refused one back out. Whoever exchanges a pointer
 * out of a slot owns it.
 */
#include "trackers/wind/Flosk3Module.h"

#include "modules/framework/AudioBlock.h"
#include "modules/framework/PitchNames.h"
#include "ui/render/Texture.h"
#include "ui/views/Style.h"

#include <math.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace
{
    uint32_t Grey (float level)
    {
        const auto g = (uint32_t) std::lround (255.0f * std::clamp (level, 0.0f, 1.0f));
        // The multiplication copies the level into the three colour bytes below full alpha: 0.5
        // rounds to 128 and gives 0xff808080.
        return 0xff000000u + g * 0x010101u;
    }
}

Flosk3Module::Flosk3Module (ModuleAPI& moduleApi, DedicatedInputSource& input)
    : DirectInputThreadedSkelmorModule (moduleApi, input, 1), core (moduleApi, initialLowestFrequency)
{
    const Style* style = GetStyle();
    // Default values for when GetStyle returns null. It has to be a named object because s may
    // refer to it for the rest of the constructor.
    const Style standard;
    const Style& s = style != nullptr ? *style : standard;

    reelTexture = api->CreateTexture (1);
    frameTexture = api->CreateTexture (1);
    if (frameTexture != nullptr)
        frameTexture->DrawBuiltInShape (50, -0.1f, 0.18f, -1.0f, 0.78f, 0.0f, 0.0f, s.backgroundLevel - 0.1f);
    bannerTexture = api->CreateTexture (1);
    if (bannerTexture != nullptr)
    {
        bannerTexture->SetColour (Grey (25.5f / 255.0f));
        bannerTexture->DrawRoundedRect (0.0f, 0.0f, 1.0f, 1.0f, 0.1f, 0.0f);
        bannerTexture->SetColour (Grey (s.textLevel));
        bannerTexture->DrawText ("Flosk is experimental. Please let us know how it works for your instrument over at "
                                 "the forum.",
                                 2, 1, 0.0f, 0.0f, 1.0f, 1.0f);
    }
    trackingButton = api->CreateButtonTexture ("Tracking", 0);

    api->SetInstrument (instrument);
    // The parameter holds 0 to 1 for 0 to 20 dB, so 12 dB is stored as 0.6; AnalyseHop128
    // multiplies by 20 again.
    SetParameter (gainParameter, std::clamp (api->GetInputGain(), 0.0f, 20.0f) / 20.0f);
    SetParameter (brightnessParameter, std::clamp (api->GetInputBrightness(), 0.0f, 1.0f));
    SetParameter (gateParameter, std::clamp (api->GetInputGate(), 0.0f, 1.0f));
    SetParameter (bendTriggerParameter, std::clamp (api->GetInputSensitivity(), 0.0f, 1.0f));
    SetParameter (resolutionParameter, 0.0f);
    SetParameter (offsetParameter, 0.5f);

    const int host = api->GetHostId();
    api->SetParameterHelpText (host, gainParameter,
                               "Before boosting the input gain, make sure your audio interface gain is set for a clean "
                               "and dynamic input.");
    api->SetParameterHelpText (host, brightnessParameter,
                               "Instrument brightness compensation. Set this to remove octave errors.");
    api->SetParameterHelpText (host, gateParameter, "Notes will trigger when the indicator is above the gate.");
    api->SetParameterHelpText (host, resolutionParameter, "Pitch resolution. Higher resolution => more latency.");
    api->SetParameterHelpText (host, bendTriggerParameter, "Note bend vs triggers tweak.");
    api->SetParameterHelpText (host, offsetParameter, "Note offset.");
}

Flosk3Module::~Flosk3Module()
{
    // The worker must be gone before the core it runs.
    StopDedicatedInput();
    delete pendingTuning.exchange (nullptr);
    delete retiredTuning.exchange (nullptr);
}

void Flosk3Module::SetParameter (int32_t index, float value)
{
    if (sources != nullptr)
        StoreModulationValue (sources[index], value);
}

std::string Flosk3Module::TuningSelector::ItemText (int32_t item)
{
    if (item < 0 || item >= reelItems)
        return "-";
    const int32_t key = firstReelNote + item;
    // Keys 60 to 71 get octave number 4.
    return std::string (NoteName (key)) + std::to_string (key / 12 - 1);
}

void Flosk3Module::TuningSelector::DoAction (int32_t item)
{
    // The tuning is in place before the analysis can see the request.
    module.api->SetStringTuning (0, firstReelNote + item);
    module.PrepareRetune();
}

int32_t Flosk3Module::TuningSelector::Current()
{
    const int32_t tuning = module.api->GetStringTuning (0);
    // A tuning outside the reel shows as its nearest end, so the result is a valid item.
    return tuning < firstReelNote ? 0 : std::min (tuning - firstReelNote, reelItems - 1);
}

float Flosk3Module::TriggerCoefficient (float bendTrigger)
{
    // The half-life spans 6 to 916 steps, and the result is the factor per step that halves a
    // value over it: about 0.891 at bendTrigger 0 and 0.9992 at 1.
    const double halfLife = 6.0 + 910.0 * (double) bendTrigger;
    if (halfLife < 0.0001)
        return 0.5f;
    const double e = -0.69314718055994530942 / halfLife;
    if (e > 20.0)
        return 485165184.0f;
    const auto c = (float) std::exp (e);
    return std::isnormal (c) && c > 0.0f ? c : 0.0001f;
}

float Flosk3Module::GainFactor (float dB)
{
    // 20 dB gives 10 and 0 dB gives 1. Levels of -100 dB and below, and NaN, give silence.
    return dB > -100.0f ? ::exp10f (0.05f * dB) : 0.0f;
}

std::string Flosk3Module::GainText (float v)
{
    char text[16] {};
    std::snprintf (text, sizeof (text), "%ddB", (int) std::floor ((double) v * 20.0 + 0.5));
    return text;
}

int32_t Flosk3Module::ReferenceNote (double lowestFrequency)
{
    // Written as a negation so that NaN returns 0 too, along with frequencies below 1 Hz.
    if (! (lowestFrequency >= 1.0))
        return 0;
    // 440 Hz is 6 octaves above 6.875 Hz, so it gives 72 - 3 = 69.
    return (int32_t) std::floor ((float) (12.0 * std::log2 (lowestFrequency / 6.875) - 3.0) + 0.5f);
}

void Flosk3Module::Configure (int32_t rate)
{
    // A prepared tuning is for the old rate or for the tuning read here.
    delete pendingTuning.exchange (nullptr);
    delete retiredTuning.exchange (nullptr);
    // PrepareRetune reads this rate later, so a tuning it builds matches the current
    // configuration.
    configuredRate.store (rate);
    dcBlocker.Prepare (rate);
    core.sampleRate = rate;
    core.SetLowestNote (api->GetStringTuning (0));
    displayedLowestFrequency.store (core.lowestFrequency);
}

void Flosk3Module::PrepareRetune()
{
    // Emptying this slot first matters: TakePreparedTuning declines a new tuning while a retired
    // one is still waiting.
    delete retiredTuning.exchange (nullptr);
    auto tuning = Tavrel32Core::BuildTuning (api->GetStringTuning (0), configuredRate.load());
    // The exchange also returns an earlier tuning that the analysis never took, and it is freed
    // here.
    delete pendingTuning.exchange (tuning.release());
}

void Flosk3Module::TakePreparedTuning()
{
    // Storing over an occupied retired slot would leak its tuning, so a pending one waits for a
    // later block.
    if (retiredTuning.load() != nullptr || pendingTuning.load() == nullptr)
        return;
    std::unique_ptr<Tavrel32Core::Tuning> tuning (pendingTuning.exchange (nullptr));
    // A tuning for another rate comes back refused; either way what is left goes to be freed elsewhere.
    core.AdoptTuning (tuning);
    retiredTuning.store (tuning.release());
    displayedLowestFrequency.store (core.lowestFrequency);
}

void Flosk3Module::ReleaseAnalysis()
{
    Configure (0);
}

SkelmorFrame* Flosk3Module::AnalyseHop128 (AudioBlock& block)
{
    TakePreparedTuning();

    MonoBuffer* mono = block.GetMono();
    // Returning here leaves the level and the summary as the previous block set them.
    if (mono == nullptr)
        return nullptr;
    const int32_t count = std::clamp (mono->count, 0, AudioBlock::maxSamples);
    // The block's samples are changed in place: the DC filter runs first, then the gain, so the
    // level below and the core both see the adjusted signal.
    dcBlocker.Process (0, mono->samples, count);

    const float factor = GainFactor (20.0f * GetParameterValue (gainParameter, true));
    if (factor != 1.0f)
        for (int32_t i = 0; i < count; ++i)
            mono->samples[i] *= factor;

    double energy = 0.0;
    for (int32_t i = 0; i < count; ++i)
        energy += (double) mono->samples[i] * mono->samples[i];
    // An empty block reports 0 instead of dividing by zero.
    inputLevel.exchange (count > 0 ? (float) std::sqrt (energy / count) : 0.0f);

    core.instrumentBrightness = GetParameterValue (brightnessParameter, true);
    core.triggerCoefficient = TriggerCoefficient (GetParameterValue (bendTriggerParameter, true));
    SkelmorFrame* frame = core.ProcessBlock (mono);

    OutputNoteSummary summary;
    SummarizeOutputNotes (summary, frame);
    noteSummary.Store (summary);
    return frame;
}

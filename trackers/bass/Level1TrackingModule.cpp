/*
 * Turns blocks of up to 128 samples into note frames and publishes three results for the face: the
 * input level, the template level and a note summary. Configure builds the resonator banks that
 * AnalyseHop128 works with, and ReleaseAnalysis shuts the analysis off by zeroing the sample rate.
 * The knobs and the polyphony reel reach a hop through parameter values and an atomic, read afresh
 * on each hop.
 */
#include "trackers/bass/Level1TrackingModule.h"

#include "modules/framework/AudioBlock.h"

#include <algorithm>
#include <cmath>

Level1TrackingModule::Level1TrackingModule (ModuleAPI& moduleApi, DedicatedInputSource& input)
    : DirectInputThreadedSkelmorModule (moduleApi, input, 0)
{
    reelTexture = api->CreateTexture (1);
    pictureTexture = api->CreateTexture (1);

    SetParameter (polyphonyParameter, 1.0f);
    const float gain = api->GetInputGain();
    // The interface's -10 to 10 dB becomes a knob position from 0 to 1, the inverse of the knob *
    // 20 - 10 used in AnalyseHop128: 0 dB gives 0.5, and anything below -10 dB gives 0.
    SetParameter (gainParameter, std::clamp (gain < -10.0f ? 0.0f : (std::min (gain, 10.0f) + 10.0f) / 20.0f, 0.0f, 1.0f));
    SetParameter (gateParameter, std::clamp (api->GetInputGate(), 0.0f, 1.0f));
}

Level1TrackingModule::~Level1TrackingModule()
{
    // The worker must be gone before the analysis it runs.
    StopDedicatedInput();
}

void Level1TrackingModule::SetParameter (int32_t index, float value)
{
    if (sources != nullptr)
        StoreModulationValue (sources[index], value);
}

std::string Level1TrackingModule::PolyphonySelector::ItemText (int32_t item)
{
    return item == 0 ? "MONOPHONIC" : item == 1 ? "DUOPHONIC" : "-";
}

void Level1TrackingModule::PolyphonySelector::DoAction (int32_t item)
{
    // Items count from 0 and voices from 1, so DUOPHONIC, item 1, stores 2; the next hop picks it
    // up.
    module.polyphony.exchange (item + 1);
}

int32_t Level1TrackingModule::PolyphonySelector::Current()
{
    return module.polyphony.load() - 1;
}

void Level1TrackingModule::Configure (int32_t rate)
{
    analysis.BuildResonatorBanks (GetLowestNote(), (double) rate);
    analysis.ClearState();
    dcBlocker.Prepare (rate);
}

void Level1TrackingModule::ResetAnalysis()
{
    analysis.ClearState();
    dcBlocker.Reset();
}

void Level1TrackingModule::ReleaseAnalysis()
{
    analysis.sampleRate = 0.0;
}

SkelmorFrame* Level1TrackingModule::AnalyseHop128 (AudioBlock& block)
{
    if (analysis.sampleRate <= 0.0)
        return nullptr;
    const int32_t count = block.count;
    analysis.workingFrame.msPerStep = (float) ((double) count / analysis.sampleRate * 1000.0);
    StereoBuffer* stereo = block.layout == AudioBlock::stereo ? block.stereoPlane.get() : nullptr;
    MonoBuffer* mono = block.layout == AudioBlock::mono ? block.monoPlane.get() : nullptr;
    // An empty block passes this check, which is why the level below guards its division by count.
    if (count > 128 || count < 0 || (stereo == nullptr && mono == nullptr))
        return nullptr;
    dcBlocker.Process (block);

    const int32_t lowestNote = GetLowestNote();
    const float gate = GetParameterValue (gateParameter, true);
    const float dB = GetParameterValue (gainParameter, true) * 20.0f - 10.0f;
    const float g = dB > -100.0f ? std::pow (10.0f, dB * 0.05f) : 0.0f;

    float* first = nullptr;
    if (stereo != nullptr)
    {
        for (int32_t i = 0; i < count; ++i)
        {
            stereo->left[i] *= g;
            stereo->right[i] *= g;
        }
        first = stereo->left;
    }
    else
    {
        if (g != 1.0f)
            for (int32_t i = 0; i < count; ++i)
                mono->samples[i] *= g;
        first = mono->samples;
    }

    MixToMono (block, mix);
    double energy = 0.0;
    for (int32_t i = 0; i < count; ++i)
        energy += (double) mix[i] * mix[i];
    inputLevel.exchange (count > 0 ? (float) std::sqrt (energy / count) : 0.0f);

    // The gain acts on the bank input a second time: the gate and the onset thresholds are tuned to it.
    for (int32_t i = 0; i < count; ++i)
    {
        // At 5 dB g is 1.778 and the samples already carry it once, so the bank gets the unscaled
        // input times 100 * 3.162, about 316.
        const float x = (float) (100.0 * g * first[i]);
        // A NaN or infinity fed to a resonator could stay in its state, so such samples become
        // silence.
        bankInput[i] = std::isfinite (x) ? x : 0.0f;
    }

    SkelmorFrame& frame = analysis.AnalyseHop (bankInput, count, lowestNote, polyphony.load(), GateThreshold (gate));
    templateLevel.exchange (analysis.templateLevel);

    OutputNoteSummary summary;
    SummarizeOutputNotes (summary, &frame);
    noteSummary.Store (summary);
    return &frame;
}

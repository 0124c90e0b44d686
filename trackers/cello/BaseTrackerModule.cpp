/*
 * Scales and measures the input on the audio thread, then runs spectrum and note analysis on hops
 * of 256 samples. Process changes the block in place before the threaded base sees it, so the hops
 * reaching AnalyseHop256 already carry the gain. The analysis hands its notes to the face through
 * noteSummary, while the selectors write the polyphony parameter and the note range that later
 * hops read.
 */
#include "trackers/cello/BaseTrackerModule.h"

#include "rack_api/ModulationSource.h"
#include "trackers/cello/FinalTracker3Module.h"
#include "trackers/highway/DFTModule.h"

#include <algorithm>
#include <cmath>

BaseTrackerModule::BaseTrackerModule (ModuleAPI& moduleApi, bool useWorker, const DedicatedInputSource* renderModeSource)
    : ThreadedSkelmorModule (moduleApi, 1, useWorker),
      renderMode (renderModeSource)
{
    reelTexture = api->CreateTexture (1);
    helpTexture = api->CreateTexture (1);
    hopFrame.Reset();
}

BaseTrackerModule::~BaseTrackerModule()
{
    // The worker must be gone before the modules it runs.
    {
        const std::scoped_lock lock (configMutex);
        StopWorker();
    }
    // The note tracker goes first because it can hold a plain pointer to the spectrum module.
    noteTracker.reset();
    spectrumModule.reset();
}

void BaseTrackerModule::SetParameter (int32_t index, float value)
{
    if (sources != nullptr)
        StoreModulationValue (sources[index], std::clamp (value, 0.0f, 1.0f));
}

void BaseTrackerModule::SetLowestNote (int32_t lowest)
{
    lowestNote.store (lowest);
    // The top is derived from the lowest note and stops at 100: 36 gives 91, while 48 and 55 both
    // count as 45 and give 100.
    highestNote.store (HighestNoteFor (lowest));
}

std::string BaseTrackerModule::PolyphonySelector::ItemText (int32_t item)
{
    return item == 0 ? "MONOPHONIC" : item == 1 ? "DUOPHONIC" : "-";
}

void BaseTrackerModule::PolyphonySelector::DoAction (int32_t item)
{
    module.api->ResetParameter (module.api->GetHostId(), polyphonyParameter);
    module.SetParameter (polyphonyParameter, static_cast<float> (item) / static_cast<float> (Count() - 1));
}

int32_t BaseTrackerModule::PolyphonySelector::Current()
{
    // Rounding at a half matches the < 0.5 test in AnalyseHop256, so the reel and the tracker
    // switch at the same value.
    return static_cast<int32_t> (std::floor (module.GetParameterValue (polyphonyParameter, false) + 0.5f));
}

std::string BaseTrackerModule::LowestNoteSelector::ItemText (int32_t item)
{
    switch (item)
    {
        case 0: return "E1 BASS";
        case 1: return "C2 CELLO";
        case 2: return "C3 VIOLA";
        case 3: return "G3 VIOLIN";
        default: return "-";
    }
}

void BaseTrackerModule::LowestNoteSelector::DoAction (int32_t item)
{
    const int32_t lowest = item == 1 ? 36 : item == 2 ? 48 : item == 3 ? 55 : 28;
    module.SetLowestNote (lowest);
    module.api->SetStringTuning (0, lowest);
}

int32_t BaseTrackerModule::LowestNoteSelector::Current()
{
    const int32_t lowest = module.lowestNote.load();
    // A lowest note that no item stands for shows as item 0, E1 BASS.
    return lowest == 55 ? 3 : lowest == 48 ? 2 : lowest == 36 ? 1 : 0;
}

SkelmorFrame* BaseTrackerModule::Process (AudioBlock* audio, SkelmorFrame* frame, bool* extra)
{
    if (audio != nullptr)
    {
        // A knob from 0 to 1 covers 0 to 20 dB: 0.5 is 10 dB, a factor of 3.162.
        const float dB = 20.0f * GetParameterValue (gainParameter, true);
        const float gain = dB > -100.0f ? std::pow (10.0f, dB / 20.0f) : 0.0f;
        const int32_t count = std::clamp (audio->count, 0, AudioBlock::maxSamples);
        if (audio->layout == AudioBlock::eightChannels && audio->eightChannelPlane != nullptr)
            ScaleMultiChannelBuffer (*audio->eightChannelPlane, gain);
        else if (audio->layout == AudioBlock::stereo && audio->stereoPlane != nullptr)
            for (int32_t i = 0; i < count; ++i)
            {
                audio->stereoPlane->left[i] *= gain;
                audio->stereoPlane->right[i] *= gain;
            }
        else if (audio->layout == AudioBlock::mono && audio->monoPlane != nullptr && gain != 1.0f)
            for (int32_t i = 0; i < count; ++i)
                audio->monoPlane->samples[i] *= gain;

        // Samples of an earlier block must not count towards the level if MixToMono leaves part of
        // the buffer unwritten.
        std::fill (std::begin (mix), std::end (mix), 0.0f);
        MixToMono (*audio, mix);
        double energy = 0.0;
        for (int32_t i = 0; i < count; ++i)
            energy += static_cast<double> (mix[i]) * mix[i];
        inputLevel.store (count > 0 ? static_cast<float> (std::sqrt (energy / count)) : 0.0f);
    }
    return ThreadedSkelmorModule::Process (audio, frame, extra);
}

bool BaseTrackerModule::IsNonRealtime()
{
    return renderMode != nullptr && renderMode->IsNonRealtime();
}

void BaseTrackerModule::Configure (int32_t rate)
{
    configuredRate = rate;
    dcBlocker.Prepare (rate);
    if (spectrumModule != nullptr)
        spectrumModule->Prepare (false, rate, 0);
    if (noteTracker != nullptr)
        noteTracker->Prepare (false, rate, 0);
}

void BaseTrackerModule::ReleaseAnalysis()
{
    // A rate of 0 makes AnalyseHop256 return null until Configure sets a rate again.
    configuredRate = 0;
}

SkelmorFrame* BaseTrackerModule::AnalyseHop256 (AudioBlock& block)
{
    if (configuredRate == 0 || block.count != 256 || spectrumModule == nullptr || noteTracker == nullptr)
        return nullptr;
    dcBlocker.Process (block);
    hopFrame.Reset();
    // The knob's 0 to 1 becomes a floor from -90 to -70 dB, the same span the meter in Render
    // uses; 0.5 is -80 dB.
    spectrumModule->gateLevelDb = static_cast<double> (static_cast<float> (20.0 * GetParameterValue (noiseFloorParameter, true) - 90.0));
    noteTracker->gateLevel = GetParameterValue (gateParameter, true);
    noteTracker->monophonic = GetParameterValue (polyphonyParameter, true) < 0.5f;
    // The spectrum must be fresh before the note tracker runs, which reads it through its own
    // pointer and ignores the block and frame passed to it.
    spectrumModule->Process (&block, &hopFrame, nullptr);
    SkelmorFrame* result = noteTracker->Process (&block, &hopFrame, nullptr);

    OutputNoteSummary summary;
    SummarizeOutputNotes (summary, result);
    noteSummary.Store (summary);
    return result;
}

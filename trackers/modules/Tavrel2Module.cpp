/*
 * Turns guitar audio into note frames: the knobs set what is wanted, and each 256-sample hop is
 * tracked with the recognisers at hand. Process reads the knobs and the interface into atomics,
 * which the analysis methods load when a hop arrives. AnalyseHop256 carries the main path: it
 * removes DC, exchanges recognisers if a new set is ready, applies the gain, and runs the
 * recognisers on a scaled copy. With a secondary recogniser, the spectrum module and the highway
 * tracker refine the result. Configure must give a sample rate before hops count, and after
 * ReleaseAnalysis they are ignored until it does so again.
 */
#include "trackers/modules/Tavrel2Module.h"

#include "modules/framework/AudioBlock.h"
#include "modules/framework/ModuleEngine.h"
#include "modules/framework/PitchNames.h"
#include "state/LoadData.h"
#include "trackers/highway/HighwayTrackerModule.h"
#include "trackers/recognition/processors/RecognitionProcessor.h"

#include <algorithm>
#include <cmath>

namespace
{
    constexpr int32_t hopLength = 256;

    // Keeps loops inside a plane's arrays whatever count a block carries: a negative count gives
    // 0, a too large one the plane's capacity.
    int32_t PlaneSamples (int32_t count) { return std::clamp (count, 0, AudioBlock::maxSamples); }

    void Scale (float* samples, int32_t count, float gain)
    {
        for (int32_t i = 0; i < PlaneSamples (count); ++i)
            samples[i] *= gain;
    }
}

// The order matters: defaults go into the parameters first, the saved state is loaded over them,
// and only then are the atomics filled from the outcome.
Tavrel2Module::Tavrel2Module (ModuleAPI& moduleApi, ModuleEngine& engine, const LoadData& state)
    : DirectInputThreadedSkelmorModule (moduleApi, engine, 1)
{
    tuningSelectorTexture = api->CreateTexture (1);
    labelTexture = api->CreateTexture (1);
    meterTexture = api->CreateTexture (1);
    DrawMeterShape();

    const PluginHostID host = api->GetHostId();
    api->SetParameterHelpText (host, gainParameter,
                               "Before boosting the input gain, make sure your audio interface gain is set for a clean "
                               "and dynamic input.");
    api->SetParameterHelpText (host, gateParameter,
                               "Notes will trigger when the indicator is above the gate. Set low for low latency and "
                               "high responsiveness");
    api->SetParameterHelpText (host, noiseFloorParameter,
                               "Set input gain first. Then set to the indicator position when your guitar is silent. A "
                               "good preamp should achive high dynamic range and a low noise floor");
    api->SetInstrument (10);

    SetParameter (modelParameter, 1.0f);
    // The interface keeps the gain in dB from 0 to 20, the knob from 0 to 1: 10 dB becomes 0.5,
    // and 30 dB is held at 1.
    SetParameter (gainParameter, std::clamp (std::clamp (api->GetInputGain(), 0.0f, 20.0f) / 20.0f, 0.0f, 1.0f));
    SetParameter (gateParameter, std::clamp (api->GetInputGate(), 0.0f, 1.0f));
    SetParameter (noiseFloorParameter, 1.0f);
    DrawLabel();
    api->SetParameterState (0, modelParameter, 3);

    LoadSavedState (state);

    ReadParameters (false);

    dftModule = std::make_unique<DFTModule> (*api);
    // The tracker keeps working with the spectrum module handed to it here, so that one is built
    // first. Its member is also declared first, which makes it outlive the tracker on destruction.
    highwayTracker = std::make_unique<HighwayTrackerModule> (*api, dftModule.get());
}

Tavrel2Module::~Tavrel2Module()
{
    // The worker must be gone before the processors and frames it uses.
    StopDedicatedInput();
}

// The middle model takes the half of the knob's travel from 0.25 up to 0.75: 0.2 gives floor(0.9)
// = 0 and model 1, 0.5 gives floor(1.5) = 1 and model 2, 0.75 gives floor(2.0) = 2 and model 3.
// NaN also ends at model 3.
int32_t Tavrel2Module::ModelFromKnob (float v)
{
    const double c = std::floor (2.0 * (double) v + 0.5);
    return c == 0.0 ? 1 : c == 1.0 ? 2 : 3;
}

// Clamps to the five notes the tuning reel offers: a preference of 0 becomes 36, 38 stays, and 45
// becomes 40.
int32_t Tavrel2Module::LowestStringNote (int32_t preference)
{
    return preference < 37 ? 36 : std::min (preference, 40);
}

std::string Tavrel2Module::NoteName (int32_t note)
{
    return NoteNameWithOctave (note);
}

void Tavrel2Module::SetParameter (int32_t index, float value)
{
    if (sources != nullptr)
        StoreModulationValue (sources[index], value);
}

// Converts knob positions to the units the analysis uses. The stores are relaxed because each
// value stands alone; a hop may see a new gain together with an old gate.
void Tavrel2Module::ReadParameters (bool audioSide)
{
    requestedModel.store (ModelFromKnob (GetParameterValue (modelParameter, audioSide)), std::memory_order_relaxed);
    lowestStringNote.store (LowestStringNote (api->GetStringTuning (0)), std::memory_order_relaxed);

    const float g = 20.0f * GetParameterValue (gainParameter, audioSide);
    // Decibels to a factor: knob 0.5 is 10 dB, about 3.16. The comparison is false for NaN, so a
    // broken value mutes the input instead of spreading through it.
    inputGain.store (g > -100.0f ? std::pow (10.0f, g / 20.0f) : 0.0f, std::memory_order_relaxed);
    // Halved here and doubled again for the indicator in AnalyseHop256, so knob and indicator
    // share one scale.
    gate.store (0.5f * GetParameterValue (gateParameter, audioSide), std::memory_order_relaxed);
    noiseFloorDb.store (20.0f * GetParameterValue (noiseFloorParameter, audioSide) - 90.0f, std::memory_order_relaxed);
}

void Tavrel2Module::Prepare (bool flag, int32_t rate, int32_t blockSize)
{
    // Preparing happens off the audio thread: the processors for the rate are built here, so the first hops track.
    ReadParameters (true);
    // Published before the base class prepares, so that a following Configure can take the set at
    // once instead of requesting one and waiting.
    if (blockSize == 128 && rate > 0 && ! stopped.load())
        builder.Publish (RecognitionProcessorSet::Build ({ GetRequestedModel(), GetLowestStringNote(), rate }));
    DirectInputThreadedSkelmorModule::Prepare (flag, rate, blockSize);
}

SkelmorFrame* Tavrel2Module::Process (AudioBlock* audio, SkelmorFrame* frame, bool* extra)
{
    // Knobs are read before the block is passed on, so that analysis of this block can already use
    // them.
    ReadParameters (true);
    return ThreadedSkelmorModule::Process (audio, frame, extra);
}

void Tavrel2Module::ObserveFrame (SkelmorFrame* output)
{
    ThreadedSkelmorModule::ObserveFrame (output);
    // Render compares this with the current generation and shows no notes when the two differ.
    summaryGeneration.store (hostGeneration, std::memory_order_relaxed);

    SummarizeOutputNotes (observedSummary, output);
    noteSummary.Store (observedSummary);
}

OutputNoteSummary Tavrel2Module::GetNoteSummary() const
{
    return noteSummary.Load();
}

// The rate has to be stored before the recognisers are updated, because it is part of the setup
// they are matched against.
void Tavrel2Module::Configure (int32_t rate)
{
    sampleRate = rate;
    dcBlocker.Prepare (rate);
    trackedFrame.count = 0;
    resultFrame.count = 0;
    lowNoteFrame.count = 0;
    UpdateRecognitionProcessors (true);
}

void Tavrel2Module::ResetAnalysis()
{
    trackedFrame.Reset();
    resultFrame.Reset();
    lowNoteFrame.Reset();
    // No gate in the knob's range equals -1, so the next tracked hop sends the gate again.
    lastGate = -1.0f;
    dcBlocker.Reset();
    if (processors == nullptr)
        return;
    processors->primary->Clear();
    if (processors->secondary != nullptr)
    {
        processors->secondary->Clear();
        dftModule->Prepare (false, sampleRate, 0);
        highwayTracker->ClearState();
    }
    // A cleared set counts as unused: the next configuration may keep it, and a replacement wanted
    // because of old notes is no longer needed.
    processors->hopsAnalysed = 0;
    freshWanted = false;
}

// A rate of 0 makes both hop methods and the recogniser update return early. The set is handed to
// the builder rather than destroyed here.
void Tavrel2Module::ReleaseAnalysis()
{
    sampleRate = 0;
    builder.Retire (std::move (processors));
    requestPending = false;
    freshWanted = false;
    appliedModel.store (0, std::memory_order_relaxed);
    appliedLowestNote.store (0, std::memory_order_relaxed);
}

void Tavrel2Module::UpdateRecognitionProcessors (bool configuring)
{
    if (sampleRate <= 0)
        return;

    const RecognitionSetup wanted { GetRequestedModel(), GetLowestStringNote(), sampleRate };
    if (configuring)
    {
        // A set published while preparing may have replaced the answer to an earlier request: ask again if needed.
        requestPending = false;
        if (processors != nullptr && processors->hopsAnalysed > 0)
            freshWanted = true;
    }
    // Nothing to do while the set in use fits. A knob moved away and back before the change was
    // picked up therefore costs no rebuild.
    if (processors != nullptr && processors->setup == wanted && ! freshWanted)
        return;

    if (auto ready = builder.TakeReady())
    {
        if (ready->setup == wanted)
        {
            builder.Retire (std::move (processors));
            processors = std::move (ready);
            if (processors->spectrumAnalysis != nullptr)
            {
                // The highway tracker reads the spectrum module, so that module takes over the new
                // analysis before the tracker is prepared.
                dftModule->Adopt (processors->spectrumAnalysis, sampleRate);
                highwayTracker->Prepare (false, sampleRate, 0);
            }
            lastGate = -1.0f;
            requestPending = false;
            freshWanted = false;
            appliedModel.store (wanted.model, std::memory_order_relaxed);
            appliedLowestNote.store (wanted.lowestNote, std::memory_order_relaxed);
            return;
        }
        // An answer to an outdated wish: if the knob went to model 1 and on to model 2, the set
        // for 1 may arrive first. It is given back, and the old set tracks on until the one for 2
        // is there.
        builder.Retire (std::move (ready));
    }

    // Asks once for each wanted setup; without the pending flag every hop would repeat the request
    // until the answer came.
    if (! requestPending || ! (requestedSetup == wanted))
    {
        builder.Request (wanted);
        requestedSetup = wanted;
        requestPending = true;
    }
}

void Tavrel2Module::GainAndMeter (AudioBlock& hop)
{
    const float gain = inputGain.load (std::memory_order_relaxed);
    if (gain != 1.0f)
    {
        if (hop.layout == AudioBlock::mono && hop.monoPlane != nullptr)
            Scale (hop.monoPlane->samples, hop.monoPlane->count, gain);
        else if (hop.layout == AudioBlock::stereo && hop.stereoPlane != nullptr)
        {
            Scale (hop.stereoPlane->left, hop.stereoPlane->count, gain);
            Scale (hop.stereoPlane->right, hop.stereoPlane->count, gain);
        }
        else if (hop.layout == AudioBlock::eightChannels && hop.eightChannelPlane != nullptr)
            ScaleMultiChannelBuffer (*hop.eightChannelPlane, gain);
    }

    // Mixed after the gain, so the meter shows the boosted level. AnalyseHop256 also uses this mix
    // as the recogniser's source for stereo hops.
    MixToMono (hop, mono);
    const int32_t n = PlaneSamples (hop.count);
    double sum = 0.0;
    for (int32_t i = 0; i < n; ++i)
        sum += (double) mono[i] * mono[i];
    // An empty hop and a non-finite sum both read as silence, which keeps NaN out of the panel's
    // meter.
    const double rms = n > 0 ? std::sqrt (sum / n) : 0.0;
    inputRms.exchange (std::isfinite (rms) ? (float) rms : 0.0f);
}

SkelmorFrame* Tavrel2Module::AnalyseHop128 (AudioBlock& hop)
{
    if (sampleRate != 0 && hop.count == 128)
        GainAndMeter (hop);
    return nullptr;
}

SkelmorFrame* Tavrel2Module::AnalyseHop256 (AudioBlock& hop)
{
    if (sampleRate == 0 || hop.count != hopLength)
        return nullptr;
    dcBlocker.Process (hop);

    // Must run before the pointers below are taken, since it may replace the set they point into.
    UpdateRecognitionProcessors (false);
    // After a break in the host's stream the old processors still hold the notes from before it: they would
    // sound again, so nothing is tracked until the fresh ones arrive.
    RecognitionProcessor* primary = processors != nullptr && processors->setup.sampleRate == sampleRate && ! freshWanted
                                        ? processors->primary.get() : nullptr;

    const float g = gate.load (std::memory_order_relaxed);
    if (primary != nullptr && (g != lastGate || std::isnan (g) || std::isnan (lastGate)))
    {
        primary->SetGate (g);
        if (processors->secondary != nullptr)
            processors->secondary->SetGate (g);
        lastGate = g;
    }

    // Duration of one hop in milliseconds: 256 samples at 48000 Hz are about 5.33.
    trackedFrame.msPerStep = (float) (256.0 / sampleRate * 1000.0);
    // Runs even without recognisers, so the input meter works while the first set is still being
    // built.
    GainAndMeter (hop);

    RecognitionProcessor* secondary = primary != nullptr ? processors->secondary.get() : nullptr;
    if (secondary != nullptr)
    {
        dftModule->gateLevelDb = noiseFloorDb.load (std::memory_order_relaxed);
        // The spectrum of this hop must be in place before the highway tracker runs further down.
        dftModule->Process (&hop, nullptr, nullptr);
    }

    const float* source = nullptr;
    if (hop.layout == AudioBlock::mono && hop.monoPlane != nullptr)
        source = hop.monoPlane->samples;
    else if (hop.layout == AudioBlock::eightChannels && hop.eightChannelPlane != nullptr)
        source = hop.eightChannelPlane->pairs[0].left;
    else if (hop.layout == AudioBlock::stereo)
        source = mono;
    // A non-finite sample would stay in the processors' histories for good.
    for (int32_t i = 0; i < hopLength; ++i)
        recogniserInput[i] = source != nullptr && std::isfinite (source[i]) ? (float) ((double) source[i] * 0.1) : 0.0f;

    SkelmorFrame* result = nullptr;
    if (primary != nullptr)
    {
        RecognitionReport report;
        const bool analysed = primary->Process (recogniserInput, hopLength, trackedFrame, report);
        if (analysed)
        {
            // Works on a copy because trackedFrame goes back into the primary recogniser with the
            // next hop; squaring the levels there would compound from hop to hop.
            resultFrame = trackedFrame;
            resultFrame.flags = 2;

            if (processors->setup.model == 1)
                for (int32_t v = 0; v < std::clamp (resultFrame.count, 0, SkelmorFrame::voiceCapacity); ++v)
                    for (auto& harmonic : resultFrame.voices[v].harmonics)
                        harmonic.level *= harmonic.level;
            result = &resultFrame;
        }

        // The low-note recogniser hears every hop, also those after which the primary one (at twice or four times
        // the base rate) has not yet analysed: a hop left out would cut its input history apart.
        if (secondary != nullptr)
        {
            // The hint is cleared first and set only for a single voice above the limit, so one
            // from an earlier hop can't linger.
            dftModule->monoHintAge = 0;
            dftModule->monoHintPitch = 0.0f;
            // Reuses the buffer in place, which is possible only after the primary has read it: a
            // sample of 0.5 reached the primary as 0.05 and reaches the secondary as 0.025.
            for (float& x : recogniserInput)
                x = (float) ((double) x * 0.5);
            RecognitionReport lowNoteReport;
            secondary->Process (recogniserInput, hopLength, lowNoteFrame, lowNoteReport);
            if (lowNoteFrame.count == 1 && lowNoteFrame.voices[0].NewestPitch() > 39.67f)
            {
                dftModule->monoHintAge = lowNoteFrame.voices[0].age;
                dftModule->monoHintPitch = lowNoteFrame.voices[0].NewestPitch();
            }
            if (analysed)
            {
                // This block has no audio layout, just a length; the notes come in through
                // resultFrame.
                AudioBlock auxiliary (AudioBlock::none, std::min (hop.count, hopLength));
                result = highwayTracker->Process (&auxiliary, &resultFrame, nullptr);
            }
        }
        // Counts hops that gave no frame too, since they already left audio in the histories. Any
        // count above 0 makes the next Configure want a fresh set.
        ++processors->hopsAnalysed;
    }

    // Undoes the halving of the gate: knob 0.6 is a gate of 0.3, and a salience of 0.3 shows as
    // 0.6, exactly at the knob.
    indicatorLevel.store (primary != nullptr ? 2.0f * primary->GetPeakSalience() : 0.0f, std::memory_order_relaxed);
    return result;
}

/*
 * Turns 128-sample hops of guitar input into tracked voices. ReadKnobs publishes gain, gate and
 * mode through atomics; AnalyseHop128 then removes DC, mixes the hop to mono, feeds it to the ring
 * and the selected engine, and has ConvertNotes update trackedFrame from the notes reported.
 * Configure has to build the engine state for the rate first, and until then hops return an empty
 * frame. Voices and bindings are cleared together when the engine changes or restarts, because
 * bindings refer to voices by id.
 */
#include "trackers/modules/Tavrel4Module.h"

#include "dsp/fft/FFT.h"
#include "modules/framework/AudioBlock.h"
#include "modules/framework/DedicatedAudioInput.h"
#include "state/LoadData.h"
#include "tracker_engine/live/TrackerEngineHandle.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <stdexcept>

namespace
{
    constexpr int32_t tavrel4Hop = 128;
    constexpr float tavrel4SampleLimit = 32.0f;
    constexpr const char* tavrel4Failure = "Could not initialise the Tavrel 4 trackers";

    // 0..1, with anything not a number at 0.
    float UnitValue (float v) { return v >= 0.0f ? std::min (v, 1.0f) : 0.0f; }

    // Engine callback; context is the caller's TrackerFrame. Each call overwrites it, so after
    // several reports in one hop the last one remains.
    void CopyTrackerFrame (void* context, const TrackerFrame* frame)
    {
        *static_cast<TrackerFrame*> (context) = *frame;
    }

    SkelmorFrame::Voice* FindVoiceById (SkelmorFrame& frame, int32_t nid)
    {
        for (int32_t i = 0; i < std::clamp (frame.count, 0, SkelmorFrame::voiceCapacity); ++i)
            if (frame.voices[i].nid == nid)
                return &frame.voices[i];
        return nullptr;
    }

    // Closes the gap by moving later voices down one place, which keeps their order but leaves
    // pointers to them stale. An id that is not found changes nothing.
    void RemoveVoiceById (SkelmorFrame& frame, int32_t nid)
    {
        const int32_t n = std::clamp (frame.count, 0, SkelmorFrame::voiceCapacity);
        for (int32_t i = 0; i < n; ++i)
        {
            if (frame.voices[i].nid != nid)
                continue;
            for (int32_t j = i + 1; j < n; ++j)
                frame.voices[j - 1] = frame.voices[j];
            frame.count = n - 1;
            return;
        }
    }

    void UpdateTrackedVoice (SkelmorFrame::Voice& voice, float pitch, float level,
                             const SkelmorFrame::Harmonic (&harmonics)[SkelmorFrame::harmonicCount])
    {
        // The input pitch is kept unclamped, while the history below takes 1 to 127, with NaN
        // entering as 1.
        voice.inputPitch = std::isfinite (pitch) ? pitch : 0.0f;
        PushHistory (voice.pitch, voice.pitchHead, pitch >= 1.0f ? std::min (pitch, 127.0f) : 1.0f);
        PushHistory (voice.pressure, voice.pressureHead, std::clamp (level, 0.0f, 1000.0f));
        PushHistory (voice.brightness, voice.brightnessHead, HarmonicTableBrightness (harmonics));
        std::copy (std::begin (harmonics), std::end (harmonics), voice.harmonics);
    }
}

// Everything that depends on the sample rate, built and freed as one unit. Configure installs it
// only when complete, so a non-null state means that both engines and the transform exist.
struct Tavrel4Module::EngineState
{
    TrackerEngineHandle* engines[2] {};
    int32_t rate = 0;
    // Index into engines of the one being fed, or -1 for none.
    int32_t active = -1;
    // Links library note keys to voice ids, in the order of the last reported frame. An nid of 0
    // marks an empty slot.
    NoteBinding bindings[TrackerFrame::kMaximumNotes] {};
    std::unique_ptr<FFT> fft;
    float ring[spectrumSize] {};
    float window[spectrumSize] {};
    float spectrum[2 * spectrumSize] {};
    // Where the next hop is written, which is also the oldest sample in the ring.
    int32_t ringPosition = 0;
};

// Also runs for a half-built state when Configure throws, so either engine pointer can be null
// here.
void Tavrel4Module::EngineStateRelease::operator() (EngineState* released) const
{
    released->fft.reset();
    DestroyTrackerEngine (released->engines[1]);
    DestroyTrackerEngine (released->engines[0]);
    delete released;
}

void Tavrel4Module::FailureNotice::handleAsyncUpdate()
{
    // JUCE delivers this on the message thread, the only place that touches the flag, so a plain
    // bool is enough.
    if (logged)
        return;
    logged = true;
    api.Log (tavrel4Failure, true);
}

Tavrel4Module::Tavrel4Module (ModuleAPI& moduleApi, DedicatedInputSource& input, const LoadData& saved,
                              EngineFactory factory)
    : DirectInputThreadedSkelmorModule (moduleApi, input, 0),
      createEngine (factory != nullptr ? factory : CreateTrackerEngine),
      failureNotice (moduleApi)
{
    meterTexture = api->CreateTexture (1);
    DrawMeterShape();
    api->SetInstrument (10);

    SetParameter (enableParameter, 1.0f);
    SetParameter (modelParameter, 0.0f);
    // The knob spans 0 to 20 dB, so a preference of 10 dB sets it to 0.5.
    SetParameter (gainParameter, UnitValue (api->GetInputGain() / 20.0f));
    SetParameter (gateParameter, UnitValue (api->GetInputGate()));
    for (const int32_t index : { enableParameter, modelParameter, gainParameter, gateParameter })
        api->SetParameterState (0, index, 3);

    const PluginHostID host = api->GetHostId();
    api->SetParameterHelpText (host, modelParameter, "Choose the guitar tracking model");
    api->SetParameterHelpText (host, gainParameter,
                               "Boost the tracking input. The ring shows its RMS level after gain, from -60 to 0 dBFS.");
    api->SetParameterHelpText (host, gateParameter,
                               "A detected note can start when its level reaches the pointer. The ring follows new "
                               "notes first. Fully left disables the gate.");
    // Comes before the saved state is loaded, so that the defaults are the preferences set above
    // and not the saved values.
    api->StoreParameterDefaults (0);

    LoadSavedState (saved);

    // Publishes the loaded knobs now, so that the atomics are right before the first audio block
    // calls Process.
    ReadKnobs (false);
}

Tavrel4Module::~Tavrel4Module()
{
    // The worker must be gone before the engines it runs.
    StopDedicatedInput();
    state.reset();
}

int32_t Tavrel4Module::NoteIdFromCounter (int32_t v)
{
    // Bit 28 keeps the id positive and never 0, which is what lets 0 mean an empty binding. A
    // counter value of 5 gives 0x10000005; values 2^28 apart give the same id.
    return (int32_t) (((uint32_t) v & 0x0FFFFFFFu) | 0x10000000u);
}

float Tavrel4Module::StartThreshold (float g)
{
    // Written as a negated test so that NaN also returns 0, which lets every note start.
    if (! (g > 0.0f))
        return 0.0f;
    // The knob spans -72 to -24 dB. For g = 0.5 this is -48 dB, and the result is 200 * sqrt
    // (0.00398), about 12.6; for g = 1 it is about 50.2.
    const double dB = 48.0 * std::min (g, 1.0f) - 72.0;
    return (float) (200.0 * std::sqrt (std::pow (10.0, dB / 20.0)));
}

void Tavrel4Module::SetParameter (int32_t index, float value)
{
    if (sources != nullptr)
        StoreModulationValue (sources[index], value);
}

void Tavrel4Module::ReadKnobs (bool audioSide)
{
    // Raising 10 to the knob value gives 0 to 20 dB as a factor of 1 to 10; the middle position
    // gives about 3.16.
    inputGain.store (std::pow (10.0f, UnitValue (GetParameterValue (gainParameter, audioSide))),
                     std::memory_order_relaxed);
    gate.store (UnitValue (GetParameterValue (gateParameter, audioSide)), std::memory_order_relaxed);

    const uint32_t mode = GetParameterValue (enableParameter, audioSide) < 0.5f ? 0u
                          : GetParameterValue (modelParameter, audioSide) < 0.5f ? 1u : 2u;
    // The low two bits hold the mode and the rest count its changes. From word 1, choosing mode 2
    // stores 6, and going back to mode 1 stores 9. A switch away and back between two hops
    // therefore still shows as a different word, and AnalyseHop128 restarts the engine.
    const uint32_t word = modeWord.load (std::memory_order_relaxed);
    if ((word & 3u) != mode)
        modeWord.store ((word & ~3u) + mode + 4u, std::memory_order_release);
}

SkelmorFrame* Tavrel4Module::Process (AudioBlock* audio, SkelmorFrame* frame, bool* extra)
{
    // Read before the base class runs, so that this block is handled with the current knob values.
    ReadKnobs (true);
    SkelmorFrame* output = ThreadedSkelmorModule::Process (audio, frame, extra);
    if (output == nullptr || frame == nullptr)
        return output;
    // The analysis fills in voices only, so the performance data of the incoming frame is carried
    // over to the output.
    output->program = frame->program;
    output->flags = frame->flags;
    output->controllers = frame->controllers;
    output->playHead = frame->playHead;
    return output;
}

void Tavrel4Module::ObserveFrame (SkelmorFrame* output)
{
    ThreadedSkelmorModule::ObserveFrame (output);
    // Records the host generation that the summary belongs to; Render hides the notes once the
    // generation has moved on.
    summaryGeneration.store (hostGeneration, std::memory_order_relaxed);
    SummarizeOutputNotes (observedSummary, output);
    noteSummary.Store (observedSummary);
}

OutputNoteSummary Tavrel4Module::GetNoteSummary() const
{
    return noteSummary.Load();
}

int32_t Tavrel4Module::GetActiveEngine() const
{
    return state != nullptr ? state->active : -1;
}

TrackerEngineHandle* Tavrel4Module::GetEngine (int32_t kind) const
{
    return state != nullptr && (kind == 0 || kind == 1) ? state->engines[kind] : nullptr;
}

void Tavrel4Module::ReleaseEngineState()
{
    state.reset();
}

void Tavrel4Module::ReleaseAnalysis()
{
    ReleaseEngineState();
    // With the engines gone AnalyseHop128 keeps returning this frame, so its voices have to end
    // here.
    trackedFrame.count = 0;
    inputLevel.exchange (0.0f);
    noteLevel.store (0.0f);
}

// Needs a non-null state. The engine itself is not reset here: callers first call
// ResetTrackerEngine on the one that was running.
void Tavrel4Module::ClearTracking()
{
    for (auto& binding : state->bindings)
        binding = {};
    trackedFrame.count = 0;
    // Old samples would otherwise stay in the spectrum of new notes for up to 16 hops.
    std::fill (std::begin (state->ring), std::end (state->ring), 0.0f);
    state->ringPosition = 0;
}

void Tavrel4Module::ResetAnalysis()
{
    dcBlocker.Reset();
    if (state == nullptr)
        return;
    if (state->active == 0 || state->active == 1)
        ResetTrackerEngine (state->engines[state->active]);
    // With no engine active, the next hop goes through the selection in AnalyseHop128 again and
    // picks the one the mode asks for.
    state->active = -1;
    ClearTracking();
    inputLevel.exchange (0.0f);
    noteLevel.store (0.0f);
}

void Tavrel4Module::Configure (int32_t rate)
{
    // Length of one 128-sample hop in milliseconds, about 2.67 at 48000 Hz. A rate of 0 or less
    // gives 0 and avoids the division.
    trackedFrame.msPerStep = rate > 0 ? 128000.0f / (float) rate : 0.0f;
    dcBlocker.Prepare (rate);

    // The same rate keeps its engines and only restarts them, so a repeated call allocates
    // nothing.
    if (state != nullptr && state->rate == rate)
    {
        ResetAnalysis();
        return;
    }

    ReleaseEngineState();
    trackedFrame.count = 0;
    inputLevel.exchange (0.0f);
    noteLevel.store (0.0f);
    // A rate whose engines could not be built is not tried again on every reset: that would allocate and plan a
    // transform each time for the same failure.
    if ((rate != 44100 && rate != 48000) || rate == failedRate)
        return;

    // A failure here must not reach the analysing thread: the module stays silent and says so once.
    try
    {
        // Built aside under the releasing deleter, so that an exception at any step below frees
        // what exists so far and leaves state null.
        std::unique_ptr<EngineState, EngineStateRelease> fresh (new EngineState);
        fresh->rate = rate;
        fresh->engines[0] = createEngine (0, (double) rate);
        fresh->engines[1] = createEngine (1, (double) rate);
        if (fresh->engines[0] == nullptr || fresh->engines[1] == nullptr)
            throw std::runtime_error (tavrel4Failure);
        fresh->fft = CreateFFT ((uint32_t) spectrumSize);
        // Hann window, 0 at both ends and close to 1 in the middle.
        for (int32_t i = 0; i < spectrumSize; ++i)
            fresh->window[i] = (float) (0.5 - 0.5 * std::cos (2.0 * M_PI * i / (spectrumSize - 1)));
        state = std::move (fresh);
    }
    catch (const std::exception&)
    {
        failedRate = rate;
        // The exchange lets only the first failure post the notice, even if another rate fails
        // later.
        if (! enginesFailed.exchange (true))
            failureNotice.Post();
    }
}

// Mono is taken at full gain, stereo as the average of both sides, and eight channels as the plain
// sum of the first three pairs. With a gain of 2, a stereo sample of 0.4 on both sides gives 0.4 +
// 0.4 = 0.8.
void Tavrel4Module::MixHop (const AudioBlock& hop, float* mono)
{
    std::fill (mono, mono + tavrel4Hop, 0.0f);
    const float gain = inputGain.load (std::memory_order_relaxed);
    const auto add = [mono] (const float* samples, float g)
    {
        // Skips samples that are not finite, so one bad value on a channel does not spoil the
        // others.
        for (int32_t i = 0; i < tavrel4Hop; ++i)
            if (std::isfinite (samples[i]))
                mono[i] += g * samples[i];
    };

    if (hop.layout == AudioBlock::mono && hop.monoPlane != nullptr)
        add (hop.monoPlane->samples, gain);
    else if (hop.layout == AudioBlock::stereo && hop.stereoPlane != nullptr)
    {
        add (hop.stereoPlane->left, 0.5f * gain);
        add (hop.stereoPlane->right, 0.5f * gain);
    }
    else if (hop.layout == AudioBlock::eightChannels && hop.eightChannelPlane != nullptr)
        for (int32_t pair = 0; pair < 3; ++pair)
        {
            add (hop.eightChannelPlane->pairs[pair].left, gain);
            add (hop.eightChannelPlane->pairs[pair].right, gain);
        }

    double sum = 0.0;
    for (int32_t i = 0; i < tavrel4Hop; ++i)
    {
        // An overflowing sum of finite samples clamps like any loud one; opposite infinities cancel to silence.
        float& s = mono[i];
        s = s > tavrel4SampleLimit ? tavrel4SampleLimit : s < -tavrel4SampleLimit ? -tavrel4SampleLimit
                                                                                   : (std::isnan (s) ? 0.0f : s);
        sum += (double) s * s;
    }
    // RMS after gain and clamping, the level that the ring of the gain knob shows.
    inputLevel.exchange ((float) std::sqrt (sum / tavrel4Hop));
}

// Unrolls the ring from its oldest sample, so the hop has to be written and ringPosition advanced
// before this call. Only bins 0 to 1024 are filled, as magnitudes.
void Tavrel4Module::ComputeSpectrum()
{
    float* input = state->fft->Input();
    for (int32_t i = 0; i < spectrumSize; ++i)
        input[i] = state->ring[(state->ringPosition + i) % spectrumSize] * state->window[i];
    const std::complex<float>* bins = state->fft->InputSpectrum();
    for (int32_t k = 0; k <= spectrumSize / 2; ++k)
        state->spectrum[k] = std::abs (bins[k]);
}

// Ends the voices whose key is no longer reported, then updates or starts one voice per reported
// note, and finally rebuilds the bindings for the next hop.
void Tavrel4Module::ConvertNotes (const TrackerFrame& frame)
{
    const int32_t n = std::clamp (frame.count, 0, TrackerFrame::kMaximumNotes);

    // Removal comes first: it frees places for new notes, and no voice pointer is held while the
    // array shifts.
    for (const auto& binding : state->bindings)
    {
        if (binding.nid == 0)
            continue;
        bool reported = false;
        for (int32_t k = 0; k < n && ! reported; ++k)
            reported = frame.notes[k].key == binding.key;
        if (! reported)
            RemoveVoiceById (trackedFrame, binding.nid);
    }

    if (n == 0)
    {
        for (auto& binding : state->bindings)
            binding = {};
        noteLevel.store (0.0f);
        return;
    }

    ComputeSpectrum();
    const float threshold = StartThreshold (gate.load (std::memory_order_relaxed));
    // Converts a frequency to a fractional bin: at 48000 Hz, 110 Hz falls at about bin 4.69.
    const double binsPerHz = (double) spectrumSize / state->rate;

    // Notes skipped below leave their slot empty, so on the next hop they count as new and are
    // tested against the gate again.
    NoteBinding next[TrackerFrame::kMaximumNotes] {};
    float loudestHeld = 0.0f;
    float loudestNew = 0.0f;
    bool anyNew = false;

    for (int32_t k = 0; k < n; ++k)
    {
        const TrackerNote& note = frame.notes[k];
        SkelmorFrame::Voice* voice = nullptr;
        for (const auto& binding : state->bindings)
            if (binding.nid != 0 && binding.key == note.key)
            {
                voice = FindVoiceById (trackedFrame, binding.nid);
                break;
            }

        SkelmorFrame::Harmonic harmonics[SkelmorFrame::harmonicCount] {};
        const float measured = MeasureHarmonics (state->spectrum, harmonics, note.frequency, binsPerHz, 1.0 / 512.0);
        // Keeps the level within 0.001 to 999; a NaN measurement fails the comparison and becomes
        // 0.001.
        const float level = measured >= 0.001f ? std::min (measured, 999.0f) : 0.001f;

        if (voice != nullptr)
        {
            // A held note is not tested against the gate, so it goes on sounding while it decays
            // below the threshold.
            loudestHeld = std::max (loudestHeld, level);
            ++voice->age;
            UpdateTrackedVoice (*voice, note.pitch, level, harmonics);
        }
        else
        {
            anyNew = true;
            // Taken before the gate test, so that the meter also shows notes the gate is holding
            // back.
            loudestNew = std::max (loudestNew, level);
            if (level < threshold)
                continue;

            // The id is drawn before the checks below, so a note refused there still uses one up
            // and ids can have gaps.
            const int32_t nid = NoteIdFromCounter (NextNoteId.fetch_add (1));
            // Halves round away from zero, so 1.5 is key 2 and 127.5 would be key 128.
            const bool keyInRange = note.pitch >= 1.5f && note.pitch < 127.5f;
            if (level <= 0.0f || level > 10000.0f || ! keyInRange || trackedFrame.count >= maxVoices)
                continue;

            SkelmorFrame::Voice& added = trackedFrame.voices[trackedFrame.count++];
            added = SkelmorFrame::Voice {};
            added.age = 1;
            added.string = -1;
            added.nid = nid;
            added.key = (int32_t) std::lround (note.pitch);
            added.strike = level;
            // Fills the history with the rounded key and the starting level, so that it reads as
            // steady before the first measured values are pushed.
            for (int32_t i = 1; i <= 16; ++i)
            {
                added.pitch[i] = (float) added.key;
                added.pressure[i] = level;
                added.brightness[i] = 0.5f;
            }
            added.pitchHead = added.pressureHead = added.brightnessHead = added.auxHead = 16;
            UpdateTrackedVoice (added, note.pitch, level, harmonics);
            voice = &added;
        }

        next[k] = { note.key, voice->nid };
    }

    std::copy (std::begin (next), std::end (next), state->bindings);
    // New notes take precedence over held ones, so the gate ring shows the level that the
    // threshold is compared with.
    noteLevel.store (anyNew ? loudestNew : loudestHeld);
}

SkelmorFrame* Tavrel4Module::AnalyseHop128 (AudioBlock& hop)
{
    dcBlocker.Process (hop);
    // Acquire pairs with the release store in ReadKnobs, so the gain and gate stored before a mode
    // change are visible along with it.
    const uint32_t word = modeWord.load (std::memory_order_acquire);
    if (state == nullptr)
    {
        seenModeWord = word;
        inputLevel.exchange (0.0f);
        noteLevel.store (0.0f);
        return &trackedFrame;
    }

    // Reacts to the changed word and not just to the mode, so that a quick switch away and back
    // still restarts the engine.
    if (word != seenModeWord && state->active >= 0)
    {
        ResetTrackerEngine (state->engines[state->active]);
        state->active = -1;
        ClearTracking();
    }
    seenModeWord = word;

    const auto mode = (int32_t) (word & 3u);
    // Modes 1 and 2 select engines 0 and 1; mode 0 or a hop without audio selects none.
    const int32_t wanted = hop.layout == AudioBlock::none || mode == 0 ? -1 : std::min (mode - 1, 1);
    // Also reached after ResetAnalysis, or when the input layout appears or disappears with the
    // mode unchanged.
    if (wanted != state->active)
    {
        if (state->active >= 0)
            ResetTrackerEngine (state->engines[state->active]);
        state->active = wanted;
        ClearTracking();
    }

    if (wanted < 0)
    {
        inputLevel.exchange (0.0f);
        noteLevel.store (0.0f);
        return &trackedFrame;
    }

    float mono[tavrel4Hop];
    MixHop (hop, mono);
    // ringPosition is a multiple of 128 and 2048 is 16 hops, so the copy never runs past the end
    // of the ring.
    std::copy (mono, mono + tavrel4Hop, state->ring + state->ringPosition);
    state->ringPosition = (state->ringPosition + tavrel4Hop) % spectrumSize;

    // Value-initialised, so ConvertNotes reads defined data even if the engine does not call back
    // during this hop.
    TrackerFrame reported {};
    ProcessTrackerEngine (state->engines[state->active], mono, tavrel4Hop, CopyTrackerFrame, &reported);
    ConvertNotes (reported);
    return &trackedFrame;
}

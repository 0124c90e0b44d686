#pragma once

#include "shell/bridge/HalfBandFilter.h"
#include "shell/bridge/InternalBlockSink.h"
#include "shell/bridge/OutputNoteTracker.h"
#include "shell/bridge/OutputSampleGuard.h"
#include "shell/bridge/SincResampler.h"
#include "shell/bridge/StreamHistory.h"
#include "modules/framework/EngineMidi.h"
#include "dsp/effects/UniversalDelayLine.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

// Carries host blocks of any length, at 44100 or 48000 Hz times 1, 2, 4, 8 or 16, to and from the engine's blocks of
// exactly 128 frames at the internal rate: half-band stages for the power-of-two factor, a windowed-sinc resampler
// when the engine runs at another rate, MIDI placement, host parameters as controller changes, bypass and reset,
// release of hanging notes, the buffered-frame figures, the latency the host is told, and the output guard
// (MendOutputSamples) over what the engine hands on and what reaches the host. The processor forwards its audio
// callbacks here.
class HostBlockBridge
{
public:
    static constexpr int maxInputChannels = 8;
    static constexpr int numOutputChannels = 2;
    static constexpr int numParameters = 9;

    // The host parameters' values and change flags, kept by the processor; entry i is parameter i + 1.
    struct HostParameters
    {
        std::span<std::atomic<bool>, numParameters> changed;
        std::span<const std::atomic<float>, numParameters> values;
    };

    // The processor's buses as a block callback sees them.
    struct HostLayout
    {
        int numInputBuses = 0;
        std::array<int, maxInputChannels> inputBusChannels {};   // the first eight input buses
        int totalInputChannels = 0;
        int totalOutputChannels = 0;

        static HostLayout Of (const juce::AudioProcessor& processor) noexcept;
    };

    // What an offline stream's history holds at most before the stream plays on off the timeline's grid: 1 GiB, a
    // pre-roll of 100 minutes at 44.1 kHz on one channel, 43 s at 768 kHz on eight.
    static constexpr int64_t defaultHistorySamples = int64_t { 1 } << 28;

    // The standalone build converts at the internal rates only (factor 1).
    HostBlockBridge (InternalBlockSink& sink, HostParameters parameters, const juce::CriticalSection& callbackLock,
                     bool standaloneBuild, int64_t historySamples = defaultHistorySamples);

    void prepareToPlay (double sampleRate, int maximumBlockSize);
    void releaseResources();
    void reset();
    void setNonRealtime (bool offline) noexcept { nonRealtime = offline; }
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, const HostLayout& layout);
    void processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, const HostLayout& layout);

    // The power-of-two factor between a host rate and the internal rate; 0 for a rate the bridge does not run at.
    static int StageFactorFor (int hostRate, bool standaloneBuild) noexcept;

    bool IsPrepared() const noexcept { return hostFramesPerBlock != 0; }

    int GetStageFactor() const noexcept { return stageFactor; }
    int GetHostFramesPerBlock() const noexcept { return hostFramesPerBlock; }

    // The host frames by which the output trails the input once the engine runs at the internal rate, the rack's
    // own latency left out: what the plug-in holds back and the half-band stages' delay.
    int GetLatency() const noexcept { return converterLatency; }

    // What the bypassed plug-in delays its input by: the latency the host was told, so a host that compensates it
    // hears the dry sound where the processed sound was. Any thread.
    void SetBypassDelay (int frames) noexcept { bypassDelay.store (frames, std::memory_order_relaxed); }

private:
    void applyPendingReset (bool bypassed);
    // The audio half of a reset: the converter and the engine's stream start again.
    void RestartConversion();
    // Offline: the blocks a host plays with its transport stopped (a latency pre-roll) are forgotten where it rolls.
    void RestartWhereTheTransportRolls (bool stopped, int numFrames);
    // A new stream: the engine's blocks start with the next frame, which the history keeps until the timeline shows
    // where they stand.
    void BeginStream() noexcept;
    // Offline, at the first block where the host's timeline moves: whether the engine's blocks stand on its grid;
    // when not, the stream is reset here and heard again on the grid before this block (HearTheStreamAgain), or,
    // when the history could not keep all of it, plays on where it stands.
    void FollowTheTimeline (std::optional<int64_t> position);
    // The host heard the stream's MIDI once: the stream heard again sends none, and of the notes the host holds only
    // those it no longer holds are released.
    void HearTheStreamAgain (int numChannels);
    void RunUnheard (const StreamHistory::Inputs& inputs, int numChannels, int numFrames);
    void resetRateConverter();
    void releaseHangingNotes();
    void trackOutputMidi (juce::MidiBuffer& hostMidi);
    // A host buffer not known to hold a whole block's MIDI gets storage that does, once, in exchange for its own.
    void AdoptHostMidi (juce::MidiBuffer& hostMidi);
    // The input channels the bypassed plug-in passes on; processed blocks feed them too, so a bypass that begins
    // passes on the sound that came just before it.
    static int PassingChannels (const juce::AudioBuffer<float>& buffer, const HostLayout& layout) noexcept;
    // While the processed sound takes over from a bypass, what the bypass would have played goes to dryOutput.
    void KeepInputForBypass (const juce::AudioBuffer<float>& buffer, const HostLayout& layout) noexcept;
    // The processed output's first frames after a bypass are the dry sound the held-back frames stand for, then
    // the processed sound fades in over it.
    void BeginTakeOverFromBypass() noexcept;
    void TakeOverFromBypass (juce::AudioBuffer<float>& buffer, int numWritten, int numPassing) noexcept;
    // Frames of processed output still mixed with the dry sound, and, on the way into a bypass, frames of the
    // processed sound still to fade out.
    int FramesTakingOver() const noexcept;
    int FramesHandingOver() const noexcept;
    // Into a bypass the processed path runs on over one engine block while the dry sound fades in over it, as the
    // processed sound fades in leaving one; the MIDI is bypassed from the switch. Returns the frames it played.
    int HandOverToBypass (juce::AudioBuffer<float>& buffer, const HostLayout& layout);
    void DelayBypassedInput (juce::AudioBuffer<float>& buffer, const HostLayout& layout) noexcept;
    // Through a channel's bypass line, what it hands back going to output, or nowhere when that is null; non-finite
    // samples enter as silence, as they enter the converter.
    void RunBypassLine (int channel, const float* input, float* output, int numFrames) noexcept;

    using InputPointers = std::array<const float*, maxInputChannels>;

    static InputPointers SelectInputs (const juce::AudioBuffer<float>& buffer, const HostLayout& layout,
                                       int hostInputChannels) noexcept;
    // The host block's input into the engine's blocks, their output into buffer and their MIDI into hostOutputMidi.
    void Convert (juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& hostMidi, const InputPointers& inputs,
                  int numWritten, int hostInputChannels, bool audioLocked);
    int FindStageFactor (int hostRate) const noexcept;
    void SetEngineRate (int rate) noexcept;
    double RateRatio() const noexcept;
    int EnginePosition (int collectorFrame) const noexcept;
    void AddParameterChanges (juce::MidiBuffer& hostMidi);
    void RunInternalBlock (juce::AudioBuffer<float>& buffer, int numWritten, int consumed, int& outputPosition,
                           bool audioLocked);
    void Deliver (juce::AudioBuffer<float>& buffer, int numWritten, int& outputPosition, int numFrames);
    // Puts frames of silence ahead of the output waiting for the host: from then on it trails the input by that
    // much more.
    void HoldBackOutput (int frames);
    void Interpolate();
    // consumed: the host frames of this host block taken in so far, the engine block's last among them.
    void RunEngine (int consumed);
    void PrependEngineReleases();
    void DropEngineMidi();
    void RaiseDroppedParameters();
    // The output guard over the samples, what it mended counted through the sink.
    void MendOutput (float* samples, int count) noexcept;
    // The one place the bridge tells its latency: the host frames by which its output trails its input (those collected
    // for the next engine block and those waiting for the host), and their recent average.
    void PublishLatency();

    InternalBlockSink& sink;
    const HostParameters parameters;
    const juce::CriticalSection& callbackLock;
    const bool standaloneBuild;
    std::atomic<bool> nonRealtime { false };

    int hostSampleRate = 0;
    int stageFactor = 1;         // G
    int hostFramesPerBlock = 0;  // P; 0 while not prepared
    int internalRate = 0;        // e
    int engineRate = 0;          // a, the engine's rate as last seen
    int conversionRate = 0;      // a as the converter uses it: the internal rate when the engine's is unusable
    int ratePhase = 0;
    int channelCount = 0;
    int fill = 0;
    int readPosition = 0;
    int available = 0;

    std::vector<HalfBandStage> stages;
    SincResampler inputResampler;
    SincResampler outputResampler;
    juce::AudioBuffer<float> collector;
    juce::AudioBuffer<float> outputBuffer;
    juce::AudioBuffer<float> internalInput;
    juce::AudioBuffer<float> outputResampled;
    std::array<std::array<float, InternalBlock::numFrames>, numOutputChannels> engineOutput {};
    std::array<const float*, maxInputChannels> engineInput {};
    int engineInputChannels = 0;

    juce::MidiBuffer engineMidi;
    juce::MidiBuffer hostOutputMidi;
    juce::MidiBuffer pendingRelease;
    juce::MidiBuffer engineReleases;
    std::vector<int> generatedEvents;
    std::vector<std::pair<int, int>> controllers;
    // What the MIDI buffers hold at most, set when prepared: the host's MIDI one internal block gathers, the
    // engine's MIDI of one host block, and the host's buffer with the releases put ahead of it.
    size_t engineInputBytes = 0;
    size_t hostOutputBytes = 0;
    size_t hostMidiBytes = 0;
    // Sized off the audio thread for a host buffer; it leaves with the first buffer that takes it.
    juce::MidiBuffer spareHostMidi;
    bool spareHostMidiSized = false;
    const juce::uint8* adoptedHostStorage = nullptr;

    OutputNoteTracker outputNotes;
    // What the host sent and what reached the engine, so notes released in dropped MIDI are released later.
    OutputNoteTracker hostInputNotes;
    OutputNoteTracker engineInputNotes;
    bool engineMidiDropped = false;

    std::atomic<bool> resetRequested { false };
    bool bypassState = false;
    bool playerResetPending = false;
    bool playedStopped = false;
    int converterLatency = 0;

    // Offline: the stream since it began, where the host's timeline stood at its first rolling block, and the
    // replay asked of the next block. streamOffset places what the engine hears against the host block's first frame
    // (negative while the stream is heard again). unheardNotes are the notes the stream heard again left on.
    const int64_t historySamples;
    StreamHistory streamHistory;
    bool watchingTimeline = false;
    std::optional<int64_t> firstRollingPosition;
    std::optional<int64_t> replayAt;
    int streamOffset = 0;
    juce::AudioBuffer<float> unheardOutput;
    OutputNoteTracker unheardNotes;
    const juce::MidiBuffer noMidi;

    std::array<float, 256> latencyHistory {};
    int latencyIndex = 0;

    std::atomic<int> bypassDelay { 0 };
    std::array<std::unique_ptr<UniversalDelayLine>, numOutputChannels> bypassLines;
    // While one sound takes over from the other: the dry sound's share of the last frame played, in steps of
    // 1 / (takeOverFadeFrames + 1), and the frames it still plays alone before the processed sound fades in; whether
    // the bypass has begun while the processed sound fades out.
    int takeOverFadeFrames = 0;
    int dryLevel = 0;
    int dryHoldFrames = 0;
    bool handingOverToBypass = false;
    // The processed path has played since the stream began, so a bypass has a sound to take over from.
    bool processedSounds = false;
    juce::AudioBuffer<float> dryOutput;
};

#pragma once

#include "modules/amps/VeskUnit.h"
#include "modules/framework/AudioBlock.h"

#include <array>
#include <cstdint>

namespace halvek_amp
{
    // The splitter's fixed settings; times in seconds, pitch offsets in cents, decay rates in dB per second.
    struct SplitterConfig
    {
        static constexpr int32_t partialCount = 16;

        // The partial estimators' time constant; also sets how close two voices' partials may come (1 / (2 pi t),
        // never under 6 Hz) before they count as colliding.
        double partialTime = 0.012;
        double fundamentalOffsetLimit = 80.0;
        double partialOffsetLimit = 20.0;
        // A released voice fades with this time constant and is cleared below 1e-5.
        double releaseTime = 0.008;
        // How fast colliding partials of different voices settle their shares of what they both explain.
        double collisionSharingTime = 0.08;
        // The leak of each partial's estimator, so that an estimate nothing feeds fades.
        std::array<double, partialCount> partialDecay { 3.0, 3.0, 3.0, 3.0, 3.0, 3.0, 3.0, 3.0,
                                                        3.0, 3.0, 3.0, 3.0, 3.0, 3.0, 3.0, 3.0 };
        // A voice's voicing value rises and falls with these times.
        double voicingRise = 0.005, voicingFall = 0.024;
        // The weight of the retuned sound in a voice fades in and out with these times.
        double retuneRise = 0.005, retuneFall = 0.030;
        // A measured fundamental counts only within this window of the note's pitch; it is smoothed over the time.
        double pitchWindowCents = 100.0, pitchWindowTime = 0.010;
        // The retune ratio's smoothing.
        double retuneRatioTime = 0.005;
        double hopTime = 0.004;
        // Track oscillators lock to the measured phase with this time constant, correcting by at most this much.
        double trackLockTime = 0.03, trackLockCents = 100.0;
        double trackPowerTime = 0.002;
        // A retune target stays while the measured pitch stays within hysteresis / 100 + 0.5 semitones of it.
        double retuneHysteresis = 10.0;
        // A target once set always stays.
        bool retuneHold = false;
        // Whether the hop analysis follows each voice's fundamental and partial offsets.
        bool trackFundamental = true;

        // The rate lies in 32..192 kHz and every decay rate is a finite positive number, the last at most 240.
        bool Valid (double rate) const;
    };

    // One harmonic of a voice: its complex amplitude in a frame turning at its own frequency, and what the hop
    // analysis measures of it.
    struct PartialTracker
    {
        bool active = false;
        bool collision = false;
        // Cents against the harmonic of the voice's fundamental.
        double offset = 0.0;
        double frequency = 0.0;
        double stepRe = 1.0, stepIm = 0.0;
        // The adapting estimate and its smoothed form, which resynthesis uses.
        double accRe = 0.0, accIm = 0.0;
        double estRe = 0.0, estIm = 0.0;
        double phasorRe = 1.0, phasorIm = 0.0;
        // The estimate's phase at the previous hop and the deviation of the advance over it (radians).
        double lastPhase = 0.0, lastDeviation = 0.0;
        bool phaseSeen = false;
        double coherence = 0.0;
        // Levels in dB (-80..0) of the last hops, newest at historyHead, and the decay they show (dB per second).
        std::array<double, 12> levels {};
        int32_t historyHead = 0;
        int32_t historyCount = 0;
        double decay = 0.0;
        bool sounding = false;
    };

    // One note being separated: its 16 harmonics, its fundamental and what its retune asks for.
    struct VoiceTracker
    {
        bool active = false;
        bool released = false;
        uint64_t key = 0;
        double pitch = 69.0;
        int32_t partialCount = SplitterConfig::partialCount;
        // Semitones, -12..12.
        double correction = 0.0;
        bool tuned = false;
        // Cents.
        double fundamentalOffset = 0.0;
        double fundamental = 0.0;
        int64_t samples = 0;
        int64_t samplesSinceRelease = 0;
        double releaseGain = 1.0;
        // Cycles, 0..1.
        double phase = 0.0;
        // 0..1, following the hop's voicing decision.
        double voicing = 0.0;
        double heldPeak = 0.0;
        double measuredFrequency = 0.0;
        bool measurementValid = false;
        bool voiced = false;
        bool audible = false;
        bool started = false;
        double retuneRatio = 1.0;
        double smoothedRatio = 1.0;
        double retuneWeight = 0.0;
        // Radians, -pi..pi.
        double shiftPhase = 0.0;
        std::array<PartialTracker, SplitterConfig::partialCount> partials {};
    };

    struct RetuneEntry
    {
        uint64_t key = 0;
        bool tuned = false;
        bool far = false;
        // A whole semitone.
        double target = 0.0;
        double correction = 0.0;
        double frequency = 0.0;
    };

    // Separates one mono guitar signal into up to eight note tracks guided by the tracked notes: each selected note
    // gets a voice of 16 harmonic partials whose complex amplitudes adapt so that all voices together cancel the
    // input; a voice's partials resynthesise its note, shifted to the nearest semitone when Re-Tune asks. Per sample
    // every voice's slot of the StringBuffer receives its separated signal, an oscillator phase, amplitude and
    // frequency, and the residual receives what no voice explains. Audio thread only; never allocates.
    class StringSplitter
    {
    public:
        static constexpr int32_t voiceCount = StringBuffer::stringCount;
        static constexpr int32_t trackedNotes = 6;

        // Throws std::runtime_error "Could not prepare the Halvek Amp splitter." for an invalid configuration.
        explicit StringSplitter (double sampleRate, const SplitterConfig& config = {});

        // The values derived from the configuration for a rate (hop, coefficients); clears the track outputs.
        void Prepare (double sampleRate);
        // Every voice, the retune memory, the StringBuffer and the track outputs back to their initial state.
        void Reset();
        // One block of at most 128 samples (more leave everything as it was).
        void Process (const VeskNoteList& notes, const float* mono, int32_t samples, bool retune);

        const StringBuffer& Output() const { return output; }
        StringBuffer& Output() { return output; }
        const VoiceTracker& Voice (int32_t slot) const { return voices[(size_t) slot]; }
        // The retune memory's entry for a note, or null.
        const RetuneEntry* FindRetune (uint64_t key) const;
        int32_t Hop() const { return hop; }
        double Rate() const { return rate; }

    private:
        struct Request
        {
            uint64_t key = 0;
            double pitch = 0.0;
            int32_t partialCount = SplitterConfig::partialCount;
            double correction = 0.0;
            bool tuned = false;
        };

        struct TrackState
        {
            uint64_t lastId = 0;
            double phase = 0.0;
            double correction = 0.0;
            int32_t countdown = 0;
            double power = 0.0;
            bool latch = false;
        };

        struct Collision
        {
            int16_t voiceA, partialA, voiceB, partialB;
        };

        int32_t SelectNotes (const VeskNoteList& notes, Request* requests) const;
        void UpdateRetune (Request* requests, int32_t count);
        bool Allocate (const Request* requests, int32_t count);
        void Release (VoiceTracker& voice);
        void LayOut (VoiceTracker& voice);
        void FindCollisions();
        void Sample (float x, int32_t index);
        void Analyse (VoiceTracker& voice);
        void ShareCollisions();
        void WriteTrack (int32_t slot, int32_t index, double separated);
        double FundamentalPhase (const VoiceTracker& voice) const;
        double OutputFrequency (const VoiceTracker& voice) const;

        SplitterConfig config;
        double rate = 0.0;
        // Derived values.
        int32_t hop = 1;
        double estimatorGain = 0.0, estimateSmoothing = 0.0, collisionDistance = 6.0, releaseFactor = 1.0;
        double shareFactor = 0.0, offsetStep = 0.0, inputPowerSmoothing = 0.0;
        std::array<double, SplitterConfig::partialCount> leak {};
        double voicingRise = 0.0, voicingFall = 0.0, retuneRise = 0.0, retuneFall = 0.0, ratioSmoothing = 0.0;
        double measurementSmoothing = 0.0, heldPeakDecay = 0.0;
        double lockGain = 0.0, lockLimit = 0.0, powerSmoothing = 0.0;

        std::array<VoiceTracker, voiceCount> voices {};
        VoiceTracker blank;
        double inputPower = 0.0;
        uint64_t position = 0;
        int32_t hopCountdown = 1;
        bool ranSinceAllocation = false;
        std::array<double, voiceCount> separated {};
        std::array<RetuneEntry, voiceCount> retuneMemory {};
        int32_t retuneCount = 0;
        std::array<Collision, voiceCount * SplitterConfig::partialCount * 4> collisions {};
        int32_t collisionCount = 0;
        std::array<TrackState, voiceCount> tracks {};
        StringBuffer output;
    };
}

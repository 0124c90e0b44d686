#pragma once

#include <cstdint>

struct StringBuffer;

namespace reeds
{
    // What a detected pick does to the voice that owns it; the saxophone and the reeds react differently.
    class PickArticulation
    {
    public:
        virtual ~PickArticulation() = default;
        // A pick of gain g (0..1) was taken by the voice; ofNote when it came within 35 ms of the note's start, so
        // it is the note's own attack rather than a re-articulation of a held note.
        virtual void PickHeard (double g, bool ofNote) = 0;
    };

    // Watches the guitar's pick sample by sample: onsets in the whole signal and in the high band, a hold-off and a
    // quiet gap before the next, and for 65 ms after each onset a shaped noise burst that the wind voice mixes in and
    // a transient that pushes its reed. A pick heard before the tracker has the note waits, so that the note's attack
    // can start as far into its swell as the pick is old.
    class PickDetector
    {
    public:
        // 0 lead voice in mono mode, 1 lead voice in poly mode, 2 any other voice.
        enum Role : int32_t { leadMono = 0, leadPoly = 1, otherVoice = 2 };

        struct Attack
        {
            double strength = 0.0;
            double brightness = 0.0;
            double age = 0.0;
        };
        struct Output
        {
            double excitation = 0.0;
            double slope = 0.0;
            double level = 0.0;
        };

        void Prepare (double rate);
        // Once per block before the note-start logic; mono (count samples) or strings may be null.
        void SelectSource (int32_t role, double pickAttack, uint64_t noteId, bool noteStart, const float* mono,
                           const StringBuffer* strings, int32_t count);
        // At a note start: the pick waiting for this note, or zeros.
        Attack TakeAttack (uint64_t noteId, double pickAttack);
        // After the note-start logic of the block.
        void EndNoteLogic (uint64_t noteId) { lastId = noteId; }
        Output ProcessSample (int32_t i, PickArticulation& voice);

        // One set of onset envelopes.
        struct Onsets
        {
            double envFast = 0.0, envSlow = 0.0, l1 = 0.0, l2 = 0.0, hfFast = 0.0, hfSlow = 0.0, hfFloor = 0.0;
            bool onsetA = false, onsetB = false;
        };

        double fs = 0.0;
        double kEnvFast = 0.0, kEnvSlow = 0.0, kSmoothFast = 0.0, kSmoothSlower = 0.0, kShape = 0.0;
        double burstDecay = 0.0, brightDecay = 0.0, kHighPass = 0.0, kHfSlow = 0.0, kHfFloor = 0.0, kQuietFast = 0.0,
               kQuietSlow = 0.0;
        int32_t burstLength = 0, holdOff = 0, windowLength = 0;
        int32_t nearLength = 0, quietLength = 0, quietHold = 0, highOnly = 0, peakLength = 0;
        double fadeLength = 0.0, burstFadeLength = 0.0;

        Onsets total, base, own;
        uint64_t lastId = 0, armedId = 0, readPos = 0;
        uint32_t noiseState = 6461414u;
        int32_t mode = 0, role = leadMono;
        int32_t holdCount = 0, burstAge = 0, noteSamples = 0, quietCount = 0;
        bool armed = false, ready = true;
        double quietFast = 0.0, quietSlow = 0.0, smoothA = 0.0, smoothB = 0.0, slopeEnv = 0.0, burstAmp = 0.0,
               noiseA = 0.0, noiseB = 0.0, peakLevel = 0.0, peakBand = 0.0, brightness = 0.0;

        // The block's inputs.
        double pick = 0.0;
        uint64_t note = 0;
        const float* monoInput = nullptr;
        const StringBuffer* plane = nullptr;
        int32_t captures[8] {};
        int32_t captureCount = 0;

    private:
        void Reset();
        void Follow (Onsets& o, double x) const;
    };

    // A wind voice's samples of one block, each after the detector's sample: the lead voice hears the pick's
    // excitation and writes into out, any other voice only takes the transient and adds.
    template <typename Voice>
    void RenderWithPick (PickDetector& detector, PickArticulation& articulation, Voice& voice, bool lead, float* out,
                         int32_t count)
    {
        for (int32_t i = 0; i < count; ++i)
        {
            const auto p = detector.ProcessSample (i, articulation);
            const float y = voice.RenderSample (lead ? p.excitation : 0.0, p.slope);
            if (lead)
                out[i] = y;
            else
                out[i] += y;
        }
    }
}

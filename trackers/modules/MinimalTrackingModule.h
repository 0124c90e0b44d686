#pragma once

#include "rack_api/FixedList.h"
#include "rack_api/SkelmorFrame.h"
#include "modules/framework/SkelmorModule.h"
#include "trackers/recognition/spectral/SpectralPeak.h"

#include <cstdint>
#include <span>

// The analysis core of the tracker of one string of a hexaphonic pickup. Each hop it keeps the string's spectral
// peaks as persistent partials, sweeps candidate pitches from just below the open note to two octaves above it,
// forms one- and two-note hypotheses from the best keys, and continues, ends or starts the voices of its frame.
// The subclass supplies the peaks and answers SpectrumMagnitudeAt from the same hop's spectrum.
//
// Everything a hop touches lives inside the object, so a hop allocates nothing and may run on the audio thread.
// The owner writes the settings below before a hop and reads the statistics after it, on the hop's thread.
class MinimalTrackingModule : public SkelmorModule
{
public:
    static constexpr int32_t partialSlots = 128;
    static constexpr int32_t maxPeaks = 20;
    static constexpr int32_t keyCount = 128;
    // Keys below this never win a candidate.
    static constexpr int32_t lowestKey = 28;
    static constexpr int32_t candidateCapacity = 160;
    static constexpr int32_t harmonicCount = SkelmorFrame::harmonicCount;

    // One or two pitches (fractional MIDI notes; 0 stands for a frequency below 1 Hz) and their value.
    struct Hypothesis
    {
        int32_t length = 0;
        float pitches[2] {};
        float value = 0.0f;

        float Sum() const;
        // Every pitch of each list has one in the other closer than a semitone, and both hold as many.
        bool Matches (const Hypothesis& other) const;
    };

    // Hypotheses ordered by the sum of their pitches, one entry per sum: inserting a list whose sum is already held
    // overwrites that entry's value and keeps its pitches. Room for the empty list and a hop's nine hypotheses.
    class HypothesisMap
    {
    public:
        static constexpr int32_t capacity = 16;

        void Insert (const Hypothesis& hypothesis);
        void clear() { entries.clear(); }
        int32_t size() const { return entries.size(); }
        bool empty() const { return entries.empty(); }
        Hypothesis* begin() { return entries.begin(); }
        Hypothesis* end() { return entries.end(); }
        const Hypothesis* begin() const { return entries.begin(); }
        const Hypothesis* end() const { return entries.end(); }

    private:
        FixedList<Hypothesis, capacity> entries;
    };

    // One of the four best keys of a hop; score 0 and frequency 0 for an unfilled place.
    struct Candidate
    {
        float score = 0.0f;
        float frequency = 0.0f;
    };
    using TopFour = Candidate[4];

    MinimalTrackingModule (ModuleAPI& moduleApi, int32_t openNote);
    ~MinimalTrackingModule() override;

    // The linear magnitude of the current hop's spectrum at hz.
    virtual float SpectrumMagnitudeAt (float hz) = 0;
    // Forgets the partials, hypotheses and voices, as a new tracker would; allocates nothing.
    virtual void ClearTracking();

    // One hop: the peaks strongest first (at most maxPeaks are read), and the owner's frame, of which only the
    // milliseconds per step are read (host may be null). Returns the tracker's frame.
    SkelmorFrame* AnalysePeaks (std::span<const SpectralPeak> peaks, const SkelmorFrame* host);

    // The steps of a hop, in order; AnalysePeaks runs them all.
    void TrackPartials (std::span<const SpectralPeak> peaks);
    void SweepCandidates();
    void RemoveSubOctaveGhosts();
    void FindTopFour (TopFour& top) const;
    void FormHypotheses (const TopFour& top, HypothesisMap& working);
    void ChooseHypothesis (HypothesisMap& working);
    void UpdateVoices (const SkelmorFrame* host);

    // Score of two simultaneous notes at fa and fb Hz from the valleys between their merged harmonic series; 0 for
    // a pair the pair rule refuses.
    float ScoreNotePair (float fa, float fb);
    // 200 times the root of the summed magnitudes of harmonics 1 to 11 of f; fills out when given.
    float MeasureNoteHarmonics (float f, SkelmorFrame::Harmonic (*out)[harmonicCount]);

    // 0 below the noise floor, 1 at 0 dB and above.
    float NormalisedLevel (float magnitude) const;
    // The candidate pitches the sweep tries, lowest first.
    std::span<const float> CandidatePitches() const { return { candidatePitches, static_cast<size_t> (candidateCount) }; }
    // The hop's best candidate score and frequency of a key (0 when no candidate won it).
    float KeyScore (int32_t key) const { return keyScore[key]; }
    float KeyFrequency (int32_t key) const { return keyFrequency[key]; }

    const int32_t openNote;
    int32_t maxNotes = 2;
    float noiseFloorDb = -78.0f;
    int32_t harmonicSlackHz = 4;
    float harmonicWindowFactor = 0.96f;
    float hypothesisDecay = 0.5f;
    // Read by the owner's peak test only.
    float peakTolerance = 0.03f;
    bool octaveCheck = true;
    // 0: refuse pairs a unison, fifth, octave, twelfth or two octaves apart; 1: refuse only pairs closer than 5 %.
    int32_t pairRatioRule = 0;
    // Non-zero: a voice near a weakly supported winner keeps its own pitch.
    int32_t jitterRemoval = 0;
    float dynamicsGain = 1.0f;

    float bestPitch = 0.0f;
    float secondPitch = 0.0f;
    // Per key: the length of the chain behind the candidate that won the key this hop (0 for none).
    int32_t chainCount[keyCount] {};
    int32_t previousChainCount[keyCount] {};
    SpectralPeak strongestPeak;
    float peakMagnitudeSum = 0.0f;

    HypothesisMap hypotheses;
    SpectralPeak partials[partialSlots] {};
    SkelmorFrame frame;

private:
    void ScoreCandidate (float candidateHz);
    int32_t FollowChain (float candidateHz);

    float candidatePitches[candidateCapacity] {};
    float candidateFrequencies[candidateCapacity] {};
    int32_t candidateCount = 0;

    // The hop's partial list: the root, then the active partials by frequency.
    static constexpr int32_t listCapacity = partialSlots + 1;
    SpectralPeak list[listCapacity] {};
    int32_t listCount = 0;
    float chainScore[listCapacity] {};
    int32_t predecessor[listCapacity] {};
    float listLevel[listCapacity] {};
    int32_t chain[listCapacity] {};
    bool slotUsed[partialSlots] {};

    float keyScore[keyCount] {};
    float keyFrequency[keyCount] {};
};

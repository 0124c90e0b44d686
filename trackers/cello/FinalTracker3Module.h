#pragma once

#include "rack_api/FixedList.h"
#include "rack_api/SkelmorFrame.h"
#include "modules/framework/SkelmorModule.h"
#include "trackers/recognition/spectral/SpectralPeak.h"

#include <atomic>
#include <cstdint>
#include <vector>

class DFTModule;

// The note tracker of the cello tracker: every 256-sample hop it reads the three spectra of its owner's DFTModule,
// scans trial fundamentals from the owner's lowest to highest note for harmonic chains of peaks, chooses silence,
// one note or a double stop by a best path over note-set hypotheses of the last hops, and keeps at most two voices.
// A second new note waits until it shows harmonics of its own. Everything a hop works in has a fixed size, so a hop
// never touches the heap. Analysis thread only, except the indicator, which the face reads.
class FinalTracker3Module : public SkelmorModule
{
public:
    static constexpr int32_t binCount = 2048;
    static constexpr int32_t noteCount = 128;
    static constexpr int32_t maxSetNotes = 6;
    static constexpr int32_t chainCapacity = 51;
    static constexpr int32_t regionCapacity = 400;
    static constexpr int32_t mapCapacity = 16;
    static constexpr int32_t maxVoices = 2;
    // Every local maximum of bins 3..2046 fits.
    static constexpr int32_t peakCapacity = 1024;

    using PeakList = FixedList<SpectralPeak, peakCapacity>;
    using ChainList = FixedList<SpectralPeak, chainCapacity>;
    using NoteSet = FixedList<float, maxSetNotes>;

    struct Estimate
    {
        float fundamental = 0.0f;
        float strength = 0.0f;
    };

    // Note sets keyed by the single-precision sum of their notes: two sets of equal sum are one entry.
    class ScoreMap
    {
    public:
        struct Entry
        {
            NoteSet notes;
            float score = 0.0f;
            float accumulated = 0.0f;
        };

        static float KeySum (const NoteSet& notes);

        // The entry of the key's sum, made with a copy of the key and zero scores when missing; null when full.
        Entry* FindOrInsert (const NoteSet& key);
        void Remove (int32_t index);
        void clear() { entries.clear(); }
        int32_t size() const { return entries.size(); }
        bool empty() const { return entries.empty(); }
        Entry& operator[] (int32_t i) { return entries[i]; }
        const Entry& operator[] (int32_t i) const { return entries[i]; }
        const Entry* begin() const { return entries.begin(); }
        const Entry* end() const { return entries.end(); }

    private:
        // In ascending order of the key sums.
        FixedList<Entry, mapCapacity> entries;
    };

    // The best harmonic chain found at one MIDI note this hop.
    struct Candidate
    {
        float chainScore = 0.0f;
        float weightedScore = 0.0f;
        float frequency = 0.0f;
        ChainList matched;
        // Leaky count of matched peaks: halves every hop, not cleared.
        float support = 0.0f;
    };

    // What the analysis keeps from hop to hop and works in.
    struct AnalysisChannel
    {
        AnalysisChannel();

        Candidate candidates[noteCount];
        // Hypotheses three hops back, two hops back and of the previous hop.
        ScoreMap history[3];
        ScoreMap fresh;
        ScoreMap next;
        int32_t shortLabels[binCount] {};
        int32_t mediumLabels[binCount] {};
        // FindSpectralPeaks appends to vectors: these keep room for every peak, so appending never allocates.
        std::vector<int32_t> regionStarts;
        std::vector<int32_t> regionPeaks;
        PeakList picked;
        PeakList mediumPeaks;
        PeakList longPeaks;
        PeakList shortPeaks;
        ChainList chain;
        FixedList<int32_t, SkelmorFrame::voiceCapacity> keptIds;
    };

    FinalTracker3Module (ModuleAPI& moduleApi, const std::atomic<int32_t>* lowestNote, const std::atomic<int32_t>* highestNote,
                         const DFTModule* spectrumModule);

    void Prepare (bool flag, int32_t sampleRate, int32_t blockSize) override;
    SkelmorFrame* ProcessNotes (SkelmorFrame* in) override { return in; }
    // One hop on the spectrum module's newest spectra; the arguments are not read.
    SkelmorFrame* Process (AudioBlock* audio, SkelmorFrame* frame, bool* extra) override;
    void DrawHeader (const std::string& newTitle) override;
    // Draws nothing and never waits for a hop.
    void DrawPanel (const Sprite&, const MouseState&, const KeyState&, RenderLoop&) override {}
    PanelSize GetPanelSize (int32_t slot, int32_t columns) override;

    // Fills the hop's detection frame: candidates, hypotheses, then voices.
    void Analyse();
    void FindCandidates (const float* shortSpectrum, const float* mediumSpectrum, const float* longSpectrum);
    // The notes of the chosen hypothesis.
    NoteSet ChooseNotes (const float* shortSpectrum, const float* mediumSpectrum);
    void UpdateVoices (const NoteSet& chosen, const float* shortSpectrum, const float* mediumSpectrum);
    // The detection frame into the output frame: followed voices continue, lost ones end, new ones start.
    void ConfirmVoices (const float* mediumSpectrum);

    // The trial fundamentals from the lowest note to the highest in thirds of a semitone.
    template <typename Visit>
    static void ScanTrials (int32_t lowest, int32_t highest, Visit&& visit)
    {
        for (double n = lowest; static_cast<float> (n) <= static_cast<float> (highest); n += 1.0 / 3.0)
            visit (n);
    }

    // Level of a magnitude against the floor: 0 at or below it (floorMagnitude = 10^(floorDb / 20)), 1 at 0 dB.
    static float Level (double magnitude, double floorDb, double floorMagnitude);
    static float NoteToFrequency (double note);
    static float FrequencyToNote (double frequency);

    // Local maxima of bins 3..2046 at or above the threshold, refined by a parabola, appended as {Hz, value} and
    // the whole list then sorted strongest first.
    static void PickParabolicPeaks (const float* spectrum, PeakList& peaks, double scale, double threshold);
    // The best chain of peaks spaced by about one to four times s, from the root peaks[0] = {0 Hz, 100}; the chain
    // goes to chain (highest first) and its score to both floats of chainScore. Returns the level-weighted
    // fundamental of the chain and sqrt(f0) times the chain score (0 at or below 20 Hz).
    static Estimate EstimateFundamental (double floorDb, const SpectralPeak* peaks, int32_t count, const float* spectrum,
                                         ChainList& chain, float (&chainScore)[2], float s, double sampleRate);
    // Whether a chain of refined fundamental f and score c is led by a first harmonic or by odd harmonics.
    static bool AcceptsChain (const ChainList& chain, float f, float c);
    // Sum over the spectrum's peak regions of the root of the largest clipped harmonic of any note in the region.
    static double ScoreNoteSet (const NoteSet& notes, const float* spectrum, const int32_t* labels, double sampleRate);
    // Whether every note lies within half a semitone of a note of some entry.
    static bool NotesInHistory (const ScoreMap& map, const NoteSet& notes);
    // Root amplitudes of the first seven harmonics of fa that lie near no harmonic of fb.
    static double ExclusiveHarmonicEnergy (const float* spectrum, double fa, double fb, double sampleRate);

    // The owner's range, read every hop.
    const std::atomic<int32_t>* lowestNoteRef;
    const std::atomic<int32_t>* highestNoteRef;
    const DFTModule* spectrum;
    AnalysisChannel channel;
    double sampleRate = 0.0;
    SkelmorFrame outputFrame;
    SkelmorFrame workingFrame;
    // Half the best chain score of the last hop, for the face's GATE meter.
    std::atomic<float> indicator { 0.0f };
    // Written by the owner before each hop. The GATE knob: a new voice starts only while the indicator stands at or
    // above it. MONOPHONIC: the detection frame keeps only its voice of the largest pressure.
    float gateLevel = 0.0f;
    bool monophonic = false;
    Texture* faceTexture = nullptr;

private:
    double ScoreSingle (float note, const float* spectrum, const int32_t* labels);
    bool IsSuspicious (const NoteSet& notes, const float* mediumSpectrum);
    void BestTwoNotes (int32_t& best, int32_t& second) const;
    // The two notes whose matched peaks away from the reference note's weigh most.
    void FindPartners (int32_t reference, int32_t (&partner)[2], float (&value)[2]) const;
};

#pragma once

#include "trackers/recognition/search/NoteMask.h"

#include <array>
#include <cstdint>
#include <vector>

struct SalienceCandidate
{
    float strength = 0.0f;
    int32_t note = 0;
};

// For every spectrum bin: the note that alone owns the bin's peak region, 0 when no note of the set reaches it, -1
// when the region was claimed more than once.
using PeakOwnerMap = std::array<int32_t, 1024>;

// The working record of one analysed hop of the guitar recogniser: the prepared spectra, the spectral peaks with
// their regions, the harmonic salience map, per-note harmonic tables and strengths, and the ranked and accepted
// candidates. Analyse fills it from the hop's spectrum; the measuring functions below read it.
//
// The record is large (about 42 KB), so a processor keeps one and analyses every hop into it; Analyse starts the
// record afresh each time. Construction reserves every list, so analysing allocates nothing.
//
// Per-note tables are indexed by MIDI note 0 to 91 and hold entries for notes 28 to 91; per-bin tables cover bins
// 0 to 1023 of an 8192-point transform at the base rate. Peak regions are indexed 0 to 198.
class SalienceAnalysis
{
public:
    static constexpr int32_t kNoteCount = 92;
    static constexpr int32_t kLowestNote = 28;
    static constexpr int32_t kHighestNote = 91;
    static constexpr int32_t kHarmonicSlots = 12;
    static constexpr int32_t kHarmonicCount = 11;
    static constexpr int32_t kBinCount = 1024;
    static constexpr int32_t kMaximumPeaks = 199;
    static constexpr int32_t kRegionSlots = 200;
    static constexpr int32_t kMaximumAccepted = 11;
    static constexpr float kEnvelopeNotWorkedOut = -1.0f;

    // An entry of the note/strength lists sorted by CompareCandidatesByStrength.
    struct NoteStrength
    {
        int32_t note = 0;
        float strength = 0.0f;
    };

    struct AnalyseResult
    {
        const float* sharpened;
        float regionPeakTotal;
    };

    SalienceAnalysis();

    // Fills the record from 1024 spectrum bins (twice the DFT moduli; the processors set bin 0 to 0). sampleRate is
    // the base rate: 47801 to 48199 selects the 48 kHz map, anything else the 44.1 kHz map. exponent (0 or more)
    // sharpens the peaks (18 monophonic, 8 polyphonic); threshold gates the accepted candidates. Bins that are
    // negative or not finite are read as 0.
    AnalyseResult Analyse (const float* spectrum, int32_t sampleRate, int32_t exponent, float threshold);

    float Envelope (int32_t bin) const noexcept;

    // Whether the last analysed spectrum had no positive bin: every magnitude is 0.
    bool Silent() const noexcept { return silentRecord; }

    // a before b when a's strength is greater.
    static bool CompareCandidatesByStrength (const NoteStrength& a, const NoteStrength& b) noexcept;

    // Harmonic evidence. Notes are 28 to 91.
    float FundamentalBinOf (int32_t note) const noexcept;
    float SemitoneBelowContrast (int32_t note) const noexcept;
    float SemitoneAboveContrast (int32_t note) const noexcept;
    float TwoThirdsGridContrast (int32_t note) const noexcept;
    float HalfGridContrast (int32_t note) const noexcept;
    float ThirdGridContrast (int32_t note) const noexcept;
    float SubharmonicRatio (int32_t note, const PeakOwnerMap& binOwner) const noexcept;
    float OctaveTwelfthRatio (int32_t note) const noexcept;
    float HarmonicDipRatio (int32_t note, NoteMask mask) const noexcept;
    bool ConfirmNote (int32_t note) const noexcept;
    // perPeak holds kRegionSlots entries.
    void AccumulateNote (float* perPeak, int32_t note) const noexcept;
    void AccumulateNotes (float* perPeak, NoteMask mask) const noexcept;
    float AddedNoteGain (int32_t note, int32_t interval) const noexcept;
    // The shape test of the new-note checks for a harmonic at bin: the bin is unmasked and, with Sk the sharpened
    // value k bins away, (S0 >= S1 and (S-1 >= S0 or S1 >= S2)) or (S-1 >= S0 and S-2 >= S-1). Bins outside the
    // spectrum read 0.
    bool HasHarmonicShape (int32_t bin) const noexcept;

    // New-note admission. AdmitNote remembers the spectral test's verdicts in noteMemo.
    bool AdmitNote (int32_t note, NoteMask others, bool relaxed);
    void BuildPeakOwnerMap (const int32_t* notes, int32_t count, PeakOwnerMap& owner) const noexcept;
    float UnclaimedHarmonicSum (int32_t note, const PeakOwnerMap* owner) const noexcept;
    // The peak level the notes' unmasked harmonics explain, each peak region counted once at its strongest claim;
    // a harmonic counts with at most its modelled level.
    float ExplainedRegionLevel (const int32_t* notes, int32_t count,
                                const float (&modelled)[kNoteCount][kHarmonicSlots]) const noexcept;
    bool BeatsSemitoneNeighbours (int32_t note, NoteMask others) const noexcept;
    float UnexplainedHarmonicRatio (NoteMask notes, int32_t note) const noexcept;
    bool CheckNoteSpectrum (int32_t note, bool top, bool chordMiddle) const noexcept;

    float salience[kNoteCount];
    float fundamentalBin[kNoteCount];
    float binWidthHz;
    int32_t harmonicBin[kNoteCount][kHarmonicSlots];
    float harmonicLevel[kNoteCount][kHarmonicSlots];
    float clippedLevel[kNoteCount][kHarmonicSlots];
    float regionLevel[kNoteCount][kHarmonicSlots];
    float noteStrength[kNoteCount];
    float sharpened[kBinCount];
    float magnitude[kBinCount];
    int32_t peakRegion[kBinCount];
    float masked[kBinCount];
    // The spectrum's floor: per bin, the weighted mean magnitude of three windows around it. Worked out when first
    // read through Envelope (kEnvelopeNotWorkedOut until then); a value written here is read as it stands.
    mutable float envelope[kBinCount];
    float candidateStrength[kNoteCount];
    float harmonicSum[kNoteCount];
    float onsetScore[kNoteCount];
    std::vector<SalienceCandidate> candidates;
    std::vector<SalienceCandidate> acceptedCandidates;
    std::vector<int32_t> peakBins;
    std::vector<int32_t> peakRegionStart;
    std::vector<int32_t> peakRegionEnd;
    int32_t leadingNote;
    float regionPeakTotal;
    // Verdicts of the spectral note test per hop: row 1 top notes, row 2 chord-middle notes, row 0 the others;
    // 0 not yet tested, 1 passed, -1 failed.
    int32_t noteMemo[3][kNoteCount];

private:
    struct Settings
    {
        int32_t sampleRate = 0;
        int32_t exponent = 0;
        float threshold = 0.0f;

        bool operator== (const Settings&) const = default;
    };

    void FindPeaksAndRegions();
    void MaskDominatedPeaks();
    void Sharpen (int32_t exponent);
    void FillHarmonicTables();
    void RankCandidates (float threshold);
    float GridContrast (int32_t note, float spacing, float step) const noexcept;

    // Sums of the magnitudes below each bin, for the envelope.
    double magnitudePrefix[kBinCount + 1];

    // Whether the record holds the analysis of a spectrum without a positive bin at silentSettings: a silent
    // spectrum always leaves the same record, so the next one at those settings is not analysed again.
    bool silentRecord = false;
    Settings silentSettings;
};

#pragma once

#include "dsp/fft/FFT.h"
#include "tracker_engine/core_tracker/CoreFrame.h"
#include "tracker_engine/core_tracker/GuitarTrackerConfig.h"
#include "tracker_engine/core_tracker/HarmonicBandIndex.h"
#include "tracker_engine/core_tracker/ProjectionWindow.h"
#include "tracker_engine/live/TrackerConstructionHook.h"
#include "tracker_engine/scorer/CandidateOnsetVerification.h"
#include "tracker_engine/scorer/HeldNoteChecks.h"
#include "tracker_engine/scorer/InterferenceList.h"
#include "tracker_engine/scorer/LogSpectrumState.h"
#include "tracker_engine/scorer/MonophonicContext.h"
#include "tracker_engine/scorer/MonophonicOctaveAdmission.h"
#include "tracker_engine/scorer/NeighbourSpectrumCheck.h"
#include "tracker_engine/scorer/OctaveJumpState.h"
#include "tracker_engine/scorer/OctaveShadow.h"
#include "tracker_engine/scorer/PairOriginSuppression.h"
#include "tracker_engine/scorer/PitchConfirmation.h"
#include "tracker_engine/scorer/ReattackWatch.h"
#include "tracker_engine/scorer/RepeatHistory.h"
#include "tracker_engine/scorer/ScorerFeatureSink.h"
#include "tracker_engine/scorer/ScorerWeights.h"
#include "tracker_engine/scorer/SinusoidFit.h"

#include <array>
#include <complex>
#include <cstdint>
#include <memory>
#include <vector>

// The scorer's verdict on one MIDI note in the latest hop; all zero where the note was not evaluated.
struct NoteScore
{
    float score = 0.0f;
    float secondScore = 0.0f;
    // Bit 0: the note was dropped in this hop or its after-release countdown still runs.
    uint8_t released = 0;
};

// The note the scorer holds at one MIDI pitch; all zero when it holds none.
struct PitchSlot
{
    uint64_t noteKey = 0;
    uint64_t firstSeenAt = 0;
    int32_t presentHops = 0;
    int32_t absentHops = 0;
    int32_t highScoreRun = 0;
    bool highScoreLatched = false;
    // Smoothed fractional MIDI pitch.
    float pitch = 0.0f;
    float level = 0.0f;
    float admissionScore = 0.0f;
    uint64_t monoMatchedAt = 0;
    int32_t monoConflictHold = 0;
    uint64_t learnedKey = 0;
    uint64_t learnedFirstSeenAt = 0;
    uint64_t learnedAttackAt = 0;
    // Set by the slot decisions: the last re-confirmation and attack of the note.
    uint64_t reconfirmedAt = 0;
    uint64_t attackAt = 0;
    // Hops in a row in which the held note was admitted (up to 3) and re-checks in a row that failed (up to 2); a set
    // recheckFailed keeps the note out of re-checks.
    int32_t admittedRun = 0;
    int32_t recheckMisses = 0;
    bool recheckFailed = false;
    // The pending pitch's fundamental has grown like a fresh attack.
    bool onsetChecked = false;
    // Hops in which the pending pitch scored very high beside established notes, 0..2.
    int32_t pendingStrongHops = 0;
    // The note the pitch bookkeeping below belongs to, the last move of more than a quarter semitone and the pitch
    // then, and whether another note or well-scored pitch came within 35 Hz while the note lived.
    uint64_t trackedKey = 0;
    uint64_t pitchMovedAt = 0;
    float referencePitch = 0.0f;
    bool hasCloseNeighbour = false;
    ReattackWatch reattack;

    // Gives the note its learned identity, from its own start, when it has none yet.
    void AssignLearnedIdentity (uint64_t& nextLearnedKey) noexcept
    {
        if (learnedKey != 0)
            return;
        learnedKey = nextLearnedKey++;
        learnedFirstSeenAt = firstSeenAt;
        learnedAttackAt = attackAt;
    }
};

// The networks' verdicts on each MIDI pitch in one analysed hop; all zero before scoring.
struct HopPitchScores
{
    static constexpr size_t kPitches = 128;

    std::array<float, kPitches> admission {};
    std::array<float, kPitches> confirm {};
    std::array<float, kPitches> second {};
    std::array<float, kPitches> attack {};
    std::array<float, kPitches> repeat {};
    std::array<float, kPitches> learnedRepeat {};
    std::array<bool, kPitches> attackScored {};
    // The attack network was asked this hop, whether or not its score stands.
    std::array<bool, kPitches> attackAsked {};
    std::array<bool, kPitches> repeatScored {};
    std::array<bool, kPitches> confirmCandidate {};
    std::array<bool, kPitches> octaveAboveMono {};
    std::array<bool, kPitches> admitted {};
    // Withdrawn in this hop by a lockout or a suppression step.
    std::array<bool, kPitches> suppressed {};
};

// The notes the slots hold in one hop, and the slot whose pitch is lowest (-1 when none).
struct SlotCensus
{
    int32_t active = 0;
    int32_t lowest = -1;
};

// What a pitch's last released note was, kept when the scorer runs guided.
struct ReleaseSnapshot
{
    uint64_t releasedAt = 0;
    float releasedPitch = 0.0f;
    uint64_t heldFor = 0;
    bool releasedHighScore = false;
    std::array<uint64_t, 2> sourcePair {};
};

// The core tracker's polyphonic analysis object: the completed configuration and everything its per-hop pass reads
// and writes, allocated here once; Reset and the per-hop pass allocate nothing.
class LearnedAdmissionScorer
{
public:
    static constexpr int32_t kTableNotes = 128;
    static constexpr int32_t kCaptureLength = 8192;
    static constexpr int32_t kGridBins = 321;
    static constexpr int32_t kCandidateValues = 986;
    static constexpr int32_t kFinePitchValues = 684;

    // A windowed real transform of window samples zero-padded to the transform's size.
    struct SpectrumAnalyserSetup
    {
        // Periodic Hann window.
        std::vector<float> window;
        std::unique_ptr<FFT> transform;
    };

    struct GridRecord
    {
        std::array<float, kGridBins> bins {};
        std::array<float, 2> tail {};
    };

    // Copies the calling thread's construction hook, completes and checks the configuration (std::invalid_argument
    // "Invalid guitar tracker configuration") and builds the analysers, windows and band indexes. monoGuided: the
    // owner runs the monophonic tracker beside the scorer and guides it. The weight blocks must outlive the scorer.
    LearnedAdmissionScorer (const GuitarTrackerConfig& configuration, bool monoGuided,
                            const ScorerWeights& weights = CompiledScorerWeights());

    // Clears the per-hop state; the configuration, flags, sizes, windows, transforms and band indexes stay.
    void Reset() noexcept;

    // Takes count samples (null for silence; non-finite samples as 0, the rest clamped to -16..16) into the rings.
    // At the end of every hop it stamps frame with the time and the hop's RMS, clears noteScores, runs the hop step
    // (RunHop unless replaced) and then calls callback, when given, with context and frame, before the next sample
    // is taken.
    void Process (const float* samples, uint64_t count, CoreFrameCallback callback, void* context) noexcept;

    // The scorer's own per-hop pass over the rings: spectra, features, slots and the frame's notes.
    void RunHop() noexcept;

    // Writes the 986-value candidate record of MIDI pitch p from this hop's spectra and spectrum history.
    void BuildCandidateRecord (int32_t p, float* out) noexcept;

    // Replaces RunHop: fills frame's count and notes, noteScores and noteStrikeTimes from the rings.
    using HopPass = void (*) (void* context, LearnedAdmissionScorer& scorer);
    struct HopStep
    {
        HopPass pass = nullptr;
        void* context = nullptr;
    };
    HopStep hopStep;

    // The constructing thread's hook at construction; the per-hop passes ask its callback, when set.
    live::TrackerConstructionHook hook;

    // The single note of the owner's previous output (0, -1, 0 when there is none), written before each span.
    uint64_t hintKey = 0;
    int32_t hintNote = -1;
    float hintPitch = 0.0f;

    // Copies of the latest monophonic estimate, written by the owner before each span.
    float monoHarmonicity = 0.0f;
    uint64_t monoTime = 0;
    float monoPitch = 0.0f;
    float monoClarity = 0.0f;
    bool monoVoiced = false;
    // A voice that follows no scorer note is linked to the current monophonic note, at this pitch.
    bool monoContinuesVoice = false;
    float monoVoicePitch = 0.0f;

    bool monoGuided = false;
    // The configuration is the stock one and the scorer is guided.
    bool stockConfiguration = false;
    // The owner runs the stock configuration with its stock arguments.
    bool trackerStockConfiguration = false;

    // 24 ms at the configured rate when guided, and when the configuration is the stock one; else 12 ms at 48 kHz.
    ProjectionWindow guidedProjection;
    ProjectionWindow stockProjection;

    // The newest input samples, written only when guided.
    std::array<float, kCaptureLength> captureRing {};
    int32_t captureWrite = 0;

    // The sinusoid fits' windows: 12 ms at the configured rate, so that the fits convert frequencies with the rate
    // the samples were taken at. The first reads the capture ring, the second the analysis ring on the learned path.
    ProjectionWindow fitWindow;
    ProjectionWindow secondFitWindow;

    SampleRingView CaptureRing() const noexcept { return { captureRing.data(), kCaptureLength, captureWrite }; }
    SampleRingView AnalysisRing() const noexcept
    {
        return { longFrame.data(), configuration.windowSize, frameWrite };
    }

    // The reference frequencies for verifying the new admitted pitch p's fundamental: the partials of the held and
    // admitted notes and of p's own harmonics that share the second fit window's lobe. False abandons the check
    // for this hop.
    bool BuildNewPitchInterferenceList (int32_t p, ReferenceFrequencyList& list) const noexcept;
    // The same for a candidate at p measured at the fractional MIDI pitch given.
    bool BuildCandidateInterferenceList (int32_t p, float pitch, ReferenceFrequencyList& list) const noexcept;
    // The growth test of a pending pitch's fundamental against 24 ms earlier.
    bool FundamentalGrew (const ReferenceFrequencyList& list) const noexcept;

    GuitarTrackerConfig configuration;

    // Long transform size N: the smallest power of two of at least twice the window.
    int32_t transformSize = 0;
    int32_t frameWrite = 0;
    int32_t hopPhase = 0;
    // The hold time in whole hops, at least 1.
    int32_t holdHops = 0;
    // Hops a fast-released pitch stays out: 16 ms, rounded up.
    int32_t lockoutHops = 0;
    // Input samples consumed since construction or Reset: the time of the scorer's frames.
    uint64_t sampleCount = 0;
    uint64_t nextNoteKey = 1;
    // 10^(levelFloorDb / 20).
    float levelFloor = 0.0f;

    // Ring of the newest windowSize input samples, the next one written at frameWrite.
    std::vector<float> longFrame;
    std::vector<float> longSpectrum;
    SpectrumAnalyserSetup longAnalyser;
    std::vector<float> longWork;

    // Half the long window, and its transform size.
    int32_t shortWindowSize = 0;
    int32_t shortTransformSize = 0;
    std::vector<float> shortSpectrum;
    std::vector<double> longBands;
    std::vector<float> longLevels;
    std::vector<double> shortBands;
    SpectrumAnalyserSetup shortAnalyser;
    std::vector<float> shortWork;

    // One record per hop of the last 128 ms (plus one), read 32 ms apart.
    std::vector<GridRecord> gridHistory;
    int32_t gridPosition = 0;
    int32_t hopsPer32Ms = 0;
    std::vector<double> shortGrid;
    std::vector<double> shortGridPrevious;

    // The hop's candidate notes, handed to the owner after each hop.
    CoreFrame frame;
    std::array<NoteScore, kTableNotes> noteScores {};
    // The hop time at which a MIDI note was last re-struck under a new key.
    std::array<uint64_t, kTableNotes> noteStrikeTimes {};
    // The monophonic part's pitch trend, glide mark and the single held note's stability, kept from hop to hop.
    MonophonicContext monoContext;

    HarmonicBandIndex shortProjection;
    HarmonicBandIndex longProjection;

    // The stock configuration, guided, with the owner's stock floors (stockConfiguration): switches on the
    // monophonic assistance and the learned note paths of the pass.
    bool LearnedPathEnabled() const noexcept { return stockConfiguration; }
    // The capture ring, release snapshots and the sustain rescue work only when guided.
    bool CaptureEnabled() const noexcept { return monoGuided; }

    // Transform length of the hop spectrum: the smallest power of two of at least the short window.
    int32_t spectrumSize = 0;
    // The hop's input energy and RMS, and the level the analysis gate compares.
    double hopEnergy = 0.0;
    float hopRms = 0.0f;
    float analysisLevel = 0.0f;
    int32_t quietHops = 0;
    bool quietLatched = false;
    uint64_t reattackTime = 0;
    int32_t singleNoteHops = 0;
    // The cap of singleNoteHops: 48 ms in hops.
    int32_t singleNoteCap = 0;
    int32_t activeSlots = 0;
    bool forceAnalysis = false;
    HeldNoteMarks heldNoteMarks;
    // 0.005 of the hop's largest long-window magnitude.
    float magnitudeReference = 0.0f;

    std::array<PitchSlot, kTableNotes> slots {};
    std::array<int32_t, kTableNotes> reentryLockout {};
    std::array<int32_t, kTableNotes> decayHoldCount {};
    std::array<ReleaseSnapshot, kTableNotes> releaseSnapshots {};
    std::array<float, kTableNotes> admittedScore {};
    std::array<float, kTableNotes> harmonicLevel {};
    // Held notes that are not admitted in this hop and may be released after two absent hops.
    std::array<bool, kTableNotes> fastRelease {};
    // The last note start per pitch, kept when guided.
    std::array<uint64_t, kTableNotes> startedAt {};
    std::array<float, kTableNotes> startedPitch {};
    GrowthStamps growthStamps;
    OctaveShadowWatch octaveShadow;
    // The last hop in which each pitch scored like an onset; guided passes only.
    std::array<uint64_t, kTableNotes> onsetStampAt {};
    // This hop's most confident notes, which a release remembers; none when not guided.
    ConfidentNotes confidentNotes;

    // The hop spectrum of the newest half window (magnitudes scaled to sine amplitudes, complex values unscaled
    // with the two before it) and the long one of the whole ring (through longAnalyser's transform), with their
    // log-frequency states. The long magnitudes are longSpectrum.
    std::unique_ptr<FFT> hopTransform;
    std::vector<float> hopMagnitudes;
    std::vector<double> hopRefinedFrequencies;
    std::vector<float> hopLevels;
    std::vector<std::complex<double>> currentComplexSpectrum;
    std::vector<std::complex<double>> previousSpectrum;
    std::vector<std::complex<double>> previousSpectrum2;
    LogSpectrumState shortState;
    LogSpectrumState longState;
    // Peak bins over the hop spectrum's geometry.
    HarmonicBandIndex hopPeakTable;

    // One group of four candidate records.
    std::vector<float> candidateBatch;
    std::vector<float> finePitchRow;
    std::array<float, 505> confirmInput {};
    std::array<float, 505> attackSource {};
    std::array<float, 559> attackInput {};
    std::array<float, RepeatHistory::kInputs> repeatInput {};
    std::array<float, RepeatHistory::kInputs> learnedRepeatInput {};

    RepeatHistory repeatHistory;
    RepeatHistory learnedRepeatHistory;

    ScorerFeatureSink featureSink;

    ScorerWeights weights;
    HopPitchScores pitchScores;
    // Per admitted pitch: the fine-pitch network's pitch and the pitch measured from the harmonics and the network.
    std::array<float, kTableNotes> networkPitch {};
    std::array<float, kTableNotes> measuredPitch {};
    uint64_t nextLearnedKey = 1;
    OctaveJumpState octaveJump;
    // The hop's octave-jump pitch, -1 for none.
    int32_t octaveJumpPitch = -1;
    // The pitch an octave or so above the monophonic note admitted in this hop (its leadPitch), with what it needs to
    // undo the admission.
    MonophonicOctaveAdmission octaveAdmission;

    // The monophonic note's period confirmation on the capture ring, and the transform the candidate checks in its
    // comb residual use.
    PitchConfirmation pitchConfirmation;
    SpectralPeakScratch spectralPeaks;
    bool MonoCurrent() const noexcept { return monoTime == sampleCount && monoVoiced; }
    // Pitch p holds a note older than 50 ms that is admitted in this hop with a score above 0.9.
    bool EstablishedNote (int32_t p) const noexcept;
    // The energy over the newest hop of the ring signal delayed by period samples (interpolated linearly).
    double DelayedHopEnergy (double period) const noexcept;

    // Whether the monophonic note at fractional MIDI pitch is there and steady; computed at most once per hop.
    bool ConfirmCandidatePitch (double pitch) noexcept;

    // A fractional MIDI pitch for an admitted pitch p from the whole-ring spectrum's harmonics that no other strong
    // admitted pitch explains, averaged with its network pitch.
    float MeasureHarmonicPitch (int32_t p) const noexcept;
    // Of two adjacent admitted pitches that measure within 0.35 semitone, withdraws the weaker (the lower on a tie).
    void WithdrawAdjacentDuplicates() noexcept;

    // Withdraws every admission of a hop below the level floor, then keeps locked-out pitches out.
    void ClampAndCountDownLockouts() noexcept;
    // Marks the held, unadmitted notes whose recent harmonics fell well below the long window's.
    void MarkWeakHarmonicSupport() noexcept;
    // Keeps the held notes' pitch-move and close-neighbour bookkeeping current; guided passes only.
    SlotCensus TrackSlotPitches() noexcept;
    // Moves held notes whose pitch is no longer admitted to an admitted free neighbour within 0.72 semitone.
    void MigrateSlots() noexcept;
    // Per pitch: counts absent hops and releases, or verifies a fresh pitch's onset and refreshes its slot.
    void ReleaseOrRefreshSlots() noexcept;
    // Starts the best qualifying pending pitches while fewer than maxNotes notes sound.
    void StartNotes() noexcept;
    // The frame's notes: every held slot, ascending.
    void WriteOutputList() noexcept;

private:
    // Slots holding a note at the hop's scoring, and the pitch of the last of them.
    int32_t heldCount = 0;
    int32_t heldPitch = -1;

    void MeasureHop() noexcept;
    void UpdateMonophonicContext() noexcept;
    void AdmitMonophonicOctave() noexcept;
    // Restarts the sounding note at admitted pitch p under a new key when it was struck again.
    void WatchForReattack (int32_t p, const ReattackHop& hop) noexcept;
    float AnalysisLevel() const noexcept;
    void ComputeShortSpectrum() noexcept;
    void ComputeLongSpectrum() noexcept;
    void SetUpScoring() noexcept;
    void ScoreCandidates() noexcept;
    void RunCandidateSteps (int32_t p, const float* record) noexcept;
    void SelectConfirmations() noexcept;
    void Admit() noexcept;
    void RefineAdmittedPitches() noexcept;
    // The confirmation input of pitch p from its candidate record, with the monophonic part at the given pitch when
    // present.
    void BuildConfirmInput (int32_t p, const float* record, bool present, float pitch, float* out) const noexcept;
    void TakeSilencePath() noexcept;
    void EndPass() noexcept;
    void Emit (ScorerFeatureKind kind, int32_t pitch, const float* values, int32_t count) const noexcept;
    // The ring sample back places before the newest.
    double Recent (int32_t back) const noexcept;
    // The ring signal delay samples before the sample back places before the newest, interpolated linearly.
    double Delayed (int32_t back, double delay) const noexcept;
};

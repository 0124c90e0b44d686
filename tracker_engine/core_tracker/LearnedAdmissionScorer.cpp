/*
 * Turns a sample stream into a list of sounding notes, one frame per hop. Process fills the rings
 * and, when a hop is complete, measures it and runs either an installed pass or RunHop. RunHop
 * computes the spectra, scores every note of the range with small networks, admits the best ones,
 * refines their pitch and filters them, and then updates the slots, one per note, from which the
 * output is written. The steps talk through shared members, chiefly slots, pitchScores and
 * measuredPitch, so their order matters. A slot with noteKey 0 is not sounding; a new key marks a
 * new note.
 */
#include "tracker_engine/core_tracker/LearnedAdmissionScorer.h"

#include "tracker_engine/live/ProcessorFeatures.h"
#include "tracker_engine/scorer/DenseNetwork.h"
#include "tracker_engine/scorer/HarmonicStability.h"
#include "tracker_engine/scorer/LowestNoteDecay.h"
#include "tracker_engine/scorer/PeriodicitySnapshot.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <immintrin.h>
#include <numbers>
#include <stdexcept>

namespace
{
    int32_t RoundToInt (double value) { return static_cast<int32_t> (std::round (value)); }

    // About 64 ms, rounded to a multiple of 128: 3072 samples at 48000 Hz, 2816 at 44100.
    int32_t DefaultWindowSize (double rate) { return RoundToInt (rate * 0.064 / 128.0) * 128; }

    // Fills in the defaults of a rate within range, then checks every field. Written so that NaN fails every test.
    GuitarTrackerConfig Complete (GuitarTrackerConfig c)
    {
        const bool rateInRange = c.sampleRate >= 32000.0 && c.sampleRate <= 96000.0;
        const bool hopInRange = c.hopSize >= 32 && c.hopSize <= 1024;
        // A window or confirmation count of 0 asks for a default. Defaults are derived only from
        // values already found in range, so a zero hop or a NaN rate never enters the arithmetic.
        if (rateInRange && c.windowSize == 0)
            c.windowSize = DefaultWindowSize (c.sampleRate);
        // About 8 ms of hops and one more: 4 for 48000 Hz and hops of 128.
        if (rateInRange && hopInRange && c.confirmHops == 0)
            c.confirmHops = RoundToInt (0.008 * c.sampleRate / c.hopSize) + 1;

        // The window must hold at least one hop, since MeasureHop reads a whole hop back from the
        // window's ring.
        const bool valid = rateInRange && hopInRange && c.lowestNote >= 28 && c.highestNote <= 100
                           && c.lowestNote <= c.highestNote && c.maxNotes >= 1 && c.maxNotes <= 6
                           && c.windowSize >= 512 && c.windowSize <= 8192 && c.windowSize >= c.hopSize
                           && c.levelFloorDb >= -120.0f && c.levelFloorDb <= 0.0f
                           && c.scoreThreshold > 0.0f && c.scoreThreshold < 1.0f
                           && c.releaseMilliseconds >= 0.0f && c.releaseMilliseconds <= 1000.0f
                           && c.confirmHops >= 1 && c.confirmHops <= 64;
        if (! valid)
            throw std::invalid_argument ("Invalid guitar tracker configuration");
        return c;
    }

    // The window divides by its length, not by length - 1, so it starts at exactly 0 and is
    // periodic over the analysed samples.
    LearnedAdmissionScorer::SpectrumAnalyserSetup MakeAnalyser (int32_t window, int32_t transformSize)
    {
        LearnedAdmissionScorer::SpectrumAnalyserSetup analyser;
        analyser.window.resize (static_cast<size_t> (window));
        for (int32_t i = 0; i < window; ++i)
            analyser.window[static_cast<size_t> (i)] = static_cast<float> (0.5 - 0.5 * std::cos (2.0 * std::numbers::pi * i / window));
        analyser.transform = CreateFFT (static_cast<uint32_t> (transformSize));
        return analyser;
    }
}

LearnedAdmissionScorer::LearnedAdmissionScorer (const GuitarTrackerConfig& requested, bool guided,
                                                const ScorerWeights& blocks)
    : hook (live::CurrentTrackerConstructionHook()), monoGuided (guided), configuration (Complete (requested)),
      weights (blocks)
{
    const auto& c = configuration;
    stockConfiguration = guided && (c.sampleRate == 44100.0 || c.sampleRate == 48000.0) && c.hopSize == 128
                         && c.maxNotes == 6 && c.highestNote == 88 && c.lowestNote == 40
                         && c.windowSize == DefaultWindowSize (c.sampleRate) && c.levelFloorDb == -60.0f
                         && c.scoreThreshold == 0.9f && c.releaseMilliseconds == 24.0f && c.confirmHops == 4;

    const int32_t window = c.windowSize;
    // Twice the window rounded up to a power of two, so at least half of the long transform is
    // zero padding: 3072 samples give 8192 points.
    transformSize = static_cast<int32_t> (std::bit_ceil (2u * static_cast<uint32_t> (window)));
    levelFloor = static_cast<float> (std::pow (10.0, c.levelFloorDb / 20.0));
    // Rounded up and at least one: 24 ms at 44100 Hz and hops of 128 is 8.27 hops, so 9. A release
    // time of 0 still leaves one hop.
    holdHops = std::max (1, static_cast<int32_t> (std::ceil (c.releaseMilliseconds * 0.001 * c.sampleRate / c.hopSize)));
    lockoutHops = static_cast<int32_t> (std::ceil (0.016 * c.sampleRate / c.hopSize));
    singleNoteCap = static_cast<int32_t> (std::ceil (0.048 * c.sampleRate / c.hopSize));

    longFrame.resize (static_cast<size_t> (window));
    longAnalyser = MakeAnalyser (window, transformSize);
    longWork.resize (static_cast<size_t> (transformSize));
    longSpectrum.resize (static_cast<size_t> (transformSize / 2 + 1));

    shortWindowSize = window / 2;
    shortTransformSize = static_cast<int32_t> (std::bit_ceil (2u * static_cast<uint32_t> (shortWindowSize)));
    shortWork.resize (static_cast<size_t> (shortTransformSize));
    shortAnalyser = MakeAnalyser (shortWindowSize, shortTransformSize);
    shortSpectrum.resize (static_cast<size_t> (shortTransformSize / 2 + 1));

    longProjection.Build (c.lowestNote, c.highestNote, transformSize / 2 + 1, c.sampleRate / transformSize);
    shortProjection.Build (c.lowestNote, c.highestNote, shortTransformSize / 2 + 1, c.sampleRate / shortTransformSize);

    hopsPer32Ms = std::max (1, RoundToInt (c.sampleRate * 0.032 / c.hopSize));
    // 128 ms of hops plus the current one: 49 records at 48000 Hz and hops of 128. After a write
    // the next slot to fill therefore holds the spectrum of 48 hops ago.
    gridHistory.resize (static_cast<size_t> (std::max (2, RoundToInt (c.sampleRate * 0.128 / c.hopSize)) + 1));

    longBands.resize (static_cast<size_t> (transformSize / 2 + 1));
    longLevels.resize (longBands.size());
    shortBands.resize (static_cast<size_t> (shortTransformSize / 2 + 1));
    shortGrid.resize (static_cast<size_t> (shortTransformSize / 2 + 1));
    shortGridPrevious.resize (static_cast<size_t> (shortTransformSize / 2 + 1));

    // The hop transform covers half the long window with less padding than the long one: 1536
    // samples in 2048 points. Its bin spacing is thus coarser, and bins of the two spectra must
    // not be mixed.
    spectrumSize = static_cast<int32_t> (std::bit_ceil (static_cast<uint32_t> (shortWindowSize)));
    const auto hopBins = static_cast<size_t> (spectrumSize / 2 + 1);
    hopTransform = CreateFFT (static_cast<uint32_t> (spectrumSize));
    hopMagnitudes.resize (hopBins);
    hopRefinedFrequencies.resize (hopBins);
    hopLevels.resize (hopBins);
    currentComplexSpectrum.resize (hopBins);
    previousSpectrum.resize (hopBins);
    previousSpectrum2.resize (hopBins);
    hopPeakTable.Build (c.lowestNote, c.highestNote, spectrumSize / 2 + 1, c.sampleRate / spectrumSize);
    // Room for four records, the batch size ScoreCandidates hands to the network.
    candidateBatch.resize (4 * static_cast<size_t> (kCandidateValues));
    finePitchRow.resize (static_cast<size_t> (kFinePitchValues));

    fitWindow.Configure (c.sampleRate, 12.0);
    secondFitWindow.Configure (c.sampleRate, 12.0);
    if (monoGuided)
        guidedProjection.Configure (c.sampleRate, 24.0);
    if (stockConfiguration)
        stockProjection.Configure (c.sampleRate, 24.0);

    // Comes last because it fills buffers that must have their final sizes.
    Reset();
}

// Returns all running state to that of a new object without touching the configuration or any
// buffer size, so nothing is reallocated.
void LearnedAdmissionScorer::Reset() noexcept
{
    hintKey = 0;
    hintNote = -1;
    hintPitch = 0.0f;
    monoHarmonicity = 0.0f;
    monoTime = 0;
    monoPitch = 0.0f;
    monoClarity = 0.0f;
    monoVoiced = false;
    monoContinuesVoice = false;
    monoVoicePitch = 0.0f;

    captureRing.fill (0.0f);
    captureWrite = 0;

    frameWrite = 0;
    hopPhase = 0;
    sampleCount = 0;
    // Keys start at 1 because 0 means an empty slot.
    nextNoteKey = 1;

    std::fill (longFrame.begin(), longFrame.end(), 0.0f);
    std::fill (longBands.begin(), longBands.end(), 0.0);
    std::fill (shortBands.begin(), shortBands.end(), 0.0);
    // -1 marks a record that no hop has written yet.
    for (auto& record : gridHistory)
    {
        record.bins.fill (0.0f);
        record.tail.fill (-1.0f);
    }
    gridPosition = 0;
    std::fill (shortGrid.begin(), shortGrid.end(), 0.0);
    std::fill (shortGridPrevious.begin(), shortGridPrevious.end(), 0.0);

    frame = {};
    noteScores.fill ({});
    noteStrikeTimes.fill (0);
    monoContext.Reset();

    hopEnergy = 0.0;
    hopRms = 0.0f;
    analysisLevel = 0.0f;
    quietHops = 0;
    quietLatched = false;
    reattackTime = 0;
    singleNoteHops = 0;
    activeSlots = 0;
    forceAnalysis = false;
    magnitudeReference = 0.0f;
    slots.fill ({});
    reentryLockout.fill (0);
    decayHoldCount.fill (0);
    releaseSnapshots.fill ({});
    admittedScore.fill (0.0f);
    harmonicLevel.fill (0.0f);
    fastRelease.fill (false);
    startedAt.fill (0);
    startedPitch.fill (0.0f);
    heldNoteMarks = {};
    growthStamps = {};
    octaveShadow = {};
    onsetStampAt.fill (0);
    confidentNotes = {};
    std::fill (hopMagnitudes.begin(), hopMagnitudes.end(), 0.0f);
    for (auto* spectrum : { &currentComplexSpectrum, &previousSpectrum, &previousSpectrum2 })
        std::fill (spectrum->begin(), spectrum->end(), std::complex<double> {});
    // This also drops the pointers to peak tables and level caches; the two spectrum functions set
    // them again before each Rebuild.
    shortState = {};
    longState = {};
    // The trees still hold the peaks of earlier spectra, so they are marked as not filled.
    hopPeakTable.filled = false;
    longProjection.filled = false;
    repeatHistory.Clear();
    learnedRepeatHistory.Clear();
    pitchScores = {};
    networkPitch.fill (0.0f);
    measuredPitch.fill (0.0f);
    nextLearnedKey = 1;
    octaveJump.Reset();
    pitchConfirmation.Reset();
    octaveJumpPitch = -1;
    octaveAdmission = {};
}

// Accepts blocks of any length: hopPhase carries a partial hop into the next call. The callback
// runs once for each finished hop and gets a pointer to the one frame member, which the next hop
// overwrites. A null sample pointer counts as silence.
void LearnedAdmissionScorer::Process (const float* samples, uint64_t count, CoreFrameCallback callback,
                                      void* context) noexcept
{
    const int32_t window = configuration.windowSize;
    const int32_t hop = configuration.hopSize;
    for (uint64_t i = 0; i < count; ++i)
    {
        const float raw = samples != nullptr ? samples[i] : 0.0f;
        // A single NaN in the ring would spoil the energy and every spectrum bin until it was
        // overwritten, so non-finite samples become 0.
        const float value = std::isfinite (raw) ? std::clamp (raw, -16.0f, 16.0f) : 0.0f;
        longFrame[static_cast<size_t> (frameWrite)] = value;
        if (++frameWrite == window)
            frameWrite = 0;
        if (monoGuided)
        {
            captureRing[static_cast<size_t> (captureWrite)] = value;
            captureWrite = (captureWrite + 1) % kCaptureLength;
        }
        // Counted before the hop is processed, so frame.time includes the hop's last sample.
        ++sampleCount;
        if (++hopPhase < hop)
            continue;
        hopPhase = 0;

        MeasureHop();
        // An installed pass takes the place of RunHop altogether; MeasureHop has already run for
        // either.
        if (hopStep.pass != nullptr)
            hopStep.pass (hopStep.context, *this);
        else
            RunHop();
        if (callback != nullptr)
            callback (context, &frame);
    }
}

void LearnedAdmissionScorer::MeasureHop() noexcept
{
    const int32_t hop = configuration.hopSize;
    double energy = 0.0;
    for (int32_t k = 0; k < hop; ++k)
    {
        const double s = Recent (k);
        energy += s * s;
    }
    // The energy is kept as a sum, not a mean: AnalysisLevel compares it with another sum over the
    // same number of samples.
    hopEnergy = energy;
    hopRms = static_cast<float> (std::sqrt (energy / hop));
    frame.time = sampleCount;
    frame.hopLevel = hopRms;
    // Count and scores are cleared here so that a hop on the silence path does not repeat those of
    // the hop before.
    frame.count = 0;
    noteScores.fill ({});
    pitchConfirmation.BeginHop();
}

// Relies on measuredPitch, which holds a value for p only after RefineAdmittedPitches has run on
// an admitted p.
bool LearnedAdmissionScorer::BuildNewPitchInterferenceList (int32_t p, ReferenceFrequencyList& list) const noexcept
{
    return BuildCandidateInterferenceList (p, measuredPitch[static_cast<size_t> (p)], list);
}

// Gathers the pitches that may overlap the candidate's partials. A sounding slot contributes its
// smoothed pitch, and a note merely admitted in this hop its fresh measurement, so no note enters
// twice.
bool LearnedAdmissionScorer::BuildCandidateInterferenceList (int32_t p, float pitch, ReferenceFrequencyList& list) const noexcept
{
    std::array<float, kTableNotes> others {};
    int32_t count = 0;
    for (int32_t q = configuration.lowestNote; q <= configuration.highestNote; ++q)
    {
        const auto slot = static_cast<size_t> (q);
        if (q == p)
            continue;
        if (slots[slot].noteKey != 0)
            others[static_cast<size_t> (count++)] = slots[slot].pitch;
        else if (pitchScores.admitted[slot])
            others[static_cast<size_t> (count++)] = measuredPitch[slot];
    }
    return BuildReferenceFrequencyList (list, secondFitWindow, PitchFrequency (pitch), 1, others.data(), count);
}

// Sample back steps before the newest, which is back = 0. With frameWrite at 0 the remainder is -1
// and wraps to the last element. A value of back beyond the window would wrap onto newer samples,
// so callers have to stay inside it.
double LearnedAdmissionScorer::Recent (int32_t back) const noexcept
{
    const int32_t window = configuration.windowSize;
    int32_t index = (frameWrite - 1 - back) % window;
    if (index < 0)
        index += window;
    return longFrame[static_cast<size_t> (index)];
}

// Linear interpolation between two samples: a delay of 100.25 takes 0.75 of sample 100 and 0.25 of
// sample 101. It thus reads one sample further back than the whole delay.
double LearnedAdmissionScorer::Delayed (int32_t back, double delay) const noexcept
{
    const auto whole = static_cast<int32_t> (std::floor (delay));
    const double fraction = delay - whole;
    return (1.0 - fraction) * Recent (back + whole) + fraction * Recent (back + whole + 1);
}

// Sums up the held notes for the monophonic context. With several held, key, pitch and age are
// those of the highest; heldCount tells whether they describe a single note.
void LearnedAdmissionScorer::UpdateMonophonicContext() noexcept
{
    const auto& c = configuration;
    MonophonicContext::Hop hop;
    hop.learnedPath = LearnedPathEnabled();
    hop.monoCurrent = MonoCurrent();
    hop.monoPitch = monoPitch;
    hop.monoConfidence = monoClarity;
    for (int32_t p = c.lowestNote; p <= c.highestNote; ++p)
    {
        const auto& slot = slots[static_cast<size_t> (p)];
        if (slot.noteKey == 0)
            continue;
        ++hop.heldCount;
        hop.heldKey = slot.noteKey;
        hop.heldPitch = slot.pitch;
        hop.heldAge = sampleCount - slot.attackAt;
    }
    hop.ring = AnalysisRing();
    hop.sampleRate = c.sampleRate;
    hop.hopSize = c.hopSize;
    hop.levelFloor = levelFloor;
    monoContext.Update (hop);
}

// Energy of a hop-long stretch that ended one period ago, for comparison with hopEnergy.
double LearnedAdmissionScorer::DelayedHopEnergy (double period) const noexcept
{
    double energy = 0.0;
    for (int32_t n = 0; n < configuration.hopSize; ++n)
    {
        const double y = Delayed (n, period);
        energy += y * y;
    }
    return energy;
}

// Carries out one hop. Scores have to exist before admission, admission before the pitch
// refinement, and measured pitches before anything that compares or moves slots. The filters in
// between only see what the steps before them left in pitchScores.
void LearnedAdmissionScorer::RunHop() noexcept
{
    const auto& c = configuration;
    UpdateMonophonicContext();
    if (LearnedPathEnabled())
    {
        // About 12 ms: 5 hops at 48000 Hz and hops of 128. That many quiet hops in a row set the
        // latch, and the first louder hop afterwards stamps reattackTime and clears it. A shorter
        // dip leaves no stamp.
        const int32_t cap = std::max (1, static_cast<int32_t> (std::ceil (0.012 * c.sampleRate / c.hopSize)));
        if (hopRms < 0.5f * levelFloor)
        {
            quietHops = std::min (quietHops + 1, cap);
            quietLatched = quietLatched || quietHops == cap;
        }
        else
        {
            quietHops = 0;
            if (quietLatched)
                reattackTime = sampleCount;
            quietLatched = false;
        }
    }
    forceAnalysis = PreCheckHeldNotes (*this);
    analysisLevel = AnalysisLevel();

    // Computed in silent hops too: the grid history and the phase features count time in hops, so
    // a skipped hop would shift their lags.
    ComputeShortSpectrum();
    // Below a quarter of the floor the costly part is skipped, unless the check of the held notes
    // asked for a full analysis.
    if (0.25f * levelFloor > analysisLevel && ! forceAnalysis)
        TakeSilencePath();
    else
    {
        ComputeLongSpectrum();
        SetUpScoring();
        ScoreCandidates();
        octaveJumpPitch = -1;
        // Needs the admission scores of this hop, so it follows ScoreCandidates.
        if (LearnedPathEnabled())
            octaveJumpPitch = octaveJump.Find ({ hintKey, hintNote }, pitchScores.admission.data(), c.lowestNote,
                                               c.highestNote, sampleCount, c.sampleRate);
        octaveAdmission.leadPitch = -1;
        if (LearnedPathEnabled())
            AdmitMonophonicOctave();
        RefineAdmittedPitches();
        // Waits for the refinement, because the lead note's measured pitch does not exist earlier.
        if (octaveAdmission.leadPitch >= 0)
            octaveAdmission.Retain (measuredPitch[static_cast<size_t> (octaveAdmission.leadPitch)],
                                    pitchScores.admitted.data(), admittedScore.data());
        WithdrawAdjacentDuplicates();
        VerifyCandidateOnsets (*this);
        ClampAndCountDownLockouts();
        MarkWeakHarmonicSupport();
        RecheckHeldNotes (*this);
        if (CaptureEnabled())
        {
            const auto census = TrackSlotPitches();
            // The census taken just before tells how many slots sound and which has the lowest
            // pitch.
            UpdateDecayHoldCounters (*this, CheckLowestNoteDecay (*this, census.active, census.lowest), census.lowest);
        }
        TestOctaveShadow (*this);
        // Kept as a member because ReleaseOrRefreshSlots writes the two keys into the record of a
        // released note.
        confidentNotes = SuppressPairOrigins (*this);
        // Comes before the release, so that a note whose pitch slid to the next semitone keeps its
        // key instead of ending in one slot and starting in another.
        MigrateSlots();
        ReleaseOrRefreshSlots();
        StartNotes();
        WriteOutputList();
    }
    EndPass();
}

void LearnedAdmissionScorer::AdmitMonophonicOctave() noexcept
{
    const auto& c = configuration;
    // A local copy whose address goes into the hop description; it may be used only while Admit
    // runs.
    std::array<bool, kTableNotes> holding {};
    for (int32_t q = 0; q < kTableNotes; ++q)
        holding[static_cast<size_t> (q)] = slots[static_cast<size_t> (q)].noteKey != 0;
    OctaveAdmissionHop hop;
    hop.now = sampleCount;
    hop.sampleRate = c.sampleRate;
    hop.lowPitch = c.lowestNote;
    hop.highPitch = c.highestNote;
    hop.maxNotes = c.maxNotes;
    hop.monoNoteKey = hintKey;
    hop.monoNotePitch = hintNote;
    hop.monoNoteValue = hintPitch;
    hop.activeSlots = activeSlots;
    hop.jumpPitch = octaveJumpPitch;
    hop.admission = pitchScores.admission.data();
    hop.admitted = pitchScores.admitted.data();
    hop.admittedScore = admittedScore.data();
    hop.holding = holding.data();
    hop.reentryLockout = reentryLockout.data();
    hop.state = &octaveJump;
    hop.confirmation = &pitchConfirmation;
    hop.capture = { captureRing.data(), captureWrite };
    hop.peaks = &spectralPeaks;
    octaveAdmission.Admit (hop);
}

bool LearnedAdmissionScorer::ConfirmCandidatePitch (double pitch) noexcept
{
    return pitchConfirmation.Confirm ({ captureRing.data(), captureWrite }, configuration.sampleRate, sampleCount,
                                      pitch);
}

// The level that decides on silence. A low note's period can be longer than a hop: at 82.4 Hz it
// lasts 12 ms, a hop of 128 samples at 48000 Hz under 3. A hop may therefore fall into a quiet
// stretch of the cycle. For one held note this is checked against the sound a period earlier and
// over the whole last cycle.
float LearnedAdmissionScorer::AnalysisLevel() const noexcept
{
    if (! CaptureEnabled() || ! (hopRms < 0.25f * levelFloor))
        return hopRms;
    const PitchSlot* held = nullptr;
    for (const auto& slot : slots)
        if (slot.noteKey != 0)
        {
            // With two held notes there is no single period to test, so the plain level stands.
            if (held != nullptr)
                return hopRms;
            held = &slot;
        }
    const auto& c = configuration;
    if (held == nullptr || static_cast<double> (sampleCount - held->firstSeenAt) <= 0.025 * c.sampleRate)
        return hopRms;
    const double period = c.sampleRate / PitchFrequency (held->pitch);
    const auto cycle = static_cast<int32_t> (std::ceil (period));
    // Both the delayed hop and the full cycle have to lie inside the ring.
    if (c.hopSize + cycle >= c.windowSize)
        return hopRms;
    const double delayedEnergy = DelayedHopEnergy (period);
    double cycleEnergy = 0.0;
    for (int32_t n = 0; n < cycle; ++n)
        cycleEnergy += Recent (n) * Recent (n);
    const double floorEnergy = static_cast<double> (levelFloor) * levelFloor;
    // The delayed hop must exceed a hundredth of the floor in RMS, the present one must keep more
    // than 0.6 of its amplitude, and the last cycle must exceed 1.5 times the floor. The result,
    // 0.3 of the floor, lies just above the 0.25 at which RunHop chooses silence.
    if (delayedEnergy > 1e-4 * floorEnergy * c.hopSize && 0.36 * delayedEnergy < hopEnergy
        && cycleEnergy > 2.25 * floorEnergy * cycle)
        return 0.3f * levelFloor;
    return hopRms;
}

namespace
{
    // out[k] = |spectrum[k]| · 4 / length, each square exact in double precision, the sum, root, product and
    // quotient each rounded once.
    void ScaledMagnitudesPlain (const std::complex<float>* spectrum, size_t bins, int32_t length, float* out) noexcept
    {
        // A sine of amplitude A under a Hann window peaks at about A · length / 4, so bins read as
        // amplitudes. Values from the long and the short window can thus be compared directly.
        for (size_t k = 0; k < bins; ++k)
            out[k] = static_cast<float> (std::sqrt (std::norm (std::complex<double> (spectrum[k]))) * 4.0 / length);
    }

    // The same operations eight bins at a time (the zero-masked intrinsics with every lane on: the plain ones leave
    // GCC 12 warning of their undefined pass-through operands).
    __attribute__ ((target ("avx512f"))) void ScaledMagnitudesAvx512 (const std::complex<float>* spectrum, size_t bins,
                                                                    int32_t length, float* out) noexcept
    {
        // The indices pick from two vectors laid end to end: 0 to 7 from the first, 8 to 15 from
        // the second. Even positions hold real parts, odd ones imaginary parts.
        const __m512i reals = _mm512_setr_epi64 (0, 2, 4, 6, 8, 10, 12, 14);
        const __m512i imaginaries = _mm512_setr_epi64 (1, 3, 5, 7, 9, 11, 13, 15);
        const __m512d four = _mm512_set1_pd (4.0);
        const __m512d divisor = _mm512_set1_pd (static_cast<double> (length));
        const __mmask8 all = 0xff;
        size_t k = 0;
        for (; k + 8 <= bins; k += 8)
        {
            const auto* pairs = reinterpret_cast<const float*> (spectrum + k);
            const __m512d low = _mm512_maskz_cvtps_pd (all, _mm256_loadu_ps (pairs));
            const __m512d high = _mm512_maskz_cvtps_pd (all, _mm256_loadu_ps (pairs + 8));
            const __m512d lowSquares = _mm512_mul_pd (low, low);
            const __m512d highSquares = _mm512_mul_pd (high, high);
            const __m512d norms = _mm512_add_pd (_mm512_permutex2var_pd (lowSquares, reals, highSquares),
                                                 _mm512_permutex2var_pd (lowSquares, imaginaries, highSquares));
            const __m512d scaled = _mm512_div_pd (_mm512_mul_pd (_mm512_maskz_sqrt_pd (all, norms), four), divisor);
            _mm256_storeu_ps (out + k, _mm512_maskz_cvtpd_ps (all, scaled));
        }
        // With a bin count of half a power of two plus one, such as 1025, one bin is left after
        // the groups of eight.
        ScaledMagnitudesPlain (spectrum + k, bins - k, length, out + k);
    }

    void ScaledMagnitudes (const std::complex<float>* spectrum, size_t bins, int32_t length, float* out) noexcept
    {
        // The wide version holds instructions that other processors cannot execute, so it may be
        // entered only behind this test.
        if (live::processorHasAvx512)
            ScaledMagnitudesAvx512 (spectrum, bins, length, out);
        else
            ScaledMagnitudesPlain (spectrum, bins, length, out);
    }
}

// Analyses the newest half window, the part that reacts first to a change, and files the resulting
// log spectrum in the grid history.
void LearnedAdmissionScorer::ComputeShortSpectrum() noexcept
{
    float* input = hopTransform->Input();
    const int32_t length = shortWindowSize;
    const auto& window = shortAnalyser.window;
    for (int32_t i = 0; i < length; ++i)
        input[i] = window[static_cast<size_t> (i)] * static_cast<float> (Recent (length - 1 - i));
    // The rest of the transform is zeroed each time: 512 points for 1536 samples in 2048.
    std::fill (input + length, input + spectrumSize, 0.0f);
    const std::complex<float>* spectrum = hopTransform->InputSpectrum();
    const auto bins = static_cast<int32_t> (hopMagnitudes.size());
    // The complex values are kept for the phase features, which compare three successive hops.
    std::copy_n (spectrum, bins, currentComplexSpectrum.begin());
    ScaledMagnitudes (spectrum, static_cast<size_t> (bins), length, hopMagnitudes.data());
    shortState.peakTable = &hopPeakTable;
    shortState.levelCache = hopLevels.data();
    shortState.Rebuild (hopMagnitudes.data(), bins, spectrumSize, length, hopRefinedFrequencies.data(),
                        configuration.sampleRate, hopRms);

    // Stored after Rebuild, which refreshes the log spectrum and both tail features. Once
    // advanced, gridPosition points at the oldest record.
    auto& record = gridHistory[static_cast<size_t> (gridPosition)];
    record.bins = shortState.logSpectrum;
    record.tail = { shortState.peakFeature, shortState.levelFeature };
    gridPosition = (gridPosition + 1) % static_cast<int32_t> (gridHistory.size());
}

// Analyses the full window. The silence path skips it, so longSpectrum then still holds the last
// analysed hop.
void LearnedAdmissionScorer::ComputeLongSpectrum() noexcept
{
    auto& fft = *longAnalyser.transform;
    float* input = fft.Input();
    const int32_t length = configuration.windowSize;
    const auto& window = longAnalyser.window;
    // The ring from its oldest sample, in its two runs.
    const int32_t older = length - frameWrite;
    for (int32_t i = 0; i < older; ++i)
        input[i] = window[static_cast<size_t> (i)] * longFrame[static_cast<size_t> (frameWrite + i)];
    // With a window of 3072 and frameWrite 1000, the first loop copies 2072 samples and this one
    // continues with elements 0 to 999, the newest.
    for (int32_t i = older; i < length; ++i)
        input[i] = window[static_cast<size_t> (i)] * longFrame[static_cast<size_t> (i - older)];
    std::fill (input + length, input + transformSize, 0.0f);
    const std::complex<float>* spectrum = fft.InputSpectrum();
    const auto bins = static_cast<int32_t> (longSpectrum.size());
    ScaledMagnitudes (spectrum, static_cast<size_t> (bins), length, longSpectrum.data());
    longState.peakTable = &longProjection;
    longState.levelCache = longLevels.data();
    longState.Rebuild (longSpectrum.data(), bins, transformSize, length, longBands.data(), configuration.sampleRate, hopRms);
}

void LearnedAdmissionScorer::SetUpScoring() noexcept
{
    float largest = 0.0f;
    for (const float m : longSpectrum)
        largest = std::max (largest, m);
    // Half a percent of the strongest bin; MarkWeakHarmonicSupport ignores partials below it.
    magnitudeReference = 0.005f * largest;
    admittedScore.fill (0.0f);
    harmonicLevel.fill (0.0f);
    pitchScores = {};
    measuredPitch.fill (0.0f);
    // heldPitch ends as the highest held note, so it identifies a note only together with
    // heldCount == 1.
    heldCount = 0;
    heldPitch = -1;
    for (int32_t q = 0; q < kTableNotes; ++q)
        if (slots[static_cast<size_t> (q)].noteKey != 0)
        {
            ++heldCount;
            heldPitch = q;
        }
    activeSlots = CaptureEnabled() ? heldCount : 0;
    // Counts consecutive hops with exactly one sounding note, up to the cap; any other number
    // restarts it at 0.
    singleNoteHops = LearnedPathEnabled() && activeSlots == 1 ? std::min (singleNoteHops + 1, singleNoteCap) : 0;
}

// Lays out a candidate's features: long spectrum, short spectrum, then from 684 the grid of 32 ms
// ago, its tail at 829, phase features at 831, the oldest grid at 839 and its tail at 984.
// BuildConfirmInput and RunCandidateSteps address these places by number, so the layout cannot
// change on its own.
void LearnedAdmissionScorer::BuildCandidateRecord (int32_t p, float* out) noexcept
{
    longState.HarmonicWindowFeatures (p, out);
    shortState.HarmonicWindowFeatures (p, out + LogSpectrumState::kHarmonicFeatures);

    const auto length = static_cast<int32_t> (gridHistory.size());
    // gridPosition has already moved past this hop's record, so the newest lies one slot before
    // it.
    const int32_t newest = (gridPosition - 1 + length) % length;
    // The double remainder keeps the slot non-negative: newest 5 less 12 hops in a ring of 49
    // gives 42.
    const auto& lagged = gridHistory[static_cast<size_t> (((newest - hopsPer32Ms) % length + length) % length)];
    const auto& oldest = gridHistory[static_cast<size_t> (gridPosition)];
    // The start moves two entries per semitone, so a given offset means the same interval from
    // every note. The lowest permitted note, 28, starts at entry 8.
    CopyGridWindow (lagged.bins, 2 * p - 48, 145, out + 684);
    CopyGridWindow (oldest.bins, 2 * p - 48, 145, out + 839);
    out[829] = lagged.tail[0];
    out[830] = lagged.tail[1];
    out[984] = oldest.tail[0];
    out[985] = oldest.tail[1];

    PhaseChangeInput phase;
    phase.current = currentComplexSpectrum.data();
    phase.previous = previousSpectrum.data();
    phase.beforePrevious = previousSpectrum2.data();
    phase.magnitudes = hopMagnitudes.data();
    phase.binCount = static_cast<int32_t> (hopMagnitudes.size());
    phase.transformSize = spectrumSize;
    phase.windowLength = shortWindowSize;
    phase.sampleRate = configuration.sampleRate;
    phase.peakMagnitude = shortState.peakMagnitude;
    BuildPhaseChangeFeatures (phase, p, out + 831);
}

// Scores the notes upwards in groups of four. RunCandidateSteps looks at the score an octave below
// its note, which this order has already filled in. For notes 40 to 88 there are twelve full
// groups and one single note.
void LearnedAdmissionScorer::ScoreCandidates() noexcept
{
    const auto& c = configuration;
    for (int32_t first = c.lowestNote; first <= c.highestNote; first += 4)
    {
        const int32_t group = std::min (4, c.highestNote - first + 1);
        float scores[4] {};
        for (int32_t k = 0; k < group; ++k)
        {
            float* record = candidateBatch.data() + k * kCandidateValues;
            BuildCandidateRecord (first + k, record);
            Emit (ScorerFeatureKind::candidate, first + k, record, kCandidateValues);
        }
        // An incomplete last group goes one by one, because the remaining records of the batch
        // still belong to the group before.
        if (group == 4)
            FastNetwork::Evaluate4 (weights.fast, candidateBatch.data(), scores);
        else
            for (int32_t k = 0; k < group; ++k)
                scores[k] = FastNetwork::Evaluate (weights.fast, candidateBatch.data() + k * kCandidateValues);
        for (int32_t k = 0; k < group; ++k)
        {
            pitchScores.admission[static_cast<size_t> (first + k)] = scores[k];
            RunCandidateSteps (first + k, candidateBatch.data() + k * kCandidateValues);
        }
    }
    // Both compare notes with each other and so need the scores of the whole range.
    SelectConfirmations();
    Admit();
}

// Packs 505 values: 342 of the short spectrum, 147 of the lagged grid with its tail, 8 phase
// features and 8 single values. Without a monophonic pitch the distance at 501 is 1, its largest
// value, and the other monophonic entries are 0.
void LearnedAdmissionScorer::BuildConfirmInput (int32_t p, const float* record, bool present, float pitch,
                                                float* out) const noexcept
{
    std::copy (record + 342, record + 684, out);
    std::copy (record + 684, record + 831, out + 342);
    std::copy (record + 831, record + 839, out + 489);
    out[497] = pitchScores.admission[static_cast<size_t> (p)];
    out[498] = present ? 1.0f : 0.0f;
    out[499] = present ? std::clamp (monoClarity, 0.0f, 1.0f) : 0.0f;
    // For p = 40 and a pitch of 46 this gives 0.5; more than an octave is cut to ±1.
    out[500] = present ? std::clamp ((pitch - static_cast<float> (p)) / 12.0f, -1.0f, 1.0f) : 0.0f;
    out[501] = present ? std::min (1.0f, std::abs (pitch - static_cast<float> (p)) / 12.0f) : 1.0f;
    out[502] = std::clamp (static_cast<float> (p - 64) / 24.0f, -1.0f, 1.0f);
    out[503] = record[634];
    out[504] = present ? std::clamp (monoHarmonicity, 0.0f, 1.0f) : 0.0f;
}

// Runs the further networks for one candidate, each only where its result can matter, and leaves
// the outcome in pitchScores and in the note's slot. d is the distance in semitones between the
// monophonic pitch and the candidate.
void LearnedAdmissionScorer::RunCandidateSteps (int32_t p, const float* record) noexcept
{
    const auto& c = configuration;
    const auto index = static_cast<size_t> (p);
    auto& slot = slots[index];
    auto& scores = pitchScores;
    const uint64_t now = sampleCount;
    const float s = scores.admission[index];
    const bool mono = MonoCurrent();
    const float mc = monoClarity, mp = monoPitch, ml = monoHarmonicity;
    const float d = std::abs (mp - static_cast<float> (p));
    const bool holds = slot.noteKey != 0;
    const double rate = c.sampleRate;

    // The attack and repeat checks below apply only when this note is the single one sounding.
    const bool soleHeld = heldCount == 1 && heldPitch == p;

    const bool matched = mono && mc >= 0.9f && d < 0.35f;
    if (matched && LearnedPathEnabled())
        slot.monoMatchedAt = now;
    // The monophonic tracker agreed with this note less than 20 ms ago but no longer does. A
    // monoMatchedAt of 0 means it never has.
    const bool lostMono = slot.monoMatchedAt != 0 && static_cast<double> (now - slot.monoMatchedAt) < 0.02 * rate && ! matched;

    float presence = 0.0f;
    bool presenceRun = false;
    // Several branches may need the presence score; the network runs on first request and at most
    // once per candidate.
    const auto evaluatePresence = [&] {
        if (! presenceRun)
            presence = PresenceNetwork::Evaluate (weights.presence, record);
        presenceRun = true;
        return presence;
    };

    if (LearnedPathEnabled())
    {
        // A confident monophonic pitch beside this note blocks it in this hop and the next two:
        // the count goes 3, 2, 1 and is 0 in the third hop after.
        if (mono && ! holds && ((mc >= 0.9f && d > 0.5f && d < 1.5f) || (mc >= 0.97f && ml > 0.15f && d > 0.65f)))
            slot.monoConflictHold = 3;
        else
            slot.monoConflictHold = std::max (slot.monoConflictHold - 1, 0);

        if (! holds && s > 0.5f && hopRms > 3.0f * levelFloor)
        {
            BuildConfirmInput (p, record, mono, mp, confirmInput.data());
            Emit (ScorerFeatureKind::confirm, p, confirmInput.data(), static_cast<int32_t> (confirmInput.size()));
            scores.confirm[index] = ConfirmNetwork::Evaluate (weights.confirm, confirmInput.data());
            if (scores.confirm[index] > 0.999f)
            {
                const float q = evaluatePresence();
                // The further off the monophonic pitch, the more clarity it needs to block. At d =
                // 1 a clarity of 0.92 blocks, at d = 5 it takes 0.97 together with harmonicity
                // above 0.15. Close by, at d = 0.3, it blocks when its clarity is below 0.97.
                const bool monoBlock = mono && ((d <= 0.5f && mc < 0.97f) || (d > 0.5f && d < 0.65f)
                                                || (d >= 0.65f && d < 1.5f && mc >= 0.9f)
                                                || (d >= 1.5f && mc >= 0.97f && ml > 0.15f));
                const bool voiceNear = monoContinuesVoice && std::abs (monoVoicePitch - static_cast<float> (p)) <= 0.65f;
                scores.confirmCandidate[index] = ! (q <= 0.8f || lostMono || slot.monoConflictHold != 0 || voiceNear || monoBlock);
            }
        }
    }
    else
        slot.monoConflictHold = std::max (slot.monoConflictHold - 1, 0);

    // Detects the monophonic pitch lying an octave below the held note while the note there scores
    // low. With a slot at 64 and a monophonic pitch of 52.1, the difference is 0.1 and within the
    // limit.
    if (LearnedPathEnabled() && soleHeld)
        scores.octaveAboveMono[index] = slot.reconfirmedAt != 0 && static_cast<double> (now - slot.reconfirmedAt) < 0.1 * rate
                                        && mono && mc >= 0.98f && std::abs (mp + 12.0f - slot.pitch) < 0.2f && ml < 0.02f
                                        && s > 0.98f && p >= c.lowestNote + 12
                                        && scores.admission[static_cast<size_t> (p - 12)] < 0.2f;

    bool pairHeld = false;
    if (CaptureEnabled() && heldCount >= 2)
    {
        const auto& snapshot = releaseSnapshots[index];
        // The key must not be 0, since every empty slot would match it; the condition below tests
        // that first.
        const auto strongHolder = [&] (uint64_t key) {
            for (const auto& other : slots)
                if (other.noteKey == key)
                    return other.absentHops == 0 && other.admissionScore > 0.9f;
            return false;
        };
        // True when the two notes recorded at this note's last release still sound strongly. It
        // earns the candidate a presence score even below the threshold.
        pairHeld = snapshot.releasedAt != 0 && s > 0.5f && snapshot.sourcePair[0] != 0 && snapshot.sourcePair[1] != 0
                   && strongHolder (snapshot.sourcePair[0]) && strongHolder (snapshot.sourcePair[1]);
    }

    const RingView ring { longFrame.data(), c.windowSize };
    if (LearnedPathEnabled() && soleHeld && mono && mc >= 0.8f
        && (std::abs (mp - slot.pitch) < 0.65f || scores.octaveAboveMono[index]) && s > 0.5f)
    {
        // In the octave case the slot's own pitch stands in, so the network sees an agreeing pitch
        // instead of one twelve semitones away.
        const float x = scores.octaveAboveMono[index] ? slot.pitch : mp;
        BuildConfirmInput (p, record, true, x, attackSource.data());
        BuildAttackPeriodicity (attackInput.data(), attackSource.data(), ring, frameWrite, p, rate, levelFloor);
        Emit (ScorerFeatureKind::attack, p, attackInput.data(), static_cast<int32_t> (attackInput.size()));
        scores.attack[index] = AttackNetwork::Evaluate (weights.attack, attackInput.data());
        scores.attackScored[index] = true;
        scores.attackAsked[index] = true;
    }

    const bool monoNear = LearnedPathEnabled() && mono && mc >= 0.92f && ml > 0.1f && d < 0.35f && s > 0.5f;
    const bool ownReason = holds || s > c.scoreThreshold || pairHeld;
    // The presence score always reaches noteScores when it was wanted, but enters scores.second
    // only for the note's own reasons. A mere monophonic match therefore cannot help it start in
    // StartNotes.
    const bool secondRun = ownReason || monoNear;
    if (secondRun)
    {
        evaluatePresence();
        if (ownReason)
            scores.second[index] = presence;
    }

    if (CaptureEnabled() && soleHeld)
    {
        SnapshotContext context { p, now - slot.firstSeenAt, rate, s, scores.second[index], hopRms, levelFloor, record + 831 };
        auto snapshot = MeasurePeriodicitySnapshot (ring, frameWrite, slot.pitch, context);
        // Withdraws the attack score if the snapshot is invalid or value 21 lies below -0.01;
        // written so that NaN withdraws it too. attackAsked stays set.
        if (! (snapshot.valid && snapshot.values[21] >= -0.01f))
            scores.attackScored[index] = false;
        // Updated in every hop with a sole held note, whether or not the network runs, so that the
        // history has no gaps.
        repeatHistory.Update (repeatInput.data(), snapshot, slot.noteKey, now, rate);
        const bool monoOnNote = mono && mc >= 0.8f && std::abs (mp - slot.pitch) < 0.65f && snapshot.valid;
        const auto allFound = [] (const std::array<float, RepeatHistory::kInputs>& input) {
            return input[128] > 0.0f && input[129] > 0.0f && input[130] > 0.0f && input[131] > 0.0f;
        };
        // The network is asked only when the note is older than 50 ms, the monophonic pitch agrees
        // and inputs 128 to 131 are all positive.
        if (monoOnNote && static_cast<double> (now - slot.firstSeenAt) > 0.05 * rate && allFound (repeatInput))
        {
            Emit (ScorerFeatureKind::repeat, p, repeatInput.data(), RepeatHistory::kInputs);
            scores.repeat[index] = RepeatNetwork::Evaluate (weights.repeat, repeatInput.data());
            scores.repeatScored[index] = true;
        }
        if (LearnedPathEnabled())
        {
            slot.AssignLearnedIdentity (nextLearnedKey);
            const uint64_t age = now - slot.learnedFirstSeenAt;
            // The snapshot was taken with the age of the public note. The learned identity can
            // restart at other times, so its own age replaces it, scaled to reach 1 at 0.2 s: 0.1
            // s gives 0.5.
            if (snapshot.valid)
                snapshot.values[4] = static_cast<float> (std::min (static_cast<double> (age) / rate, 0.2) / 0.2);
            learnedRepeatHistory.Update (learnedRepeatInput.data(), snapshot, slot.learnedKey, now, rate);
            if (monoOnNote && static_cast<double> (age) > 0.05 * rate && allFound (learnedRepeatInput))
            {
                Emit (ScorerFeatureKind::learnedRepeat, p, learnedRepeatInput.data(), RepeatHistory::kInputs);
                scores.learnedRepeat[index] = RepeatNetwork::Evaluate (weights.repeat, learnedRepeatInput.data());
            }
        }
    }

    noteScores[index].score = s;
    noteScores[index].secondScore = secondRun ? presence : 0.0f;
}

// Keeps at most two confirmation candidates, those with the highest confirm scores. The strict
// comparison leaves the lower note ahead on a tie, and the second round skips the first one's
// choice.
void LearnedAdmissionScorer::SelectConfirmations() noexcept
{
    const auto& c = configuration;
    auto& scores = pitchScores;
    int32_t chosen[2] { -1, -1 };
    for (auto& pick : chosen)
    {
        for (int32_t p = c.lowestNote; p <= c.highestNote; ++p)
        {
            const auto i = static_cast<size_t> (p);
            if (! scores.confirmCandidate[i] || p == chosen[0])
                continue;
            if (pick < 0 || scores.confirm[i] > scores.confirm[static_cast<size_t> (pick)])
                pick = p;
        }
    }
    scores.confirmCandidate.fill (false);
    for (const int32_t pick : chosen)
        if (pick >= 0)
            scores.confirmCandidate[static_cast<size_t> (pick)] = true;
}

// Admits the best remaining note per pass, up to maxNotes, and stops when none exceeds its
// threshold. Only scores count here; held notes get no place reserved beyond their lower
// threshold.
void LearnedAdmissionScorer::Admit() noexcept
{
    const auto& c = configuration;
    auto& scores = pitchScores;
    for (int32_t pass = 0; pass < c.maxNotes; ++pass)
    {
        int32_t best = -1;
        for (int32_t p = c.lowestNote; p <= c.highestNote; ++p)
        {
            const auto i = static_cast<size_t> (p);
            if (scores.admitted[i])
                continue;
            bool nearHeld = false;
            for (int32_t q = std::max (p - 1, c.lowestNote); q <= std::min (p + 1, c.highestNote); ++q)
            {
                const auto& slot = slots[static_cast<size_t> (q)];
                // A slot on a neighbouring note helps only if its pitch leans this way: a slot at
                // 64.3 eases the test for 65 (0.7 away) but not for 63 (1.3).
                nearHeld = nearHeld || (slot.noteKey != 0 && (q == p || std::abs (slot.pitch - static_cast<float> (p)) <= 0.85f));
            }
            // The eased threshold keeps a sounding note from flickering: 0.9 becomes 0.63.
            const float threshold = nearHeld ? 0.7f * c.scoreThreshold : c.scoreThreshold;
            if (scores.admission[i] > threshold && (best < 0 || scores.admission[i] > scores.admission[static_cast<size_t> (best)]))
                best = p;
        }
        if (best < 0)
            return;
        scores.admitted[static_cast<size_t> (best)] = true;
        admittedScore[static_cast<size_t> (best)] = scores.admission[static_cast<size_t> (best)];
    }
}

// Measures pitch and level of each admitted note. The network's estimate has to be stored first,
// because MeasureHarmonicPitch averages it in.
void LearnedAdmissionScorer::RefineAdmittedPitches() noexcept
{
    const auto& c = configuration;
    for (int32_t p = c.lowestNote; p <= c.highestNote; ++p)
    {
        const auto i = static_cast<size_t> (p);
        if (! pitchScores.admitted[i])
            continue;
        longState.HarmonicWindowFeatures (p, finePitchRow.data());
        shortState.HarmonicWindowFeatures (p, finePitchRow.data() + LogSpectrumState::kHarmonicFeatures);
        Emit (ScorerFeatureKind::finePitch, p, finePitchRow.data(), kFinePitchValues);
        // The network's output counts upwards from half a semitone below the note, so 0.5 means
        // exactly p.
        networkPitch[i] = (static_cast<float> (p) - 0.5f) + FinePitchNetwork::Evaluate (weights.finePitch, finePitchRow.data());
        measuredPitch[i] = MeasureHarmonicPitch (p);

        float level = 0.0f;
        const double f0 = PitchFrequency (measuredPitch[i]);
        for (int32_t k = 1; k <= 4; ++k)
        {
            // The level is the strongest of the first four harmonics. At 48000 Hz and 8192 points,
            // 440 Hz falls at 75.09 and so on bin 75.
            const auto bin = static_cast<int64_t> (std::round (k * f0 * transformSize / c.sampleRate));
            if (bin > 0 && bin < static_cast<int64_t> (longSpectrum.size()))
                level = std::max (level, longSpectrum[static_cast<size_t> (bin)]);
        }
        harmonicLevel[i] = level;
    }
}

// Averages the pitches implied by up to eight harmonics, weighted by strength, then takes the mean
// of that and the network's estimate. Harmonics that another admitted note may share are left out.
float LearnedAdmissionScorer::MeasureHarmonicPitch (int32_t p) const noexcept
{
    const auto& c = configuration;
    const double binHz = c.sampleRate / transformSize;
    const double f0 = PitchFrequency (p);
    const float* magnitudes = longSpectrum.data();
    const auto bins = static_cast<int32_t> (longSpectrum.size());
    const float own = admittedScore[static_cast<size_t> (p)];
    double weightSum = 0.0, pitchSum = 0.0;
    for (int32_t j = 1; j <= 8 && j * f0 < 5800.0; ++j)
    {
        const double hz = j * f0;
        const int32_t a = HarmonicPeakBin (magnitudes, bins, hz / binHz);
        // Only a true local maximum can be interpolated, so a band whose largest bin lies on a
        // slope is skipped.
        if (a < 0 || ! (magnitudes[a] > magnitudes[a - 1] && magnitudes[a] > magnitudes[a + 1]))
            continue;
        bool shared = false;
        for (int32_t q = c.lowestNote; q <= c.highestNote && ! shared; ++q)
        {
            if (q == p || ! (admittedScore[static_cast<size_t> (q)] >= 0.25f * own))
                continue;
            const double fq = PitchFrequency (q);
            const double partial = std::round (hz / fq);
            // A partial of the other note closer than one bin of the unpadded window, 15.6 Hz for
            // 3072 samples at 48000 Hz, cannot be told apart. With 40 admitted beside 52, all
            // harmonics of 52 coincide with even partials of 40 and drop out.
            shared = partial >= 1.0 && partial <= 16.0 && std::abs (hz - partial * fq) < c.sampleRate / c.windowSize;
        }
        if (shared)
            continue;
        const double left = std::log (std::max (1e-12, static_cast<double> (magnitudes[a - 1])));
        const double centre = std::log (std::max (1e-12, static_cast<double> (magnitudes[a])));
        const double right = std::log (std::max (1e-12, static_cast<double> (magnitudes[a + 1])));
        const double curvature = left - 2.0 * centre + right;
        if (std::abs (curvature) < 1e-12)
            continue;
        // Vertex of a parabola through three log magnitudes. Logs of 1, 2 and 1.5 give 0.17, a
        // shift towards the stronger right side.
        const double offset = std::clamp (0.5 * (left - right) / curvature, -0.5, 0.5);
        const double implied = 69.0 + 12.0 * std::log2 ((a + offset) * binHz / j / 440.0);
        // A harmonic that implies a pitch over 0.55 semitones away is taken to belong to something
        // else.
        if (std::abs (implied - p) > 0.55)
            continue;
        // Multiplied by j because an error of a fraction of a bin shrinks by j once divided down
        // to the fundamental.
        const double weight = static_cast<double> (magnitudes[a]) * j;
        weightSum += weight;
        pitchSum += implied * weight;
    }
    // With no usable harmonic the nominal note takes the place of the measurement.
    const double harmonic = weightSum > 0.0 ? pitchSum / weightSum : static_cast<double> (p);
    return static_cast<float> (0.5 * harmonic + 0.5 * networkPitch[static_cast<size_t> (p)]);
}

// Two adjacent notes measured within 0.35 semitones are taken as one sound. The lower score gives
// way, and on a tie the lower note does.
void LearnedAdmissionScorer::WithdrawAdjacentDuplicates() noexcept
{
    const auto& c = configuration;
    auto& scores = pitchScores;
    for (int32_t p = c.lowestNote; p < c.highestNote; ++p)
    {
        const auto i = static_cast<size_t> (p);
        if (! scores.admitted[i] || ! scores.admitted[i + 1] || ! (std::abs (measuredPitch[i] - measuredPitch[i + 1]) < 0.35f))
            continue;
        if (scores.admission[i] <= scores.admission[i + 1])
            scores.admitted[i] = false;
        else
            scores.admitted[i + 1] = false;
    }
}

// Ages all slots without new scores. A held note ends after two silent hops at most, sooner than
// holdHops usually allows, and is then locked out so that a remnant cannot restart it at once.
void LearnedAdmissionScorer::TakeSilencePath() noexcept
{
    const auto& c = configuration;
    octaveJump.Reset();
    octaveJumpPitch = -1;
    decayHoldCount.fill (0);
    for (int32_t p = c.lowestNote; p <= c.highestNote; ++p)
    {
        const auto index = static_cast<size_t> (p);
        auto& slot = slots[index];
        if (reentryLockout[index] > 0)
            --reentryLockout[index];
        slot.presentHops = 0;
        slot.highScoreRun = 0;
        if (++slot.absentHops < std::min (holdHops, 2))
            continue;
        if (slot.noteKey != 0)
        {
            reentryLockout[index] = lockoutHops;
            // The empty pair at the end means no source notes, so this release never satisfies the
            // pairHeld test.
            if (CaptureEnabled())
                releaseSnapshots[index] = { sampleCount, slot.pitch, sampleCount - slot.firstSeenAt, slot.highScoreLatched, {} };
        }
        // Clears empty slots too, so that no half-confirmed onset survives the silence.
        slot = {};
    }
    WriteOutputList();
}

// Lists the sounding slots in rising order. The note number is the slot's, while pitch and
// frequency are the smoothed measurement and may lie some way off it.
void LearnedAdmissionScorer::WriteOutputList() noexcept
{
    const auto& c = configuration;
    frame.count = 0;
    for (int32_t p = c.lowestNote; p <= c.highestNote && frame.count < CoreFrame::kMaximumNotes; ++p)
    {
        const auto& slot = slots[static_cast<size_t> (p)];
        if (slot.noteKey == 0)
            continue;
        const auto frequency = static_cast<float> (PitchFrequency (slot.pitch));
        frame.notes[frame.count++] = { slot.noteKey, p, slot.pitch, frequency, slot.level, slot.admissionScore, slot.firstSeenAt };
    }
}

void LearnedAdmissionScorer::ClampAndCountDownLockouts() noexcept
{
    const auto& c = configuration;
    auto& scores = pitchScores;
    // Under the floor no note counts as admitted: new ones cannot build up presence, and held ones
    // start to age.
    if (hopRms < levelFloor)
        scores.admitted.fill (false);
    for (int32_t p = c.lowestNote; p <= c.highestNote; ++p)
    {
        const auto i = static_cast<size_t> (p);
        if (reentryLockout[i] <= 0)
            continue;
        // Counted down before blocking, so a lockout of 6 set at the end of one hop covers exactly
        // the next six.
        --reentryLockout[i];
        scores.admitted[i] = false;
        scores.suppressed[i] = true;
    }
}

// Finds held notes that are no longer admitted and are dying away quickly. The short spectrum
// covers only the newest half of the long window, so a stopped note falls there first.
void LearnedAdmissionScorer::MarkWeakHarmonicSupport() noexcept
{
    const auto& c = configuration;
    fastRelease.fill (false);
    if (c.lowestNote > c.highestNote)
        return;
    magnitudeReference = std::max (magnitudeReference, 0.3f * levelFloor);
    for (int32_t p = c.lowestNote; p <= c.highestNote; ++p)
    {
        const auto i = static_cast<size_t> (p);
        if (slots[i].noteKey == 0 || pitchScores.admitted[i])
            continue;
        // A held note without a steady fundamental in a hop this quiet has nothing left to measure.
        if (analysisLevel < 0.25f * levelFloor && ! heldNoteMarks.steadyHeld[i])
        {
            fastRelease[i] = true;
            continue;
        }
        const double f0 = PitchFrequency (slots[i].pitch);
        int32_t counted = 0, weak = 0;
        double sumShort = 0.0, sumLong = 0.0;
        for (int32_t k = 1; k <= 8 && k * f0 < 6000.0; ++k)
        {
            const float a = MagnitudeAtBin (longSpectrum.data(), static_cast<int32_t> (longSpectrum.size()),
                                            k * f0 * transformSize / c.sampleRate);
            const float b = MagnitudeAtBin (hopMagnitudes.data(), static_cast<int32_t> (hopMagnitudes.size()),
                                            k * f0 * spectrumSize / c.sampleRate);
            if (a < magnitudeReference)
                continue;
            ++counted;
            // A partial is weak when its short-window amplitude is below 55 % of the long one. The
            // final test also wants two weak partials and under 35 % of the summed energy, so one
            // lost partial is not enough.
            if (b < 0.55f * a)
                ++weak;
            sumShort += b * b;
            sumLong += a * a;
        }
        fastRelease[i] = counted >= 2 && weak >= 2 && sumShort < 0.35 * sumLong;
    }
}

// Counts the sounding slots, finds the lowest in pitch, and updates for each how long its pitch
// has rested and whether another note ever came close.
SlotCensus LearnedAdmissionScorer::TrackSlotPitches() noexcept
{
    const auto& c = configuration;
    SlotCensus census;
    for (int32_t p = c.lowestNote; p <= c.highestNote; ++p)
    {
        const auto& slot = slots[static_cast<size_t> (p)];
        if (slot.noteKey == 0)
            continue;
        ++census.active;
        if (census.lowest < 0 || slot.pitch < slots[static_cast<size_t> (census.lowest)].pitch)
            census.lowest = p;
    }
    for (int32_t p = c.lowestNote; p <= c.highestNote; ++p)
    {
        auto& s = slots[static_cast<size_t> (p)];
        if (s.noteKey == 0)
            continue;
        // A changed key means another note now uses the slot, so everything observed about the
        // former one is dropped.
        if (s.trackedKey != s.noteKey)
        {
            s.trackedKey = s.noteKey;
            s.referencePitch = s.pitch;
            s.pitchMovedAt = sampleCount;
            s.hasCloseNeighbour = false;
        }
        // Measured against a fixed reference, not the last hop, so a slow drift is noticed as well
        // once it adds up to a quarter semitone.
        if (std::abs (s.pitch - s.referencePitch) > 0.25f)
        {
            s.referencePitch = s.pitch;
            s.pitchMovedAt = sampleCount;
        }
        const double f = PitchFrequency (s.pitch);
        for (int32_t q = c.lowestNote; q <= c.highestNote; ++q)
        {
            const auto& other = slots[static_cast<size_t> (q)];
            if (q == p)
                continue;
            // The limit is in hertz, so it spans more semitones in the bass: 82.4 and 110 Hz are
            // close, 440 and 494 Hz are not. The flag stays set until the key changes.
            if (other.noteKey != 0 && std::abs (PitchFrequency (other.pitch) - f) < 35.0)
                s.hasCloseNeighbour = true;
            else if (pitchScores.admission[static_cast<size_t> (q)] > 0.5f && std::abs (PitchFrequency (q) - f) < 35.0)
                s.hasCloseNeighbour = true;
        }
    }
    return census;
}

void LearnedAdmissionScorer::MigrateSlots() noexcept
{
    const auto& c = configuration;
    const auto& admitted = pitchScores.admitted;
    for (int32_t move = 0; move < c.maxNotes; ++move)
    {
        float best = 0.72f;
        int32_t from = -1, to = -1;
        for (int32_t s = c.lowestNote; s <= c.highestNote; ++s)
        {
            const auto& source = slots[static_cast<size_t> (s)];
            if (source.noteKey == 0 || admitted[static_cast<size_t> (s)])
                continue;
            for (int32_t d = std::max (s - 1, c.lowestNote); d <= std::min (s + 1, c.highestNote); ++d)
            {
                const auto target = static_cast<size_t> (d);
                if (! admitted[target] || slots[target].noteKey != 0)
                    continue;
                const float distance = std::abs (source.pitch - measuredPitch[target]);
                if (distance < best)
                {
                    best = distance;
                    from = s;
                    to = d;
                }
            }
        }
        if (from < 0)
            return;
        slots[static_cast<size_t> (to)] = slots[static_cast<size_t> (from)];
        slots[static_cast<size_t> (from)] = {};
    }
}

// Fits the same frequencies to the newest samples and to those 24 ms earlier and asks whether the
// first amplitude rose by more than half. A failed fit counts as no growth.
bool LearnedAdmissionScorer::FundamentalGrew (const ReferenceFrequencyList& list) const noexcept
{
    const auto ring = AnalysisRing();
    const auto delay = static_cast<int32_t> (std::lround (0.024 * secondFitWindow.rate));
    SinusoidFitResult now, before;
    FitSinusoidsOnRing (now, secondFitWindow, ring, list.frequencies.data(), list.count, 0);
    FitSinusoidsOnRing (before, secondFitWindow, ring, list.frequencies.data(), list.count, delay);
    if (! now.ok || ! before.ok)
        return false;
    const double reference = 0.1 * levelFloor;
    const double a0 = now.amplitude;
    // The earlier amplitude is raised to a share of the total energy and of the floor, so growth
    // out of near silence or under louder partials does not count.
    const double bound = std::max ({ 0.015 * std::sqrt (std::max (now.energy, before.energy)), 0.35 * reference, before.amplitude });
    return a0 > 1.5 * bound && a0 * a0 > std::max (0.09 * reference * reference, 0.02 * now.energy);
}

// Decides for every slot whether it ages, ends or takes this hop's measurement. Confirmation
// counts grow here, and StartNotes reads them afterwards.
void LearnedAdmissionScorer::ReleaseOrRefreshSlots() noexcept
{
    const auto& c = configuration;
    const auto& scores = pitchScores;
    const uint64_t now = sampleCount;
    ReattackHop reattackHop;
    reattackHop.now = now;
    reattackHop.sampleRate = c.sampleRate;
    reattackHop.captureEnabled = CaptureEnabled();
    reattackHop.learnedPath = LearnedPathEnabled();
    reattackHop.monoCurrent = MonoCurrent();
    reattackHop.monoPitch = monoPitch;
    reattackHop.monoConfidence = monoClarity;
    reattackHop.glideHold = monoContext.glideHold;
    reattackHop.singleNoteHops = singleNoteHops;
    reattackHop.singleNoteCap = singleNoteCap;
    reattackHop.monoUnsettled = monoContext.stableHops < MonophonicContext::StableCap (c.sampleRate, c.hopSize);
    for (int32_t p = c.lowestNote; p <= c.highestNote; ++p)
    {
        const auto i = static_cast<size_t> (p);
        auto& slot = slots[i];
        if (! scores.admitted[i])
        {
            slot.presentHops = 0;
            slot.highScoreRun = 0;
            ++slot.absentHops;
            // Quickly fading notes wait two hops at most instead of the full hold time, and only
            // they are locked out afterwards.
            const int32_t limit = fastRelease[i] ? std::min (holdHops, 2) : holdHops;
            if (slot.absentHops < limit)
                continue;
            if (slot.noteKey != 0)
            {
                if (fastRelease[i])
                    reentryLockout[i] = lockoutHops;
                // Written before the slot is cleared, since it needs the slot's pitch and age.
                // StartNotes uses it to spot remnants of ended notes.
                if (CaptureEnabled())
                    releaseSnapshots[i] = { now, slot.pitch, now - slot.firstSeenAt, slot.highScoreLatched,
                                            { confidentNotes.bestKey, confidentNotes.secondKey } };
            }
            // Runs for silent slots as well, which discards unfinished confirmations.
            slot = {};
            continue;
        }

        if (CaptureEnabled())
        {
            // Two hops in a row above 0.97 set the latch, which then lasts until a new key or a
            // cleared slot.
            if (scores.admission[i] > 0.97f)
            {
                if (slot.highScoreRun > 0)
                {
                    slot.highScoreRun = 2;
                    slot.highScoreLatched = true;
                }
                else
                    slot.highScoreRun += 1;
            }
            else
                slot.highScoreRun = 0;
        }
        // Absence resets presentHops to 0, so an interrupted onset gets a new start time here.
        if (slot.presentHops == 0 && slot.noteKey == 0)
        {
            slot.firstSeenAt = now;
            slot.onsetChecked = false;
        }
        if (LearnedPathEnabled() && slot.noteKey == 0 && ! slot.onsetChecked)
        {
            ReferenceFrequencyList list;
            if (BuildNewPitchInterferenceList (p, list) && FundamentalGrew (list))
                slot.onsetChecked = true;
        }

        // Capped at confirmHops, the most hops StartNotes ever demands.
        slot.presentHops = std::min (slot.presentHops + 1, c.confirmHops);
        slot.absentHops = 0;
        // A note not yet started follows the measurement directly. A sounding one moves 35 % of
        // the way: from 64.0 towards 64.2 it goes to 64.07.
        if (slot.noteKey == 0)
            slot.pitch = measuredPitch[i];
        else
            slot.pitch = slot.pitch + 0.35f * (measuredPitch[i] - slot.pitch);
        slot.level = harmonicLevel[i];
        slot.admissionScore = scores.admission[i];
        if (slot.noteKey != 0)
            WatchForReattack (p, reattackHop);
    }
}

namespace
{
    struct ReattackRecheck
    {
        const LearnedAdmissionScorer* scorer = nullptr;
        float pitch = 0.0f;
    };

    // Whether the sounding note's fundamental wavers or changes level like a fresh strike. Only the note's own
    // harmonics can share the fundamental's lobe: no other pitches enter the fits.
    bool FundamentalTurnedUnsteady (void* context)
    {
        const auto& r = *static_cast<const ReattackRecheck*> (context);
        HarmonicStabilityRecord record;
        AnalyseHarmonicStability (record, r.scorer->secondFitWindow, r.scorer->AnalysisRing(), nullptr, 0, r.pitch,
                                  0.1 * r.scorer->levelFloor);
        // The upper limit is 1 / 0.85, so rise and fall are judged alike. Unsteadiness alone does
        // not suffice.
        return record.newestPower[0] > 0.0 && record.unsteadiness[0] > 0.35
               && (record.growthRatio[0] < 0.85 || record.growthRatio[0] > 1.176471);
    }
}

// Asks the slot's reattack logic whether a sounding note was struck again and, if so, restarts it
// in place with a new key. Public and learned identity restart independently.
void LearnedAdmissionScorer::WatchForReattack (int32_t p, const ReattackHop& hop) noexcept
{
    const auto& c = configuration;
    const auto& scores = pitchScores;
    const auto i = static_cast<size_t> (p);
    auto& slot = slots[i];
    const uint64_t now = hop.now;
    if (hop.learnedPath)
        slot.AssignLearnedIdentity (nextLearnedKey);

    ReattackNote note;
    note.pitch = slot.pitch;
    note.attackAt = slot.attackAt;
    note.referenceAt = hop.learnedPath ? slot.learnedAttackAt : slot.attackAt;
    note.reconfirmedAt = slot.reconfirmedAt;
    note.secondScore = scores.second[i];
    note.attackScore = scores.attack[i];
    note.repeatScore = scores.repeat[i];
    note.learnedRepeatScore = scores.learnedRepeat[i];
    note.attackScored = scores.attackScored[i];
    note.attackAsked = scores.attackAsked[i];
    note.repeatScored = scores.repeatScored[i];
    note.octaveAboveMono = scores.octaveAboveMono[i];
    // Looks for a well-scored note more than 1.5 semitones away, beyond the reach of this note's
    // own neighbours.
    if (hop.captureEnabled)
        for (int32_t q = c.lowestNote; q <= c.highestNote && ! note.otherStrong; ++q)
            note.otherStrong = std::abs (static_cast<float> (q) - slot.pitch) > 1.5f && scores.admission[static_cast<size_t> (q)] > 0.5f;

    // Lives on the stack; the callback may use its address only during Step.
    ReattackRecheck recheck { this, slot.pitch };
    const auto decision = slot.reattack.Step (hop, note, { &FundamentalTurnedUnsteady, &recheck });

    if (decision.learnedRestart)
    {
        slot.learnedKey = nextLearnedKey++;
        slot.learnedFirstSeenAt = now - static_cast<uint64_t> (c.hopSize);
        slot.learnedAttackAt = now;
    }
    if (! decision.restart)
        return;
    if (decision.retrigger)
        noteStrikeTimes[i] = now;
    // The new key alone signals the new strike; pitch and level carry on, so the note shows no gap
    // in the output.
    slot.noteKey = nextNoteKey++;
    slot.highScoreRun = 0;
    slot.highScoreLatched = false;
    slot.reconfirmedAt = 0;
    slot.admittedRun = 0;
    slot.recheckMisses = 0;
    slot.recheckFailed = false;
    // The strike is dated one hop back. At least one hop has been counted by now, so the
    // subtraction cannot wrap.
    slot.firstSeenAt = now - static_cast<uint64_t> (c.hopSize);
    slot.attackAt = now;
}

// Sounding, still admitted, scored above 0.9 and older than 50 ms: a note that others may be
// judged against.
bool LearnedAdmissionScorer::EstablishedNote (int32_t p) const noexcept
{
    const auto i = static_cast<size_t> (p);
    return slots[i].noteKey != 0 && pitchScores.admitted[i] && pitchScores.admission[i] > 0.9f
           && static_cast<double> (sampleCount - slots[i].firstSeenAt) > 0.05 * configuration.sampleRate;
}

// Starts confirmed notes, one per round, until maxNotes sound or none qualifies. The number of
// hops a note has to be present begins at confirmHops and shrinks with supporting evidence.
void LearnedAdmissionScorer::StartNotes() noexcept
{
    const auto& c = configuration;
    const auto& scores = pitchScores;
    const uint64_t now = sampleCount;
    const double rate = c.sampleRate;
    const auto established = [&] (int32_t q) { return EstablishedNote (q); };

    if (CaptureEnabled())
    {
        int32_t establishedCount = 0;
        for (int32_t p = c.lowestNote; p <= c.highestNote; ++p)
            establishedCount += established (p) ? 1 : 0;
        for (int32_t p = c.lowestNote; p <= c.highestNote; ++p)
        {
            const auto i = static_cast<size_t> (p);
            auto& slot = slots[i];
            const bool strong = scores.admitted[i] && slot.noteKey == 0 && establishedCount >= 2
                                && scores.admission[i] > 0.97f && scores.second[i] > 0.9f;
            // Counts to 2, so the shortcut below needs the strong state in two successive hops.
            slot.pendingStrongHops = strong ? (slot.pendingStrongHops == 0 ? 1 : 2) : 0;
        }
    }

    int32_t active = 0;
    for (const auto& slot : slots)
        active += slot.noteKey != 0 ? 1 : 0;
    int32_t admittedCount = 0;
    for (int32_t p = c.lowestNote; p <= c.highestNote; ++p)
        admittedCount += scores.admitted[static_cast<size_t> (p)] ? 1 : 0;
    const bool fewAdmitted = admittedCount < 3;
    // A monophonic result counts only if it was delivered for this very hop.
    const bool monoStrong = monoTime == now && monoVoiced && monoClarity >= 0.97f && monoHarmonicity > 0.15f;

    while (active < c.maxNotes)
    {
        int32_t best = -1;
        for (int32_t p = c.lowestNote; p <= c.highestNote; ++p)
        {
            const auto i = static_cast<size_t> (p);
            const auto& slot = slots[i];
            int32_t required = c.confirmHops;
            const float pitch = slot.pitch;
            const bool candidate = scores.confirmCandidate[i];
            bool recentRelease = false, neighbourSounding = false;
            if (candidate)
            {
                for (int32_t q = c.lowestNote; q <= c.highestNote; ++q)
                {
                    const auto& snapshot = releaseSnapshots[static_cast<size_t> (q)];
                    if (snapshot.releasedAt == 0)
                        continue;
                    const auto age = static_cast<double> (now - snapshot.releasedAt);
                    const bool adjacent = std::abs (q - p) <= 1;
                    // A candidate may be the remainder of an ended note: the same pitch within 150
                    // ms, or one or two octaves above it within 300 ms. A release at 52 thus holds
                    // back the shortcut for 64 and 76.
                    recentRelease = recentRelease
                                    || (adjacent && age < 0.15 * rate && std::abs (snapshot.releasedPitch - pitch) < 0.65f)
                                    || (age < 0.3 * rate && (std::abs (pitch - snapshot.releasedPitch - 12.0f) < 0.65f
                                                             || std::abs (pitch - snapshot.releasedPitch - 24.0f) < 0.65f));
                }
                for (int32_t q = std::max (c.lowestNote, p - 1); q <= std::min (c.highestNote, p + 1); ++q)
                {
                    const auto& other = slots[static_cast<size_t> (q)];
                    neighbourSounding = neighbourSounding || (q != p && other.noteKey != 0 && std::abs (other.pitch - pitch) < 0.72f);
                }
            }
            const bool monoAgree = monoStrong && std::abs (monoPitch - pitch) < 0.35f;
            bool otherEstablished = false;
            if (candidate && ! monoAgree)
                for (int32_t q = c.lowestNote; q <= c.highestNote && ! otherEstablished; ++q)
                    otherEstablished = q != p && established (q);
            // With monophonic agreement two hops are enough, beside an established note three.
            if ((otherEstablished || monoAgree) && fewAdmitted && monoContext.glideHold <= 0 && ! recentRelease && candidate
                && ! neighbourSounding)
                required = std::min (monoAgree ? 2 : 3, c.confirmHops);
            if (scores.admission[i] > 0.98f && scores.second[i] > 0.95f)
                required = std::min (required, 2);
            if (CaptureEnabled() && slot.pendingStrongHops >= 2)
                required = std::min (required, 2);
            // The lead of an octave jump may start in its first hop, provided no lockout
            // suppressed it.
            if (p == octaveAdmission.leadPitch && scores.admitted[i] && ! scores.suppressed[i])
                required = 1;

            // At least one hop of presence is required in every case, so a note not admitted in
            // this hop cannot start.
            if (slot.noteKey != 0 || slot.presentHops < required)
                continue;
            if (best >= 0 && ! (admittedScore[i] > admittedScore[static_cast<size_t> (best)]))
                continue;
            const bool octaveBelowSounding = p >= 12 && slots[static_cast<size_t> (p - 12)].noteKey != 0;
            // The hook refuses a note by returning true. It is asked whenever a note takes the
            // lead of the search, so it may see one that does not start, and the same one again in
            // the next round.
            if (hook.callback != nullptr && hook.callback (hook.context, p, 0, now, octaveBelowSounding))
                continue;
            best = p;
        }
        if (best < 0)
            return;

        const auto i = static_cast<size_t> (best);
        auto& slot = slots[i];
        const uint64_t grew = growthStamps.at[i];
        // A growth stamp from the last 80 ms at nearly the same pitch serves as proof of onset,
        // unless a monophonic conflict is still counting down.
        if (LearnedPathEnabled() && ! slot.onsetChecked && slot.monoConflictHold == 0 && grew != 0
            && static_cast<double> (now - grew) <= 0.08 * rate && std::abs (slot.pitch - growthStamps.pitch[i]) < 0.35f)
            slot.onsetChecked = true;
        slot.noteKey = nextNoteKey++;
        if (best == octaveAdmission.leadPitch)
            octaveJump.leadStarted = true;
        // The slot may carry marks from before the start; they are cleared so that the new note is
        // judged afresh.
        slot.admittedRun = 0;
        slot.recheckMisses = 0;
        slot.recheckFailed = false;
        slot.reconfirmedAt = 0;
        slot.reattack.unsteadyAt = 0;
        if (CaptureEnabled())
        {
            startedAt[i] = now;
            startedPitch[i] = slot.pitch;
        }
        slot.attackAt = now;
        slot.reattack.fadeLatched = false;
        ++active;
    }
}

// Ages the stored spectra by one hop. The older copy has to go first, or both would end up equal.
// It runs on silent hops as well, so the copies stay exactly one and two hops old.
void LearnedAdmissionScorer::EndPass() noexcept
{
    std::copy (previousSpectrum.begin(), previousSpectrum.end(), previousSpectrum2.begin());
    std::copy (currentComplexSpectrum.begin(), currentComplexSpectrum.end(), previousSpectrum.begin());
}

// Hands out a view of a working buffer that the next candidate overwrites, so a receiver has to
// copy what it wants to keep.
void LearnedAdmissionScorer::Emit (ScorerFeatureKind kind, int32_t pitch, const float* values, int32_t count) const noexcept
{
    if (featureSink.callback != nullptr)
        featureSink.callback (featureSink.context, { kind, frame.time, pitch, values, count });
}

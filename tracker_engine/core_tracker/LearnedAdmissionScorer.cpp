#include "tracker_engine/core_tracker/LearnedAdmissionScorer.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace
{
    int32_t RoundToInt (double value) { return static_cast<int32_t> (std::round (value)); }

    int32_t DefaultWindowSize (double rate) { return RoundToInt (rate * 0.064 / 128.0) * 128; }

    // Fills in the defaults of a rate within range, then checks every field. Written so that NaN fails every test.
    GuitarTrackerConfig Complete (GuitarTrackerConfig c)
    {
        const bool rateInRange = c.sampleRate >= 32000.0 && c.sampleRate <= 96000.0;
        const bool hopInRange = c.hopSize >= 32 && c.hopSize <= 1024;
        if (rateInRange && c.windowSize == 0)
            c.windowSize = DefaultWindowSize (c.sampleRate);
        if (rateInRange && hopInRange && c.confirmHops == 0)
            c.confirmHops = RoundToInt (0.008 * c.sampleRate / c.hopSize) + 1;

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

LearnedAdmissionScorer::LearnedAdmissionScorer (const GuitarTrackerConfig& requested, bool guided)
    : hook (live::CurrentTrackerConstructionHook()), monoGuided (guided), configuration (Complete (requested))
{
    const auto& c = configuration;
    stockConfiguration = guided && (c.sampleRate == 44100.0 || c.sampleRate == 48000.0) && c.hopSize == 128
                         && c.maxNotes == 6 && c.highestNote == 88 && c.lowestNote == 40
                         && c.windowSize == DefaultWindowSize (c.sampleRate) && c.levelFloorDb == -60.0f
                         && c.scoreThreshold == 0.9f && c.releaseMilliseconds == 24.0f && c.confirmHops == 4;

    const int32_t window = c.windowSize;
    transformSize = static_cast<int32_t> (std::bit_ceil (2u * static_cast<uint32_t> (window)));
    levelFloor = static_cast<float> (std::pow (10.0, c.levelFloorDb / 20.0));
    holdHops = std::max (1, static_cast<int32_t> (std::ceil (c.releaseMilliseconds * 0.001 * c.sampleRate / c.hopSize)));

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
    gridHistory.resize (static_cast<size_t> (std::max (2, RoundToInt (c.sampleRate * 0.128 / c.hopSize)) + 1));

    longBands.resize (static_cast<size_t> (transformSize / 2 + 1));
    shortBands.resize (static_cast<size_t> (shortTransformSize / 2 + 1));
    shortGrid.resize (static_cast<size_t> (shortTransformSize / 2 + 1));
    shortGridPrevious.resize (static_cast<size_t> (shortTransformSize / 2 + 1));

    spectrumSize = static_cast<int32_t> (std::bit_ceil (static_cast<uint32_t> (shortWindowSize)));
    const auto hopBins = static_cast<size_t> (spectrumSize / 2 + 1);
    hopTransform = CreateFFT (static_cast<uint32_t> (spectrumSize));
    hopMagnitudes.resize (hopBins);
    hopRefinedFrequencies.resize (hopBins);
    currentComplexSpectrum.resize (hopBins);
    previousSpectrum.resize (hopBins);
    previousSpectrum2.resize (hopBins);
    hopPeakTable.Build (c.lowestNote, c.highestNote, spectrumSize / 2 + 1, c.sampleRate / spectrumSize);
    candidateBatch.resize (4 * static_cast<size_t> (kCandidateValues));
    finePitchRow.resize (static_cast<size_t> (kFinePitchValues));

    if (monoGuided)
        guidedProjection.Configure (c.sampleRate, 24.0);
    if (stockConfiguration)
        stockProjection.Configure (c.sampleRate, 24.0);

    Reset();
}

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
    std::fill (hopMagnitudes.begin(), hopMagnitudes.end(), 0.0f);
    for (auto* spectrum : { &currentComplexSpectrum, &previousSpectrum, &previousSpectrum2 })
        std::fill (spectrum->begin(), spectrum->end(), std::complex<double> {});
    shortState = {};
    longState = {};
    hopPeakTable.filled = false;
    longProjection.filled = false;
    repeatHistory.Clear();
    learnedRepeatHistory.Clear();
}

void LearnedAdmissionScorer::Process (const float* samples, uint64_t count, CoreFrameCallback callback,
                                      void* context) noexcept
{
    const int32_t window = configuration.windowSize;
    const int32_t hop = configuration.hopSize;
    for (uint64_t i = 0; i < count; ++i)
    {
        const float raw = samples != nullptr ? samples[i] : 0.0f;
        const float value = std::isfinite (raw) ? std::clamp (raw, -16.0f, 16.0f) : 0.0f;
        longFrame[static_cast<size_t> (frameWrite)] = value;
        if (++frameWrite == window)
            frameWrite = 0;
        if (monoGuided)
        {
            captureRing[static_cast<size_t> (captureWrite)] = value;
            captureWrite = (captureWrite + 1) % kCaptureLength;
        }
        ++sampleCount;
        if (++hopPhase < hop)
            continue;
        hopPhase = 0;

        MeasureHop();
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
    hopEnergy = energy;
    hopRms = static_cast<float> (std::sqrt (energy / hop));
    frame.time = sampleCount;
    frame.hopLevel = hopRms;
    frame.count = 0;
    noteScores.fill ({});
}

double LearnedAdmissionScorer::Recent (int32_t back) const noexcept
{
    const int32_t window = configuration.windowSize;
    int32_t index = (frameWrite - 1 - back) % window;
    if (index < 0)
        index += window;
    return longFrame[static_cast<size_t> (index)];
}

double LearnedAdmissionScorer::Delayed (int32_t back, double delay) const noexcept
{
    const auto whole = static_cast<int32_t> (std::floor (delay));
    const double fraction = delay - whole;
    return (1.0 - fraction) * Recent (back + whole) + fraction * Recent (back + whole + 1);
}

void LearnedAdmissionScorer::RunHop() noexcept
{
    const auto& c = configuration;
    if (LearnedPathEnabled())
    {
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
    forceAnalysis = false;
    analysisLevel = AnalysisLevel();

    ComputeShortSpectrum();
    if (0.25f * levelFloor > analysisLevel && ! forceAnalysis)
        TakeSilencePath();
    else
    {
        ComputeLongSpectrum();
        SetUpScoring();
        ScoreCandidates();
    }
    EndPass();
}

float LearnedAdmissionScorer::AnalysisLevel() const noexcept
{
    if (! CaptureEnabled() || ! (hopRms < 0.25f * levelFloor))
        return hopRms;
    const PitchSlot* held = nullptr;
    for (const auto& slot : slots)
        if (slot.noteKey != 0)
        {
            if (held != nullptr)
                return hopRms;
            held = &slot;
        }
    const auto& c = configuration;
    if (held == nullptr || static_cast<double> (sampleCount - held->firstSeenAt) <= 0.025 * c.sampleRate)
        return hopRms;
    const double period = c.sampleRate / PitchFrequency (held->pitch);
    const auto cycle = static_cast<int32_t> (std::ceil (period));
    if (c.hopSize + cycle >= c.windowSize)
        return hopRms;
    double delayedEnergy = 0.0;
    for (int32_t n = 0; n < c.hopSize; ++n)
    {
        const double y = Delayed (n, period);
        delayedEnergy += y * y;
    }
    double cycleEnergy = 0.0;
    for (int32_t n = 0; n < cycle; ++n)
        cycleEnergy += Recent (n) * Recent (n);
    const double floorEnergy = static_cast<double> (levelFloor) * levelFloor;
    if (delayedEnergy > 1e-4 * floorEnergy * c.hopSize && 0.36 * delayedEnergy < hopEnergy
        && cycleEnergy > 2.25 * floorEnergy * cycle)
        return 0.3f * levelFloor;
    return hopRms;
}

void LearnedAdmissionScorer::ComputeShortSpectrum() noexcept
{
    float* input = hopTransform->Input();
    const int32_t length = shortWindowSize;
    const auto& window = shortAnalyser.window;
    for (int32_t i = 0; i < length; ++i)
        input[i] = window[static_cast<size_t> (i)] * static_cast<float> (Recent (length - 1 - i));
    std::fill (input + length, input + spectrumSize, 0.0f);
    const std::complex<float>* spectrum = hopTransform->InputSpectrum();
    const auto bins = static_cast<int32_t> (hopMagnitudes.size());
    for (size_t k = 0; k < static_cast<size_t> (bins); ++k)
    {
        const std::complex<double> x (spectrum[k]);
        currentComplexSpectrum[k] = x;
        hopMagnitudes[k] = static_cast<float> (std::sqrt (std::norm (x)) * 4.0 / length);
    }
    shortState.peakTable = &hopPeakTable;
    shortState.Rebuild (hopMagnitudes.data(), bins, spectrumSize, length, hopRefinedFrequencies.data(),
                        configuration.sampleRate, hopRms);

    auto& record = gridHistory[static_cast<size_t> (gridPosition)];
    record.bins = shortState.logSpectrum;
    record.tail = { shortState.peakFeature, shortState.levelFeature };
    gridPosition = (gridPosition + 1) % static_cast<int32_t> (gridHistory.size());
}

void LearnedAdmissionScorer::ComputeLongSpectrum() noexcept
{
    auto& fft = *longAnalyser.transform;
    float* input = fft.Input();
    const int32_t length = configuration.windowSize;
    const auto& window = longAnalyser.window;
    for (int32_t i = 0; i < length; ++i)
        input[i] = window[static_cast<size_t> (i)] * longFrame[static_cast<size_t> ((frameWrite + i) % length)];
    std::fill (input + length, input + transformSize, 0.0f);
    const std::complex<float>* spectrum = fft.InputSpectrum();
    const auto bins = static_cast<int32_t> (longSpectrum.size());
    for (size_t k = 0; k < static_cast<size_t> (bins); ++k)
        longSpectrum[k] = static_cast<float> (std::sqrt (std::norm (std::complex<double> (spectrum[k]))) * 4.0 / length);
    longState.peakTable = &longProjection;
    longState.Rebuild (longSpectrum.data(), bins, transformSize, length, longBands.data(), configuration.sampleRate, hopRms);
}

void LearnedAdmissionScorer::SetUpScoring() noexcept
{
    const auto& c = configuration;
    float largest = 0.0f;
    for (const float m : longSpectrum)
        largest = std::max (largest, m);
    magnitudeReference = 0.005f * largest;
    admittedScore.fill (0.0f);
    harmonicLevel.fill (0.0f);
    activeSlots = 0;
    if (CaptureEnabled())
        for (const auto& slot : slots)
            activeSlots += slot.noteKey != 0 ? 1 : 0;
    const int32_t singleCap = static_cast<int32_t> (std::ceil (0.048 * c.sampleRate / c.hopSize));
    singleNoteHops = LearnedPathEnabled() && activeSlots == 1 ? std::min (singleNoteHops + 1, singleCap) : 0;
}

void LearnedAdmissionScorer::BuildCandidateRecord (int32_t p, float* out) noexcept
{
    longState.HarmonicWindowFeatures (p, out);
    shortState.HarmonicWindowFeatures (p, out + LogSpectrumState::kHarmonicFeatures);

    const auto length = static_cast<int32_t> (gridHistory.size());
    const int32_t newest = (gridPosition - 1 + length) % length;
    const auto& lagged = gridHistory[static_cast<size_t> (((newest - hopsPer32Ms) % length + length) % length)];
    const auto& oldest = gridHistory[static_cast<size_t> (gridPosition)];
    for (int32_t j = 0; j < 145; ++j)
    {
        const auto bin = static_cast<size_t> (std::clamp (2 * p - 48 + j, 0, kGridBins - 1));
        out[684 + j] = lagged.bins[bin];
        out[839 + j] = oldest.bins[bin];
    }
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

void LearnedAdmissionScorer::ScoreCandidates() noexcept
{
    const auto& c = configuration;
    for (int32_t first = c.lowestNote; first <= c.highestNote; first += 4)
    {
        const int32_t group = std::min (4, c.highestNote - first + 1);
        for (int32_t k = 0; k < group; ++k)
        {
            float* record = candidateBatch.data() + k * kCandidateValues;
            BuildCandidateRecord (first + k, record);
            Emit (ScorerFeatureKind::candidate, first + k, record, kCandidateValues);
        }
    }
}

void LearnedAdmissionScorer::TakeSilencePath() noexcept
{
    const auto& c = configuration;
    decayHoldCount.fill (0);
    const int32_t lockout = static_cast<int32_t> (std::ceil (0.016 * c.sampleRate / c.hopSize));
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
            reentryLockout[index] = lockout;
            if (CaptureEnabled())
                releaseSnapshots[index] = { sampleCount, slot.pitch, sampleCount - slot.firstSeenAt, slot.highScoreLatched, {} };
        }
        slot = {};
    }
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

void LearnedAdmissionScorer::EndPass() noexcept
{
    std::copy (previousSpectrum.begin(), previousSpectrum.end(), previousSpectrum2.begin());
    std::copy (currentComplexSpectrum.begin(), currentComplexSpectrum.end(), previousSpectrum.begin());
}

void LearnedAdmissionScorer::Emit (ScorerFeatureKind kind, int32_t pitch, const float* values, int32_t count) const noexcept
{
    if (featureSink.callback != nullptr)
        featureSink.callback (featureSink.context, { kind, frame.time, pitch, values, count });
}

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

        double energy = 0.0;
        for (int32_t k = 1; k <= hop; ++k)
        {
            const double s = longFrame[static_cast<size_t> ((frameWrite - k + window) % window)];
            energy += s * s;
        }
        frame.time = sampleCount;
        frame.hopLevel = static_cast<float> (std::sqrt (energy / hop));
        frame.count = 0;
        noteScores.fill ({});
        if (hopStep.pass != nullptr)
            hopStep.pass (hopStep.context, *this);
        if (callback != nullptr)
            callback (context, &frame);
    }
}

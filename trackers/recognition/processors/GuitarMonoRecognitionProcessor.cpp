/*
 * Turns a stream of guitar samples into the note of a single-note line and hands it to the frame's
 * voices. Process waits until UpdateSpectra reports a full hop, then runs the salience analysis,
 * UpdateKeyHistories and SuppressedNotes in that order, since the later steps read what the
 * earlier ones leave in the shared analysis and ratios. The filter's best hypothesis then passes
 * through the new-note holds and the gap bridging before it reaches the voices and the report. The
 * masks and ages of the last hop are replaced only at the end, because the steps before compare
 * against them.
 */
#include "trackers/recognition/processors/GuitarMonoRecognitionProcessor.h"

#include "rack_api/SkelmorFrame.h"
#include "trackers/recognition/analysis/EstimatePartials.h"
#include "trackers/recognition/analysis/GuitarSpectrumProcessor.h"
#include "trackers/recognition/processors/CompressedLevel.h"
#include "trackers/recognition/processors/UpdateTrackedVoices.h"

#include <algorithm>
#include <cmath>

namespace
{
    constexpr int32_t kLowestKey = kNoteMaskLowestNote;
    constexpr int32_t kHighestKey = kNoteMaskHighestNote;
    constexpr int32_t kMonoHarmonics = SalienceAnalysis::kHarmonicCount;
    constexpr float kInputGain = 0.33f;
    constexpr int32_t kSharpeningExponent = 18;
    // Hops back to the spectrum a key's spectrum is compared with; a key that fell below 0.4 of it is suppressed.
    constexpr int32_t kRatioSpan = 11;
    constexpr float kMonoFallenRatio = 0.4f;
    constexpr int32_t kOnsetSpan = 11;
    constexpr int32_t kMaximumNewKeys = 6;
    constexpr float kLeastExplainedFraction = 0.75f;
    constexpr float kLeastDipRatio = 1.75f;
    // Just under one half, so that a key with exactly half of its harmonics well shaped passes: 4
    // of 8 gives 0.5, while 3 of 7 gives 0.43 and fails.
    constexpr float kLeastShapeFraction = 0.499f;

    void ClearHistory (KeyHistory& history) noexcept
    {
        for (auto& row : history.rows)
            std::fill (std::begin (row), std::end (row), 0.0f);
    }

}

GuitarMonoRecognitionProcessor::GuitarMonoRecognitionProcessor (int32_t rate)
{
    Initialise (rate);
}

// The early return for an unsupported rate leaves analysisRate and frontEnd as they were. From the
// constructor that means zero and null, and UpdateSpectra then answers false to every call.
void GuitarMonoRecognitionProcessor::Initialise (int32_t rate)
{
    sampleRate = rate;
    std::fill (std::begin (newNoteHolds), std::end (newNoteHolds), 0);
    ClearHistory (spectrumSums);
    ClearHistory (levelSums);
    ClearHistory (sharpenedSums);
    pushedSamples = 0;

    const auto family = GuitarSpectrumProcessor::FamilyOf (rate);
    if (! family)
        return;
    analysisRate = family->baseRate;
    frontEnd = GuitarSpectrumProcessor::Create (rate, GuitarSpectrumProcessor::Window::Monophonic);
}

void GuitarMonoRecognitionProcessor::Clear() noexcept
{
    for (auto* history : { &spectrumSums, &levelSums, &sharpenedSums, &onsetRing })
        history->Clear();
    filter.Clear();
    lastCandidateMask = 0;
    lastOutputMask = 0;
    std::fill (std::begin (lastAges), std::end (lastAges), uint8_t { 0 });
    std::fill (std::begin (newNoteHolds), std::end (newNoteHolds), 0);
    if (frontEnd != nullptr)
        frontEnd->Clear();
    inputLevel = 0.0f;
    pushedSamples = 0;
    hopMilliseconds = 5.8f;
    binWidth = 0.0;
    peakSalience = 0.0f;
}

bool GuitarMonoRecognitionProcessor::UpdateSpectra (const float* samples, int32_t count, float* output) noexcept
{
    if (frontEnd == nullptr)
        return false;
    binWidth = static_cast<double> (sampleRate) / frontEnd->fftSize;
    // Counts over calls until a hop completes, because several small blocks may go into one hop.
    // 256 samples at 44100 Hz give 256 / 44.1, about 5.8 ms.
    pushedSamples += count;
    if (! frontEnd->PushSamples (samples, count, 2.0f * kInputGain))
        return false;
    frontEnd->Analyse (output);
    inputLevel = frontEnd->stft->InputRMS();
    hopMilliseconds = static_cast<float> (pushedSamples) / (static_cast<float> (sampleRate) / 1000.0f);
    pushedSamples = 0;
    return true;
}

bool GuitarMonoRecognitionProcessor::Process (const float* samples, int32_t count, SkelmorFrame& frame,
                                              RecognitionReport& report)
{
    if (! UpdateSpectra (samples, count, spectrum))
        return false;

    // Compressed levels are read at the keys' harmonic bins only: each is worked out when first read.
    std::fill (std::begin (compressed), std::end (compressed), CompressedLevel::kNotWorkedOut);
    // Bin 0 stands for a harmonic that has no bin, so its entries are kept at zero. The spectrum
    // has to be cleared there before Analyse reads it.
    compressed[0] = 0.0f;
    spectrum[0] = 0.0f;

    analysis.Analyse (spectrum, analysisRate, kSharpeningExponent, 10.0f * gate);
    const auto& candidates = analysis.candidates;
    // Strengths are on a scale ten times that of the gate, so a strength of 0.5 is a salience of
    // 0.05.
    peakSalience = candidates.empty() ? 0.0f : candidates.front().strength / 10.0f;

    UpdateKeyHistories();
    const bool weak = candidates.empty() || 10.0f * gate > candidates.front().strength;

    HypothesisSet& next = filter.Next();
    for (auto& entry : next.entries)
        entry = NoteHypothesis {};
    next.count = 0;
    // Fetched before Advance, while Newest still gives the last hop's set and next is being filled
    // beside it.
    const NoteHypothesis& previous = filter.Newest().Best();
    ExtendMonoHypothesis (filter, next, analysis, previous, SuppressedNotes(), weak);
    filter.Advance();

    const NoteHypothesis& best = next.Best();
    std::copy (std::begin (best.age), std::end (best.age), ages + kLowestKey);

    HoldBackImplausibleNewNotes (best.notes);
    NoteMask surviving = best.notes;
    // A hold set on this hop already hides its key here. The count runs down at the end of Process
    // and lastCandidateMask then contains the key, so after a one-hop hold the key is no longer
    // new and comes through on the next hop if the filter still has it.
    for (int32_t key = kLowestKey; key <= kHighestKey; ++key)
        if (newNoteHolds[key] > 0)
            surviving &= ~NoteBit (key);

    // A gap in the best hypothesis while the leading note is still the held one keeps the held note sounding. Its
    // age goes on from the last hop's, since the best hypothesis no longer counts it; restarting from its age there
    // would end the held voice as if struck again.
    NoteMask output = surviving;
    if (surviving == 0 && HasNote (lastOutputMask, analysis.leadingNote))
    {
        output = lastOutputMask;
        const int32_t held = kLowestKey + std::countr_zero (lastOutputMask);
        ages[held] = std::max (ages[held], lastAges[held]);
        // The age stays at kOldestAge once there. Below that it grows by one per bridged hop, so a
        // last age of 7 becomes 8.
        if (ages[held] != NoteHypothesis::kOldestAge)
            ++ages[held];
    }

    EstimatePartials (analysis, output, ownedBins, partials);
    UpdateTrackedVoices (frame, output, ages, monophonicOption, followPitchOption, binWidth, analysis, partials,
                         sampleRate, *frontEnd);
    // Has to run before lastOutputMask is replaced, as the changed flag compares with the last
    // hop's output.
    FillReport (report, output, surviving);

    lastOutputMask = output;
    lastCandidateMask = best.notes;
    std::copy (std::begin (ages), std::end (ages), lastAges);
    for (int32_t key = kLowestKey; key <= kHighestKey; ++key)
        newNoteHolds[key] = std::max (newNoteHolds[key], 1) - 1;
    return true;
}

// Pushes one row per hop into each history, so it must run once per hop and after Analyse, or the
// look-backs counted in hops would shift.
void GuitarMonoRecognitionProcessor::UpdateKeyHistories()
{
    float spectrumSum[kKeys];
    float levelSum[kKeys];
    float sharpenedSum[kKeys];
    for (int32_t key = kLowestKey; key <= kHighestKey; ++key)
    {
        float x = 0.0f, c = 0.0f, s = 0.0f;
        for (int32_t h = 1; h <= kMonoHarmonics; ++h)
        {
            const int32_t bin = analysis.harmonicBin[key][h];
            if (bin == 0)
                continue;
            x += spectrum[bin];
            c += CompressedLevel::At (compressed, spectrum, bin);
            s += analysis.sharpened[bin];
        }
        spectrumSum[key - kLowestKey] = x;
        levelSum[key - kLowestKey] = c;
        sharpenedSum[key - kLowestKey] = s;
    }
    spectrumSums.Push (spectrumSum);
    levelSums.Push (levelSum);
    sharpenedSums.Push (sharpenedSum);

    // While the row eleven hops back is still zero, the quotient is infinity or NaN. Neither is
    // below kMonoFallenRatio, so such a key is not suppressed as fallen.
    for (int32_t key = kLowestKey; key <= kHighestKey; ++key)
        spectrumRatio[key] = spectrumSums.At (key, 0) / spectrumSums.At (key, kRatioSpan);

    // Keys whose compressed level rose over each of the last three hops, the steepest rise first.
    SalienceAnalysis::NoteStrength rising[kKeys];
    int32_t risingCount = 0;
    for (int32_t key = kLowestKey; key <= kHighestKey; ++key)
    {
        const float d1 = levelSums.At (key, 0) - levelSums.At (key, 1);
        const float d2 = levelSums.At (key, 1) - levelSums.At (key, 2);
        const float d3 = levelSums.At (key, 2) - levelSums.At (key, 3);
        // The product favours a steady climb: rises of 2, 2 and 2 score 8, while 1, 1 and 4 score
        // only 4 for the same total.
        if (d1 > 0.0f && d2 > 0.0f && d3 > 0.0f)
            rising[risingCount++] = { key, (d1 * d2) * d3 };
    }
    std::sort (rising, rising + risingCount, SalienceAnalysis::CompareCandidatesByStrength);

    float rise[kKeys];
    for (int32_t key = kLowestKey; key <= kHighestKey; ++key)
    {
        const auto s = [&] (int32_t t) { return sharpenedSums.At (key, t); };
        // Half a point needs a rise on each of the last three hops and more than 20 percent in
        // all. Sums of 10, 10.5, 11 and 12.5, oldest first, give 1.25 and score 0.5; a place among
        // the three steepest compressed rises makes it 0.6.
        float score = s (0) / s (3) > 1.2f && s (2) / s (3) > 1.0f && s (1) / s (2) > 1.0f && s (0) / s (1) > 1.0f
                          ? 0.5f
                          : 0.0f;
        for (int32_t i = 0; i < std::min (risingCount, 3); ++i)
            if (rising[i].note == key)
                score += 0.1f;
        rise[key - kLowestKey] = score;
    }
    onsetRing.Push (rise);
    for (int32_t key = kLowestKey; key <= kHighestKey; ++key)
    {
        // The best score of the last eleven hops counts, so an attack stays visible for ten hops
        // after it happened.
        float onset = onsetRing.At (key, 0);
        for (int32_t t = 1; t < kOnsetSpan; ++t)
            onset = std::max (onset, onsetRing.At (key, t));
        analysis.onsetScore[key] = onset;
    }
}

NoteMask GuitarMonoRecognitionProcessor::SuppressedNotes() const noexcept
{
    // Neighbours outside the key range count as zero, so an edge key can only be outweighed from
    // the inside. With a sum of 3, a neighbour of 7 suppresses the key and one of 6 does not.
    const auto sum = [&] (int32_t key) {
        return key >= kLowestKey && key <= kHighestKey ? analysis.harmonicSum[key] : 0.0f;
    };
    NoteMask suppressed = 0;
    for (int32_t key = kLowestKey; key <= kHighestKey; ++key)
    {
        // A key whose spectrum has fallen away, or that a semitone neighbour outweighs twice over.
        if (spectrumRatio[key] < kMonoFallenRatio || 0.5f * sum (key + 1) > sum (key)
            || 0.5f * sum (key - 1) > sum (key))
            suppressed |= NoteBit (key);
    }
    return suppressed;
}

// Sets a hold of one hop on a new key if the whole set explains too little, or if the key's own
// harmonics dip too little or lack the right shape. Keys that were in the last hop's best
// hypothesis are not judged again.
void GuitarMonoRecognitionProcessor::HoldBackImplausibleNewNotes (NoteMask best)
{
    int32_t newKeys[kMaximumNewKeys];
    const int32_t newCount = ListNotes (best & ~lastCandidateMask, newKeys, kMaximumNewKeys);
    if (newCount == 0)
        return;

    // How much of the level at the peaks the notes reach they explain.
    float explained[SalienceAnalysis::kRegionSlots] = {};
    analysis.AccumulateNotes (explained, best);
    float claimed = 0.0f;
    for (const float level : explained)
        claimed += level;
    float reached = 0.0f;
    for (size_t i = 0; i < analysis.peakBins.size(); ++i)
    {
        const int32_t bin = analysis.peakBins[i];
        if (! (analysis.masked[bin] > 0.0f) && explained[i] > 0.0f)
            reached += analysis.sharpened[bin];
    }
    // With nothing reached there is no quotient to take, so the fraction is 1 if the notes claim
    // something and 0 if they claim nothing.
    const float fraction = reached == 0.0f ? (claimed > 0.0f ? 1.0f : 0.0f) : claimed / reached;

    for (int32_t i = 0; i < newCount; ++i)
    {
        const int32_t key = newKeys[i];
        int32_t supported = 0;
        int32_t unsupported = 0;
        // The first zero bin ends the key's harmonics. A key without any has no shape to fail and
        // is left to the other two tests.
        for (int32_t h = 1; h <= kMonoHarmonics && analysis.harmonicBin[key][h] != 0; ++h)
        {
            if (analysis.HasHarmonicShape (analysis.harmonicBin[key][h]))
                ++supported;
            else
                ++unsupported;
        }
        const bool shapeFails = supported + unsupported > 0
                                && static_cast<float> (supported) / static_cast<float> (supported + unsupported)
                                       < kLeastShapeFraction;
        if (fraction < kLeastExplainedFraction || analysis.HarmonicDipRatio (key, best) < kLeastDipRatio || shapeFails)
            newNoteHolds[key] = std::max (newNoteHolds[key], 1);
    }
}

void GuitarMonoRecognitionProcessor::FillReport (RecognitionReport& report, NoteMask output,
                                                 NoteMask surviving) const noexcept
{
    report.noteMask = output;
    report.inputLevel = inputLevel;
    report.hopMilliseconds = hopMilliseconds;
    report.changed = lastOutputMask != surviving;
    std::fill (std::begin (report.strength), std::end (report.strength), 0.0f);
    for (const auto& candidate : analysis.acceptedCandidates)
        report.strength[candidate.note] = candidate.strength;
    report.spectralChange = 0.0f;
    report.explainedEnergy = 0.0f;
}

/*
 * Turns one hop's spectral peaks into up to four scored keys and drives the whole hop.
 * AnalysePeaks runs the steps: peaks update the persistent partials, the sweep chains those
 * partials into a harmonic series for each candidate pitch, and the resulting key scores are
 * thinned and ranked for the hypothesis steps. The steps share members instead of passing results,
 * so their order matters. Partials carry over between hops, while key scores are rebuilt.
 */
#include "trackers/modules/MinimalTrackingModule.h"

#include "trackers/highway/TrackerPitch.h"

#include <algorithm>
#include <cmath>

namespace
{
    // Candidates start a third of a semitone below the open note and end as far above its second octave.
    constexpr float sweepMargin = 0.33f;
    // About 24.66 semitones in sixths give 148 candidates, within candidateCapacity; a finer step
    // could lose the top of the range.
    constexpr float sweepStep = 1.0f / 6.0f;
    constexpr float rootMagnitude = 100.0f;
    constexpr float newPartialLimitHz = 20000.0f;
    constexpr float ghostEvenHarmonicsFactor = 34.0f;

    // Either limit is enough: 100 and 115 Hz share a slot through the 20 Hz limit, while at
    // several kilohertz the ratio allows the wider drift.
    bool SameSlotFrequency (float a, float b)
    {
        return FrequencyRatio (a, b) < 1.02f || std::abs (a - b) < 20.0f;
    }

    int32_t RoundedKey (double pitch)
    {
        return static_cast<int32_t> (std::floor (pitch + 0.5));
    }
}

MinimalTrackingModule::MinimalTrackingModule (ModuleAPI& moduleApi, int32_t openNoteKey)
    : SkelmorModule (moduleApi), openNote (openNoteKey)
{
    const float last = static_cast<float> (openNote) + 24.0f + sweepMargin;
    for (float p = static_cast<float> (openNote) - sweepMargin; p <= last && candidateCount < candidateCapacity;
         p = p + sweepStep)
    {
        candidatePitches[candidateCount] = p;
        candidateFrequencies[candidateCount] = TrackerFrequency (p);
        ++candidateCount;
    }
}

MinimalTrackingModule::~MinimalTrackingModule() = default;

// Leaves the settings and the candidate tables alone. With hypotheses emptied, ChooseHypothesis
// treats the next hop as a first one, which starts no voice.
void MinimalTrackingModule::ClearTracking()
{
    std::fill (std::begin (partials), std::end (partials), SpectralPeak {});
    std::fill (std::begin (chainCount), std::end (chainCount), 0);
    std::fill (std::begin (previousChainCount), std::end (previousChainCount), 0);
    std::fill (std::begin (keyScore), std::end (keyScore), 0.0f);
    std::fill (std::begin (keyFrequency), std::end (keyFrequency), 0.0f);
    hypotheses.clear();
    bestPitch = 0.0f;
    secondPitch = 0.0f;
    strongestPeak = {};
    peakMagnitudeSum = 0.0f;
    frame.Reset();
}

// Maps decibels linearly between the noise floor and 0 dB: with a floor of -78, magnitude 0.1 is
// -20 dB and gives 58 / 78, about 0.74.
float MinimalTrackingModule::NormalisedLevel (float magnitude) const
{
    double db = -100.0;
    if (magnitude > 0.0f)
        db = std::max (-100.0, 20.0 * std::log10 (static_cast<double> (magnitude)));
    const double level = (db - noiseFloorDb) / -static_cast<double> (noiseFloorDb);
    if (! (level > 0.0))
        return 0.0f;
    return static_cast<float> (std::min (level, 1.0));
}

SkelmorFrame* MinimalTrackingModule::AnalysePeaks (std::span<const SpectralPeak> peaks, const SkelmorFrame* host)
{
    TrackPartials (peaks);
    SweepCandidates();
    // Runs before the ranking, so that a removed key frees its place among the top four.
    if (octaveCheck)
        RemoveSubOctaveGhosts();
    TopFour top;
    FindTopFour (top);
    HypothesisMap working;
    FormHypotheses (top, working);
    ChooseHypothesis (working);
    UpdateVoices (host);
    return &frame;
}

// Peaks first claim the nearest active slot within tolerance; as they come strongest first, the
// stronger peak chooses first. What is left over then goes to silent slots.
void MinimalTrackingModule::TrackPartials (std::span<const SpectralPeak> peaks)
{
    peaks = peaks.first (std::min (peaks.size(), static_cast<size_t> (maxPeaks)));

    peakMagnitudeSum = 0.0f;
    for (const auto& peak : peaks)
        peakMagnitudeSum += peak.magnitude;
    strongestPeak = peaks.empty() ? SpectralPeak {} : peaks.front();

    std::fill (std::begin (slotUsed), std::end (slotUsed), false);
    FixedList<SpectralPeak, maxPeaks> newPeaks;

    for (const auto& peak : peaks)
    {
        int32_t chosen = -1;
        float chosenDistance = 0.0f;
        for (int32_t s = 0; s < partialSlots; ++s)
        {
            const auto& partial = partials[s];
            if (slotUsed[s] || ! (partial.magnitude > 0.0f) || ! (partial.frequency > 0.0f)
                || ! SameSlotFrequency (partial.frequency, peak.frequency))
                continue;
            const float distance = std::abs (partial.frequency - peak.frequency);
            if (chosen < 0 || distance < chosenDistance)
            {
                chosen = s;
                chosenDistance = distance;
            }
        }
        if (chosen >= 0)
        {
            partials[chosen] = peak;
            slotUsed[chosen] = true;
        }
        else if (peak.frequency < newPartialLimitHz)
        {
            newPeaks.push_back (peak);
        }
    }

    // A silent slot still holds its last frequency, so a returning partial tends to get its old
    // slot back. Slots that lost their partial this hop keep their magnitude until the loop below,
    // so they are not reused yet.
    for (const auto& peak : newPeaks)
    {
        int32_t chosen = -1;
        float chosenDistance = 0.0f;
        for (int32_t s = 0; s < partialSlots; ++s)
        {
            if (partials[s].magnitude != 0.0f)
                continue;
            const float distance = std::abs (partials[s].frequency - peak.frequency);
            if (chosen < 0 || distance < chosenDistance)
            {
                chosen = s;
                chosenDistance = distance;
            }
        }
        if (chosen < 0)
            continue;
        partials[chosen] = peak;
        slotUsed[chosen] = true;
    }

    for (int32_t s = 0; s < partialSlots; ++s)
        if (! slotUsed[s])
            partials[s].magnitude = 0.0f;
}

void MinimalTrackingModule::SweepCandidates()
{
    std::copy (std::begin (chainCount), std::end (chainCount), std::begin (previousChainCount));
    std::fill (std::begin (chainCount), std::end (chainCount), 0);
    std::fill (std::begin (keyScore), std::end (keyScore), 0.0f);
    std::fill (std::begin (keyFrequency), std::end (keyFrequency), 0.0f);

    // The root at 0 Hz gives chains a common start: the distance to a first partial is tested like
    // one between two partials. The insertion below stops at index 1 to keep it in front.
    list[0] = { 0.0f, rootMagnitude };
    listCount = 1;
    for (const auto& partial : partials)
    {
        if (! (partial.magnitude > 0.0f))
            continue;
        // Insertion keeps equal frequencies in slot order.
        int32_t i = listCount++;
        while (i > 1 && list[i - 1].frequency > partial.frequency)
        {
            list[i] = list[i - 1];
            --i;
        }
        list[i] = partial;
    }
    for (int32_t i = 1; i < listCount; ++i)
        listLevel[i] = NormalisedLevel (list[i].magnitude);

    for (int32_t c = 0; c < candidateCount; ++c)
        ScoreCandidate (candidateFrequencies[c]);
}

// Finds the best chain of partials spaced by about one, two or three times f. Working upwards,
// each partial extends the best-scoring lower one at a fitting distance. Fills chain from the
// highest partial down, without the root, and returns its length: 0 when no chain scores above the
// root alone.
int32_t MinimalTrackingModule::FollowChain (float f)
{
    const float g = harmonicWindowFactor;
    const auto slack = static_cast<float> (harmonicSlackHz);

    chainScore[0] = rootMagnitude;
    predecessor[0] = -1;
    for (int32_t i = 1; i < listCount; ++i)
    {
        chainScore[i] = 0.0f;
        predecessor[i] = -1;
        for (int32_t m = 0; m < i; ++m)
        {
            // Score 0 marks a partial that no chain reached, so nothing may extend it. On equal
            // scores the lower predecessor stays.
            if (! (chainScore[m] > 0.0f) || (predecessor[i] >= 0 && ! (chainScore[m] > chainScore[predecessor[i]])))
                continue;
            const float d = list[i].frequency - list[m].frequency;
            // With f = 100, g = 0.96 and a slack of 4, distances between 92 and 108 Hz fit k = 1,
            // and those between 192 and 208 Hz fit k = 2.
            for (int32_t k = 1; k <= 3; ++k)
                if (d + slack > (static_cast<float> (k - 1) + g) * f && (static_cast<float> (k + 1) - g) * f > d - slack)
                {
                    predecessor[i] = m;
                    break;
                }
        }
        if (const int32_t m = predecessor[i]; m >= 0)
        {
            const float d = list[i].frequency - list[m].frequency;
            chainScore[i] = chainScore[m] + listLevel[i] - NormalisedLevel (SpectrumMagnitudeAt (list[m].frequency - d / 2.0f));
        }
    }

    int32_t end = -1;
    for (int32_t i = 0; i < listCount; ++i)
        if (chainScore[i] > rootMagnitude && (end < 0 || chainScore[i] > chainScore[end]))
            end = i;

    int32_t length = 0;
    for (int32_t i = end; i > 0; i = predecessor[i])
        chain[length++] = i;
    return length;
}

// Refines the coarse candidate before scoring it: each chained partial, divided by its harmonic
// number, votes for a fundamental with its level as weight.
void MinimalTrackingModule::ScoreCandidate (float f)
{
    const int32_t length = FollowChain (f);

    double weighted = 0.0;
    double weights = 0.0;
    for (int32_t c = 0; c < length; ++c)
    {
        const float frequency = list[chain[c]].frequency;
        const auto h = std::floor (frequency / f + 0.5f);
        if (h < 1.0f)
            continue;
        weighted += listLevel[chain[c]] * static_cast<double> (TrackerPitch (frequency / h));
        weights += listLevel[chain[c]];
    }
    float f0 = weights > 0.0 ? TrackerFrequency (static_cast<float> (weighted / weights)) : 0.0f;

    // Votes again without outliers. For f0 = 110, a partial at 335 Hz is harmonic 3 and votes
    // 111.7, which is within 2 %; one at 340 Hz votes 113.3 and is dropped. If no weight remains,
    // the first estimate stands.
    if (f0 > 20.0f)
    {
        weighted = weights = 0.0;
        for (int32_t c = 0; c < length; ++c)
        {
            const float frequency = list[chain[c]].frequency;
            const auto h = std::floor (frequency / f0 + 0.5f);
            if (h < 1.0f || ! (FrequencyRatio (frequency / h, f0) < 1.02f))
                continue;
            weighted += listLevel[chain[c]] * static_cast<double> (TrackerPitch (frequency / h));
            weights += listLevel[chain[c]];
        }
        if (weights > 0.0)
            f0 = TrackerFrequency (static_cast<float> (weighted / weights));
    }

    // Levels on the harmonics count for the candidate, levels halfway between them against it, so
    // a spectrum that is full everywhere gains little.
    float score = 0.0f;
    for (int32_t k = 1; k <= harmonicCount; ++k)
        score += NormalisedLevel (SpectrumMagnitudeAt (static_cast<float> (k) * f0));
    for (int32_t k = 0; k < harmonicCount; ++k)
        score -= NormalisedLevel (SpectrumMagnitudeAt ((static_cast<float> (k) + 0.5f) * f0));

    // An empty chain leaves f0 at 0, which maps to key 0 and fails the lowestKey test. Key scores
    // start at 0, so a candidate needs a positive score to win.
    const int32_t key = f0 < 1.0f ? 0 : RoundedKey (TrackerPitch (f0));
    if (key < lowestKey || key >= keyCount || ! (score > keyScore[key]))
        return;
    keyScore[key] = score;
    keyFrequency[key] = f0;
    chainCount[key] = length;
}

void MinimalTrackingModule::RemoveSubOctaveGhosts()
{
    // Above this key the octave and twelfth above leave the candidate range.
    constexpr int32_t highestCheckedKey = 115;
    // Going downwards, the octave and twelfth above have already been judged, so a key removed
    // there cannot condemn a lower one.
    for (int32_t key = keyCount - 1; key >= lowestKey; --key)
    {
        const float f = keyFrequency[key];
        if (! (f > 0.0f) || key > highestCheckedKey)
            continue;
        float a[harmonicCount + 1] {};
        for (int32_t k = 1; k <= harmonicCount; ++k)
            a[k] = SpectrumMagnitudeAt (static_cast<float> (k) * f);
        const float even = a[2] + a[4] + a[6] + a[8] + a[9] + a[10] + a[11];
        if (! (even > ghostEvenHarmonicsFactor * (a[1] + a[5] + a[7])))
            continue;
        // From key 109 on, key + 19 would run past the arrays, hence the extra limit for the
        // twelfth.
        if (keyFrequency[key + 12] > 0.0f || (key <= 108 && keyFrequency[key + 19] > 0.0f))
        {
            keyScore[key] = 0.0f;
            keyFrequency[key] = 0.0f;
            chainCount[key] = 0;
        }
    }
}

void MinimalTrackingModule::FindTopFour (TopFour& top) const
{
    for (auto& place : top)
        place = {};
    // The strict comparison keeps keys with score 0 out and leaves the lower key ahead on equal
    // scores.
    for (int32_t key = 0; key < keyCount; ++key)
        for (int32_t j = 0; j < 4; ++j)
            if (keyScore[key] > top[j].score)
            {
                for (int32_t m = 3; m > j; --m)
                    top[m] = top[m - 1];
                top[j] = { keyScore[key], keyFrequency[key] };
                break;
            }
}

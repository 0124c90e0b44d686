/*
 * Recognises chords in guitar audio, one hop at a time. Process analyses the spectrum, lets
 * UpdateKeyFeatures derive ratios and onset grades from it, and steps the filter, whose best
 * hypothesis gives the candidate notes. These are thinned out by the tuning and by how well they
 * explain the spectrum, and ConfirmNewNotes then delays or refuses keys that have just appeared.
 * The hop's spectral change is measured inside ConfirmNewNotes, after the filter step, so the
 * filter sees the changes up to the last hop. The output ring advances last, which makes OutputAt
 * (0) the previous hop's output in all the steps before.
 */
#include "trackers/recognition/processors/GuitarRecognitionProcessor7.h"

#include "rack_api/SkelmorFrame.h"
#include "trackers/recognition/analysis/EstimatePartials.h"
#include "trackers/recognition/analysis/GuitarSpectrumProcessor.h"
#include "trackers/recognition/processors/CompressedLevel.h"
#include "trackers/recognition/processors/ExplainedEnergyRatio.h"
#include "trackers/recognition/processors/UpdateTrackedVoices.h"

#include <algorithm>
#include <cmath>

namespace
{
    constexpr int32_t kPolyLowestKey = kNoteMaskLowestNote;
    constexpr int32_t kPolyHighestKey = kNoteMaskHighestNote;
    constexpr int32_t kKeys = KeyHistory::kKeys;
    constexpr int32_t kPolyHarmonics = SalienceAnalysis::kHarmonicCount;
    constexpr float kPolyInputGain = 0.33f;
    constexpr int32_t kPolySharpeningExponent = 8;

    // Key features.
    constexpr int32_t kPolyRatioSpan = 11;
    constexpr int32_t kPolyOnsetSpan = 3;
    constexpr float kAttackRise = 1.05f;
    // Onsets are looked up by key 0 to 115, so the dominance test may look 19 keys beyond either end.
    constexpr int32_t kOnsetKeys = 116;

    // Spectral change.
    constexpr float kEnvelopeDecay = 0.95f;
    constexpr float kChangeDecay = 0.92f;
    constexpr int32_t kRecentChangeHops = 10;

    // New-note confirmation and gating.
    constexpr int32_t kPolyMaximumNewKeys = 6;
    constexpr float kPolyLeastExplainedFraction = 0.75f;
    constexpr float kPolyLeastDipRatio = 1.75f;
    constexpr float kPolyLeastShapeFraction = 0.499f;
    constexpr float kLeastProminence = 0.9f;
    constexpr float kHarmonicAboveFloor = 1.33f;
    constexpr float kBestAboveFloor = 1.2f;
    constexpr float kLeastAboveFloor = 0.9f;
    constexpr float kLeastDelayedGrade = 0.5f;
    constexpr float kPoorExplanation = 0.55f;
    constexpr int32_t kPoorExplanationHops = 5;
    constexpr int32_t kGateHops = 10;
    constexpr int32_t kGateChangeFrom = 3;
    constexpr int32_t kGateChangeTo = 9;
    constexpr float kGateWhilePlaying = 0.0204f;
    constexpr float kGateAfterSilence = 0.0272f;


    // A single note and the same note, or the note a semitone away.
    bool ContinuesSingleNote (NoteMask notes, NoteMask before) noexcept
    {
        // Both sides have to be single notes: a chord now fails the bit count, and a chord before
        // cannot equal one shifted bit. Bit 5 now after bit 4 before matches notes >> 1.
        return CountBits64 (notes) == 1 && (before == notes || before == notes << 1 || before == notes >> 1);
    }

    // Holds from several checks do not add up: a note that fails three one-hop checks still waits
    // one hop, and a longer hold already set is kept.
    void HoldAtLeast (int32_t& hold, int32_t hops) noexcept
    {
        hold = std::max (hold, hops);
    }
}

GuitarRecognitionProcessor7::GuitarRecognitionProcessor7 (const StringTuning& tuning, int32_t rate)
    : filter (*this, tuning),
      sampleRate (rate),
      lowestStringTuning (tuning)
{
    if (const auto family = GuitarSpectrumProcessor::FamilyOf (rate))
    {
        analysisRate = family->baseRate;
        frontEnd = GuitarSpectrumProcessor::Create (rate, GuitarSpectrumProcessor::Window::Polyphonic);
    }
}

void GuitarRecognitionProcessor7::Clear() noexcept
{
    TemporalTracking::Clear();
    filter.Clear();
    std::fill (std::begin (changeHistory), std::end (changeHistory), 0.0f);
    changeHead = 0;
    lastCandidateMask = 0;
    std::fill (std::begin (outputMasks), std::end (outputMasks), NoteMask { 0 });
    outputHead = 0;
    std::fill (std::begin (newNoteHolds), std::end (newNoteHolds), 0);
    std::fill (std::begin (peakEnvelope), std::end (peakEnvelope), 0.0f);
    // Goes together with the zeroed envelope. ConfirmNewNotes relies on this flag to leave out the
    // envelope update on a silent hop, which is right only while the stored envelope is all zero.
    peakEnvelopeZero = true;
    if (frontEnd != nullptr)
        frontEnd->Clear();
    inputLevel = 0.0f;
    hopMilliseconds = 5.8f;
    binWidth = 0.0;
    peakSalience = 0.0f;
}

bool GuitarRecognitionProcessor7::CompareOnsetsByStrength (const Onset& a, const Onset& b) noexcept
{
    return a.onset > b.onset;
}

bool GuitarRecognitionProcessor7::Process (const float* samples, int32_t count, SkelmorFrame& frame,
                                           RecognitionReport& report)
{
    if (sampleRate == 0 || frontEnd == nullptr)
        return false;
    frontEnd->sampleCount += count;
    if (! frontEnd->PushSamples (samples, count, kPolyInputGain))
        return false;
    frontEnd->Analyse (spectrum);
    const int32_t pushed = frontEnd->sampleCount;
    frontEnd->sampleCount = 0;
    // A hop without counted samples has no duration, so it is dropped before hopMilliseconds is
    // worked out.
    if (pushed == 0)
        return false;

    binWidth = static_cast<double> (sampleRate) / frontEnd->fftSize;
    inputLevel = frontEnd->stft->InputRMS();
    hopMilliseconds = static_cast<float> (pushed) / (static_cast<float> (sampleRate) / 1000.0f);

    for (int32_t b = 0; b < kBins; ++b)
        root[b] = std::sqrt (spectrum[b]);
    // Compressed levels are read at the keys' harmonic bins only: each is worked out when first read.
    std::fill (std::begin (compressed), std::end (compressed), CompressedLevel::kNotWorkedOut);
    spectrum[0] = root[0] = compressed[0] = 0.0f;

    analysis.Analyse (spectrum, analysisRate, kPolySharpeningExponent, 10.0f * gate);
    peakSalience = 0.0f;
    if (! analysis.candidates.empty())
    {
        const auto& strongest = analysis.candidates.front();
        // Equal temperament with note 69 at 440 Hz. The salience is scaled up for notes with fewer
        // than eleven harmonics below 5 kHz and weighted from 0.7 at note 40 to 1.0 at note 87.
        // Note 81 is 880 Hz and has 5 such harmonics, so a strength of 1 gives 11 / 5 * 0.96 *
        // 0.1, about 0.21. The lower clamp of 1 keeps the divisor from reaching zero above 5 kHz.
        const double frequency = 6.875 * std::pow (2.0, (strongest.note + 3) / 12.0);
        const int32_t harmonics = std::clamp (static_cast<int32_t> (std::floor (5000.0 / frequency)), 1, 11);
        peakSalience = (11.0f / static_cast<float> (harmonics))
                       * (static_cast<float> (strongest.note - 40) / 47.0f * 0.3f + 0.7f) * (strongest.strength / 10.0f);
    }

    // Has to come between Analyse, whose harmonic bins it sums over, and the filter step, which
    // takes spectrumRatio and the onset scores inside analysis.
    UpdateKeyFeatures();

    float recentChange = 0.0f;
    for (int32_t t = 0; t < kRecentChangeHops; ++t)
        recentChange = std::max (recentChange, ChangeAt (t));
    const NoteHypothesis& best = filter.Step (analysis, spectrumRatio, recentChange, maxNotes);
    std::copy (std::begin (best.age), std::end (best.age), ages + kPolyLowestKey);
    NoteMask candidates = best.notes;

    uint8_t lowestString = 255;
    // Notes below the lowest open string cannot be played in this tuning. An open note of 40 with
    // a transposition of -2 makes 38 the lowest key kept.
    for (int32_t i = 0; i < std::min<int32_t> (lowestStringTuning.stringCount, 7); ++i)
        lowestString = std::min (lowestString,
                                 static_cast<uint8_t> (lowestStringTuning.openNote[i] + lowestStringTuning.transpose));
    for (int32_t key = kPolyLowestKey; key < lowestString && key <= kPolyHighestKey; ++key)
        candidates &= ~NoteBit (key);

    // A chord that explains the spectrum poorly keeps only notes that have been sounding all along.
    if (ExplainedEnergyRatio (analysis, candidates) <= kPoorExplanation)
    {
        // The repeated intersection keeps a key only if it was in each of the last five outputs;
        // one missing hop is enough to lose it. An empty candidate set has a ratio of 0 and comes
        // through here too, staying empty.
        for (int32_t t = 0; t < kPoorExplanationHops; ++t)
            candidates &= OutputAt (t);
        filter.CutNotes (candidates);
    }

    const NoteMask output = ConfirmNewNotes (candidates);

    EstimatePartials (analysis, candidates, ownedBins, partials);
    // Must run before the output ring advances, since the changed flag compares with OutputAt (0),
    // and after ConfirmNewNotes, which pushes the change value reported for this hop.
    FillReport (report, output);
    UpdateTrackedVoices (frame, output, ages, monophonicOption, followPitchOption, binWidth, analysis, partials,
                         sampleRate, *frontEnd);

    outputHead = (outputHead + 1) % kOutputHops;
    outputMasks[outputHead] = output;
    // Stores the candidates and not the output, so a key that is being held back does not count as
    // new again on the next hop and its hold can run out.
    lastCandidateMask = candidates;
    for (int32_t key = kPolyLowestKey; key <= kPolyHighestKey; ++key)
        newNoteHolds[key] = std::max (newNoteHolds[key], 1) - 1;
    return true;
}

void GuitarRecognitionProcessor7::UpdateKeyFeatures()
{
    float levelSum[kKeys] = {};
    float rootSum[kKeys] = {};
    float spectrumSum[kKeys] = {};
    float sharpenedSum[kKeys] = {};
    for (int32_t key = kPolyLowestKey; key <= kPolyHighestKey; ++key)
        for (int32_t j = 0; j <= kPolyHarmonics; ++j)
        {
            const int32_t b = analysis.harmonicBin[key][j];
            if (b <= 0)
                continue;
            levelSum[key - kPolyLowestKey] += CompressedLevel::At (compressed, spectrum, b);
            rootSum[key - kPolyLowestKey] += root[b];
            spectrumSum[key - kPolyLowestKey] += spectrum[b];
            sharpenedSum[key - kPolyLowestKey] += analysis.sharpened[b];
        }
    spectrumSums.Push (spectrumSum);
    sharpenedSums.Push (sharpenedSum);
    levelSums.Push (levelSum);
    rootSums.Push (rootSum);

    // Indexed from the lowest key, unlike attackMarks and onsetMarks, which are indexed by the key
    // number itself.
    for (int32_t key = kPolyLowestKey; key <= kPolyHighestKey; ++key)
        spectrumRatio[key - kPolyLowestKey] = spectrumSums.At (key, 0) / spectrumSums.At (key, kPolyRatioSpan);

    // Marks run down before new ones are set, so a fresh mark keeps its full length on this hop
    // and a key struck again starts over.
    for (int32_t key = kPolyLowestKey; key <= kPolyHighestKey; ++key)
    {
        attackMarks[key] = std::max (attackMarks[key], 1) - 1;
        onsetMarks[key] = std::max (onsetMarks[key], 1) - 1;
    }

    // Onsets: keys whose sharpened sum rose over the last three hops while their magnitude did not fall.
    float onsets[kOnsetKeys] = {};
    onsetList.clear();
    for (int32_t key = kPolyLowestKey; key <= kPolyHighestKey; ++key)
    {
        if (analysis.harmonicBin[key][1] == 0)
            continue;
        const float rise = sharpenedSums.At (key, 0) - sharpenedSums.At (key, kPolyOnsetSpan);
        if (rootSums.At (key, 0) < rootSums.At (key, kPolyOnsetSpan) || ! (rise > 0.0f))
            continue;
        onsets[key] = rise;
        onsetList.push_back ({ rise, key });
    }
    std::sort (onsetList.begin(), onsetList.end(), CompareOnsetsByStrength);

    // Counts how many of the last four hop-to-hop steps grew by more than 5 percent; they need not
    // be consecutive. Values of 1.00, 1.10, 1.12, 1.20 and 1.21, oldest first, hold two such
    // steps.
    const auto risingHops = [] (const KeyHistory& history, int32_t key) {
        int32_t rising = 0;
        for (int32_t t = 0; t < 4; ++t)
            if (history.At (key, t) / history.At (key, t + 1) > kAttackRise)
                ++rising;
        return rising;
    };
    // hi and second: the highest and second-highest keys met so far.
    const auto passKey = [] (int32_t key, int32_t& hi, int32_t& second) {
        if (key > hi)
        {
            second = hi;
            hi = key;
        }
        else if (key > second)
            second = key;
    };

    int32_t hi = 0;
    int32_t second = 0;
    for (const auto& [x, k] : onsetList)
    {
        if (risingHops (rootSums, k) >= 2 && risingHops (levelSums, k) >= 2)
            attackMarks[k] = kMarkHops;
        // At most one stronger onset may lie above the key. The offsets 12 and 19 are where the
        // second and third harmonics of a note fall, so the key must beat the keys its own
        // harmonics would excite, and must not be just a harmonic of a lower key. Lower keys get
        // some allowance: a rise of 3 passes against 3.9 an octave below, but not against 4.1.
        if (k > second && x > onsets[k + 12] && x > onsets[k + 19] && 1.334f * x > onsets[k - 12]
            && 2.0f * x > onsets[k - 19] && 1.334f * x > 0.5f * onsets[k - 12] + onsets[k - 19] / 3.0f
            && x > onsets[k - 1] && x > onsets[k + 1])
            onsetMarks[k] = kMarkHops;
        // Comes after the test, so that a key is compared only with those ahead of it in the list.
        passKey (k, hi, second);
    }

    // Grades of the accepted candidates just struck: highest when no stronger candidate lies above them.
    std::fill (std::begin (analysis.onsetScore), std::end (analysis.onsetScore), 0.0f);
    if (analysis.candidates.empty() || analysis.acceptedCandidates.empty())
        return;
    hi = 0;
    second = 0;
    // With candidates 52, 59, 55 and 47 in this order, all accepted and marked, 52 and 59 are each
    // the highest so far and get 0.75, 55 lies above the second highest and gets 0.5, and 47 gets
    // 0.25. Candidates that earn no grade still move hi and second.
    for (const auto& candidate : analysis.candidates)
    {
        const int32_t k = candidate.note;
        if (k >= kPolyLowestKey && k <= kPolyHighestKey && onsetMarks[k] > 0 && attackMarks[k] > 0
            && std::any_of (analysis.acceptedCandidates.begin(), analysis.acceptedCandidates.end(),
                            [k] (const SalienceCandidate& accepted) { return accepted.note == k; }))
            analysis.onsetScore[k] = k > hi ? 0.75f : k > second ? 0.5f : 0.25f;
        passKey (k, hi, second);
    }
}

// Compares the outline of this hop's spectrum with the last one. Each pass jumps to a bin that is
// higher than the one before it and otherwise decays by 5 percent per bin, so the larger of the
// two forms slopes on both sides of a peak: magnitudes 0, 10, 4 become 9.5, 10, 9.5.
void GuitarRecognitionProcessor7::UpdateSpectralChange() noexcept
{
    const float* x = analysis.magnitude;
    float forward[kBins];
    float backward[kBins];
    forward[0] = 0.0f;
    for (int32_t b = 1; b < kBins; ++b)
        forward[b] = std::max (x[b - 1] < x[b] ? x[b] : 0.0f, kEnvelopeDecay * forward[b - 1]);
    backward[kBins - 1] = 0.0f;
    for (int32_t b = kBins - 2; b >= 0; --b)
        backward[b] = std::max (x[b + 1] < x[b] ? x[b] : 0.0f, kEnvelopeDecay * backward[b + 1]);

    float energy = 0.0f;
    float previousEnergy = 0.0f;
    float product = 0.0f;
    for (int32_t b = 0; b < kBins; ++b)
    {
        const float e = std::max (forward[b], backward[b]);
        energy += e * e;
        previousEnergy += peakEnvelope[b] * peakEnvelope[b];
        product += e * peakEnvelope[b];
        peakEnvelope[b] = e;
    }
    // One minus the cosine of the angle between the two envelopes, so a mere change of loudness
    // counts as none. Envelopes (3, 4) and (4, 3) give 1 - 24 / 25 = 0.04. If either is all zero
    // the change stays 0 and nothing is divided by zero.
    float change = 0.0f;
    if (energy != 0.0f && previousEnergy != 0.0f)
        change = std::min (1.0f, std::max (0.0f, 1.0f - product / (std::sqrt (energy) * std::sqrt (previousEnergy))));

    PushChange (change);
}

void GuitarRecognitionProcessor7::PushChange (float change) noexcept
{
    // A peak fades by 8 percent per hop instead of vanishing: after 0.5, hops without change store
    // 0.46 and then 0.423.
    const float held = std::max (change, kChangeDecay * ChangeAt (0));
    changeHead = (changeHead + 1) % kChangeHops;
    changeHistory[changeHead] = held;
}

// Call exactly once per hop: besides filtering the candidates it pushes one value into the change
// history and replaces the stored envelope. New keys first collect holds from the checks below,
// then the holds are applied, and last the spectral change decides whether keys missing from the
// previous output may enter.
NoteMask GuitarRecognitionProcessor7::ConfirmNewNotes (NoteMask candidates)
{
    int32_t newKeys[kPolyMaximumNewKeys];
    const int32_t newCount = ListNotes (candidates & ~lastCandidateMask, newKeys, kPolyMaximumNewKeys);
    const bool continuing = ContinuesSingleNote (candidates, lastCandidateMask);

    if (newCount > 0)
    {
        // How much of the level at the peaks the candidates reach they explain.
        float explained[SalienceAnalysis::kRegionSlots] = {};
        analysis.AccumulateNotes (explained, candidates);
        float claimed = 0.0f;
        for (const float level : explained)
            claimed += level;
        float reached = 0.0f;
        for (size_t i = 0; i < analysis.peakBins.size(); ++i)
        {
            const int32_t bin = analysis.peakBins[i];
            if (! (analysis.masked[bin] != 0.0f) && explained[i] > 0.0f)
                reached += analysis.sharpened[bin];
        }
        const float fraction = reached == 0.0f ? (claimed > 0.0f ? 1.0f : 0.0f) : claimed / reached;

        const auto peaks = static_cast<int32_t> (analysis.peakBins.size());
        for (int32_t i = 0; i < newCount; ++i)
        {
            const int32_t n = newKeys[i];
            int32_t& hold = newNoteHolds[n];
            const int32_t* bins = analysis.harmonicBin[n];
            int32_t harmonics = 0;
            while (harmonics < kPolyHarmonics && bins[harmonics + 1] != 0)
                ++harmonics;

            if (fraction < kPolyLeastExplainedFraction)
                HoldAtLeast (hold, 1);
            if (analysis.HarmonicDipRatio (n, candidates) < kPolyLeastDipRatio)
                HoldAtLeast (hold, 1);

            int32_t good = 0;
            for (int32_t h = 1; h <= harmonics; ++h)
                good += analysis.HasHarmonicShape (bins[h]) ? 1 : 0;
            if (harmonics > 0 && static_cast<float> (good) / static_cast<float> (harmonics) < kPolyLeastShapeFraction)
                HoldAtLeast (hold, 1);

            // Each harmonic should stand above the peaks next to its own.
            if (! continuing)
            {
                int32_t prominent = 0;
                int32_t compared = 0;
                for (int32_t h = 1; h <= harmonics; ++h)
                {
                    const int32_t b = bins[h];
                    const int32_t p = analysis.peakRegion[b];
                    // The first and last regions have one neighbour only, and the limits keep the
                    // index inside peakBins.
                    if (p + 1 < peaks)
                    {
                        ++compared;
                        prominent += analysis.magnitude[b] > analysis.magnitude[analysis.peakBins[p + 1]] ? 1 : 0;
                    }
                    if (p > 0 && p - 1 < peaks)
                    {
                        ++compared;
                        prominent += analysis.magnitude[b] > analysis.magnitude[analysis.peakBins[p - 1]] ? 1 : 0;
                    }
                }
                // Needs more than 45 percent of the comparisons won: 4 of 9 gives 0.89 and holds
                // the note for two hops, 5 of 11 gives 0.91 and passes.
                if (compared > 0 && 2.0f * static_cast<float> (prominent) / static_cast<float> (compared) <= kLeastProminence)
                    HoldAtLeast (hold, 2);
            }

            // The harmonics should rise above the spectrum's floor.
            float best = 0.0f;
            int32_t up = 0;
            int32_t down = 0;
            for (int32_t h = 1; h <= harmonics; ++h)
            {
                const float a = analysis.clippedLevel[n][h];
                const float e = analysis.Envelope (bins[h]);
                if (e > 0.0f)
                {
                    const float q = a / e;
                    best = std::max (best, q);
                    (q > kHarmonicAboveFloor ? up : down) += 1;
                }
                else
                    (a > 0.0f ? up : down) += 1;
                // Stops as soon as the lower harmonics make a clear case, so weak upper ones
                // cannot turn it. The division is in integers: 2 up and 0 down is enough, 3 and 1
                // is not, 4 and 1 is. More than two thirds are then up, so the test after the loop
                // sets no hold.
                if (best > kBestAboveFloor && up >= 2 && up / 2 > down)
                    break;
            }
            if (! (best > kBestAboveFloor)
                || (up + down > 0 && 2.0f * static_cast<float> (up) / static_cast<float> (up + down) <= kLeastAboveFloor))
                HoldAtLeast (hold, 1);

            const float grade = analysis.onsetScore[n];
            // Added to the hold, not merged with it. A grade of 0.5 gives floor (2.5) - 1, one
            // more hop; 0.75 gives floor (1.83) - 1, which is none. The grade 0.25 and ungraded
            // keys are left out.
            if (grade >= kLeastDelayedGrade)
                hold += static_cast<int32_t> (std::floor (1.0f / grade + 0.5f)) - 1;
        }
    }

    NoteMask output = candidates;
    // A single note that goes on or moves by a semitone is let through even with a hold pending,
    // so the line is not interrupted.
    if (! ContinuesSingleNote (candidates, OutputAt (0)))
        for (int32_t key = kPolyLowestKey; key <= kPolyHighestKey; ++key)
            if (newNoteHolds[key] > 0)
                output &= ~NoteBit (key);

    // A silent spectrum after a silent one leaves the envelope at zero and measures no change.
    if (analysis.Silent() && peakEnvelopeZero)
        PushChange (0.0f);
    else
        UpdateSpectralChange();
    // Updated after the test above, which needs the state left by the previous hop.
    peakEnvelopeZero = analysis.Silent();

    // New keys enter only on a hop whose spectrum changed enough, weighed by how well the output explains it.
    if (! ContinuesSingleNote (output, OutputAt (0)))
    {
        const float explained = ExplainedEnergyRatio (analysis, output);
        NoteMask recent = 0;
        for (int32_t t = 0; t < kGateHops; ++t)
            recent |= OutputAt (t);
        float change = 0.0f;
        for (int32_t t = kGateChangeFrom; t <= kGateChangeTo; ++t)
            change = std::max (change, ChangeAt (t));
        // With a change of 0.01 and an explained share of 0.5, this is 0.1 * 0.25 = 0.025. That is
        // enough while something has sounded in the last ten hops, but not after silence. A
        // refused hop keeps only notes of the previous output, so notes may still end but none can
        // start. An empty output has a share of 0 and stays empty.
        const float v = std::sqrt (change) * explained * explained;
        if (v <= (recent != 0 ? kGateWhilePlaying : kGateAfterSilence))
            output &= OutputAt (0);
    }
    return output;
}

void GuitarRecognitionProcessor7::FillReport (RecognitionReport& report, NoteMask output) const noexcept
{
    report.noteMask = output;
    report.inputLevel = inputLevel;
    report.hopMilliseconds = hopMilliseconds;
    report.changed = output != OutputAt (0);
    std::fill (std::begin (report.strength), std::end (report.strength), 0.0f);
    for (const auto& candidate : analysis.acceptedCandidates)
        if (candidate.note >= 0 && candidate.note < 128)
            report.strength[candidate.note] = candidate.strength;
    report.spectralChange = ChangeAt (0);
    report.explainedEnergy = ExplainedEnergyRatio (analysis, output);
}

/*
 * Turns the three spectra of a hop into at most one harmonic chain for each MIDI note.
 * FindCandidates labels the peak regions, lists the strongest peaks, tries each trial fundamental
 * on the medium spectrum and on one other, and files the winning chain under the note of its
 * refined fundamental. The labels, the candidates and their support stay in the shared channel,
 * where ChooseNotes reads them, so this must run first in a hop.
 */
#include "trackers/cello/FinalTracker3Module.h"

#include "trackers/highway/DFTModule.h"

#include <algorithm>
#include <cmath>

namespace
{
    // Chains whose refined fundamental rounds to a lower note are dropped, even if the owner's
    // range starts below it.
    constexpr int32_t lowestRecordedNote = 28;

    // Every bin of a peak region carries the region's index; bins before the first region carry 0.
    void LabelRegions (const float* spectrum, std::vector<int32_t>& starts, std::vector<int32_t>& peaks,
                       int32_t (&labels)[FinalTracker3Module::binCount])
    {
        starts.clear();
        peaks.clear();
        FindSpectralPeaks (spectrum, starts, peaks);
        std::fill (std::begin (labels), std::end (labels), 0);
        const auto count = static_cast<int32_t> (std::min<size_t> (starts.size(), FinalTracker3Module::binCount));
        for (int32_t i = 0; i < count; ++i)
        {
            const int32_t end = i + 1 < static_cast<int32_t> (starts.size()) ? starts[(size_t) i + 1] : FinalTracker3Module::binCount;
            for (int32_t bin = std::max (starts[(size_t) i], 0); bin < std::min (end, FinalTracker3Module::binCount); ++bin)
                labels[bin] = i;
        }
    }

    // The strongest peaks of the spectrum, at most keep of them, with the root {0 Hz, 100}, lowest first.
    void ListPeaks (const float* spectrum, FinalTracker3Module::PeakList& picked, FinalTracker3Module::PeakList& list,
                    int32_t keep, double binWidth, double threshold)
    {
        picked.clear();
        FinalTracker3Module::PickParabolicPeaks (spectrum, picked, binWidth, threshold);
        list.clear();
        for (int32_t i = 0; i < std::min (keep, picked.size()); ++i)
            list.push_back (picked[i]);
        // Added after the cut, the root takes none of the keep places; at 0 Hz it sorts to index
        // 0, where EstimateFundamental expects it.
        list.push_back ({ 0.0f, 100.0f });
        std::sort (list.begin(), list.end(), ComparePeaksByFrequency);
    }

    int32_t MidiNote (float frequency)
    {
        return frequency >= 1.0f ? static_cast<int32_t> (std::floor (FinalTracker3Module::FrequencyToNote (frequency) + 0.5f)) : 0;
    }
}

bool FinalTracker3Module::AcceptsChain (const ChainList& chain, float f, float c)
{
    if (! (c > 0.0f) || ! (f > 0.0f))
        return false;
    int32_t oddPartials = 0;
    // The chain is stored highest first, so this walks upwards and can stop at the first peak
    // above harmonic 7.
    for (int32_t i = chain.size() - 1; i >= 0; --i)
    {
        const float h = std::floor (chain[i].frequency / f + 0.5f);
        if (h > 7.0f)
            break;
        if (h == 1.0f)
            return true;
        if (h == 3.0f || h == 5.0f || h == 7.0f)
            ++oddPartials;
    }
    // Without a first harmonic, two odd ones are needed: with f = 110, peaks at 330 and 550 Hz
    // pass, while 220, 440 and 660 Hz fail, since they fit a fundamental of 220 Hz as well.
    return oddPartials >= 2;
}

void FinalTracker3Module::FindCandidates (const float* shortSpectrum, const float* mediumSpectrum,
                                          const float* longSpectrum)
{
    auto& c = channel;
    LabelRegions (shortSpectrum, c.regionStarts, c.regionPeaks, c.shortLabels);
    LabelRegions (mediumSpectrum, c.regionStarts, c.regionPeaks, c.mediumLabels);

    const double floorDb = spectrum->gateLevelDb;
    // Peaks must stand 10 dB above the floor: a floor of -70 dB gives 10^(-60 / 20) = 0.001. From
    // -110 dB down the threshold is 0.
    const double threshold = floorDb + 10.0 > -100.0 ? std::pow (10.0, (floorDb + 10.0) / 20.0) : 0.0;
    const double binWidth = sampleRate / 4096.0;
    ListPeaks (mediumSpectrum, c.picked, c.mediumPeaks, 20, binWidth, threshold);
    ListPeaks (longSpectrum, c.picked, c.longPeaks, 20, binWidth, threshold);
    ListPeaks (shortSpectrum, c.picked, c.shortPeaks, 10, binWidth, threshold);

    // Support is left alone here, since its decay below needs the value of the last hop.
    for (auto& candidate : c.candidates)
    {
        candidate.chainScore = 0.0f;
        candidate.weightedScore = 0.0f;
        candidate.frequency = 0.0f;
        candidate.matched.clear();
    }

    ScanTrials (lowestNoteRef->load (std::memory_order_relaxed), highestNoteRef->load (std::memory_order_relaxed), [&] (double n) {
        const float f0 = NoteToFrequency (n);
        float score[2] {};
        c.chain.clear();
        Estimate found = EstimateFundamental (floorDb, c.mediumPeaks.data(), c.mediumPeaks.size(), mediumSpectrum,
                                              c.chain, score, f0, sampleRate);
        float chainScore = score[0];
        bool accepted = AcceptsChain (c.chain, found.fundamental, chainScore);
        ChainList winner = c.chain;

        const bool low = n <= 40.0;
        const PeakList& list = low ? c.longPeaks : c.shortPeaks;
        c.chain.clear();
        const Estimate other = EstimateFundamental (floorDb, list.data(), list.size(), low ? longSpectrum : shortSpectrum,
                                                    c.chain, score, f0, sampleRate);
        // The other spectrum wins only with a strictly higher chain score, or with any accepted
        // chain when the medium one failed.
        if (AcceptsChain (c.chain, other.fundamental, score[0]) && score[0] > (accepted ? chainScore : 0.0f))
        {
            found = other;
            chainScore = score[0];
            accepted = true;
            winner = c.chain;
        }
        if (! accepted)
            return;

        // Filed by the refined fundamental, not the trial, so neighbouring trials can compete for
        // one entry and the stronger stays.
        const int32_t k = MidiNote (found.fundamental);
        if (k < lowestRecordedNote || k >= noteCount)
            return;
        auto& entry = c.candidates[k];
        if (found.strength > entry.weightedScore)
        {
            entry.chainScore = chainScore;
            entry.weightedScore = found.strength;
            entry.frequency = found.fundamental;
            entry.matched = winner;
        }
    });

    float best = 0.0f;
    for (int32_t k = 0; k < noteCount; ++k)
    {
        auto& entry = c.candidates[k];
        // From zero, four matched peaks followed by none give 4, 2, 1, 0.5; ChooseNotes truncates
        // the value, so the support lasts three hops.
        entry.support = 0.5f * entry.support + static_cast<float> (entry.matched.size());
        if (k >= 1)
            best = std::max (best, entry.chainScore);
    }
    indicator.store (0.5f * best, std::memory_order_relaxed);
}

/*
 * Chooses the notes of a hop by a best path over note sets. ChooseNotes collects silence, leading
 * sets of the previous hop, the two strongest candidates and pairs built from their partners,
 * scores sets of notes by the peak regions their harmonics reach, and adds each score to the best
 * predecessor the set may follow. The totals go into the shared history, whose newest map feeds
 * the next hop. FindCandidates must have filled the candidates, their support and the region
 * labels before each call, and one call moves the history on by one hop.
 */
#include "trackers/cello/FinalTracker3Module.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
    constexpr double harmonicLimitHz = 10000.0;
    constexpr int32_t harmonicCount = 11;
    // Sets carried over from the last hop stop at five entries; two single notes and twice three
    // pairs can follow, so fresh holds at most 13 of its 16 entries.
    constexpr int32_t candidateLimit = 5;

    using Harmonics = float[harmonicCount + 2];

    double Interpolated (const float* spectrum, double position)
    {
        const auto i = static_cast<int32_t> (std::floor (position));
        if (i < 0 || i + 1 >= FinalTracker3Module::binCount)
            return 0.0;
        const double t = position - i;
        return spectrum[i] * (1.0 - t) + spectrum[i + 1] * t;
    }

    // a[1..J] of the harmonics of f0 below 10 kHz, J at most 11; returns J (0 when f0 has no such harmonic).
    int32_t SampleHarmonics (const float* spectrum, double f0, double rate, Harmonics& a)
    {
        const double below = std::floor (harmonicLimitHz / f0);
        if (! (below >= 1.0))
            return 0;
        const auto count = static_cast<int32_t> (std::min (below, static_cast<double> (harmonicCount)));
        for (int32_t j = 1; j <= count; ++j)
            a[j] = static_cast<float> (Interpolated (spectrum, j * f0 * 4096.0 / rate));
        return count;
    }

    float Median3 (float a, float b, float c)
    {
        return std::max (std::min (a, b), std::min (std::max (a, b), c));
    }

    float Median5 (const float* v)
    {
        float sorted[5] { v[0], v[1], v[2], v[3], v[4] };
        std::sort (sorted, sorted + 5);
        return sorted[2];
    }

    // Harmonic j no larger than factor times the medians of its neighbours, so the peak of another note passing
    // through does not count.
    float Clipped (const Harmonics& a, int32_t j, double f0, float factor)
    {
        // The first and the last harmonic lack a neighbour on one side, so they pass unclipped.
        if (j == 1 || j == harmonicCount || (j + 1) * f0 >= harmonicLimitHz)
            return a[j];
        // Harmonics 1, 9, 2 with factor 2 have the median 2, so the 9 counts as 4.
        float c = std::min (a[j], factor * Median3 (a[j - 1], a[j], a[j + 1]));
        // The window takes three harmonics below, the harmonic itself and one above; for j = 4 it
        // starts at a[1], the first one sampled.
        if (j >= 4)
            c = std::min (c, factor * Median5 (&a[j - 3]));
        return c;
    }

    int32_t NoteIndex (float note)
    {
        return std::clamp (static_cast<int32_t> (std::floor (note + 0.5f)), 0, FinalTracker3Module::noteCount - 1);
    }

    bool HoldsRoundedNote (const FinalTracker3Module::NoteSet& notes, float note)
    {
        // Rounded notes are compared here, not distances as in NotesInHistory: 45.4 and 45.6 count
        // as different notes.
        const float rounded = std::floor (note + 0.5f);
        return std::any_of (notes.begin(), notes.end(), [rounded] (float n) { return std::floor (n + 0.5f) == rounded; });
    }
}

double FinalTracker3Module::ScoreNoteSet (const NoteSet& notes, const float* spectrum, const int32_t* labels,
                                          double rate)
{
    if (notes.empty() || notes.size() > maxSetNotes || ! (rate > 0.0))
        return 0.0;
    float regionMaximum[regionCapacity] {};
    // The regions a note reached, each once: only they add to the sum.
    FixedList<int32_t, maxSetNotes * harmonicCount> reached;
    for (const float note : notes)
    {
        const double f0 = NoteToFrequency (note);
        Harmonics a {};
        const int32_t count = SampleHarmonics (spectrum, f0, rate, a);
        for (int32_t j = 1; j <= count; ++j)
        {
            const auto bin = static_cast<int32_t> (std::floor (j * f0 * 4096.0 / rate + 0.5));
            const int32_t region = bin >= 0 && bin < binCount ? labels[bin] : regionCapacity;
            // A harmonic off the spectrum or in a region past the table ends this note; higher
            // ones would lie further out still, as labels grow with the bin.
            if (region < 0 || region >= regionCapacity)
                break;
            if (std::find (reached.begin(), reached.end(), region) == reached.end())
                reached.push_back (region);
            // Keeping only the largest value of a region makes a harmonic shared by two notes
            // count once, so an added octave gains only where the lower note left a region weak or
            // unreached.
            regionMaximum[region] = std::max (regionMaximum[region], Clipped (a, j, f0, 2.0f));
        }
    }
    // Adding in region order makes the sum independent of the order of the notes in the set.
    std::sort (reached.begin(), reached.end());
    double sum = 0.0;
    for (const int32_t region : reached)
        sum += std::sqrt (static_cast<double> (regionMaximum[region]));
    return sum;
}

double FinalTracker3Module::ExclusiveHarmonicEnergy (const float* spectrum, double fa, double fb, double rate)
{
    if (! (fa > 0.0) || ! (rate > 0.0))
        return 0.0;
    Harmonics a {};
    // Up to eleven harmonics are sampled before the cut to seven, because clipping the seventh
    // reads the eighth.
    const int32_t count = std::min (SampleHarmonics (spectrum, fa, rate, a), 7);
    double sum = 0.0;
    for (int32_t i = 1; i <= count; ++i)
    {
        const double f = i * fa;
        bool shared = false;
        for (int32_t k = 1; k <= harmonicCount && ! shared; ++k)
        {
            const double g = k * fb;
            // Less than 3 percent apart, about half a semitone, counts as shared: for 220 Hz
            // against 330 Hz the third and sixth harmonics drop out. An fb of 0 shares nothing.
            shared = g > 0.0 && std::max (f, g) / std::min (f, g) < 1.03;
        }
        if (! shared)
            sum += std::sqrt (static_cast<double> (std::max (Clipped (a, i, fa, 1.0f), 0.0f)));
    }
    return sum;
}

bool FinalTracker3Module::NotesInHistory (const ScoreMap& map, const NoteSet& notes)
{
    // Each note may be found in a different entry, and an empty set counts as found.
    for (const float note : notes)
    {
        bool found = false;
        for (const auto& entry : map)
            for (const float other : entry.notes)
                found = found || std::abs (note - other) < 0.5f;
        if (! found)
            return false;
    }
    return true;
}

double FinalTracker3Module::ScoreSingle (float note, const float* spectrum, const int32_t* labels)
{
    NoteSet single;
    single.push_back (note);
    return ScoreNoteSet (single, spectrum, labels, sampleRate);
}

// Tells whether some note of the set looks like a misreading of another pitch. ChooseNotes then
// refuses to let the set bring in a new note, but notes already held may go on.
bool FinalTracker3Module::IsSuspicious (const NoteSet& notes, const float* medium)
{
    const int32_t* labels = channel.mediumLabels;
    for (const float x : notes)
    {
        Harmonics a {};
        const int32_t count = SampleHarmonics (medium, NoteToFrequency (x), sampleRate, a);
        double principal = 0.0;
        double all = 0.0;
        for (int32_t h = 1; h <= count; ++h)
        {
            const double root = std::sqrt (std::max (static_cast<double> (a[h]), 0.0));
            all += root;
            // 1, 5 and 7 are multiples of neither 2 nor 3, so the peaks of a note an octave or a
            // twelfth higher leave them weak.
            if (h == 1 || h == 5 || h == 7)
                principal += root;
        }
        // The first test also keeps a zero sum out of the division, as when no harmonic was
        // sampled. Eleven equal harmonics give 3 / 11 = 0.27 and pass.
        if (all < 0.001 || principal / all < 0.2)
            return true;

        const double own = ScoreSingle (x, medium, labels);
        // Shifts of 7, 12 and 19 semitones are close to frequency ratios of 1.5, 2 and 3. A median
        // above the note's own score means that at least two of the three score higher.
        const auto median = [&] (float sign) {
            return Median3 (static_cast<float> (ScoreSingle (x + sign * 7.0f, medium, labels)),
                            static_cast<float> (ScoreSingle (x + sign * 12.0f, medium, labels)),
                            static_cast<float> (ScoreSingle (x + sign * 19.0f, medium, labels)));
        };
        // Shifted down only from note 47 on, so that the lowest probe stays at or above 28, the
        // lowest note FindCandidates records.
        if (x - 19.0f >= 28.0f && median (-1.0f) > own)
            return true;
        if (median (1.0f) > own)
            return true;
    }
    return false;
}

void FinalTracker3Module::BestTwoNotes (int32_t& best, int32_t& second) const
{
    best = second = -1;
    float s1 = 0.0f;
    float s2 = 0.0f;
    for (int32_t k = 0; k < noteCount; ++k)
    {
        const float w = channel.candidates[k].weightedScore;
        // On equal scores the lower note keeps its place, and an index stays -1 while no positive
        // score fills it.
        if (w > s1)
        {
            second = best;
            s2 = s1;
            best = k;
            s1 = w;
        }
        else if (w > s2)
        {
            second = k;
            s2 = w;
        }
    }
}

void FinalTracker3Module::FindPartners (int32_t reference, int32_t (&partner)[2], float (&value)[2]) const
{
    partner[0] = partner[1] = -1;
    value[0] = value[1] = 0.0f;
    // The reference needs no test of its own: its peaks all lie 0 Hz from themselves, so its
    // unshared sum and its value are 0.
    const ChainList& own = channel.candidates[reference].matched;
    for (int32_t m = 0; m < noteCount; ++m)
    {
        const Candidate& other = channel.candidates[m];
        if (! (other.frequency > 20.0f) || other.matched.empty())
            continue;
        double all = 0.0;
        double unshared = 0.0;
        for (const auto& peak : other.matched)
        {
            const double root = std::sqrt (std::max (static_cast<double> (peak.magnitude), 0.0));
            all += root;
            const bool apart = std::all_of (own.begin(), own.end(), [&peak] (const SpectralPeak& p) {
                return std::abs (peak.frequency - p.frequency) >= 20.0f;
            });
            if (apart)
                unshared += root;
        }
        const double scale = std::sqrt (static_cast<double> (other.frequency));
        // Frequency times both sums: 100 Hz with sums 3 and 2 gives 30 * 20 = 600. A note with no
        // peak of its own gets 0, however strong it is.
        const float v = static_cast<float> (scale * all) * static_cast<float> (scale * unshared);
        if (v > value[0])
        {
            partner[1] = partner[0];
            value[1] = value[0];
            partner[0] = m;
            value[0] = v;
        }
        else if (v > value[1])
        {
            partner[1] = m;
            value[1] = v;
        }
    }
}

FinalTracker3Module::NoteSet FinalTracker3Module::ChooseNotes (const float* shortSpectrum, const float* medium)
{
    auto& c = channel;
    const ScoreMap& h0 = c.history[0];
    const ScoreMap& h1 = c.history[1];
    ScoreMap& h2 = c.history[2];
    const int32_t* mediumLabels = c.mediumLabels;

    const auto enter = [&c] (const NoteSet& notes, double score) {
        // A set whose key sum is already present gets the new score, so the latest call decides; a
        // full map drops the set.
        if (auto* entry = c.fresh.FindOrInsert (notes))
            entry->score = static_cast<float> (score);
    };
    const auto set = [] (std::initializer_list<float> notes) {
        NoteSet s;
        for (const float n : notes)
            s.push_back (n);
        return s;
    };
    const auto note = [&c] (int32_t index) { return FrequencyToNote (c.candidates[index].frequency); };

    int32_t best = -1;
    int32_t second = -1;
    BestTwoNotes (best, second);
    const float s1 = best >= 0 ? c.candidates[best].weightedScore : 0.0f;
    const float f1 = best >= 0 ? c.candidates[best].frequency : 0.0f;
    const float s2 = second >= 0 ? c.candidates[second].weightedScore : 0.0f;
    const float f2 = second >= 0 ? c.candidates[second].frequency : 0.0f;

    c.fresh.clear();
    enter ({}, 0.1);

    const ScoreMap::Entry* single = nullptr;
    float top = std::numeric_limits<float>::lowest();
    float runnerUp = top;
    // Finds the best entry of at most one note and the second-highest total. With a single entry
    // the runner-up stays at the lowest float, so that entry still passes the test below.
    for (const auto& entry : h2)
    {
        if (entry.notes.size() <= 1 && entry.accumulated > 0.0f && (single == nullptr || entry.accumulated > single->accumulated))
            single = &entry;
        if (entry.accumulated > top)
        {
            runnerUp = top;
            top = entry.accumulated;
        }
        else if (entry.accumulated > runnerUp)
            runnerUp = entry.accumulated;
    }
    // The best single note is rescored on this hop even when it is not among the two leaders, so a
    // double stop can fall back to it. Silence scores 0 here and keeps its 0.1.
    if (single != nullptr)
        if (const double score = ScoreNoteSet (single->notes, medium, mediumLabels, sampleRate); score > 0.0)
            enter (single->notes, score);
    for (const auto& entry : h2)
    {
        if (c.fresh.size() >= candidateLimit)
            break;
        if (entry.accumulated > 0.0f && entry.accumulated >= runnerUp)
            if (const double score = ScoreNoteSet (entry.notes, medium, mediumLabels, sampleRate); score > 0.0)
                enter (entry.notes, score);
    }

    // Above 110 Hz the short spectrum scores the note, otherwise the medium one; each goes with
    // the labels made from that same spectrum.
    if (f1 > 110.0f)
        enter (set ({ note (best) }), ScoreSingle (note (best), shortSpectrum, c.shortLabels));
    else if (s1 > 0.0f)
        enter (set ({ note (best) }), ScoreSingle (note (best), medium, mediumLabels));
    if (f2 > 110.0f)
        enter (set ({ note (second) }), ScoreSingle (note (second), shortSpectrum, c.shortLabels));
    else if (f2 > 0.0f)
        enter (set ({ note (second) }), ScoreSingle (note (second), medium, mediumLabels));

    const auto enterPairs = [&] (int32_t lead, float leadScore) {
        if (! (leadScore > 0.0f))
            return;
        int32_t partner[2];
        float value[2];
        FindPartners (lead, partner, value);
        // The values are in descending order, so a weak first partner rules out the second as
        // well.
        if (! (value[0] > 0.02f))
            return;
        const auto enterPair = [&] (const NoteSet& pair) {
            enter (pair, ScoreNoteSet (pair, medium, mediumLabels, sampleRate));
        };
        enterPair (set ({ note (lead), note (partner[0]) }));
        // Without a second partner its index is none: the pairs that hold it are not even formed.
        if (! (value[1] > 0.02f))
            return;
        enterPair (set ({ note (lead), note (partner[1]) }));
        enterPair (set ({ note (partner[0]), note (partner[1]) }));
    };
    if (best >= 0)
        enterPairs (best, s1);
    if (second >= 0)
        enterPairs (second, s2);

    c.next.clear();
    for (const auto& x : c.fresh)
    {
        const int32_t n = x.notes.size();
        const double s = x.score;
        const double base = NotesInHistory (h0, x.notes) && NotesInHistory (h1, x.notes) && NotesInHistory (h2, x.notes) ? 1.0 : 2.0;

        bool dropped = false;
        // A pair falls away when one of its notes lacks support yet alone scores over 80 percent
        // of the pair: with s = 10, a lone score of 8.1 gives 10.125.
        for (int32_t i = 0; n >= 2 && i < 2 && ! dropped; ++i)
            dropped = static_cast<int32_t> (c.candidates[NoteIndex (x.notes[i])].support) == 0
                      && 1.25 * ScoreSingle (x.notes[i], medium, mediumLabels) > s;
        if (dropped)
            continue;

        const bool flagged = IsSuspicious (x.notes, medium);
        const bool supported = std::all_of (x.notes.begin(), x.notes.end(), [&c] (float v) {
            return static_cast<int32_t> (c.candidates[NoteIndex (v)].support) >= 1;
        });
        double bestTotal = 0.0;
        for (const auto& p : h2)
        {
            const int32_t m = p.notes.size();
            // A step from hop to hop adds or removes at most one note.
            if (m < n - 1 || m > n + 1)
                continue;
            // One single note cannot turn straight into another; the path has to pass through
            // silence or a pair.
            if (n == 1 && m == 1 && ! (std::abs (p.notes[0] - x.notes[0]) < 0.5f))
                continue;
            if (n >= 2 && m == 0)
                continue;
            const bool newNote = n > 0 && (m == 0 || std::any_of (x.notes.begin(), x.notes.end(), [&p] (float v) {
                                               return ! HoldsRoundedNote (p.notes, v);
                                           }));
            if (flagged && newNote)
                continue;
            // Support is asked of a single note in every hop, but of a pair only when it brings in
            // a new note, so a held pair survives a hop with weak chains.
            if ((n == 1 || newNote) && ! supported)
                continue;
            const double beta = newNote ? 3.0 : base;
            // One note has the weight 1. A pair has 1 when its notes were present in all three
            // past hops, 1 / sqrt(2) = 0.71 otherwise, and 1 / sqrt(3) = 0.58 with a new note, so
            // a score of 10 then adds 5.8.
            const double w = n == 0 ? 1.0 : 1.0 / std::pow (beta, 1.0 - 1.0 / n);
            const double total = p.accumulated + w * s;
            if (total >= bestTotal)
                bestTotal = total;
        }
        // A total of zero means that no allowed predecessor gave the set anything, and it is
        // dropped; silence is kept regardless, so later notes have an entry to start from.
        if (bestTotal != 0.0 || n == 0)
            if (auto* entry = c.next.FindOrInsert (x.notes))
                entry->accumulated = static_cast<float> (bestTotal);
    }

    float largest = 0.0f;
    const ScoreMap::Entry* chosen = nullptr;
    // Entries run in ascending key order, so on equal totals the set with the larger note sum
    // wins.
    for (const auto& entry : c.next)
        if (entry.accumulated >= largest)
        {
            largest = entry.accumulated;
            chosen = &entry;
        }
    NoteSet notes;
    // With nothing accumulated, as in the first hop, the map shrinks to silence at zero, from
    // which single notes can start in the next hop.
    if (largest == 0.0f)
    {
        c.next.clear();
        c.next.FindOrInsert ({});
    }
    else if (chosen != nullptr)
        notes = chosen->notes;

    // The oldest map is overwritten first; in the reverse order the newest would spread through
    // all three. h0, h1 and h2 refer to these maps, so their last reading must come before this.
    c.history[0] = c.history[1];
    c.history[1] = c.history[2];
    c.history[2] = c.next;
    return notes;
}

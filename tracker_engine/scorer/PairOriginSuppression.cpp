/*
 * Withdraws new pitches that reappear where a note was recently released beneath two confident
 * notes. One pass ranks the established notes, a second stamps onset-like pitches, and a third
 * tests the admitted pitches without a slot against the release snapshots, recent attacks and
 * those stamps. The ranking is returned whether or not anything is withdrawn.
 */
#include "tracker_engine/scorer/PairOriginSuppression.h"

#include "tracker_engine/core_tracker/LearnedAdmissionScorer.h"

#include <algorithm>
#include <cmath>

ConfidentNotes SuppressPairOrigins (LearnedAdmissionScorer& s) noexcept
{
    ConfidentNotes notes;
    if (! s.CaptureEnabled())
        return notes;
    const auto& c = s.configuration;
    const double rate = c.sampleRate;
    const uint64_t now = s.sampleCount;
    auto& scores = s.pitchScores;

    float best = 0.0f, second = 0.0f;
    for (int32_t p = c.lowestNote; p <= c.highestNote; ++p)
    {
        if (! s.EstablishedNote (p))
            continue;
        const float score = scores.admission[static_cast<size_t> (p)];
        const uint64_t key = s.slots[static_cast<size_t> (p)].noteKey;
        ++notes.count;
        // Scores 0.7, 0.9 and 0.8 in turn end with 0.9 first and 0.8 second, because a new leader
        // hands its old place down. A score of 0 is counted but never gets a key.
        if (score > best)
        {
            notes.secondKey = notes.bestKey;
            second = best;
            notes.bestKey = key;
            best = score;
        }
        else if (score > second)
        {
            notes.secondKey = key;
            second = score;
        }
    }
    // Runs before the return for fewer than two notes, so the stamps stay current for later hops.
    for (int32_t p = c.lowestNote; p <= c.highestNote; ++p)
    {
        const auto i = static_cast<size_t> (p);
        if (scores.admission[i] > 0.5f && scores.second[i] > 0.2f)
            s.onsetStampAt[i] = now;
    }
    if (notes.count < 2)
        return notes;

    // Looks a note up by key and not by pitch. Withdrawals below touch only pitches without a key,
    // so they cannot change this answer within the hop.
    const auto confidentHolder = [&] (uint64_t key) {
        for (int32_t t = c.lowestNote; t <= c.highestNote; ++t)
        {
            const auto j = static_cast<size_t> (t);
            if (s.slots[j].noteKey == key && scores.admitted[j] && scores.admission[j] > 0.9f)
                return true;
        }
        return false;
    };
    for (int32_t a = c.lowestNote; a <= c.highestNote; ++a)
    {
        const auto i = static_cast<size_t> (a);
        if (! scores.admitted[i] || s.slots[i].noteKey != 0)
            continue;
        const float pitch = s.measuredPitch[i];
        uint64_t latestRelease = 0;
        // Fractional pitches can round to a neighbouring key, so both neighbours are read and the
        // 0.6 semitone limit decides. The latest matching release is kept for the attack test.
        for (int32_t m = std::max (a - 1, c.lowestNote); m <= std::min (a + 1, c.highestNote); ++m)
        {
            const auto& released = s.releaseSnapshots[static_cast<size_t> (m)];
            const auto& pair = released.sourcePair;
            if (pair[0] != 0 && pair[1] != 0 && confidentHolder (pair[0]) && confidentHolder (pair[1])
                && std::abs (released.releasedPitch - pitch) < 0.6f && static_cast<double> (released.heldFor) < 0.5 * rate
                && ! released.releasedHighScore)
                latestRelease = std::max (latestRelease, released.releasedAt);
        }
        if (latestRelease == 0)
            continue;

        // A note struck just before the release explains a changed spectrum around it.
        bool attackNearby = false;
        for (int32_t t = c.lowestNote; t <= c.highestNote && ! attackNearby; ++t)
        {
            const auto j = static_cast<size_t> (t);
            const uint64_t started = s.startedAt[j];
            const float distance = std::abs (s.startedPitch[j] - pitch);
            // At 48 kHz the attack must be younger than 8640 samples and may precede the release
            // by at most 1440.
            attackNearby = started != 0 && distance > 1.5f && distance < 7.5f
                           && static_cast<double> (now - started) < 0.18 * rate
                           && static_cast<double> (started) + 0.03 * rate >= static_cast<double> (latestRelease);
        }
        if (attackNearby || ! (scores.second[i] < 0.9f && scores.admission[i] < 0.985f))
            continue;
        // A pitch stamped in this very hop has age 0 and stays admitted.
        const uint64_t stamp = s.onsetStampAt[i];
        if (stamp != 0 && static_cast<double> (now - stamp) <= 0.04 * rate)
            continue;
        scores.admitted[i] = false;
        s.admittedScore[i] = 0.0f;
        scores.suppressed[i] = true;
    }
    return notes;
}

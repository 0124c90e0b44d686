/*
 * Decides which notes sound from the hop's candidates, whose order by falling score matters here.
 * DecideNotes first lets candidates continue a note slot and examines at most one unmatched
 * candidate as a new note. StartNewNote gathers evidence for that note from hop to hop and, once
 * there is enough, empties the slots for it. So at most one slot sounds at a time, and a second
 * note lives on only in noteOne and noteTwo, which FollowCurrentNotes weighs against the slot's
 * note.
 */
#include "trackers/bass/Level1Analysis.h"

#include <algorithm>
#include <cmath>

namespace
{
    // The smallest chain prominence the onset evidence is divided by: a spectrum without peaks must not turn a
    // zero score into NaN evidence that would start every later candidate.
    constexpr float smallestProminence = 1.0e-6f;

    float MedianOfThree (float a, float b, float c)
    {
        return std::max (std::min (a, b), std::min (std::max (a, b), c));
    }

    float MedianOfFive (float a, float b, float c, float d, float e)
    {
        float v[5] = { a, b, c, d, e };
        std::nth_element (v, v + 2, v + 5);
        return v[2];
    }
}

float Level1Analysis::AddEvidence (float evidence, float score, float chainProminence)
{
    // Evidence 0.3 with score 0.4 at prominence 2 becomes 0.5; a NaN prominence fails the
    // comparison and uses the floor.
    const float sum = evidence + score / (chainProminence > smallestProminence ? chainProminence : smallestProminence);
    return std::isfinite (sum) ? sum : 0.0f;
}

bool Level1Analysis::Examine (const Candidate& candidate, int32_t lowestNote) const
{
    const float f = candidate.frequency;
    if (std::floor (Note (f) + 0.5f) < (float) lowestNote)
        return false;

    int32_t confirmed = 0;
    for (int32_t k = 1; k <= 7; ++k)
        if (HasPeakOnSameNote (wideSpectrum.data(), (float) k * f))
            ++confirmed;
    if (confirmed < 2)
        return false;

    // A lower fundamental whose divided harmonic sum beats this candidate's own sum explains it as an overtone.
    float own = 0.0f;
    for (int32_t k = 1; k <= harmonics; ++k)
    {
        const int32_t b = Bin ((float) k * f);
        if (b <= binCount - 1)
            own += Root (WideAt (b));
    }
    const int32_t first = FirstCandidateBin (lowestNote);
    const int32_t last = std::min (first, 56) + 199;
    // Only pitches at least about 5 bins, roughly one and a half semitones, lower may compete:
    // position 60 gives 55, so the last bin tried is 54.
    const auto below = (int32_t) std::floor (Position (f) - 5.0f + 0.5f);
    for (int32_t j = first; j <= last && j < below; ++j)
    {
        const auto fj = (float) BinFrequency (j);
        float sum = 0.0f;
        for (int32_t k = 1; k <= harmonics; ++k)
        {
            const int32_t b = Bin ((float) k * fj);
            // The division sits inside the root, so harmonic 4 counts half. The candidate's own
            // sum above carries no such weights, which tips the comparison in the candidate's
            // favour.
            if (b <= binCount - 1)
                sum += Root (WideAt (b) / (float) k);
        }
        if (sum > own)
            return false;
    }
    return true;
}

bool Level1Analysis::SuspectThirdHarmonic (float f0) const
{
    // If f0 is the third harmonic of g, then harmonics 4, 5 and 7 of g belong to g alone. For f0 =
    // 150 Hz that sets 200, 250 and 350 Hz against 150, 300 and 450 Hz.
    const float g = f0 / 3.0f;
    const auto at = [this] (float f) { return WideAt (Bin (f)); };
    if (Bin (7.0f * g) > binCount - 1 || Bin (3.0f * f0) > binCount - 1)
        return true;

    float u = MedianOfThree (at (4.0f * g), at (5.0f * g), at (7.0f * g));
    if (Bin (2.0f * g) >= 0 && Bin (8.0f * g) <= binCount - 1)
        u = std::max (u, MedianOfFive (at (4.0f * g), at (2.0f * g), at (5.0f * g), at (7.0f * g), at (8.0f * g)));
    const float t = MedianOfThree (at (f0), at (2.0f * f0), at (3.0f * f0));
    if (u > t)
        return true;

    float lower = 0.0f;
    float own = 0.0f;
    for (int32_t k = 1; k <= harmonics; ++k)
    {
        const int32_t bg = Bin ((float) k * g);
        if (bg <= binCount - 1)
            lower += Root (WideAt (bg) / (float) k);
        const int32_t bf = Bin ((float) k * f0);
        if (bf <= binCount - 1)
            own += Root (WideAt (bf) / (float) k);
    }
    return lower > own;
}

void Level1Analysis::StartNewNote (const Candidate& note, int32_t& matchedCount, std::array<bool, slotCount>& matched)
{
    const float f0 = note.frequency;
    // A pitch that jumped throws the evidence away and adds nothing in this hop; the next hop
    // starts counting afresh. Slow drift is followed, since lastNewPitch moves with each accepted
    // pitch.
    if (lastNewPitch != 0.0f && (double) Ratio (f0, lastNewPitch) >= 1.02 && ! SameNote (f0, lastNewPitch))
    {
        lastNewPitch = 0.0f;
        onsetEvidence = 0.0f;
        return;
    }
    lastNewPitch = f0;

    const float narrowScore = TemplateScore (narrowSpectrum.data(), f0);
    const float wideScore = HarmonicTemplateScore (f0);
    const bool suspect = SuspectThirdHarmonic (f0);

    onsetEvidence = AddEvidence (onsetEvidence, std::max (wideScore, narrowScore), prominence);

    // With no continuing note 0.5 is enough; one continuing note and a suspected third harmonic
    // raise it to 1.5.
    const float threshold = (float) (matchedCount + (suspect ? 1 : 0) + 1) * 0.5f;
    if (! (threshold > onsetEvidence))
    {
        const auto free = std::find_if (noteSlots.begin(), noteSlots.end(), [] (const Slot& s) { return s.frequency == 0.0f; });
        if (free != noteSlots.end())
        {
            const auto index = (size_t) (free - noteSlots.begin());
            // Every slot is emptied, matched ones too, so the new note is the only one left
            // sounding. Its matched flag keeps the clean-up in DecideNotes from wiping it.
            for (size_t s = 0; s < noteSlots.size(); ++s)
                noteSlots[s] = {};
            noteSlots[index] = { f0, note.score };
            matched[index] = true;
        }
    }
    matchedCount += suspect ? 1 : 0;
}

void Level1Analysis::DecideNotes (int32_t lowestNote, float gateThreshold)
{
    std::array<bool, slotCount> matched {};
    int32_t matchedCount = 0;
    int32_t rejections = 0;
    FixedList<Candidate, 1> newNotes;

    for (int32_t i = 0; i < candidates.size(); ++i)
    {
        const Candidate& candidate = candidates[i];
        const float f = candidate.frequency;

        // The onset test compares the template now with the template about one period of the note ago.
        const auto period = (int32_t) std::floor ((float) (sampleRate / f) * 0.0078125f + 0.5f);
        // Entry 0 of the history is the previous hop, hence the - 1. At 22050 Hz, 50 Hz lasts 441
        // samples or 3.4 hops, rounded to 3, and entry 2 is three hops old; longer periods stop at
        // five hops.
        const int32_t back = std::clamp (period - 1, 0, historyHops - 1);
        const int32_t c = std::clamp (Bin (f), 0, curveLength - 1);
        const float now = wideTemplate[(size_t) c];
        const float before = templateHistory[(size_t) back][(size_t) c];

        int32_t found = -1;
        float nearest = 0.0f;
        for (int32_t s = 0; s < slotCount; ++s)
        {
            const Slot& slot = noteSlots[(size_t) s];
            if (matched[(size_t) s] || ! slot.Sounding())
                continue;
            if (! ((double) Ratio (f, slot.frequency) < 1.015 || SameNote (f, slot.frequency)))
                continue;
            const float distance = std::abs (f - slot.frequency);
            if (found < 0 || distance < nearest)
            {
                found = s;
                nearest = distance;
            }
        }

        if (found >= 0)
        {
            noteSlots[(size_t) found] = { f, candidate.score };
            matched[(size_t) found] = true;
            ++matchedCount;
            continue;
        }

        // A new note has to be the strongest candidate, or the second when the first continued a
        // slot; one earlier rejection bars the rest.
        if (now > before && newNotes.empty() && candidate.score > gateThreshold && rejections == 0 && i < 2)
        {
            if (Examine (candidate, lowestNote))
            {
                newNotes.push_back (candidate);
                rejections = 0;
            }
            else
                ++rejections;
        }
        else
            ++rejections;
    }

    // Runs after the loop so that matchedCount includes continuing notes ranked below the new one.
    if (! newNotes.empty())
        StartNewNote (newNotes[0], matchedCount, matched);

    for (int32_t s = 0; s < slotCount; ++s)
        if (! matched[(size_t) s])
            noteSlots[(size_t) s] = {};

    FollowCurrentNotes();

    currentNotes.clear();
    if (noteOne.Present())
        currentNotes.push_back (noteOne.frequency);
    if (noteTwo.Present())
        currentNotes.push_back (noteTwo.frequency);
}

void Level1Analysis::FollowCurrentNotes()
{
    const auto first = std::find_if (noteSlots.begin(), noteSlots.end(), [] (const Slot& s) { return s.Sounding(); });
    if (first == noteSlots.end())
    {
        noteOne = {};
        noteTwo = {};
        return;
    }

    const NoteState s0 { first->frequency, first->score };
    const bool oneFollows = noteOne.Present() && (double) Ratio (noteOne.frequency, s0.frequency) < 1.02;
    const bool twoFollows = noteTwo.Present() && (double) Ratio (noteTwo.frequency, s0.frequency) < 1.02;
    if (oneFollows)
        noteOne = s0;
    if (twoFollows)
        noteTwo = s0;

    // A note the new one does not continue is held, fading, while its harmonics still stand against the new one's.
    const auto holdOrEnd = [this, &s0] (NoteState& note) {
        // A held level falls by at most 3 percent a hop, so 2 stays at 1.94 or more.
        if (1.2f * HarmonicRootSum (note.frequency) > HarmonicRootSum (s0.frequency))
            note.level = std::max (HarmonicTemplateScore (note.frequency), 0.97f * note.level);
        else
            note = {};
    };
    if (noteOne.Present() && ! oneFollows)
        holdOrEnd (noteOne);
    if (noteTwo.Present() && ! twoFollows)
        holdOrEnd (noteTwo);

    if (! oneFollows && ! twoFollows)
    {
        const float x = HarmonicTemplateScore (s0.frequency);
        // An empty note has level 0, so any positive score takes the free place; with both taken,
        // the quieter gives way. A score that beats neither leaves the new note sounding alone.
        if (x > std::min (noteTwo.level, noteOne.level))
        {
            if (noteTwo.level < noteOne.level)
                noteTwo = s0;
            else
                noteOne = s0;
        }
        else
        {
            noteOne = s0;
            noteTwo = {};
        }
    }

    if (noteOne.Present())
    {
        // Both notes can follow the same slot in one hop; the louder stays, noteOne on a tie.
        if (noteTwo.Present() && (double) Ratio (noteOne.frequency, noteTwo.frequency) < 1.03)
        {
            if (noteTwo.level > noteOne.level)
                noteOne = {};
            else
                noteTwo = {};
        }
        else if (SameNote (noteOne.frequency, noteTwo.frequency))
        {
            if (noteTwo.level > noteOne.level)
                noteOne = {};
            else
                noteTwo = {};
        }
    }
}

/*
 * Chooses the voices for the hop by scoring alternatives to the current output and keeping the
 * best. Search builds each variant in scratch candidates, has ScoreCandidate update and rate it,
 * and copies a winner into bestFrame at once because the scratch is reused; output stays untouched
 * until all variants are tried. ReleaseVoices then removes voices that have faded,
 * UpdateNoteLoudness remembers how loud each note was, and PassesHarmonicGate uses that memory on
 * later hops to hold back notes that have only just sounded. Strings are reassigned only when a
 * voice has just begun.
 */
#include "trackers/highway/HighwayTrackerModule.h"

#include "trackers/highway/DFTModule.h"
#include "trackers/highway/TrackerPitch.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace
{
    constexpr float highestNewNoteHz = 1400.0f;
    constexpr float nearestVoiceLimit = 48.0f;
    constexpr float newVoiceDistance = 0.66f;
    constexpr float repitchReach = 3.5f;
    constexpr float repitchDistance = 0.667f;
    constexpr double decayedRatio = 0.324;
    constexpr int32_t guitarStrings = 6;
    constexpr std::array<int32_t, guitarStrings> openNotes { 40, 45, 50, 55, 59, 64 };

    int32_t RoundedPitch (float pitch) { return static_cast<int32_t> (std::lround (pitch)); }

    // Copies the first count voices only; slots beyond count keep old contents and must not be
    // read.
    void CopyVoices (HighwayTrackerModule::Candidate& to, const SkelmorFrame::Voice* voices, int32_t count)
    {
        to.count = std::clamp (count, 0, SkelmorFrame::voiceCapacity);
        std::copy (voices, voices + to.count, to.voices);
    }

    void RemoveAt (SkelmorFrame& frame, int32_t index)
    {
        std::copy (frame.voices + index + 1, frame.voices + frame.count, frame.voices + index);
        --frame.count;
    }

    // Zero never wins and a tie keeps the earlier candidate, so the order of the trials in Search
    // is also an order of preference, with the unchanged set first.
    bool Better (const HighwayTrackerModule::Score& score, float best)
    {
        return score.score > 0.0f && score.score > best;
    }

    // Uses the voice's own table of matched peaks. The release limit of 1 corresponds to harmonic
    // levels adding up to 0.000025.
    float HarmonicLoudness (const SkelmorFrame::Voice& voice)
    {
        double sum = 0.0;
        for (const auto& harmonic : voice.harmonics)
            sum += harmonic.level;
        return static_cast<float> (200.0 * std::sqrt (std::max (0.0, sum)));
    }

    int32_t StringCost (int32_t key, int32_t string)
    {
        const int32_t open = openNotes[static_cast<size_t> (string)];
        // A key below the open string cannot be fretted there, so six extra steps are charged
        // without ruling it out: key 43 costs 3 * 3 = 9 on the string tuned to 40 and 8 * 8 = 64
        // on the one tuned to 45.
        const int32_t d = key >= open ? key - open : key - open - 6;
        return d * d;
    }
}

// Admits a note if one of its first three harmonics reaches the gate level (0.0001 at -80 dB, no
// gate at -100 dB or below) and it is 10 % louder than the remembered loudness of that note. The
// memory loses 5 % a hop, so after two decays without refresh 1.1 * 0.9025 is about 0.99 and an
// equally loud note passes again.
bool HighwayTrackerModule::PassesHarmonicGate (float frequency) const
{
    SkelmorFrame::Harmonic measured[SkelmorFrame::harmonicCount];
    const float loudness = MeasureHarmonics (resolutions[0].spectrum, measured, frequency, binsPerHz, 1.0);
    const double gate = gateDb > -100.0 ? std::pow (10.0, gateDb / 20.0) : 0.0;
    if (gate > measured[0].level && gate > measured[1].level && gate > measured[2].level)
        return false;
    const auto note = static_cast<int32_t> (std::floor (TrackerPitch (frequency) + 0.5f));
    const float reference = note >= 0 && note < 128 ? noteLoudness[note] : 0.0f;
    return loudness > 1.1f * reference;
}

// Adds each note on its own to a fresh copy of the context and keeps the best result. The
// destination is written only when a score above 0 is found, so it holds stale voices when the
// returned score is 0.
HighwayTrackerModule::Score HighwayTrackerModule::TryNewVoices (const Candidate& context, const NoteCandidate* notes,
                                                                int32_t noteCount, Candidate& destination)
{
    Score best;
    for (int32_t i = 0; i < noteCount; ++i)
    {
        const float f = notes[i].fundamental;
        if (f >= highestNewNoteHz)
            continue;
        const float p = TrackerPitch (f);
        const float loudness = Loudness (resolutions[0].spectrum, f);
        if (loudness < 1.0f)
            continue;

        // With no voice in the context this starting value remains, and the distance test passes.
        float nearest = nearestVoiceLimit;
        for (int32_t v = 0; v < context.count; ++v)
            nearest = std::min (nearest, std::abs (context.voices[v].NewestPitch() - p));
        if (nearest < newVoiceDistance)
            continue;

        CopyVoices (tryWorking, context.voices, context.count);
        // Every trial takes a new id, because AssociationOf caches by id and would otherwise hand
        // one trial note the peaks of another. Ids of discarded trials are simply skipped.
        const int32_t nid = NextNoteId.fetch_add (1);
        const auto key = static_cast<int32_t> (std::floor (p + 0.5f));
        if (loudness <= 10000.0f && key >= 2 && key <= 127 && tryWorking.count < maximumVoices)
        {
            auto& voice = tryWorking.voices[tryWorking.count++];
            InitVoice (voice, nid, key, false, -1, static_cast<float> (key), loudness, 0.5f);
            voice.age = 0;
            SkelmorFrame::Harmonic measured[SkelmorFrame::harmonicCount];
            const float midLoudness = MeasureHarmonics (resolutions[1].spectrum, measured, TrackerFrequency (p), binsPerHz, 1.0);
            UpdateVoiceWithHarmonics (voice, measured, p, midLoudness);
            // Set again after the update, since ScoreCandidate recognises a new voice by age 0 and
            // applies its playability limit only then.
            voice.age = 0;
        }

        const Score score = ScoreCandidate (tryWorking);
        if (Better (score, best.score))
        {
            CopyVoices (destination, tryWorking.voices, tryWorking.count);
            best = score;
        }
    }
    return best;
}

void HighwayTrackerModule::Search()
{
    Score best;
    const auto consider = [this, &best] (const Score& score, const Candidate& candidate) {
        if (! Better (score, best.score))
            return;
        best = score;
        CopyVoices (bestFrame, candidate.voices, candidate.count);
    };

    output.count = std::clamp (output.count, 0, SkelmorFrame::voiceCapacity);
    // With nothing sounding, the next note starts from the short window again.
    if (output.count == 0)
        lastKind = 0;
    // Fixed for the whole hop, so that every candidate is measured by the same choice of windows.
    hopLastKind = lastKind;

    // An unscored copy for the additions, needed because scoring rewrites the voices in trial.
    CopyVoices (contextScratch, output.voices, output.count);
    CopyVoices (trial, output.voices, output.count);
    consider (ScoreCandidate (trial), trial);

    const float hintPitch = spectrumSource->monoHintPitch;
    // The monophonic hint is used only from silence and while it is recent.
    if (output.count == 0 && hintPitch > 0.0f && spectrumSource->monoHintAge < 5)
    {
        const float f = TrackerFrequency (hintPitch);
        if (PassesHarmonicGate (f))
        {
            const NoteCandidate hint { f, 0.0f, 0.0f };
            consider (TryNewVoices (contextScratch, &hint, 1, destinationScratch), destinationScratch);
        }
    }

    // The limit governs additions only; replacing a voice further down leaves the count as it is.
    if (output.count < polyphonyLimit)
    {
        NoteCandidate admitted[maximumVoices];
        int32_t admittedCount = 0;
        for (int32_t i = 0; i < suggestionCount; ++i)
            if (PassesHarmonicGate (suggestions[i].fundamental))
                admitted[admittedCount++] = suggestions[i];
        consider (TryNewVoices (contextScratch, admitted, admittedCount, destinationScratch), destinationScratch);
    }

    for (int32_t i = 0; i < output.count; ++i)
    {
        const auto& dropped = output.voices[i];
        const float p = dropped.NewestPitch();
        trial.count = 0;
        for (int32_t j = 0; j < output.count; ++j)
            if (output.voices[j].nid != dropped.nid)
                trial.voices[trial.count++] = output.voices[j];
        const Score score = ScoreCandidate (trial);
        consider (score, trial);
        // The trial is scored once more inside TryNewVoices with a replacement note added. Taking
        // one off the age keeps its voices from ageing twice in one hop.
        if (score.score > 0.0f)
            for (int32_t j = 0; j < trial.count; ++j)
                --trial.voices[j].age;

        NoteCandidate nearby[maximumVoices];
        int32_t nearbyCount = 0;
        for (int32_t s = 0; s < suggestionCount; ++s)
        {
            const float f = suggestions[s].fundamental;
            if (f < 1.0f && RoundedPitch (p) == 0)
                continue;
            const float q = TrackerPitch (f);
            const float distance = std::abs (q - p);
            // A replacement must round to another key and lie between 0.667 and 3.5 semitones
            // away. For a voice at 52.0, a suggestion at 54.2 is tried, while 52.6 is not,
            // although it rounds to 53. These notes do not go through PassesHarmonicGate.
            if (distance < repitchReach && static_cast<int32_t> (std::floor (q + 0.5f)) != RoundedPitch (p)
                && distance > repitchDistance)
                nearby[nearbyCount++] = suggestions[s];
        }
        consider (TryNewVoices (trial, nearby, nearbyCount, destinationScratch), destinationScratch);
    }

    if (best.score > 0.0f)
    {
        kindMeter.store (best.kind, std::memory_order_relaxed);
        bestScore = best.score;
        const auto kind = static_cast<int32_t> (best.kind);
        if (kind >= 0 && kind <= 2 && static_cast<float> (kind) == best.kind)
            lastKind = kind;
        output.count = bestFrame.count;
        std::copy (bestFrame.voices, bestFrame.voices + bestFrame.count, output.voices);
    }
    else
        output.count = 0;

    // Releasing comes first, so a removed voice no longer refreshes the loudness memory of its
    // note.
    ReleaseVoices();
    UpdateNoteLoudness();

    for (int32_t i = 0; i < output.count; ++i)
        if (output.voices[i].age == 1)
        {
            AssignStrings (output.voices, output.count);
            break;
        }
}

// Removes voices in two passes, first those whose matched harmonics are almost silent, then those
// whose energy in the mid spectrum has collapsed over the length of the history.
void HighwayTrackerModule::ReleaseVoices()
{
    for (int32_t i = 0; i < output.count;)
    {
        // The index stays put after a removal because the next voice has moved into that slot.
        if (HarmonicLoudness (output.voices[i]) < 1.0f)
            RemoveAt (output, i);
        else
            ++i;
    }

    int32_t released[SkelmorFrame::voiceCapacity];
    int32_t releasedCount = 0;
    for (int32_t i = 0; i < output.count; ++i)
    {
        double newest = 0.0, oldest = 0.0;
        MidEnergies (TrackerFrequency (output.voices[i].NewestPitch()), newest, oldest);
        // Releases at less than 32.4 % of the oldest energy: 0.30 against 1.0 goes, 0.35 stays. A
        // note that began within the history has little old energy, so its ratio is high; the
        // lower bound avoids dividing by almost nothing.
        if (oldest >= 1.0e-6 && newest / oldest < decayedRatio)
            released[releasedCount++] = output.voices[i].nid;
    }
    for (int32_t r = 0; r < releasedCount; ++r)
        for (int32_t i = 0; i < output.count; ++i)
            if (output.voices[i].nid == released[r])
            {
                RemoveAt (output, i);
                break;
            }
}

// Follows a peak with a slow fall: a sounding note is held at least at its present loudness, and
// every note fades by 5 % a hop.
void HighwayTrackerModule::UpdateNoteLoudness()
{
    for (auto& entry : noteLoudness)
        entry *= 0.95f;
    for (int32_t i = 0; i < output.count; ++i)
    {
        const float pitch = output.voices[i].NewestPitch();
        const int32_t n = RoundedPitch (pitch);
        const float loudness = Loudness (resolutions[0].spectrum, TrackerFrequency (pitch));
        if (n >= 1 && n <= 126)
            noteLoudness[n] = std::max (noteLoudness[n], loudness);
    }
}

// Voices with equal keys share one string, so the placement is worked out on sorted distinct keys.
// Lower keys go to lower strings; count must not exceed voiceCapacity, the size of the key list.
void HighwayTrackerModule::AssignStrings (SkelmorFrame::Voice* voices, int32_t count)
{
    std::array<int32_t, SkelmorFrame::voiceCapacity> keys {};
    int32_t keyCount = 0;
    for (int32_t i = 0; i < count; ++i)
        if (std::find (keys.begin(), keys.begin() + keyCount, voices[i].key) == keys.begin() + keyCount)
            keys[static_cast<size_t> (keyCount++)] = voices[i].key;
    std::sort (keys.begin(), keys.begin() + keyCount);

    std::array<int32_t, guitarStrings> placement {};
    const int32_t placed = std::min (keyCount, guitarStrings);
    if (keyCount >= guitarStrings)
    {
        for (int32_t s = 0; s < guitarStrings; ++s)
            placement[static_cast<size_t> (s)] = s;
    }
    else if (keyCount > 0)
    {
        // Every choice of keyCount strings, in descending lexicographic order of the ascending string tuples.
        std::array<std::array<int32_t, guitarStrings>, 64> tuples {};
        // Choosing strings out of six gives at most 20 tuples (three keys), well within the 64
        // slots.
        int32_t tupleCount = 0;
        for (int32_t mask = 0; mask < (1 << guitarStrings); ++mask)
        {
            if (__builtin_popcount (static_cast<unsigned> (mask)) != keyCount)
                continue;
            auto& tuple = tuples[static_cast<size_t> (tupleCount++)];
            int32_t n = 0;
            for (int32_t s = 0; s < guitarStrings; ++s)
                if ((mask & (1 << s)) != 0)
                    tuple[static_cast<size_t> (n++)] = s;
        }
        std::sort (tuples.begin(), tuples.begin() + tupleCount, [keyCount] (const auto& a, const auto& b) {
            return std::lexicographical_compare (b.begin(), b.begin() + keyCount, a.begin(), a.begin() + keyCount);
        });

        int32_t bestCost = -1;
        for (int32_t t = 0; t < tupleCount; ++t)
        {
            const auto& tuple = tuples[static_cast<size_t> (t)];
            int32_t cost = 0;
            for (int32_t k = 0; k < keyCount; ++k)
                cost += StringCost (keys[static_cast<size_t> (k)], tuple[static_cast<size_t> (k)]);
            // The strict comparison keeps the first of equal costs, which the descending order
            // makes the one on higher strings. Keys 45 and 52 land on strings 1 and 2 at a cost of
            // 0 + 4.
            if (bestCost < 0 || cost < bestCost)
            {
                bestCost = cost;
                placement = tuple;
            }
        }
    }

    // Only placed keys are written; with more than six distinct keys, voices on the upper ones
    // keep the string they had.
    for (int32_t i = 0; i < count; ++i)
        for (int32_t k = 0; k < placed; ++k)
            if (voices[i].key == keys[static_cast<size_t> (k)])
                voices[i].string = placement[static_cast<size_t> (k)];
}

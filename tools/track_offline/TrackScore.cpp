/*
 * Scores a tracker's notes against the played ones and turns the result into text. ScoreTracking
 * pairs heard notes with played ones and derives its figures from that pairing: heard notes left
 * over feed the error counts, while matched played notes feed the latency, pitch, string and note
 * id figures. A measure without data stays an empty optional, which FormatSummaryLine and
 * FormatJson render each in their own way. TrackedNotesFromList and NoteListOf convert between the
 * two note types.
 */
#include "tools/track_offline/TrackScore.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <set>

namespace
{
    // Nearest-rank percentile of the values, which it sorts.
    double Percentile (std::vector<double>& values, double fraction)
    {
        std::sort (values.begin(), values.end());
        // The rank counts from 1 and nothing is averaged: four values at 0.5 give rank 2, the
        // lower middle one, and five at 0.9 give ceil (4.5) = 5, the largest. The lower clamp
        // covers a fraction of 0. The values must not be empty, so callers check that first.
        const auto rank = static_cast<size_t> (std::ceil (fraction * static_cast<double> (values.size())));
        return values[std::clamp<size_t> (rank, 1, values.size()) - 1];
    }

    std::string Number (double value, int decimals)
    {
        char field[64];
        // std::to_chars ignores the locale, so the decimal separator stays a point, as JSON
        // requires.
        const auto result = std::to_chars (field, field + sizeof (field), value, std::chars_format::fixed, decimals);
        return std::string (field, result.ptr);
    }

    std::string Optional (const std::optional<double>& value, int decimals, const char* none)
    {
        return value ? Number (*value, decimals) : none;
    }

    std::string List (const std::vector<double>& values)
    {
        std::string text = "[";
        for (size_t i = 0; i < values.size(); ++i)
            text += (i == 0 ? "" : ", ") + Number (values[i], 2);
        return text + "]";
    }

    bool SoundsAt (const TruthNote& note, double time, double window)
    {
        // The tolerance applies to the start only: with a window of 0.05, a note from 1.00 to 2.00
        // counts at 0.96 but not at 2.01.
        return time >= note.onset - window && time <= note.offset;
    }
}

TrackScore ScoreTracking (const std::vector<TruthNote>& truth, const std::vector<TrackedNote>& heard,
                          double durationSeconds, const ScoreOptions& options)
{
    TrackScore score;
    score.truthNotes = static_cast<int> (truth.size());
    score.heardNotes = static_cast<int> (heard.size());

    // One-to-one matching, closest onsets first.
    struct Pair
    {
        double distance;
        size_t played;
        size_t reported;
    };
    // Candidates may share a note. With played onsets 1.00 and 1.04 and one heard at 1.03, the
    // distances are 0.03 and 0.01; once sorted, the heard note goes to 1.04, and the other pair is
    // skipped because its heard side is taken.
    std::vector<Pair> pairs;
    for (size_t t = 0; t < truth.size(); ++t)
        for (size_t h = 0; h < heard.size(); ++h)
        {
            const double distance = std::abs (heard[h].onset - truth[t].onset);
            if (heard[h].key == truth[t].key && distance <= options.onsetWindow)
                pairs.push_back ({ distance, t, h });
        }
    std::sort (pairs.begin(), pairs.end(), [] (const Pair& a, const Pair& b) { return a.distance < b.distance; });
    std::vector<int> matchOfTruth (truth.size(), -1);
    std::vector<bool> heardMatched (heard.size(), false);
    for (const auto& pair : pairs)
    {
        if (matchOfTruth[pair.played] >= 0 || heardMatched[pair.reported])
            continue;
        matchOfTruth[pair.played] = static_cast<int> (pair.reported);
        heardMatched[pair.reported] = true;
        ++score.matched;
    }

    // With nothing heard there is no false note, hence precision 1; with nothing played there is
    // none missed, hence recall 1. Silence over a played part still gets an F1 of 0, since its
    // recall is 0. The guard on the F1 avoids 0 / 0 when notes exist on both sides but none match.
    score.precision = heard.empty() ? 1.0 : static_cast<double> (score.matched) / static_cast<double> (heard.size());
    score.recall = truth.empty() ? 1.0 : static_cast<double> (score.matched) / static_cast<double> (truth.size());
    score.f1 = score.precision + score.recall > 0.0
                   ? 2.0 * score.precision * score.recall / (score.precision + score.recall)
                   : 0.0;

    int unmatched = 0;
    for (size_t h = 0; h < heard.size(); ++h)
    {
        if (heardMatched[h])
            continue;
        ++unmatched;
        // Compares with all played notes sounding at the heard onset, matched ones included, above
        // or below. An octave takes precedence, so a note is counted in one class at most: key 52
        // heard over 40 and 45 has intervals 12 and 7 and counts as an octave error only.
        bool octave = false;
        bool fifth = false;
        for (const auto& note : truth)
        {
            if (! SoundsAt (note, heard[h].onset, options.onsetWindow))
                continue;
            const int interval = std::abs (heard[h].key - note.key);
            octave = octave || interval == 12 || interval == 24;
            fifth = fifth || interval == 7 || interval == 19;
        }
        score.octaveErrors += octave ? 1 : 0;
        score.fifthErrors += fifth && ! octave ? 1 : 0;
    }
    // Octave and fifth errors are included here: 3 unmatched notes in 90 seconds give 2 per
    // minute.
    score.falseNotesPerMinute = durationSeconds > 0.0 ? unmatched / (durationSeconds / 60.0) : 0.0;

    std::vector<double> pitchErrors;
    int ids = 0;
    int stringsKnown = 0;
    int stringsRight = 0;
    for (size_t t = 0; t < truth.size(); ++t)
    {
        if (matchOfTruth[t] < 0)
            continue;
        const auto& played = truth[t];
        const auto& reported = heard[static_cast<size_t> (matchOfTruth[t])];
        // Positive means late, and a note heard before its played onset gives a negative value.
        // 1.030 against 1.000 is 30 ms.
        score.latenciesMs.push_back (1000.0 * (reported.onset - played.onset));
        score.attackLatenciesMs.push_back (1000.0 * (reported.onset - played.attack.value_or (played.onset)));
        if (played.string)
        {
            ++stringsKnown;
            // A matched note reported without a string (-1) still counts among the known ones, so
            // it lowers the accuracy.
            stringsRight += reported.string == *played.string ? 1 : 0;
        }
        // Pitches are in semitones, so 40.25 against 40.0 is 25 cents. Each point counts
        // separately, which gives long notes more weight; a note shorter than the settling time
        // adds none.
        if (played.pitch)
            for (const auto& point : reported.pitch)
                if (point.time >= played.onset + options.pitchSettle && point.time <= played.offset)
                    pitchErrors.push_back (100.0 * std::abs (point.pitch - *played.pitch));

        // Looks at all heard notes of this key that overlap the played one, not just its match. A
        // note played from 1.0 to 3.0 and heard as id 4 until 1.8 and id 7 from 1.9 has two ids
        // and counts as one split note.
        std::set<int32_t> nids;
        for (const auto& note : heard)
            if (note.key == played.key && note.onset <= played.offset && note.offset >= played.onset)
                nids.insert (note.nid);
        ids += static_cast<int> (nids.size());
        score.splitNotes += nids.size() > 1 ? 1 : 0;
    }
    score.idsPerNote = score.matched > 0 ? static_cast<double> (ids) / score.matched : 0.0;
    // Any heard note with a string will do, matched or not. Without this check a tracker that
    // names no strings would score 0 instead of having no figure.
    const bool stringsHeard = std::any_of (heard.begin(), heard.end(), [] (const TrackedNote& n) { return n.string >= 0; });
    if (stringsKnown > 0 && stringsHeard)
        score.stringAccuracy = static_cast<double> (stringsRight) / stringsKnown;
    if (! pitchErrors.empty())
    {
        score.pitchErrorMaxCents = *std::max_element (pitchErrors.begin(), pitchErrors.end());
        score.pitchErrorMedianCents = Percentile (pitchErrors, 0.5);
    }
    if (! score.latenciesMs.empty())
    {
        // Percentile sorts its argument, so it gets a copy: the lists in the score must keep the
        // order of the played notes. Both lists grow together, so one check for emptiness covers
        // them.
        auto latencies = score.latenciesMs;
        score.latencyMedianMs = Percentile (latencies, 0.5);
        score.latencyP90Ms = Percentile (latencies, 0.9);
        latencies = score.attackLatenciesMs;
        score.attackLatencyMedianMs = Percentile (latencies, 0.5);
        score.attackLatencyP90Ms = Percentile (latencies, 0.9);
    }
    return score;
}

std::vector<TrackedNote> TrackedNotesFromList (const std::vector<TruthNote>& list)
{
    std::vector<TrackedNote> notes;
    int32_t nid = 1;
    // The values are positional and must follow the member order of TrackedNote. Strike is 0 and
    // string keeps its default of -1, so these notes yield neither pitch errors nor a string
    // accuracy.
    for (const auto& note : list)
        notes.push_back ({ nid++, note.key, 0.0f, note.onset, note.offset, {} });
    return notes;
}

std::vector<TruthNote> NoteListOf (const std::vector<TrackedNote>& notes)
{
    std::vector<TruthNote> list;
    for (const auto& note : notes)
    {
        std::vector<double> pitches;
        for (const auto& point : note.pitch)
            pitches.push_back (point.pitch);
        list.push_back ({ note.onset, note.offset, note.key,
                          pitches.empty() ? std::nullopt : std::optional<double> (Percentile (pitches, 0.5)), std::nullopt,
                          note.string >= 0 ? std::optional<int> (note.string) : std::nullopt });
    }
    return list;
}

std::string FormatSummaryLine (const TrackScore& score)
{
    // Missing pitch and latency figures show as "-", whereas cpu and strings are left out
    // altogether. Pitch pairs the median with the maximum, the latencies the median with the 90th
    // percentile.
    return "F1 " + Number (score.f1, 3) + " precision " + Number (score.precision, 3) + " recall "
           + Number (score.recall, 3) + " matched " + std::to_string (score.matched) + "/"
           + std::to_string (score.truthNotes) + " heard " + std::to_string (score.heardNotes) + " octave "
           + std::to_string (score.octaveErrors) + " fifth " + std::to_string (score.fifthErrors) + " false/min "
           + Number (score.falseNotesPerMinute, 1) + " pitch " + Optional (score.pitchErrorMedianCents, 1, "-") + "/"
           + Optional (score.pitchErrorMaxCents, 1, "-") + " cents ids/note " + Number (score.idsPerNote, 2)
           + " attack " + Optional (score.attackLatencyMedianMs, 1, "-") + "/" + Optional (score.attackLatencyP90Ms, 1, "-")
           + " ms latency " + Optional (score.latencyMedianMs, 1, "-") + "/" + Optional (score.latencyP90Ms, 1, "-")
           + " ms" + (score.cpuSecondsPerSecond ? " cpu " + Number (*score.cpuSecondsPerSecond, 4) + " s/s" : "")
           + (score.stringAccuracy ? " strings " + Number (*score.stringAccuracy, 3) : "");
}

std::string FormatJson (const TrackScore& score)
{
    // Names and values are written as they are, without escaping, so values must already be valid
    // JSON. Keys without a figure stay present as null, and only the final field may pass last,
    // since JSON allows no trailing comma.
    const auto field = [] (const char* name, const std::string& value, bool last = false) {
        return std::string ("  \"") + name + "\": " + value + (last ? "\n" : ",\n");
    };
    return "{\n" + field ("truth_notes", std::to_string (score.truthNotes))
           + field ("heard_notes", std::to_string (score.heardNotes)) + field ("matched", std::to_string (score.matched))
           + field ("precision", Number (score.precision, 4)) + field ("recall", Number (score.recall, 4))
           + field ("f1", Number (score.f1, 4)) + field ("octave_errors", std::to_string (score.octaveErrors))
           + field ("fifth_errors", std::to_string (score.fifthErrors))
           + field ("false_notes_per_minute", Number (score.falseNotesPerMinute, 2))
           + field ("pitch_error_median_cents", Optional (score.pitchErrorMedianCents, 2, "null"))
           + field ("pitch_error_max_cents", Optional (score.pitchErrorMaxCents, 2, "null"))
           + field ("ids_per_note", Number (score.idsPerNote, 3))
           + field ("string_accuracy", Optional (score.stringAccuracy, 4, "null")) + field ("split_notes", std::to_string (score.splitNotes))
           + field ("cpu_seconds_per_second", Optional (score.cpuSecondsPerSecond, 5, "null"))
           + field ("latency_median_ms", Optional (score.latencyMedianMs, 2, "null"))
           + field ("latency_p90_ms", Optional (score.latencyP90Ms, 2, "null"))
           + field ("attack_latency_median_ms", Optional (score.attackLatencyMedianMs, 2, "null"))
           + field ("attack_latency_p90_ms", Optional (score.attackLatencyP90Ms, 2, "null"))
           + field ("latencies_ms", List (score.latenciesMs))
           + field ("attack_latencies_ms", List (score.attackLatenciesMs), true) + "}\n";
}

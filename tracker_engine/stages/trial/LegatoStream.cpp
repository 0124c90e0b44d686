/*
 * Runs the same samples through the audition analysis, the period check and the core tracker, then
 * turns the tracker's frame into the one handed to the callback. Process works in spans and calls
 * FinishHop when a span completes a hop. There the notes pass AuditNotes, the slide hold and, in
 * profiles other than 0, the period check, in that order, as each step works on the frame the one
 * before has left.
 */
#include "tracker_engine/stages/trial/LegatoStream.h"

#include "tracker_engine/stages/StageStream.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace trial
{
    namespace
    {
        // The values go in by position, so their order must follow what GuitarTrackerConfig
        // expects.
        GuitarTrackerConfig LegatoTrackerConfig (int32_t rate)
        {
            return { static_cast<double> (rate), 40, 88, 6, 128, 0, -60.0f, 0.9f, 24.0f, 0 };
        }
    }

    LegatoStream::LegatoStream (int32_t rate, int profile)
        : tracker (LegatoTrackerConfig (rate), 2, 0.9f, 1.1f),
          audition (rate),
          slideHold (rate),
          periodCheck (rate, profile == 2),
          periodCheckEnabled (profile != 0)
    {
    }

    void LegatoStream::Process (const float* samples, size_t count, TrackerFrameCallback callback, void* context)
    {
        if (count == 0)
            return;
        stages::ForEachSpan (grid, samples, count, [&] (const float* span, size_t n) {
            for (size_t i = 0; i < n; ++i)
            {
                // A null span counts as silence. Zeros are still pushed, so the analyses stay in
                // step with the tracker's time.
                const float x = span == nullptr ? 0.0f : span[i];
                audition.PushSample (x);
                if (periodCheckEnabled)
                    periodCheck.PushSample (x);
            }
            // The tracker gets no callback; FinishHop reads its latest frame instead, and so has
            // to come after the tracker and both analyses have taken the span.
            tracker.Process (span, n, nullptr, nullptr);
            // Position() is still that of the span's start: in a hop of 128, a span of 28 samples
            // from position 100 completes it.
            if (grid.Position() + n == live::kHopLength)
                FinishHop (callback, context);
        });
    }

    // The later stages keep times and keys taken from the tracker's frames, so they must be
    // cleared together with it.
    void LegatoStream::Reset()
    {
        tracker.Reset();
        audition.Reset();
        auditionState = {};
        slideHold.Reset();
        periodCheck.Reset();
        grid.Reset();
    }

    MonoEvidence LegatoStream::Evidence() const noexcept
    {
        const MonophonicPitchEstimate estimate
            = tracker.monoAnalysis.has_value() ? tracker.monoAnalysis->estimate : MonophonicPitchEstimate {};
        const float c = estimate.pitch;
        // Scores are looked up at the nearest whole note. Outside 0..127 the table is not touched
        // and the default scores are used.
        const auto note = std::lroundf (c);
        NoteScore scores;
        if (note >= 0 && note <= 127)
            scores = tracker.scorer.noteScores[static_cast<size_t> (note)];
        const bool held = (scores.released & 1) != 0;
        const bool hasMonoNote = tracker.monoFrame.count > 0;

        MonoEvidence evidence;
        evidence.noteKey = hasMonoNote ? tracker.monoFrame.notes[0].key : 0;
        evidence.pitch = c;
        evidence.level = estimate.windowLevel;
        // The key test comes first: a nonzero key means the mono frame has a note, so notes[0] is
        // read for its pitch only then.
        evidence.onNote = evidence.noteKey != 0 && estimate.voiced && estimate.clarity >= 0.94f
                          && estimate.harmonicity > 0.1f
                          && std::fabs (c - tracker.monoFrame.notes[0].pitch) < 0.35f;
        evidence.scored = evidence.onNote && ! held && scores.score >= 0.4f;
        // Strong needs scored, which needs onNote. A score of 0.69 with a second score of 0.85 is
        // strong at clarity 0.96; without that second score it takes 0.7, clarity 0.99 and
        // harmonicity over 0.3.
        evidence.strong = evidence.scored && estimate.clarity >= 0.95f
                          && ((scores.score >= 0.7f && estimate.clarity >= 0.99f && estimate.harmonicity > 0.3f)
                              || (scores.score >= 0.68f && scores.secondScore >= 0.8f));
        return evidence;
    }

    // A callback that throws ends the program, as this is noexcept. Without a callback the hop is
    // still worked through, so the state keeps up.
    void LegatoStream::FinishHop (TrackerFrameCallback callback, void* context) noexcept
    {
        const CoreFrame& reported = tracker.LatestFrame();
        const int32_t reportedCount = std::clamp (reported.count, 0, CoreFrame::kMaximumNotes);
        AuditionNoteList list;
        list.count = reportedCount;
        for (int32_t i = 0; i < reportedCount; ++i)
            list.notes[i] = { reported.notes[i].key, reported.notes[i].pitch };
        AuditionNoteList admitted;
        AuditNotes (admitted, auditionState, audition, reported.time, list);

        TrackerFrame frame;
        frame.header = reported.time;
        // The admitted notes are in the tracker's order, so one pass pairs them and brings back
        // the frequency the audition list lacks. With 5, 8, 9 reported and 5, 9 admitted, the
        // cursor waits on 9 while 8 is passed over.
        for (int32_t i = 0, cursor = 0; i < reportedCount && cursor < admitted.count; ++i)
            if (reported.notes[i].key == admitted.notes[cursor].key)
            {
                frame.notes[frame.count++]
                    = { reported.notes[i].key, reported.notes[i].pitch, reported.notes[i].frequency };
                ++cursor;
            }
        // Taken before the slide hold gets the frame, so it tells of the audition's removals
        // alone.
        const bool removed = frame.count != reportedCount;

        const MonoEvidence evidence = Evidence();
        slideHold.Apply (frame, evidence, removed);
        if (periodCheckEnabled)
        {
            // An unvoiced hop passes the hint 0, which the period analyser refuses, so the hop
            // counts as unmeasured.
            const bool valid = tracker.monoAnalysis.has_value() && tracker.monoAnalysis->estimate.voiced;
            periodCheck.Apply (frame, admitted.count != reportedCount, valid ? evidence.pitch : 0.0f);
        }
        if (callback != nullptr)
            callback (context, &frame);
    }

    std::unique_ptr<live::TrackerEngine> Create (int profile, const std::string&, double rate)
    {
        // Written as a negated test so that a NaN rate throws too. A rate of 44100.3 passes and is
        // rounded to 44100.
        if (! (std::fabs (rate - 44100.0) < 0.5 || std::fabs (rate - 48000.0) < 0.5))
            throw std::invalid_argument ("Choose a 44.1 or 48 kHz guitar input.");
        const auto roundedRate = static_cast<int32_t> (std::lround (rate));
        // As unsigned, a negative profile becomes a large number and fails the same test.
        if (static_cast<unsigned> (profile) > 2)
            throw std::invalid_argument ("Unknown legato audition profile.");
        return std::make_unique<LegatoStream> (roundedRate, profile);
    }
}

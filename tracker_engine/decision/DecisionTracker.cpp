/*
 * Feeds input to the evidence tracker and the decision rings in step, then turns each evidence
 * frame into nine decision frames and reports one. Process cuts the input into runs that stay
 * within one hop. The evidence tracker calls OnEvidenceFrame back with a ClientCall as context,
 * and DecideHop there works on state that persists between hops. Tracks carry a note's key and
 * latches from hop to hop.
 */
#include "tracker_engine/decision/DecisionTracker.h"

#include "tracker_engine/stages/FiniteSample.h"

#include <algorithm>
#include <cassert>

namespace decision73
{
    namespace
    {
        template <size_t Size>
        void WriteDecisionRing (SampleRing<Size>& ring, const float* samples, size_t run) noexcept
        {
            // A null input is written as silence, so the rings advance by the same count either
            // way. Index is taken from the old written count, which therefore moves only after the
            // loop.
            for (size_t j = 0; j < run; ++j)
                ring.samples[ring.Index (ring.written + j)] = samples != nullptr ? stages::FiniteSample (samples[j]) : 0.0f;
            ring.written += run;
        }
    }

    Tracker::Tracker (int32_t rate, const float* configuration, int32_t requestedFrame,
                      const agreement57::StageChainBuilder& buildChain)
        : evidence (rate, configuration, buildChain),
          state (rate, requestedFrame)
    {
    }

    bool Tracker::RefuseReentry() const noexcept
    {
        assert (! inClientCallback && "the engine was called again from inside its own client callback");
        return inClientCallback;
    }

    void Tracker::Process (const float* samples, size_t count, TrackerFrameCallback callback, void* context)
    {
        // Leaves before the rings or hopPosition change, so a refused call has no effect on the
        // hop in progress.
        if (RefuseReentry())
            return;
        // Lives on the stack, which suffices because its address is used only during the
        // evidence.Process calls below.
        ClientCall call { this, callback, context };
        while (count > 0)
        {
            // A run never crosses a hop boundary: with 100 samples left in the hop and 250 given,
            // the first run is 100.
            const size_t run = std::min<size_t> (live::kHopLength - hopPosition, count);
            // The rings hold the whole hop before its evidence frame arrives.
            WriteRings (samples, run);
            evidence.Process (samples, run, &Tracker::OnEvidenceFrame, &call);
            // The mask wraps to 0 at the end of a hop and works only while kHopLength is a power
            // of two. During the callback hopPosition still has its value from before the run.
            hopPosition = static_cast<uint32_t> ((hopPosition + run) & (live::kHopLength - 1));
            if (samples != nullptr)
                samples += run;
            count -= run;
        }
    }

    void Tracker::WriteRings (const float* samples, size_t run) noexcept
    {
        auto& core = state.analysis.core;
        WriteDecisionRing (core.ringAnalysis.shortAnalysis.shortSampleRing, samples, run);
        WriteDecisionRing (core.ringAnalysis.longSampleRingA, samples, run);
        WriteDecisionRing (core.longSampleRingB, samples, run);
    }

    void Tracker::Reset()
    {
        if (RefuseReentry())
            return;
        evidence.Reset();
        state.Reset();
        // Must restart together with the evidence tracker, or later runs would be cut at the wrong
        // hop boundaries. The reported frame is a client setting and is kept.
        hopPosition = 0;
    }

    void Tracker::SetReportedFrame (uint32_t frame) noexcept
    {
        // Larger values become 8. This only selects a frame and does not cause it to be filled:
        // when the state's requested frame is 5, frame 8 carries a header but no notes.
        reportedFrame = std::min (frame, kDecisionFrames - 1);
    }

    void Tracker::OnEvidenceFrame (void* context, const TrackerFrame* frame)
    {
        const auto& call = *static_cast<const ClientCall*> (context);
        Tracker& tracker = *call.tracker;
        // Zeroed for every hop, because DecideHop appends notes at each frame's count.
        DecisionFrames frames {};
        frames[0] = *frame;
        // Runs even without a client callback, so tracks and latches keep following the input.
        DecideHop (tracker.state, *frame, tracker.evidence.Base(), frames);
        if (call.callback == nullptr)
            return;
        tracker.inClientCallback = true;
        call.callback (call.context, &frames[tracker.reportedFrame]);
        tracker.inClientCallback = false;
    }

    void Tracker::DecideHop (DecisionState& state, const TrackerFrame& evidenceFrame,
                             const agreement57::BaseAnalysis& base, DecisionFrames& frames) noexcept
    {
        AnalysisFrames analysed {};
        state.analysis.Analyse (evidenceFrame, base, analysed);
        std::copy (analysed.begin(), analysed.end(), frames.begin() + 1);
        const int32_t requested = state.requestedFrame;
        // Frames 0 to 3 are complete at this point and need no tracks, so the track work is
        // skipped.
        if (requested >= 0 && requested <= 3)
            return;

        // Entry 2 of the analysis is decision frame 3, whose notes decide which keys may hold a
        // track.
        const TrackerFrame& admitted = analysed[2];
        const auto isAdmitted = [&admitted] (uint64_t key) {
            const int count = std::clamp (admitted.count, 0, TrackerFrame::kMaximumNotes);
            return std::any_of (admitted.notes, admitted.notes + count, [key] (const TrackerNote& note) { return note.key == key; });
        };
        state.noteDecisions.fill (NoteDecisionRecord {});
        for (auto& track : state.tracks)
        {
            // Releasing comes before claiming, so a slot freed on this hop can be taken by a new
            // key on the same hop. Latches vanish with the track, so a key that returns later
            // starts unsuppressed.
            if (track.key != 0 && ! isAdmitted (track.key))
                track = DecisionTrack {};
        }
        for (uint32_t k = kFirstTrackedFrame; k < kDecisionFrames; ++k)
            frames[k].header = evidenceFrame.header;

        // Frame 7 is filled for requested frame 8 as well.
        const auto fills = [requested] (uint32_t frame) {
            // Requested 8 fills frames 7 and 8, requested 5 fills only frame 5, and a negative
            // value fills all five.
            return requested < 0 || static_cast<uint32_t> (requested) == frame || (frame == 7 && requested == 8);
        };
        static const CandidateRecord untracked;
        const int count = std::min (evidenceFrame.count, TrackerFrame::kMaximumNotes);
        for (int i = 0; i < count; ++i)
        {
            const TrackerNote& note = evidenceFrame.notes[i];
            // Key 0 marks a free track, so a note with that key would otherwise match an empty
            // slot in the search below.
            if (note.key == 0 || ! isAdmitted (note.key))
                continue;
            auto track = std::find_if (state.tracks.begin(), state.tracks.end(),
                                       [&note] (const DecisionTrack& t) { return t.key == note.key; });
            if (track == state.tracks.end())
            {
                track = std::find_if (state.tracks.begin(), state.tracks.end(),
                                      [] (const DecisionTrack& t) { return t.key == 0; });
                if (track == state.tracks.end())
                    continue;
                track->key = note.key;
                track->claimPosition = evidenceFrame.header;
            }
            // A negative index means no candidate belongs to the note, and the default record
            // stands in for it.
            const int32_t candidate = state.analysis.core.evidenceCandidate[static_cast<size_t> (i)];
            state.DecideTrack (*track, candidate >= 0 ? state.analysis.core.candidates[static_cast<size_t> (candidate)] : untracked,
                               evidenceFrame.header, state.noteDecisions[static_cast<size_t> (i)]);
            for (uint32_t k = kFirstTrackedFrame; k < kDecisionFrames; ++k)
            {
                // Read after DecideTrack, so a latch set there already counts on this hop. Each
                // evidence note is appended at most once per frame, which keeps the count within
                // kMaximumNotes.
                if (fills (k) && ! track->suppressed[k - kFirstTrackedFrame].latched)
                    frames[k].notes[frames[k].count++] = note;
            }
        }
    }
}

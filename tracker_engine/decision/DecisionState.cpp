/*
 * Turns one hop's evidence into admitted note frames and per-note decisions. DecisionAnalysis runs
 * the core first, then passes each note through a small state machine kept per MIDI pitch, which
 * decides whether it enters variants 2 and 3. DecisionState works per track: DecideTrack binds a
 * track to its candidate's source model, profiles the onset, compares later hops with that profile
 * and hands over to FollowTrack, which follows the partials against a stored reference. Both sides
 * read the core's sample ring by absolute position, so the ring must already hold the hop's
 * samples. Position 0 marks something not yet set throughout.
 */
#include "tracker_engine/decision/DecisionState.h"

#include "tracker_engine/decision/DecayConsistency.h"
#include "tracker_engine/decision/DecisionMath.h"
#include "tracker_engine/decision/EvidenceSnapshot.h"
#include "tracker_engine/decision/StepReference.h"
#include "tracker_engine/decision/SustainSubtraction.h"
#include "tracker_engine/decision/OnsetProfile.h"
#include "tracker_engine/decision/RowDrops.h"

#include <algorithm>
#include <cmath>

namespace decision73
{
    namespace
    {
        // Relies on the frame starting the hop with a count of zero; AdmitNotes then appends each
        // evidence note at most once per frame, so at most six.
        void Append (TrackerFrame& frame, const TrackerNote& note) noexcept
        {
            frame.notes[frame.count++] = note;
        }
    }

    // The requested frame is folded into the range this level knows: -7 becomes -1 (all variants),
    // and 6 becomes 3, because later frames build on variant 3. With 0 or 1 neither variant loop
    // matches, so frames 2 and 3 get no notes.
    DecisionAnalysis::DecisionAnalysis (int rate, int stateRequestedFrame)
        : sampleRate (rate),
          requestedFrame (stateRequestedFrame < 0 ? -1 : std::min (stateRequestedFrame, 3)),
          core (rate, kCoreMode)
    {
    }

    void DecisionAnalysis::Analyse (const TrackerFrame& evidence, const agreement57::BaseAnalysis& base,
                                    AnalysisFrames& frames) noexcept
    {
        // Must come first: AdmitNotes reads the candidates, verdicts and track cells that this
        // call writes for the same hop.
        core.Analyse (evidence, base, frames[0]);
        AdmitNotes (evidence, frames);
    }

    // Variant k goes to frames[k - 1]. The states are 0 counting steady hops, 1 kept by the
    // row-drop check on the previous hop, 2 still on watch (variant 3 only) and 3 left out. State
    // 3 ends only when another note takes over the pitch.
    void DecisionAnalysis::AdmitNotes (const TrackerFrame& evidence, AnalysisFrames& frames) noexcept
    {
        noteMarks.fill (NoteMark {});
        const uint64_t h = evidence.header;
        frames[1].header = h;
        frames[2].header = h;
        const uint64_t reach = core.Samples (0.12f);
        const uint64_t now = core.longSampleRingB.written;
        // Bounds the index to the six entries of the per-note arrays, whatever count the frame
        // carries.
        const int count = std::clamp (evidence.count, 0, kEvidenceNotes);
        for (int i = 0; i < count; ++i)
        {
            const auto index = static_cast<size_t> (i);
            const TrackerNote& note = evidence.notes[i];
            const int32_t p = core.evidenceCandidate[index];
            // Without a MIDI pitch there is no memory to judge the note by, so it passes straight
            // into the requested variants.
            if (p < 0)
            {
                for (int k = 2; k <= 3; ++k)
                {
                    if (requestedFrame < 0 || requestedFrame == k)
                        Append (frames[static_cast<size_t> (k - 1)], note);
                }
                continue;
            }
            const auto& candidate = core.candidates[static_cast<size_t> (p)];
            auto& memory = candidateMemories[static_cast<size_t> (p)];
            // A different key or start means a new note at this pitch, so even a final exclusion
            // is forgotten.
            if (memory.key != candidate.key || memory.startPosition != candidate.startPosition)
            {
                memory = CandidateMemory {};
                memory.key = candidate.key;
                memory.startPosition = candidate.startPosition;
            }
            // Growth and steady counts are only comparable under one pairing and over consecutive
            // hops, which lie 128 samples apart. A new onset, new neighbours or a skipped hop
            // therefore restarts the watch, but state 3 survives. A lastHeader of 0 means the
            // memory has seen no hop yet and is not taken for a gap.
            if (memory.onsetPosition != candidate.onsetPosition || memory.nearNeighbour != candidate.nearNeighbour
                || memory.farNeighbour != candidate.farNeighbour || memory.neighbourCount != candidate.neighbourCount
                || (memory.lastHeader != 0 && memory.lastHeader != h - 128))
            {
                memory.growthPosition = 0;
                for (auto& variant : memory.variantStates)
                {
                    if (variant.state != 3)
                        variant = {};
                }
                memory.onsetPosition = candidate.onsetPosition;
                memory.nearNeighbour = candidate.nearNeighbour;
                memory.farNeighbour = candidate.farNeighbour;
                memory.neighbourCount = candidate.neighbourCount;
            }
            memory.lastHeader = h;

            auto& mark = noteMarks[index];
            const bool verdict = core.evidenceVerdict[index] > 0;
            if (verdict)
            {
                const auto& cell = core.trackCells[index][DecisionAnalysisCore::kWatchedVariant];
                mark.steady = IsSteady (cell);
                mark.growth = IsGrowth (cell);
                mark.settled = IsSettled (cell);
                if (mark.growth)
                    memory.growthPosition = h;
            }
            // The zero test comes first because a growthPosition of 0 means no growth, not a
            // growth at sample 0. At 48000 the reach of 0.12 s covers 45 hops.
            const bool recent = memory.growthPosition != 0 && h - memory.growthPosition <= reach;
            const bool active = verdict && recent;
            const bool g = active && mark.steady;

            for (int k = 2; k <= 3; ++k)
            {
                if (requestedFrame >= 0 && requestedFrame != k)
                    continue;
                const uint32_t bit = 1u << k;
                auto& variant = memory.variantStates[static_cast<size_t> (k)];
                bool append = true;
                switch (variant.state)
                {
                    case 3:
                        append = false;
                        break;
                    case 2:
                        // Variant 3 stays in state 2 while growth is recent and nothing new grows;
                        // a steady and settled hop then excludes the note, and anything that ends
                        // the watch returns it to counting from zero.
                        if (g && mark.settled)
                        {
                            variant.state = 3;
                            append = false;
                        }
                        else if (! active || mark.growth)
                            variant = {};
                        break;
                    case 1:
                        // The hop after a successful row-drop check decides. Variant 2 excludes
                        // the note if it is steady again; variant 3 also wants it settled, and
                        // otherwise moves to state 2 while the growth is still recent, where
                        // variant 2 goes back to 0.
                        if (k == 3 ? g && mark.settled : g)
                        {
                            variant = { 3, 0 };
                            append = false;
                        }
                        else
                        {
                            mark.releaseBits |= bit;
                            variant = { k == 3 && active && ! mark.growth ? 2 : 0, 0 };
                        }
                        break;
                    default:
                        // The steady hops must be consecutive: steady at h and h + 128 gives 2,
                        // while one miss in between starts again at 0. The count keeps running
                        // while the core has no veto, so the check happens on the first hop where
                        // both hold.
                        variant.counter = g ? variant.counter + 1 : 0;
                        if (variant.counter >= 2 && candidate.variantWatch[DecisionAnalysisCore::kWatchedVariant].veto)
                        {
                            mark.candidateBits |= bit;
                            // The answer depends on the note and not on the variant, so variant 3
                            // reuses what variant 2 obtained in this hop.
                            if (mark.modelVerdict < 0)
                                mark.modelVerdict = DetectRowDrops (core.harmonicKernels, candidate.kernelFit, now,
                                                                    core.longSampleRingB);
                            if (mark.modelVerdict > 0)
                            {
                                variant.state = 1;
                                mark.acceptBits |= bit;
                            }
                            else
                            {
                                variant.state = 3;
                                append = false;
                            }
                        }
                        break;
                }
                if (append)
                    Append (frames[static_cast<size_t> (k - 1)], note);
            }
        }
    }

    // At 48000 the rounding gives 192 steps, 768 samples and, with bit 2 set, 772; at 44100 it
    // gives 176, 704 and 708.
    int32_t DecisionState::SpanSamples (int rate) noexcept
    {
        return static_cast<int32_t> (std::lround (static_cast<double> (rate) * 0.016 * 0.25) << 2) | 4;
    }

    // detunePhases takes the spanSamples member, so spanSamples has to stay declared before it in
    // the class: members are initialised in declaration order, not in the order of this list.
    DecisionState::DecisionState (int rate, int frame)
        : sampleRate (rate),
          requestedFrame (frame),
          spanSamples (SpanSamples (rate)),
          analysis (rate, frame),
          detunePhases (rate, spanSamples),
          threeBinKernels (rate),
          splitKernels (rate),
          modulationKernels (rate)
    {
        RestorePerHopRecords();
    }

    // The records go together with the rings because tracks hold snapshots and references tied to
    // absolute positions, which would describe samples the emptied ring no longer has.
    void DecisionState::Reset() noexcept
    {
        analysis.core.Reset();
        RestorePerHopRecords();
    }

    EvidenceSnapshot DecisionState::Snapshot (const DecisionTrack& track, uint64_t position) noexcept
    {
        auto& core = analysis.core;
        const uint64_t written = core.longSampleRingB.written;
        // The first test rejects positions not yet written and also keeps the unsigned subtraction
        // from wrapping. The second rejects windows so old that, with 40 ms of margin, the ring
        // may have overwritten them.
        if (written < position || written - position + core.Samples (0.04f) > InputRing::kMask)
            return {};
        return BuildEvidenceSnapshot (core.harmonicKernels, core.noteGrid, track.sourceModel, track.nearNeighbour,
                                      track.farNeighbour, position, core.longSampleRingB);
    }

    void DecisionState::DecideTrack (DecisionTrack& track, const CandidateRecord& candidate, uint64_t h,
                                     NoteDecisionRecord& record) noexcept
    {
        const auto& core = analysis.core;
        if (track.abandoned || h - track.claimPosition > core.Samples (0.32f))
            return;
        // Binding happens once. Until the candidate has the track's key, a pitch of 49 to 78, a
        // pairing and a fitted model with a first entry in row 0, each hop simply tries again;
        // afterwards the track keeps its own model and neighbours even if the candidate's change.
        if (track.fitPosition == 0)
        {
            const auto& model = candidate.kernelFit;
            if (candidate.key != track.key || candidate.pitch < 49 || candidate.pitch > 78
                || candidate.neighbourCount < 0 || model.position == 0 || model.rows[0].entries[0].harmonic == 0)
                return;
            track.pitch = candidate.pitch;
            track.nearNeighbour = candidate.nearNeighbour;
            track.farNeighbour = candidate.farNeighbour;
            track.fitPosition = model.position;
            track.sourceModel = model;
            const auto rounded = [this] (double seconds) {
                return static_cast<uint64_t> (std::lround (static_cast<double> (sampleRate) * seconds));
            };
            // The start lies at least 28 ms after the claim and 76 ms after the fit, rounded up to
            // a multiple of 128, and never before this hop. At 48000, claim 10000 and fit 9000
            // give 11344 and 12648, hence 12672.
            const uint64_t earliest = std::max (track.claimPosition + rounded (0.028), track.fitPosition + rounded (0.076));
            track.analysisStart = std::max (h, (earliest + 127) / 128 * 128);
        }
        // Abandoning is final for the track: the test at the top returns on every later hop.
        if (candidate.pitch != track.pitch || h > track.analysisStart + core.Samples (0.175f))
        {
            track.abandoned = true;
            return;
        }
        record.analysisStart = track.analysisStart;
        record.fitPosition = track.fitPosition;
        record.nearNeighbour = track.nearNeighbour;
        record.farNeighbour = track.farNeighbour;
        if (h < track.analysisStart)
            return;

        auto& profile = track.onsetProfile;
        // Built once from three snapshots one span apart and ending at the analysis start: for
        // start 12672 and span 772 these are 11128, 11900 and 12672.
        if (profile.position == 0)
        {
            const auto span = static_cast<uint64_t> (spanSamples);
            const uint64_t start = track.analysisStart;
            profile = BuildOnsetProfile (detunePhases, track.pitch,
                                         { Snapshot (track, start - 2 * span), Snapshot (track, start - span),
                                           Snapshot (track, start) });
        }
        record.percentA = static_cast<int32_t> (std::lroundf (100.0f * profile.residualCents));
        record.percentB = static_cast<int32_t> (std::lroundf (100.0f * profile.observedCents));
        for (size_t k = 0; k < profile.coherence.size(); ++k)
        {
            if (profile.coherence[k] >= 0.28f)
                record.scoreBits |= 1u << k;
        }
        // The oldest of the three snapshots below lies 512 samples back, so waiting this long
        // keeps them all at or after the analysis start.
        if (h < track.analysisStart + 512)
            return;

        std::array<EvidenceSnapshot, 3> recent;
        for (size_t k = 0; k < recent.size(); ++k)
        {
            const uint64_t t = h - 512 + 256 * k;
            // A position is needed again two and four hops later, as h - 256 and then h - 512, so
            // snapshots are kept in slots chosen by hop number. Slots are shared by several
            // positions, hence the comparison before reuse.
            auto& cached = track.snapshots[static_cast<size_t> ((t / 128) % DecisionTrack::kSnapshots)];
            if (cached.position != t)
                cached = Snapshot (track, t);
            recent[k] = cached;
        }
        record.comparison = MeasureHopMatch (detunePhases, profile, recent);
        const HopTests tests (record.comparison);
        record.loud = tests.loud;
        record.strong = tests.strong;
        record.dip = tests.dip;
        const auto run = static_cast<uint64_t> (std::lround (static_cast<double> (sampleRate) * 0.006));
        if (track.suppressed[0].ObserveDip (tests, h, core.Samples (0.12f), run))
        {
            track.latchPosition = h;
            record.latchedNow |= 1u;
        }
        FollowTrack (track, h, record);
    }

    void DecisionState::FollowTrack (DecisionTrack& track, uint64_t h, NoteDecisionRecord& record) noexcept
    {
        auto& step = track.followUp;
        // The cast turns a negative request into a huge number, so "all frames" passes together
        // with 6 and above. Steps keep the analysis start's phase modulo 256, which makes every
        // second hop a step, and stop once both events have happened.
        if (static_cast<uint32_t> (requestedFrame) < 6 || (h & 255) != (track.analysisStart & 255)
            || (step.ended && step.dropped))
            return;
        auto& core = analysis.core;
        const auto& ring = core.longSampleRingB;
        auto& reference = track.references[0];
        if (! step.started)
        {
            // Set before the reference is built, so an invalid reference is not attempted again
            // and the track simply has no follow-up.
            step.started = true;
            const auto& profile = track.onsetProfile;
            const float cents = std::round (profile.residualCents * 100.0f) / 100.0f;
            StepReferenceInput input;
            input.note = track.pitch;
            input.neighbourA = track.nearNeighbour;
            input.neighbourB = track.farNeighbour;
            input.start = track.analysisStart;
            input.cents = profile.residualCents;
            for (size_t i = 0; i < 6; ++i)
            {
                input.magnitude[i] = Magnitude (profile.fits[0][i].newAmplitude);
                input.coherence[i] = profile.coherence[i];
                input.decay[i] = profile.fits[0][i].decay;
            }
            std::array<float, 6> unusedLevels {};
            uint32_t unusedFlags = 0;
            const auto cleaned = [&] (uint64_t position) {
                return SubtractSustainedPartials (
                    modulationKernels, track.pitch, position, ring, track.sustainCache, sustainEnvelopes,
                    GatherKernelHistory (splitKernels, track.pitch, position, ring, track.projectionCache),
                    unusedLevels, unusedFlags, cents);
            };
            // Evaluated ahead of the call at the analysis start, so the caches both calls share
            // see the earlier position first.
            const auto atEvidence = cleaned (track.fitPosition);
            reference = BuildStepReference (sampleRate, input, atEvidence, cleaned (track.analysisStart));
        }
        if (! reference.valid)
            return;

        std::array<float, 6> levels {};
        const auto working = SubtractSustainedPartials (
            modulationKernels, track.pitch, h, ring, track.sustainCache, sustainEnvelopes,
            GatherKernelHistory (splitKernels, track.pitch, h, ring, track.projectionCache), levels,
            record.sustainFlags, reference.cents);
        // Widening works on a copy, so the stored reference's noise does not grow from step to
        // step. Noise of 0.12 with a sustain level of 1.0 becomes hypot(0.12, 0.35) = 0.37, which
        // makes partials with much subtracted sustain count as less certain.
        auto widened = reference;
        for (size_t i = 0; i < 6; ++i)
            widened.partials[i].noise = std::hypot (widened.partials[i].noise, 0.35f * levels[i]);
        const auto estimate = EstimateSubOctaveCents (sampleRate, widened, working);
        const auto evaluation = EvaluateStep (sampleRate, widened, h, working, estimate);
        record.followed = true;
        record.presentPartials = evaluation.presentPartials;
        record.missingPartials = evaluation.missingPartials;
        record.present = evaluation.present;
        record.absent = evaluation.absent;

        const uint64_t reach = core.Samples (0.15f);
        if (! step.dropped)
        {
            const bool inWindow = step.DropWindow (evaluation.present, evaluation.absent, h, reach);
            // dropAbsentAt is read only after DropWindow has taken in this step, and the decay
            // test needs the result, so these calls must keep their order.
            record.run = inWindow && step.dropAbsentAt != 0;
            record.consistentDecay = TestDecayConsistency (track.acceptance, sampleRate, widened, working, evaluation, h,
                                                           record.run, record.decayDetail);
            if (step.ConcludeDrop (inWindow, record.consistentDecay, h))
                record.events |= FollowUp::kDropped;
        }
        // Independent of the drop branch, so one step can report both events.
        if (! step.ended && step.ObserveEnd (evaluation.present, evaluation.absent, h, reach))
            record.events |= FollowUp::kEnded;
        track.LatchFollowUpEvents (record.events);
    }

    void DecisionState::RestorePerHopRecords() noexcept
    {
        std::fill (analysis.candidateMemories.begin(), analysis.candidateMemories.end(), CandidateMemory {});
        std::fill (analysis.noteMarks.begin(), analysis.noteMarks.end(), NoteMark {});
        for (auto& track : tracks)
            track = DecisionTrack {};
        std::fill (noteDecisions.begin(), noteDecisions.end(), NoteDecisionRecord {});
    }
}

/*
 * Ranks the 27 candidate scores, turns a hop's top three into a selection, and logs what was
 * selected. SelectEvidenceNotes works on a copy of the hop's ranking, first pushing down notes
 * that octave or chord evidence explains, then lifting notes by their onset-sustain score.
 * RecordEvidenceRuns takes such a selection and is the one function here that changes lasting
 * state, the timestamps in BaseAnalysis.
 */
#include "tracker_engine/evidence/EvidenceHop.h"

#include "tracker_engine/evidence/BaseAnalysis.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace agreement57
{
    std::array<ScoredNote, 3> RankTopThree (const float* scores) noexcept
    {
        // Minus infinity lets any finite score displace an empty slot. A NaN or minus infinity
        // score fails every comparison below and is never ranked.
        const ScoredNote empty { -1, -std::numeric_limits<float>::infinity() };
        ScoredNote best = empty, second = empty, third = empty;
        for (int32_t k = 0; k < EvidenceHop::kCandidates; ++k)
        {
            const ScoredNote next { EvidenceHop::kFirstCandidate + k, scores[k] };
            ScoredNote contender = next;
            if (next.score > best.score)
            {
                // When best and second are tied, the old best drops to contender and second stays
                // put, so ties can reverse note order. Scores 5, 5, 6 for notes 52, 53, 54 come
                // out as 54, 53, 52.
                if (best.score > second.score)
                {
                    contender = second;
                    second = best;
                }
                else
                    contender = best;
                best = next;
            }
            else if (next.score > second.score)
            {
                contender = second;
                second = next;
            }
            if (contender.score > third.score)
                third = contender;
        }
        return { best, second, third };
    }

    EvidenceSelection SelectEvidenceNotes (const UpperLayer& layer, const std::array<EvidenceRow, EvidenceModel::kNotes>& rows) noexcept
    {
        constexpr float kModelThreshold = 0.9f;
        const EvidenceHop& hop = layer.chord.hop;
        EvidenceSelection selection = hop.topThree;

        for (auto& entry : selection)
        {
            const int32_t n = entry.note;
            // An empty slot has note -1, which would index before the start of details and
            // verdicts.
            if (n < EvidenceHop::kFirstCandidate || n >= EvidenceHop::kFirstCandidate + EvidenceHop::kCandidates)
                continue;
            const auto k = static_cast<size_t> (n - EvidenceHop::kFirstCandidate);
            const CandidateDetail& detail = hop.details[k];
            const ChordVerdict& verdict = layer.chord.verdicts[k];
            const bool octaveRival = detail.rival0 == n + 12 || detail.rival1 == n + 12;
            // Any one of the three grounds is enough. The score of -100 leaves the note number in
            // its slot, so the loop over the rows can still find the note and lift it.
            if (detail.octaveFlag != 0 || (n <= 73 && detail.onsetPeak > 0.009f && octaveRival && detail.oddShare < 0.19f)
                || (verdict.valid != 0 && layer.upper[k].score >= 0.12f && verdict.bestResidual.residualScore >= 0.78f))
                entry.score = -100.0f;
        }

        std::array<float, 3> before {};
        for (size_t j = 0; j < 3; ++j)
            before[j] = selection[j].score;
        for (int32_t n = EvidenceModel::kFirstNote; n < EvidenceModel::kFirstNote + EvidenceModel::kNotes; ++n)
        {
            const EvidenceRow& row = rows[static_cast<size_t> (n - EvidenceModel::kFirstNote)];
            if (row.salience < 0.28f)
                continue;
            bool strong = false;
            // Reads the hop's untouched ranking, not the selection, so a note pushed down to -100
            // above still counts as strong if its linear score was over 0.35.
            for (const auto& top : hop.topThree)
                strong = strong || (top.note == n && top.score > 0.35f);
            const float required = strong ? kModelThreshold : kModelThreshold + 0.105f;
            if (row.onsetSustain < required)
                continue;
            const PartialEvidence& partial = hop.partials[static_cast<size_t> (n - EvidenceHop::kFirstCandidate)];
            if (! strong && (partial.excess < 1.1e-4f || row.salience < 0.44f || partial.excessRatio < 0.18f))
                continue;
            // Maps the margin over the requirement to a score just above 2.8: a strong note at
            // 0.95 gets 0.05 * 0.68 + 2.8 = 2.834.
            const float value = (row.onsetSustain - required) * 0.68f + 2.8f;

            auto present = std::find_if (selection.begin(), selection.end(), [n] (const ScoredNote& e) { return e.note == n; });
            if (present != selection.end())
            {
                // The maximum means this step never lowers a note: a linear score of 3.5 stays,
                // while -100 becomes 2.8 or more.
                present->score = std::max (present->score, value);
                continue;
            }
            int32_t chosen = -1;
            for (int32_t j = 0; j < 3; ++j)
            {
                const auto& entry = selection[static_cast<size_t> (j)];
                if (! (before[static_cast<size_t> (j)] < 2.54f && entry.score < value))
                    continue;
                if (chosen < 0 || entry.score < selection[static_cast<size_t> (chosen)].score)
                    chosen = j;
            }
            if (chosen >= 0)
                selection[static_cast<size_t> (chosen)] = { n, value };
        }
        return selection;
    }

    void RecordEvidenceRuns (BaseAnalysis& base, const EvidenceHop& hop, const EvidenceSelection& selection) noexcept
    {
        const uint64_t now = base.sampleCount;
        for (int32_t v = 0; v < hop.frame.count && v < TrackerFrame::kMaximumNotes; ++v)
        {
            const long p = std::lroundf (hop.frame.notes[v].pitch);
            if (p >= 0 && p < BaseAnalysis::kNotes)
                base.noteSeen[static_cast<size_t> (p)] = now;
        }
        for (const auto& entry : selection)
        {
            // The negated comparison also rejects NaN, and the threshold drops vetoed and empty
            // slots.
            if (entry.note < EvidenceHop::kFirstCandidate || entry.note >= EvidenceHop::kFirstCandidate + EvidenceHop::kCandidates
                || ! (entry.score > 0.75f))
                continue;
            auto& run = base.evidenceRuns[static_cast<size_t> (entry.note)];
            // A last time of 0 means no run yet. A gap equal to runGap still extends the run: with
            // runGap 1000 and last 5000, sample 6000 continues it and 6001 starts a new one. The
            // subtraction is unsigned, so last must not lie ahead of now.
            if (run.last == 0 || now - run.last > static_cast<uint64_t> (base.runGap))
                run.first = now;
            run.last = now;
        }
    }
}

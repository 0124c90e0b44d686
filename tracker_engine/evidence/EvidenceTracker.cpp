#include "tracker_engine/evidence/EvidenceTracker.h"

#include <algorithm>
#include <cmath>

namespace agreement57
{
    struct Tracker::ChainContext
    {
        Tracker& tracker;
        TrackerFrameCallback callback;
        void* user;
    };

    Tracker::Tracker (int32_t rate, const float* configuration, const StageChainBuilder& buildChain)
        : base (rate, 7, 2.5f),
          frontEnd (TrackerFrontEnd::Create (base, rate, configuration, buildChain)),
          harmonicBins (rate),
          model (rate, 6)
    {
    }

    void Tracker::Process (const float* samples, size_t count, TrackerFrameCallback callback, void* user)
    {
        ChainContext context { *this, callback, user };
        auto& front = *frontEnd;
        while (count > 0)
        {
            const size_t n = std::min<size_t> (live::kHopLength - hopPosition, count);
            base.Write (samples, n);
            const float* piece = samples;
            size_t left = n;
            while (left > 0)
            {
                const size_t m = std::min<size_t> (live::kHopLength - front.hopPosition, left);
                front.fft.PushSamples (piece, m);
                front.partials->PushSamples (piece, m);
                front.chain->Process (piece, m, OnChainFrame, &context);
                front.hopPosition = static_cast<uint32_t> ((front.hopPosition + m) & (live::kHopLength - 1));
                if (piece != nullptr)
                    piece += m;
                left -= m;
            }
            hopPosition = static_cast<uint32_t> ((hopPosition + n) & (live::kHopLength - 1));
            if (samples != nullptr)
                samples += n;
            count -= n;
        }
    }

    void Tracker::Reset()
    {
        base.Reset();
        frontEnd->Reset();
        model.Reset();
        hopPosition = 0;
    }

    void Tracker::OnChainFrame (void* context, const TrackerFrame* frame)
    {
        const auto& chain = *static_cast<const ChainContext*> (context);
        chain.tracker.CombineEvidenceHop (chain, *frame);
    }

    void Tracker::CombineEvidenceHop (const ChainContext& context, const TrackerFrame& frame) noexcept
    {
        auto& front = *frontEnd;
        EvidenceHop hop;
        for (auto& block : hop.reservedBlocks)
            block[0] = -1;
        hop.frame = frame;
        hop.frameCopy = frame;
        front.partials->AnalyseHop (frame, hop.partials.data());

        front.fft.AnalyseHop();
        float features[FftAnalyser::kCandidates * FftAnalyser::kFeatures];
        front.fft.ComputeFeatures (features);
        const auto& weights = front.fft.NoteModel();
        OnsetCandidates& candidates = front.fft.Candidates();
        float scores[EvidenceHop::kCandidates];
        for (int32_t k = 0; k < EvidenceHop::kCandidates; ++k)
        {
            const float* row = features + k * FftAnalyser::kFeatures;
            float score = weights[0];
            for (int32_t j = 1; j < FftAnalyser::kModelValues; ++j)
                score += weights[static_cast<size_t> (j)] * row[j - 1];
            candidates.candidates[static_cast<size_t> (k)].linearScore = score;
            scores[k] = score;
        }
        front.fft.Onsets().AnalyseHop (front.fft, candidates);
        front.history.Store (front.fft, candidates);

        hop.topThree = RankTopThree (scores);
        const auto measure = [&] (int32_t note) {
            if (note < EvidenceHop::kFirstCandidate || note >= EvidenceHop::kFirstCandidate + EvidenceHop::kCandidates)
                return;
            const auto k = static_cast<size_t> (note - EvidenceHop::kFirstCandidate);
            if (hop.detailMeasured[k] != 0)
                return;
            hop.details[k] = front.history.Measure (front.fft, candidates, note);
            hop.detailMeasured[k] = 1;
        };
        for (const auto& top : hop.topThree)
            measure (top.note);
        for (int32_t v = 0; v < frame.count && v < TrackerFrame::kMaximumNotes; ++v)
            measure (static_cast<int32_t> (std::lroundf (frame.notes[v].pitch)));

        AddChordEvidence (context, hop);
    }

    void Tracker::AddChordEvidence (const ChainContext& context, EvidenceHop& hop) noexcept
    {
        auto& front = *frontEnd;
        front.chord->PushSpectrum (front.fft, hop.frame);
        ChordLayer layer { hop };
        const auto analyse = [&] (int32_t note) {
            const auto k = static_cast<size_t> (note - EvidenceHop::kFirstCandidate);
            layer.verdicts[k] = front.chord->AnalyseNote (note, hop.details[k]);
            layer.done[k] = 1;
        };
        const auto inRange = [] (int32_t note) {
            return note >= EvidenceHop::kFirstCandidate && note < EvidenceHop::kFirstCandidate + EvidenceHop::kCandidates;
        };
        for (const auto& top : hop.topThree)
            if (top.score > 1.8f && inRange (top.note) && layer.done[static_cast<size_t> (top.note - EvidenceHop::kFirstCandidate)] == 0)
                analyse (top.note);

        for (int32_t v = 0; v < hop.frame.count && v < TrackerFrame::kMaximumNotes; ++v)
        {
            const auto note = static_cast<int32_t> (std::lroundf (hop.frame.notes[v].pitch));
            if (! inRange (note))
                continue;
            const int32_t k = note - EvidenceHop::kFirstCandidate;
            if (front.keys.Advance (k, hop.frame.notes[v].key) && layer.done[static_cast<size_t> (k)] == 0)
                analyse (note);
        }
        front.keys.EndHop();

        AddUpperEvidence (context, layer);
    }

    void Tracker::AddUpperEvidence (const ChainContext& context, const ChordLayer& chord) noexcept
    {
        auto& front = *frontEnd;
        const EvidenceHop& hop = chord.hop;
        front.upper->PushSpectrum (front.fft);
        UpperLayer layer { chord };
        for (const auto& top : hop.topThree)
        {
            const int32_t n = top.note;
            if (n < EvidenceHop::kFirstCandidate || n >= EvidenceHop::kFirstCandidate + EvidenceHop::kCandidates || ! (top.score > 1.8f))
                continue;
            const auto k = static_cast<size_t> (n - EvidenceHop::kFirstCandidate);
            const ChordVerdict& verdict = chord.verdicts[k];
            if (verdict.valid != 0 && verdict.bestResidual.residualScore >= 0.34f)
                layer.upper[k] = front.upper->AnalyseNote (n, verdict, hop.details[k], hop.frame);
        }

        const auto salience = harmonicBins.Salience (front.fft, hop.frame);
        const auto& rows = model.Evaluate (front.fft, salience.data());
        const EvidenceSelection selection = SelectEvidenceNotes (layer, rows);
        RecordEvidenceRuns (base, hop, selection);
        if (context.callback != nullptr)
            context.callback (context.user, &hop.frame);
    }
}

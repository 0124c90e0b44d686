/*
 * Times one hop of the FFT analyser and the partial evidence analysis together, fed with the same
 * 128 samples of a looped synthetic chord. Both analysers live through the whole run and keep
 * their state when the audio wraps. The benchmark therefore yields one figure for the pair, not
 * one for each.
 */
#include "bench/support/HopTimer.h"
#include "tests/support/tracker_engine/HarmonicTones.h"
#include "tracker_engine/evidence/FftAnalyser.h"
#include "tracker_engine/evidence/PartialEvidenceAnalysis.h"
#include "tracker_engine/live/TrackerEngine.h"

#include <memory>
#include <vector>

namespace
{
    // A chord whose notes start one after another, looped, so that captures start and run.
    std::vector<float> Chord (int32_t rate)
    {
        // One second of audio: at 48000 the notes enter at samples 0, 4800, 9600 and 14400.
        return RenderHarmonicTones ({ { 52, 0.2f, 0 }, { 59, 0.2f, rate / 10 }, { 64, 0.2f, rate / 5 },
                                      { 67, 0.2f, rate * 3 / 10 } },
                                    rate, rate);
    }
}

// Per hop: the FFT analyser (two spectra, features), its template onset analysis and the partial evidence analysis.
static void EvidenceAnalysersHop (benchmark::State& state)
{
    const auto rate = static_cast<int32_t> (state.range (0));
    const std::vector<float> model (57, 0.0f);
    auto fft = std::make_unique<agreement57::FftAnalyser> (rate, model.data());
    auto partials = std::make_unique<agreement57::PartialEvidenceAnalysis> (rate);
    std::vector<float> rows (agreement57::FftAnalyser::kCandidates * agreement57::FftAnalyser::kFeatures);
    agreement57::PartialEvidence evidence[agreement57::PartialEvidenceAnalysis::kNotes];
    const TrackerFrame frame;
    const auto samples = Chord (rate);
    size_t first = 0;
    HopTimer timer;
    for (auto _ : state)
    {
        // Only whole hops are played: at 44100 the loop wraps after 344 hops, leaving out the last
        // 68 samples.
        if (first + 128 > samples.size())
            first = 0;
        const float* hop = samples.data() + first;
        first += 128;
        timer.Time ([&] {
            fft->PushSamples (hop, 128);
            partials->PushSamples (hop, 128);
            fft->AnalyseHop();
            fft->ComputeFeatures (rows.data());
            // The onset analysis takes the FFT analyser and its candidates as input, so it has to
            // follow that analyser's own AnalyseHop.
            fft->Onsets().AnalyseHop (*fft, fft->Candidates());
            partials->AnalyseHop (frame, evidence);
            benchmark::DoNotOptimize (evidence);
        });
    }
    timer.Report (state);
}
BENCHMARK (EvidenceAnalysersHop)->Arg (44100)->Arg (48000);

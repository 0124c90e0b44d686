/*
 * Times the chord-side evidence on a looped second of synthetic tones. For each hop the FFT
 * analyser first takes in 128 samples untimed; the timed part then pushes its spectrum to the
 * chord and upper analyses, examines three fixed notes, and passes the harmonic salience to the
 * evidence model. The note frame stays the same throughout, whatever the audio holds at that
 * moment.
 */
#include "bench/support/HopTimer.h"
#include "tests/support/tracker_engine/HarmonicTones.h"
#include "tracker_engine/evidence/ChordAnalysis.h"
#include "tracker_engine/evidence/EvidenceModel.h"
#include "tracker_engine/evidence/FftAnalyser.h"
#include "tracker_engine/evidence/HarmonicBinTable.h"
#include "tracker_engine/evidence/UpperEvidenceAnalysis.h"
#include "tracker_engine/live/TrackerEngine.h"

#include <memory>
#include <vector>

// One hop of the chord-side evidence for a three-note chord: the chord analysis of all three notes (the rival search
// forced to run), the upper evidence of each, and the evidence model. The FFT analyser's own hop runs outside the
// timing.
static void ChordEvidenceHop (benchmark::State& state)
{
    const auto rate = static_cast<int32_t> (state.range (0));
    const std::vector<float> model (57, 0.0f);
    auto fft = std::make_unique<agreement57::FftAnalyser> (rate, model.data());
    auto chord = std::make_unique<agreement57::ChordAnalysis> (rate);
    auto upper = std::make_unique<agreement57::UpperEvidenceAnalysis> (rate);
    auto evidence = std::make_unique<agreement57::EvidenceModel> (rate, 6);
    const agreement57::HarmonicBinTable table (rate);
    std::vector<float> rows (agreement57::FftAnalyser::kCandidates * agreement57::FftAnalyser::kFeatures);

    const int32_t notes[3] { 57, 64, 69 };
    TrackerFrame frame;
    for (const int32_t note : notes)
        frame.notes[frame.count++].pitch = static_cast<float> (note);
    // The tones enter one after another, at 0, 4410, 8820 and 13230 samples for 44.1 kHz. Note 45
    // sounds as well but is not in the frame.
    const auto samples = RenderHarmonicTones ({ { 45, 0.2f, 0 }, { 57, 0.2f, rate / 10 }, { 64, 0.2f, rate / 5 },
                                                { 69, 0.2f, rate * 3 / 10 } },
                                              rate, rate);
    size_t first = 0;
    HopTimer timer;
    for (auto _ : state)
    {
        // Wraps before a hop would run past the end: at 44.1 kHz, 344 hops fit and the last 68
        // samples are skipped, while 48 kHz divides evenly into 375. The analysers keep their
        // state across the jump.
        if (first + 128 > samples.size())
            first = 0;
        fft->PushSamples (samples.data() + first, 128);
        first += 128;
        fft->AnalyseHop();
        fft->ComputeFeatures (rows.data());
        timer.Time ([&] {
            chord->PushSpectrum (*fft, frame);
            upper->PushSpectrum (*fft);
            for (const int32_t note : notes)
            {
                agreement57::CandidateDetail detail;
                // The octave above is named as the rival: 69 for note 57, itself a chord note,
                // then 76 and 81. The chord analysis must run first, since its verdict and this
                // detail are inputs to the upper analysis.
                detail.rival0 = note + 12;
                const auto verdict = chord->AnalyseNote (note, detail);
                benchmark::DoNotOptimize (upper->AnalyseNote (note, verdict, detail, frame));
            }
            const auto salience = table.Salience (*fft, frame);
            benchmark::DoNotOptimize (evidence->Evaluate (*fft, salience.data()));
        });
    }
    timer.Report (state);
}
BENCHMARK (ChordEvidenceHop)->Arg (44100)->Arg (48000);

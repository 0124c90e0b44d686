#include "bench/support/HopTimer.h"
#include "tests/support/tracker_engine/HarmonicTones.h"
#include "tests/support/tracker_engine/ScorerRings.h"
#include "tests/support/tracker_engine/ScorerTestWeights.h"
#include "tracker_engine/core_tracker/AdmissionNetwork.h"
#include "tracker_engine/core_tracker/GuitarTracker.h"
#include "tracker_engine/core_tracker/HarmonicMeasurement.h"
#include "tracker_engine/core_tracker/LearnedAdmissionScorer.h"
#include "tracker_engine/core_tracker/MonophonicPitchTracker.h"
#include "tracker_engine/scorer/DenseNetwork.h"

#include <malloc.h>

#include <chrono>
#include <memory>
#include <random>
#include <vector>

namespace
{
    GuitarTrackerConfig StockConfig (double rate) { return { rate, 40, 88, 6, 128, 0, -60.0f, 0.9f, 24.0f, 0 }; }

    enum Input { silence, note, noise, chord, held };

    // The notes of the held input, which the scorer is made to hold.
    constexpr int32_t kHeldNotes[] { 45, 52, 57 };

    // Two seconds of the input, to be fed in hops round and round.
    std::vector<float> Signal (Input input, int32_t rate)
    {
        const auto length = 2 * rate / 128 * 128;
        if (input == note)
            return RenderHarmonicTones ({ { 52, 0.3f, 0, 4.0f } }, length, rate);
        if (input == held)
            return RenderHarmonicTones ({ { kHeldNotes[0], 0.15f, 0, 4.0f }, { kHeldNotes[1], 0.15f, 0, 4.0f },
                                          { kHeldNotes[2], 0.15f, 0, 4.0f } },
                                        length, rate);
        if (input == chord)
            return RenderHarmonicTones ({ { 40, 0.15f, 0, 4.0f }, { 45, 0.15f, 0, 4.0f }, { 50, 0.15f, 0, 4.0f },
                                          { 55, 0.15f, 0, 4.0f }, { 59, 0.15f, 0, 4.0f }, { 64, 0.15f, 0, 4.0f } },
                                        length, rate);
        std::vector<float> samples (static_cast<size_t> (length), 0.0f);
        if (input == noise)
        {
            std::mt19937 random (3);
            std::normal_distribution<float> gauss (0.0f, 0.1f);
            for (auto& s : samples)
                s = gauss (random);
        }
        return samples;
    }
}

// One hop of the monophonic tracker: the filters over 128 samples and the hop's autocorrelation.
static void MonophonicTrackerHop (benchmark::State& state)
{
    const auto rate = static_cast<int32_t> (state.range (0));
    const auto samples = Signal (static_cast<Input> (state.range (1)), rate);
    auto tracker = std::make_unique<MonophonicPitchTracker> (StockConfig (rate));
    size_t position = 0;
    HopTimer timer;
    for (auto _ : state)
    {
        timer.Time ([&] { tracker->Process (samples.data() + position, 128); });
        benchmark::DoNotOptimize (tracker->estimate);
        position = (position + 128) % samples.size();
    }
    timer.Report (state);
}
BENCHMARK (MonophonicTrackerHop)
    ->ArgNames ({ "rate", "input" })
    ->Args ({ 44100, silence })
    ->Args ({ 44100, note })
    ->Args ({ 44100, noise })
    ->Args ({ 48000, note });

// One probe in each form the core tracker uses: whole periods, whole periods with a rival, and the 12-ms Hann window.
static void HarmonicProbe (benchmark::State& state)
{
    const auto rate = static_cast<int32_t> (state.range (0));
    const auto samples = Signal (note, rate);
    auto tracker = std::make_unique<MonophonicPitchTracker> (StockConfig (rate));
    tracker->Process (samples.data(), static_cast<uint64_t> (rate) / 2 / 128 * 128);
    const auto form = state.range (1);
    HarmonicMeasurement measurement;
    HopTimer timer;
    for (auto _ : state)
    {
        timer.Time ([&] {
            ProbeHarmonicAmplitudes (measurement, *tracker, form != 2, 52.0f, form == 1 ? 64.0f : 0.0f,
                                     form == 2 ? 12.0f : 0.0f);
        });
        benchmark::DoNotOptimize (measurement);
    }
    timer.Report (state);
}
BENCHMARK (HarmonicProbe)->ArgNames ({ "rate", "form" })->Args ({ 44100, 0 })->Args ({ 44100, 1 })->Args ({ 44100, 2 });

// Building the scorer with the stock configuration: time, heap bytes it holds and allocations made.
static void ScorerConstruction (benchmark::State& state)
{
    const auto rate = static_cast<double> (state.range (0));
    double heapBytes = 0.0;
    for (auto _ : state)
    {
        AudioThreadAllocations::Reset();
        const auto before = mallinfo2().uordblks;
        std::unique_ptr<LearnedAdmissionScorer> scorer;
        {
            AudioThreadAllocations::ScopedAudioThread counted;
            scorer = std::make_unique<LearnedAdmissionScorer> (StockConfig (rate), true);
        }
        heapBytes = static_cast<double> (mallinfo2().uordblks - before);
        benchmark::DoNotOptimize (scorer.get());
        state.PauseTiming();
        scorer.reset();
        state.ResumeTiming();
    }
    state.counters["heap_bytes"] = heapBytes;
    state.counters["object_bytes"] = static_cast<double> (sizeof (LearnedAdmissionScorer));
    state.counters["allocations"] = static_cast<double> (AudioThreadAllocations::Count());
}
BENCHMARK (ScorerConstruction)->Arg (44100)->Arg (48000)->Unit (benchmark::kMicrosecond);

namespace
{
    // A scorer pass scripted in place: three notes every hop, the top one restruck under a new key every 64 hops.
    void ThreeScriptedNotes (void*, LearnedAdmissionScorer& scorer)
    {
        const uint64_t hop = scorer.frame.time / 128;
        const float pitches[] { 52.0f, 59.0f, 64.0f };
        for (int32_t i = 0; i < 3; ++i)
        {
            const uint64_t key = i < 2 ? static_cast<uint64_t> (i + 1) : 3 + hop / 64;
            scorer.frame.notes[i] = { key, static_cast<int32_t> (pitches[i]), pitches[i], 0.0f, 0.1f, 0.9f, 0 };
            scorer.noteScores[static_cast<size_t> (pitches[i])].score = 0.95f;
        }
        scorer.frame.count = 3;
        if (hop % 64 == 0)
            scorer.noteStrikeTimes[64] = scorer.frame.time;
    }
}

// GuitarTracker::Process over one hop: the monophonic mode, and mode 2 with the scorer's pass scripted (three notes).
static void GuitarTrackerHop (benchmark::State& state)
{
    const auto rate = static_cast<int32_t> (state.range (0));
    const auto mode = static_cast<int32_t> (state.range (1));
    const auto samples = Signal (note, rate);
    auto tracker = std::make_unique<GuitarTracker> (StockConfig (rate), mode, 0.9f, 1.1f);
    tracker->scorer.hopStep = { &ThreeScriptedNotes, nullptr };
    size_t position = 0;
    HopTimer timer;
    for (auto _ : state)
    {
        timer.Time ([&] { tracker->Process (samples.data() + position, 128, nullptr, nullptr); });
        benchmark::DoNotOptimize (tracker->output);
        position = (position + 128) % samples.size();
    }
    timer.Report (state);
}
BENCHMARK (GuitarTrackerHop)->ArgNames ({ "rate", "mode" })->Args ({ 48000, 1 })->Args ({ 48000, 2 })->Args ({ 44100, 2 });

// The per-frame analysis of mode 2 with six voices over a six-note chord while another monophonic note starts: five
// release tests with the rival cancelled, one peak refresh and six shadow records per hop.
static void GuitarTrackerSixVoices (benchmark::State& state)
{
    constexpr int32_t kRate = 48000;
    constexpr float kPitches[] { 40.0f, 45.0f, 50.0f, 55.0f, 59.0f, 64.0f };
    std::vector<HarmonicTone> tones;
    for (const float pitch : kPitches)
        tones.push_back ({ static_cast<int32_t> (pitch), 0.1f, 0, 4.0f });
    const auto chord = RenderHarmonicTones (tones, kRate / 2 / 128 * 128, kRate);
    auto tracker = std::make_unique<GuitarTracker> (StockConfig (kRate), 2, 0.9f, 1.1f);
    tracker->monoAnalysis->Process (chord.data(), chord.size());

    const uint64_t now = chord.size();
    CoreFrame frame;
    frame.time = now;
    frame.count = 6;
    std::array<VoiceRecord, CoreFrame::kMaximumNotes> voices {};
    for (size_t i = 0; i < 6; ++i)
    {
        const float pitch = kPitches[i];
        frame.notes[i] = { i + 1, static_cast<int32_t> (pitch), pitch, 0.0f, 0.1f, 0.9f, 0 };
        auto& voice = voices[i];
        voice.key = i + 1;
        voice.note = static_cast<int32_t> (pitch);
        voice.pitch = pitch;
        voice.sourceKey = i + 1;
        voice.monoNoteId = i == 5 ? 50 : 7;
        voice.peaksTime = now - 128;
        voice.windowLevelPeak = 0.1f;
        for (size_t h = 0; h < 16; ++h)
            voice.harmonicPeaks[h] = 0.1f / static_cast<float> (h + 1);
        tracker->scorer.noteScores[static_cast<size_t> (pitch)].score = 0.5f;
    }
    tracker->monoFrame.count = 1;
    tracker->monoFrame.notes[0] = { 50, 64, 64.0f, 329.6f, 0.1f, 0.99f, now - 256 };
    tracker->scorer.noteScores[64].score = 1.0f;
    tracker->monoAnalysis->estimate.pitch = 64.0f;
    tracker->monoAnalysis->estimate.clarity = 0.99f;
    tracker->monoAnalysis->estimate.voiced = true;

    HopTimer timer;
    for (auto _ : state)
    {
        tracker->voices = voices;
        tracker->releasedKeys = {};
        timer.Time ([&] { tracker->AnalyseFrame (frame); });
        benchmark::DoNotOptimize (tracker->output);
    }
    timer.Report (state);
}
BENCHMARK (GuitarTrackerSixVoices);

// The learned admission path's share of a hop: appending the record, building the features and evaluating the network.
static void AdmissionHistoryHop (benchmark::State& state)
{
    const auto rate = static_cast<double> (state.range (0));
    auto history = std::make_unique<HopHistory> (StockConfig (rate));
    std::array<NoteScore, LearnedAdmissionScorer::kTableNotes> scores {};
    for (size_t note = 40; note <= 88; note += 5)
        scores[note] = { 0.6f, 0.4f, 0 };
    CoreFrame frame;
    frame.count = 3;
    for (int32_t i = 0; i < 3; ++i)
        frame.notes[i].pitch = 52.0f + 7.0f * static_cast<float> (i);
    MonophonicPitchEstimate mono { 0, 64.1f, 0.98f, 0.01f, 0.01f, 20.0f, 0.98f, 0.5f, true };
    AdmissionFeatures features;
    float score = 0.0f;
    HopTimer timer;
    for (auto _ : state)
    {
        mono.time += 128;
        frame.time = mono.time;
        timer.Time ([&] {
            history->Append (mono, scores, frame);
            score = EvaluateAdmissionNetwork (AdmissionNetwork::Trained(), history->BuildFeatures (features));
        });
        benchmark::DoNotOptimize (score);
    }
    timer.Report (state);
}
BENCHMARK (AdmissionHistoryHop)->Arg (44100)->Arg (48000);
// The scorer's own per-hop pass on its own: level, both spectra, the spectrum history, the 49 candidate records and
// their networks, admission, pitch refinement and the slots. nets 0: the compiled-in weights; nets 1: constant
// networks that admit six pitches every loud hop, so that notes start, are held and released. The held input makes
// the scorer hold its three notes, freshly, before every hop: the held-note checks then measure each note the
// networks leave out.
static void ScorerPassHop (benchmark::State& state)
{
    const auto rate = static_cast<int32_t> (state.range (0));
    const auto input = static_cast<Input> (state.range (1));
    const auto samples = Signal (input, rate);
    ScorerTestWeights nets;
    if (state.range (2) == 1)
        nets.Constant (ScorerTestWeights::fast, 10.0f).Constant (ScorerTestWeights::presence, 10.0f);
    auto scorer = state.range (2) == 1 ? std::make_unique<LearnedAdmissionScorer> (StockConfig (rate), true, nets.Weights())
                                       : std::make_unique<LearnedAdmissionScorer> (StockConfig (rate), true);
    size_t position = 0;
    HopTimer timer;
    for (auto _ : state)
    {
        if (input == held)
            for (const int32_t p : kHeldNotes)
            {
                scorer->slots[static_cast<size_t> (p)] = {};
                HoldScorerNote (*scorer, p, static_cast<float> (p), static_cast<uint64_t> (p), 0);
            }
        timer.Time ([&] { scorer->Process (samples.data() + position, 128, nullptr, nullptr); });
        benchmark::DoNotOptimize (scorer->frame);
        position = (position + 128) % samples.size();
    }
    timer.Report (state);
}
BENCHMARK (ScorerPassHop)
    ->ArgNames ({ "rate", "input", "nets" })
    ->ArgsProduct ({ { 44100, 48000 }, { silence, note, chord, held }, { 0, 1 } });

// The first admission network over four candidate rows: four single evaluations (batch 1) or one batch of four.
static void FastNetworkRows (benchmark::State& state)
{
    std::mt19937 random (17);
    std::uniform_real_distribution<float> uniform (-0.1f, 0.1f);
    std::vector<float> weights (static_cast<size_t> (FastNetwork::kFloats));
    std::vector<float> rows (4 * 986);
    for (auto* values : { &weights, &rows })
        for (auto& v : *values)
            v = uniform (random);
    const bool batch = state.range (0) == 4;
    float scores[4] {};
    for (auto _ : state)
    {
        if (batch)
            FastNetwork::Evaluate4 (weights.data(), rows.data(), scores);
        else
            for (int32_t r = 0; r < 4; ++r)
                scores[r] = FastNetwork::Evaluate (weights.data(), rows.data() + 986 * r);
        benchmark::DoNotOptimize (scores);
    }
    state.SetItemsProcessed (4 * state.iterations());
    state.counters["ns_per_row"] = benchmark::Counter (4.0 * static_cast<double> (state.iterations()),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK (FastNetworkRows)->ArgName ("batch")->Arg (1)->Arg (4);

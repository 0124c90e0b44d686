#include "bench/support/HopTimer.h"
#include "tracker_engine/scorer/HarmonicStability.h"
#include "tracker_engine/scorer/MonophonicContext.h"
#include "tracker_engine/scorer/ReattackWatch.h"

#include <cmath>
#include <numbers>
#include <vector>

namespace
{
    // The stock analysis ring at 44.1 kHz holding a steady tone of MIDI pitch with harmonics 1..8 at 0.4/h.
    std::vector<float> SteadyRing (double pitch)
    {
        const double f0 = 440.0 * std::exp2 ((pitch - 69.0) / 12.0);
        std::vector<float> ring (2816);
        for (size_t t = 0; t < ring.size(); ++t)
        {
            double x = 0.0;
            for (int h = 1; h <= 8; ++h)
                x += 0.4 / h * std::cos (2.0 * std::numbers::pi * h * f0 * static_cast<double> (t) / 44100.0 + h);
            ring[t] = static_cast<float> (x);
        }
        return ring;
    }
}

// The monophonic context at hop start at its worst: a lone held note the monophonic part agrees with, so the trend
// fit, the glide decision and the glide coherence all run every hop.
static void MonophonicContextHop (benchmark::State& state)
{
    const auto ring = SteadyRing (45.0);
    MonophonicContext::Hop hop;
    hop.learnedPath = true;
    hop.monoCurrent = true;
    hop.monoPitch = 45.0f;
    hop.monoConfidence = 1.0f;
    hop.heldCount = 1;
    hop.heldKey = 1;
    hop.heldPitch = 45.0f;
    hop.heldAge = 10000;
    hop.ring = { ring.data(), static_cast<int32_t> (ring.size()), 0 };
    hop.sampleRate = 44100.0;
    hop.hopSize = 128;
    hop.levelFloor = 0.001f;
    MonophonicContext context;
    HopTimer timer;
    for (auto _ : state)
    {
        timer.Time ([&] { context.Update (hop); });
        benchmark::DoNotOptimize (context);
    }
    timer.Report (state);
    state.counters["stable_hops"] = context.stableHops;
}
BENCHMARK (MonophonicContextHop);

// The glide coherence along a glide of 20 semitones per second, whose lags are found sample by sample.
static void GlideCoherenceWhileGliding (benchmark::State& state)
{
    const auto ring = SteadyRing (45.0);
    const SampleRingView view { ring.data(), static_cast<int32_t> (ring.size()), 0 };
    HopTimer timer;
    for (auto _ : state)
        timer.Time ([&] { benchmark::DoNotOptimize (MeasureGlideCoherence (view, 44100.0, 45.0f, 20.0f, 0.001f)); });
    timer.Report (state);
}
BENCHMARK (GlideCoherenceWhileGliding);

// One sounding note's re-attack watch at its worst: a lone, latched, recently re-confirmed note whose attack score
// asks for the harmonic stability analysis of its fundamental on every hop (a low note, so its neighbouring
// harmonics share the lobe and the fits take three frequencies).
static void ReattackWatchWorstHop (benchmark::State& state)
{
    ProjectionWindow window;
    window.Configure (44100.0, 12.0);
    const float pitch = 45.0f;
    const auto ring = SteadyRing (pitch);
    struct Recheck
    {
        const ProjectionWindow* window;
        SampleRingView ring;
        float pitch;
        int32_t asked = 0;
    } recheck { &window, { ring.data(), static_cast<int32_t> (ring.size()), 0 }, pitch };
    const ReattackWatch::UnsteadyCheck unsteady { [] (void* context)
                                                  {
                                                      auto& r = *static_cast<Recheck*> (context);
                                                      ++r.asked;
                                                      HarmonicStabilityRecord record;
                                                      AnalyseHarmonicStability (record, *r.window, r.ring, nullptr, 0,
                                                                                r.pitch, 1e-4);
                                                      return record.unsteadiness[0] > 0.35;
                                                  },
                                                  &recheck };
    ReattackHop hop;
    hop.now = 1 << 20;
    hop.sampleRate = 44100.0;
    hop.captureEnabled = true;
    hop.learnedPath = true;
    hop.monoCurrent = true;
    hop.monoPitch = pitch;
    hop.monoConfidence = 1.0f;
    hop.singleNoteHops = 17;
    hop.singleNoteCap = 17;
    hop.monoUnsettled = true;
    ReattackNote note;
    note.pitch = pitch;
    note.attackAt = note.referenceAt = 1000;
    note.secondScore = 0.1f;
    note.attackScore = 0.1f;
    note.attackScored = true;
    note.repeatScored = true;
    ReattackWatch watch;
    for (int32_t i = 0; i < 3; ++i)
        watch.Step (hop, note, unsteady);
    note.attackScore = 0.9995f;
    HopTimer timer;
    for (auto _ : state)
    {
        hop.now += 128;
        note.reconfirmedAt = hop.now;
        watch.attackLowLatched = true;
        watch.monoReattackHops = 0;
        timer.Time ([&] { benchmark::DoNotOptimize (watch.Step (hop, note, unsteady)); });
    }
    timer.Report (state);
    state.counters["rechecks_per_hop"] = static_cast<double> (recheck.asked) / static_cast<double> (state.iterations() + 3);
}
BENCHMARK (ReattackWatchWorstHop);

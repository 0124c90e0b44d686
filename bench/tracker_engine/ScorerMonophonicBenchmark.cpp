#include "bench/support/HopTimer.h"
#include "tests/support/tracker_engine/HarmonicTones.h"
#include "tracker_engine/scorer/HarmonicStability.h"
#include "tracker_engine/scorer/MonophonicContext.h"
#include "tracker_engine/scorer/MonophonicOctaveAdmission.h"
#include "tracker_engine/scorer/ReattackWatch.h"

#include <array>
#include <cmath>
#include <memory>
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

// The octave admission's worst hop: the reported jump fails its features, so the search runs to its end with the
// comb evidence, the period confirmation, three feature measurements and the spectrum check, and admits the pitch
// 11 semitones up that it found on the hop before. The confirmation's decimation has no new samples to take.
static void OctaveAdmissionWorstHop (benchmark::State& state)
{
    const int32_t rate = 44100;
    const int64_t end = 128 * 138;
    const auto rendered = RenderHarmonicTones ({ { 57, 0.3f, 0, 3.0f }, { 68, 0.3f, end - 1323, 3.0f } }, end, rate);
    std::vector<float> ring (CaptureRingView::kLength);
    for (int64_t t = end - CaptureRingView::kLength; t < end; ++t)
        ring[static_cast<size_t> (t % CaptureRingView::kLength)] = rendered[static_cast<size_t> (t)];

    std::array<float, 128> admission {};
    std::array<bool, 128> admitted {}, holding {};
    std::array<float, 128> admittedScore {};
    std::array<int32_t, 128> lockout {};
    admission[68] = 0.3f;
    admission[69] = 0.2f;
    admission[70] = 0.1f;
    holding[57] = true;
    OctaveJumpState jump;
    auto confirmation = std::make_unique<PitchConfirmation>();
    auto peaks = std::make_unique<SpectralPeakScratch>();
    OctaveAdmissionHop hop;
    hop.now = static_cast<uint64_t> (end);
    hop.sampleRate = rate;
    hop.lowPitch = 40;
    hop.highPitch = 88;
    hop.maxNotes = 6;
    hop.monoNoteKey = 1;
    hop.monoNotePitch = 57;
    hop.monoNoteValue = 57.0f;
    hop.activeSlots = 1;
    hop.jumpPitch = 70;
    hop.admission = admission.data();
    hop.admitted = admitted.data();
    hop.admittedScore = admittedScore.data();
    hop.holding = holding.data();
    hop.reentryLockout = lockout.data();
    hop.state = &jump;
    hop.confirmation = confirmation.get();
    hop.capture = { ring.data(), static_cast<int32_t> (end % CaptureRingView::kLength) };
    hop.peaks = peaks.get();
    MonophonicOctaveAdmission step;
    int64_t admissions = 0;
    HopTimer timer;
    for (auto _ : state)
    {
        jump.nextSearchAt = 0;
        jump.pendingSearchPitch = 68;
        jump.pendingSearchAt = hop.now - 128;
        admitted[68] = false;
        confirmation->BeginHop();
        timer.Time ([&] { step.Admit (hop); });
        admissions += step.leadPitch == 68 ? 1 : 0;
    }
    timer.Report (state);
    state.counters["admitted_share"] = static_cast<double> (admissions) / static_cast<double> (state.iterations());
}
BENCHMARK (OctaveAdmissionWorstHop);

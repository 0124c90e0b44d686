/*
 * Turns a seed into a short guitar performance with known notes, then runs it through the core
 * tracker and labels the hops at which the tracker decided on a note. Both makers draw their picks
 * from the same phrase builder, so a seed plays the same notes whether they are synthesised or
 * rendered from the sound font. Audio and truth travel together in a Performance: in Record the
 * audio drives the tracker, while the truth drives the scorer and the labels.
 */
#include "tools/network_trainer/AdmissionCorpus.h"

#include "tests/support/pluck/PluckedGuitar.h"
#include "tests/support/pluck/SampledGuitar.h"
#include "tests/support/tracker_engine/ScriptedScorer.h"
#include "tracker_engine/core_tracker/AdmissionNetwork.h"
#include "tracker_engine/core_tracker/GuitarTracker.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>

namespace
{
    constexpr double kSeconds = 12.0;

    // One played note: its string, fret, onset and how long it rings.
    struct Pick
    {
        int string = 0;
        int fret = 0;
        double onset = 0.0;
        double duration = 0.5;
        float velocity = 0.8f;
        // Picked and heard close to the bridge: a thin fundamental under strong upper partials.
        bool bridge = false;
    };

    // The phrase of a seed: a run of events, each a single note, a chord, an octave shape, a short damped note, a note
    // picked and heard near the bridge or a note plucked over one still ringing, on distinct strings within an event.
    std::vector<Pick> Phrase (uint32_t seed)
    {
        // All draws come from this one generator in sequence, so adding, removing or reordering
        // one changes the rest of the phrase. Brace lists evaluate left to right, which keeps the
        // order of the draws inside them fixed.
        std::mt19937 random (seed);
        const auto uniform = [&] (double a, double b) { return std::uniform_real_distribution<double> (a, b) (random); };
        const auto integer = [&] (int a, int b) { return std::uniform_int_distribution<int> (a, b) (random); };
        const auto velocity = [&] { return static_cast<float> (uniform (0.35, 1.0)); };
        std::vector<Pick> picks;
        double t = 0.2;
        // No event begins in the last 1.6 s, which is also the longest ring drawn below.
        while (t < kSeconds - 1.6)
        {
            switch (integer (0, 5))
            {
                case 0:
                    picks.push_back ({ integer (0, 5), integer (0, 12), t, uniform (0.4, 1.2), velocity() });
                    break;
                case 1:
                {
                    const int lowest = integer (0, 3);
                    // The count is limited by the strings left above the lowest: from string 3 it
                    // is 2 or 3, so s ends at 5 at the latest.
                    const int strings = integer (2, 6 - lowest);
                    const int fret = integer (0, 7);
                    const double spread = uniform (0.005, 0.025);
                    const double ring = uniform (0.8, 1.5);
                    const float v = velocity();
                    for (int s = lowest; s < lowest + strings; ++s)
                        picks.push_back ({ s, fret + integer (0, 2), t + spread * (s - lowest), ring, v });
                    break;
                }
                case 2:
                {
                    // Root and octave two strings up (two frets more, three across the B string); the octave is
                    // often damped while the root rings on.
                    const int s = integer (0, 3);
                    const int fret = integer (0, 9);
                    const double ring = uniform (0.8, 1.4);
                    const float v = velocity();
                    picks.push_back ({ s, fret, t, ring, v });
                    // From the D string (s = 2) the B string lies 9 semitones up, so 3 more frets
                    // make the octave; from low E to D it is 10, so 2 do.
                    picks.push_back ({ s + 2, fret + (s + 2 >= 4 ? 3 : 2), t + uniform (0.0, 0.02),
                                       integer (0, 1) == 0 ? ring : uniform (0.15, 0.4), v });
                    break;
                }
                case 3:
                    picks.push_back ({ integer (0, 5), integer (0, 12), t, uniform (0.08, 0.2), velocity() });
                    break;
                case 4:
                    picks.push_back ({ integer (0, 5), integer (0, 12), t, uniform (0.6, 1.4), velocity(), true });
                    break;
                default:
                {
                    const int s = integer (0, 3);
                    picks.push_back ({ s, integer (0, 7), t, uniform (1.2, 1.6), velocity() });
                    // The second note takes a higher string, so it does not stop the first, which
                    // rings for at least 1.2 s while this one enters within 0.6 s.
                    picks.push_back ({ integer (s + 1, 5), integer (0, 9), t + uniform (0.25, 0.6), uniform (0.4, 0.9), velocity() });
                    break;
                }
            }
            t += uniform (0.9, 1.6);
        }
        return picks;
    }

    int KeyOf (const Pick& pick) { return PluckedGuitar::kStandardTuning[static_cast<size_t> (pick.string)] + pick.fret; }
}

AdmissionCorpus::Performance AdmissionCorpus::Plucked (uint32_t seed)
{
    const int rate = seed % 2 == 0 ? 44100 : 48000;
    PluckedGuitar guitar (rate, seed);
    for (const auto& pick : Phrase (seed))
    {
        PluckedNote note;
        note.onset = pick.onset;
        note.duration = pick.duration;
        note.string = pick.string;
        note.pitch = KeyOf (pick);
        note.velocity = pick.velocity;
        if (pick.bridge)
        {
            note.sound.pickPosition = 0.06;
            note.sound.pickupPosition = 0.04;
        }
        guitar.Add (note);
    }
    auto recording = guitar.Play (kSeconds);
    return { "plucked-" + std::to_string (seed), rate, std::move (recording.mono), std::move (recording.truth) };
}

AdmissionCorpus::Performance AdmissionCorpus::Sampled (uint32_t seed, std::string& error)
{
    const int rate = seed % 2 == 0 ? 44100 : 48000;
    // Rate follows seed % 2 and program seed % 4, so the two are tied: programs at offsets 0 and 2
    // are rendered at 44.1 kHz, those at 1 and 3 at 48 kHz.
    const int program = SampledGuitar::kNylonGuitar + static_cast<int> (seed % 4);
    std::vector<SampledGuitar::PhraseNote> phrase;
    // Velocity maps onto the MIDI range: 0.35 gives 70 and 1.0 gives 127. The bridge flag is not
    // passed on.
    for (const auto& pick : Phrase (seed))
        phrase.push_back ({ pick.onset, pick.duration, KeyOf (pick), static_cast<int> (std::lround (40 + 87 * pick.velocity)) });
    auto rendered = SampledGuitar::Render (phrase, program, rate, error);
    if (! rendered)
        return { "sampled-" + std::to_string (seed), rate, {}, {} };
    return { "sampled-" + std::to_string (seed), rate, std::move (rendered->mono), std::move (rendered->truth) };
}

std::vector<AdmissionCorpus::Sample> AdmissionCorpus::Record (const Performance& performance, float learnedFloor)
{
    const GuitarTrackerConfig config { static_cast<double> (performance.rate), 40, 88, 6, 128, 0, -60.0f, 0.9f, 24.0f, 0 };
    auto tracker = std::make_unique<GuitarTracker> (config, 2, 0.9f, learnedFloor);
    OracleScorer oracle (performance.truth);
    oracle.Attach (tracker->scorer);

    struct Run
    {
        GuitarTracker* tracker;
        const Performance* performance;
        std::vector<Sample> samples;
    } run { tracker.get(), &performance, {} };
    // The callback captures nothing and reaches its state through the context pointer, which must
    // be the Run handed to Process. It reads the tracker's members as they stand at this hop, so a
    // sample cannot be built after the run.
    const auto keep = [] (void* context, const CoreFrame* frame) {
        auto& r = *static_cast<Run*> (context);
        const auto& t = *r.tracker;
        if (t.monoFrame.count == 0)
            return;
        Sample sample;
        t.history->BuildFeatures (sample.features);
        sample.learnedScore = EvaluateAdmissionNetwork (AdmissionNetwork::Trained(), sample.features);
        sample.mono = t.monoAnalysis->estimate;
        sample.decided = t.monoFrame.notes[0];
        // The pitch is rounded to index the score table, 52.4 to 52; outside the table
        // decidedScore stays 0.
        const auto d = std::lround (sample.decided.pitch);
        if (d >= 0 && d < LearnedAdmissionScorer::kTableNotes)
            sample.decidedScore = t.scorer.noteScores[static_cast<size_t> (d)].score;

        const double now = static_cast<double> (frame->time) / r.performance->rate;
        const double pitch = sample.decided.pitch;
        bool sounding = false;
        bool partial = false;
        for (const auto& played : r.performance->truth)
        {
            if (now < played.onset || now >= played.offset)
                continue;
            const double distance = pitch - played.SteadyPitch();
            sounding = sounding || std::abs (distance) < 0.5;
            // Newness counts from the attack, or from the onset if no attack is known: with an
            // attack at 1.00 s a hop at 1.03 s qualifies, one at 1.06 s does not.
            const double heard = played.attack.value_or (played.onset);
            sample.newNote = sample.newNote || (std::abs (distance) < 0.5 && now >= heard && now - heard <= 0.05);
            // The twelfth is the third harmonic, 12·log2(3) = 19.01955 semitones up.
            for (const double above : { 12.0, 19.01955, 24.0 })
                partial = partial || std::abs (distance - above) < 0.5;
        }
        // Settled after the loop because a later truth note may be the decided one: with 40 and 52
        // both sounding, 52 is an octave above 40 and yet no partial. A new note is also a
        // sounding one, so a sample is never both.
        sample.partial = partial && ! sounding;
        r.samples.push_back (sample);
    };
    for (size_t first = 0; first < performance.mono.size(); first += 512)
        tracker->Process (performance.mono.data() + first, std::min<size_t> (512, performance.mono.size() - first), keep, &run);
    return run.samples;
}

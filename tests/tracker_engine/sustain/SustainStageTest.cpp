/*
 * Checks the sustain stage from its smallest decisions up to whole runs over audio. The factory,
 * the gate on what gets measured and the acceptance rule are tried with hand-set numbers at their
 * limits. Accepted candidates are then followed into the refiner, where acceptance shows as a
 * changed note key. The later tests pair synthesized string plucks with a scripted inner engine,
 * so the inner notes are known in advance and a key outside the script must come from the stage.
 * Helpers build one passing candidate and measure, which the cases copy and spoil one value at a
 * time.
 */
#include "tests/support/pluck/PluckedGuitar.h"
#include "tests/support/tracker_engine/ScriptedTrackerEngine.h"
#include "tests/support/tracker_engine/StageInvariants.h"
#include "tests/tracker_engine/repick/RepickTestSignals.h"
#include "tracker_engine/stages/identity/IdentityStream.h"
#include "tracker_engine/stages/repick/RepickStream.h"
#include "tracker_engine/stages/sustain/SustainStream.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <typeinfo>
#include <vector>

using repick::RepickCandidate;
using repick::RepickRefiner;
using repick_test::HopAt;
using sustain::AcceptSustainCandidate;
using sustain::SustainCandidateMeasure;
using sustain::SustainSettings;

namespace
{
    // The key expected for the first note a refiner re-keys. Each run builds its own refiner or
    // stage, so the numbering starts afresh and the value can be compared exactly.
    constexpr uint64_t kFirstRepick = RepickRefiner::kKeyFlag + 1;

    // A unique phase-coherence candidate that the energy-growth rule of the repick stage accepts.
    RepickCandidate GrowingCandidate (uint64_t key = 1)
    {
        RepickCandidate c;
        c.key = key;
        c.note = 50;
        c.unique = true;
        c.strength = 1.3f;
        // Just above the 2.5 that the growth rule asks for; the acceptance test lowers it to 2.4
        // to reach the orthogonal rule.
        c.measurement.growth = 2.6f;
        c.kind = RepickCandidate::coherence;
        return c;
    }

    // onsetScore 1, all fresh energy spread over the harmonics, no rival.
    SustainCandidateMeasure FreshMeasure()
    {
        SustainCandidateMeasure m;
        m.onsetScore = 1.0f;
        // Clears both share limits, 0.52 for a growing candidate and 0.6 for the orthogonal rule,
        // so one measure serves as the passing base for either.
        m.freshShare = 0.7f;
        m.spread = 0.3f;
        m.freshFraction = 0.25f;
        m.orthogonalScore = 8.0f;
        m.priorClarity = 1.0f;
        return m;
    }

    // Dereferencing makes typeid report the engine's dynamic type. The returned reference stays
    // valid after the engine is destroyed, because type_info objects last until the program ends.
    std::type_info const& TypeOf (const std::unique_ptr<live::TrackerEngine>& engine) { return typeid (*engine); }
}

TEST (SustainStage, FactoryAnswersByProfileAndRate)
{
    // 0, 1 and 2 are the repick stage's own engines.
    for (const int profile : { 0, 1, 2 })
        for (const double rate : { 44100.0, 48000.0, 44100.25 })
        {
            const auto engine = sustain::Create (profile, "", rate);
            EXPECT_EQ (TypeOf (engine), TypeOf (repick::Create (profile, "", rate))) << profile << " at " << rate;
        }
    // At the fractional rate 44100.25 these profiles do not get a sustain stage but the same
    // engine type as repick profile 1.
    for (const int profile : { 3, 4 })
        {
            const auto engine = sustain::Create (profile, "", 44100.25);
            EXPECT_EQ (TypeOf (engine), TypeOf (repick::Create (1, "", 44100.25))) << profile;
        }
    struct Case
    {
        int profile;
        double rate;
        bool wraps;
        bool contextFree;
    };
    // Only profile 4 selects the context-free measure; 5 and -2 show that numbers outside 0 to 4
    // behave like 3.
    const Case cases[] = { { 3, 44100.0, true, false }, { 4, 48000.0, true, true }, { 5, 44100.0, true, false },
                           { -2, 48000.0, true, false } };
    for (const auto& c : cases)
    {
        const auto engine = sustain::Create (c.profile, "", c.rate);
        const auto* stream = dynamic_cast<const sustain::Stream*> (engine.get());
        ASSERT_EQ (stream != nullptr, c.wraps) << c.profile << " at " << c.rate;
        if (stream == nullptr)
            continue;
        EXPECT_EQ (stream->Settings().useContextFree, c.contextFree);
        // The analysers take just the measure that the settings will judge by, so these two flags
        // must stay opposite and follow useContextFree.
        EXPECT_EQ (stream->Analysers().MeasuresContextFree(), c.contextFree);
        EXPECT_EQ (stream->Analysers().MeasuresWithContext(), ! c.contextFree);
        EXPECT_EQ (stream->Settings().strengthThreshold, 0.18f);
        EXPECT_EQ (stream->Settings().freshShareThreshold, 0.52f);
        EXPECT_EQ (stream->Settings().rivalThreshold, 0.2f);
        EXPECT_EQ (stream->Settings().altStrengthThreshold, 3.5f);
    }
    // An unsupported rate is refused for the profiles handed to the repick stage too, not just for
    // those that wrap.
    for (const int profile : { 0, 1, 2, 3, 4 })
        EXPECT_THROW (sustain::Create (profile, "", 44000.0), std::invalid_argument) << profile;
}

TEST (SustainStage, MeasuresOnlyCandidatesStrongEnough)
{
    struct Case
    {
        float strength;
        float contrast;
        float growth;
        bool measured;
    };
    // The limits are inclusive: strength must reach 1.2, and either contrast 0.75 or growth 0.15
    // must be reached as well. The fifth case has enough strength but misses both alternatives
    // narrowly, at 0.74 and 0.149.
    const Case cases[] = { { 1.2f, 0.75f, 0.1f, true },  { 1.19f, 0.75f, 0.1f, false }, { 1.2f, 0.74f, 0.1f, false },
                           { 1.2f, 0.0f, 0.15f, true },  { 1.2f, 0.74f, 0.149f, false }, { 5.0f, 2.0f, 3.0f, true } };
    for (const auto& c : cases)
    {
        RepickCandidate candidate;
        candidate.strength = c.strength;
        candidate.measurement.harmonicContrast = c.contrast;
        candidate.measurement.growth = c.growth;
        EXPECT_EQ (sustain::SustainAnalysers::WorthMeasuring (candidate), c.measured)
            << c.strength << " " << c.contrast << " " << c.growth;
    }
}

TEST (SustainStage, AcceptsACandidateByItsFreshEnergy)
{
    const SustainSettings settings;
    struct Case
    {
        const char* name;
        RepickCandidate candidate;
        SustainCandidateMeasure measure;
        bool accepted;
    };
    std::vector<Case> cases;
    const auto fresh = FreshMeasure();
    cases.push_back ({ "fresh", GrowingCandidate(), fresh, true });
    auto notUnique = GrowingCandidate();
    notUnique.unique = false;
    cases.push_back ({ "not unique", notUnique, fresh, false });
    // A default-constructed measure has to be refused, since that is what a hop record holds
    // wherever no measure was filled in.
    cases.push_back ({ "not measured", GrowingCandidate(), SustainCandidateMeasure {}, false });
    // sqrt(0.25) · onsetScore · e: with spread 0 e = 0.35, so onsetScore 1.03 gives 0.18025 and 1.02 0.1785.
    auto narrow = fresh;
    narrow.spread = 0.0f;
    narrow.onsetScore = 1.03f;
    cases.push_back ({ "narrow, just strong enough", GrowingCandidate(), narrow, true });
    narrow.onsetScore = 1.02f;
    cases.push_back ({ "narrow, too weak", GrowingCandidate(), narrow, false });
    auto shared = fresh;
    shared.freshShare = 0.51f;
    cases.push_back ({ "fresh share below 0.52", GrowingCandidate(), shared, false });
    // (1 + 0.3) / (rival + 0.3) ≥ 0.2 up to a rival of 6.2.
    auto rival = fresh;
    // 6.1 gives 1.3 / 6.4 = 0.203, just over the limit, and 6.3 below gives 1.3 / 6.6 = 0.197,
    // just under it.
    rival.rivalOnsetScore = 6.1f;
    rival.rivalNote = 55;
    cases.push_back ({ "weaker than a rival, within the ratio", GrowingCandidate(), rival, true });
    rival.rivalOnsetScore = 6.3f;
    cases.push_back ({ "far weaker than a rival", GrowingCandidate(), rival, false });
    // Without the repick rule (growth below 2.5) the orthogonal measure decides: sqrt(1) · 1 · sqrt(0.25) · 8 = 4.
    auto slow = GrowingCandidate();
    slow.measurement.growth = 2.4f;
    cases.push_back ({ "orthogonal", slow, fresh, true });
    auto weakOrthogonal = fresh;
    weakOrthogonal.orthogonalScore = 6.9f; // 3.45
    cases.push_back ({ "orthogonal too weak", slow, weakOrthogonal, false });
    auto halfShared = fresh;
    // Enough for the 0.52 asked of a growing candidate, so a refusal here shows that the
    // orthogonal rule applies its own stricter share.
    halfShared.freshShare = 0.59f;
    cases.push_back ({ "orthogonal needs a share of 0.6", slow, halfShared, false });
    auto closeRival = fresh;
    // The ratio is about 0.87, far above the 0.2 that suffices for a growing candidate.
    closeRival.rivalOnsetScore = 1.2f; // 1.3 / 1.5 < 0.9
    cases.push_back ({ "orthogonal needs 0.9 against the rival", slow, closeRival, false });
    auto notANumber = fresh;
    // The NaN carries through the square root and the product, and every ordered comparison with
    // it is false. Acceptance must therefore rest on a "reaches the limit" test that holds;
    // rejecting on "is below the limit" would let this case through.
    notANumber.freshFraction = std::nanf ("");
    cases.push_back ({ "NaN", GrowingCandidate(), notANumber, false });
    for (const auto& c : cases)
        EXPECT_EQ (AcceptSustainCandidate (settings, c.candidate, c.measure), c.accepted) << c.name;
}

// Only accepted candidates reach the refiner, which then re-keys from their hop on; which measure counts follows the
// settings.
TEST (SustainStage, RefinesWithTheAcceptedCandidatesOnly)
{
    for (const bool contextFree : { false, true })
    {
        RepickRefiner refiner (44100);
        SustainSettings settings;
        settings.useContextFree = contextFree;
        TrackerFrame frame = octave_test::Frame (128, { { 1, 50.0f }, { 2, 57.0f } });
        sustain::SustainHopRecord hop;
        TrackerFrame out;
        // The first hop has no candidates: it shows the refiner both notes and must leave their
        // keys alone.
        sustain::RefineSustainFrame (refiner, settings, frame, hop, out);
        EXPECT_EQ (out.notes[0].key, 1u);

        frame.header = 256;
        hop.count = 2;
        // Both candidates would pass on their numbers, but the first has its good measure in the
        // field the settings select and the second in the other one. The second is thus judged by
        // a default measure and keeps key 2.
        hop.records[0].candidate = GrowingCandidate (1);
        (contextFree ? hop.records[0].contextFree : hop.records[0].withContext) = FreshMeasure();
        hop.records[1].candidate = GrowingCandidate (2);
        (contextFree ? hop.records[1].withContext : hop.records[1].contextFree) = FreshMeasure();
        sustain::RefineSustainFrame (refiner, settings, frame, hop, out);
        EXPECT_EQ (out.count, 2);
        EXPECT_EQ (out.notes[0].key, kFirstRepick);
        EXPECT_EQ (out.notes[1].key, 2u);
        EXPECT_EQ (out.notes[1].pitch, 57.0f);
    }
}

namespace
{
    // A string plucked at 0.1 s rings under the script's first note; the script restarts it at 0.47 s, and the
    // string is plucked again at 0.5 s (or not).
    struct Scene
    {
        int32_t rate;
        float pitch;
        bool repluck;

        // A soft first pluck and a firm second one.
        std::vector<float> Audio() const
        {
            PluckedGuitar guitar (rate, 11);
            PluckedNote note;
            note.onset = 0.1;
            // Long enough that neither pluck ends inside the 0.8 s clip, so no note release can be
            // mistaken for a cause of a key change.
            note.duration = 0.8;
            note.pitch = pitch;
            // The pitches used below, 45, 57 and 64, land on strings 1, 3 and 5. The second pluck
            // reuses the same note object and so hits the same string.
            note.string = pitch < 50 ? 1 : pitch < 59 ? 3 : 5;
            note.velocity = 0.3f;
            note.sound.decaySeconds = 2.0;
            guitar.Add (note);
            if (repluck)
            {
                note.onset = 0.5;
                note.velocity = 0.9f;
                guitar.Add (note);
            }
            return guitar.Play (0.8).mono;
        }

        std::vector<ScriptedNote> Script() const
        {
            // The restart comes 30 ms, about ten hops, before the second pluck. The inner engine's
            // own key change is therefore already over when the pluck sounds, and the stage has to
            // add a third key for it.
            const auto restart = static_cast<int32_t> (HopAt (rate, 0.47));
            // Hop 1000 lies well past the clip, which is 300 hops at 48 kHz, so the second note
            // lasts to the end.
            return { { static_cast<int32_t> (HopAt (rate, 0.1)) + 2, restart - 1, pitch }, { restart, 1000, pitch } };
        }

        std::vector<TrackerFrame> Run (bool contextFree = false) const
        {
            SustainSettings settings;
            settings.useContextFree = contextFree;
            sustain::Stream stage (settings, rate, std::make_unique<ScriptedTrackerEngine> (Script()));
            const auto audio = Audio();
            return StageInvariants::Run (stage, audio.data(), audio.size(), 256);
        }
    };

    std::set<uint64_t> KeysOf (const std::vector<TrackerFrame>& frames)
    {
        // The set drops repeats and timing: it tells which keys ever appeared, not when or on
        // which note.
        std::set<uint64_t> keys;
        for (const auto& f : frames)
            for (int32_t n = 0; n < f.count; ++n)
                keys.insert (f.notes[n].key);
        return keys;
    }
}

TEST (SustainStage, ARepluckAfterAnInnerRestartGetsANewKeyAndARingingNoteDoesNot)
{
    for (const int32_t rate : { 44100, 48000 })
        for (const float pitch : { 45.0f, 57.0f, 64.0f })
            for (const bool contextFree : { false, true })
            {
                const auto where = testing::Message() << rate << " Hz, MIDI " << pitch << ", context-free "
                                                      << contextFree;
                // Both scripted keys must survive in either scene. Comparing whole sets also fails
                // on any surplus key, so a replucked string may gain exactly one.
                const std::set<uint64_t> inner { ScriptedTrackerEngine::KeyOf (0), ScriptedTrackerEngine::KeyOf (1) };
                auto withRepick = inner;
                withRepick.insert (kFirstRepick);
                EXPECT_EQ (KeysOf (Scene { rate, pitch, true }.Run (contextFree)), withRepick) << where;
                EXPECT_EQ (KeysOf (Scene { rate, pitch, false }.Run (contextFree)), inner) << where;
            }
}

// The sustain analysis needs 24 hops of history: a re-attack before then is never handed to the refiner.
TEST (SustainStage, NothingIsReKeyedInTheFirst23Hops)
{
    const int32_t rate = 44100;
    // Plucked at 0.01 s, restarted by the script at hop 8, plucked again at hop 12 (about 35 ms).
    const auto audio = repick_test::Repluck (rate, 57.0, 0.01, 12 * 128.0 / rate, 0.3);
    sustain::Stream stage ({}, rate, std::make_unique<ScriptedTrackerEngine> (std::vector<ScriptedNote> {
                                         { 2, 7, 57.0f }, { 8, 1000, 57.0f } }));
    // Feeding exactly 23 hops stops one short of the required history, although the second pluck
    // at hop 12 has long sounded. Only the two scripted keys may appear.
    const auto frames = StageInvariants::Run (stage, audio.data(), 23 * 128, 128);
    EXPECT_EQ (KeysOf (frames), (std::set<uint64_t> { ScriptedTrackerEngine::KeyOf (0), ScriptedTrackerEngine::KeyOf (1) }));
}

TEST (SustainStage, KeepsEveryInvariantOfAStage)
{
    // One of the combinations that gains a new key in the test above, so the invariants are
    // checked while a re-key takes place.
    const Scene scene { 48000, 57.0f, true };
    StageInvariants::CheckAll ({ [] (std::unique_ptr<live::TrackerEngine> inner) -> std::unique_ptr<live::TrackerEngine> {
                                    // Each call builds a new stage that takes ownership of the
                                    // inner engine it is given. The rate is written out here and
                                    // must match the scene's 48000.
                                    return std::make_unique<sustain::Stream> (SustainSettings {}, 48000, std::move (inner));
                                },
                                 scene.Script(), scene.Audio() });
}

/*
 * Runs a small probe stage through StageStream to check how stages are chained, reset and
 * destroyed. The probe sums the energy of its input sample by sample and writes that sum and its
 * mark into the notes of each frame, so a test can read from a frame which stages touched it. With
 * one fault switched on, the same probe shows that the StageInvariants checks report failures.
 * Chained probes then log resets and destructions into a shared list whose order is compared. The
 * last two tests call the Wrap and stage rate helpers directly.
 */
#include "tests/support/tracker_engine/ScriptedTrackerEngine.h"
#include "tests/support/tracker_engine/StageInvariants.h"
#include "tracker_engine/stages/StageRate.h"
#include "tracker_engine/stages/StageStream.h"
#include "tracker_engine/stages/Wrap.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{
    // Each value other than none changes one branch of ProbeStage and is paired below with the one
    // check expected to notice it.
    enum class Fault { none, keepsStateOverReset, takesNonFiniteSamples, allocatesPerHop };

    // A stage whose frames depend on everything it heard: each note's pitch moves by the energy of the input so
    // far, and its key carries the stage's mark, so a frame shows which stages refined it and in which order.
    class ProbeStage : public stages::StageStream<ProbeStage>
    {
    public:
        ProbeStage (std::unique_ptr<live::TrackerEngine> inner, uint64_t mark, Fault fault = Fault::none)
            : StageStream (std::move (inner)), mark (mark), fault (fault)
        {
        }

        void AnalyseSample (float x) noexcept
        {
            // One NaN added to energy would stay there and turn every later pitch into NaN until a
            // reset. The replaced sample still counts in samplesHeard, so the comparison with the
            // frame header is not disturbed.
            if (fault != Fault::takesNonFiniteSamples && ! std::isfinite (x))
                x = 0.0f;
            energy += static_cast<double> (x) * x;
            ++samplesHeard;
        }

        void RefineFrame (TrackerFrame& frame) noexcept
        {
            // Every stage of a chain has heard exactly the samples of the hops reported so far.
            consistent = consistent && samplesHeard == frame.header;
            // Neither this count nor consistent is cleared by ResetStage. A single mismatch
            // therefore leaves consistent false for the rest of the probe's life.
            ++framesRefined;
            for (int32_t i = 0; i < frame.count; ++i)
            {
                // Appends the mark as a decimal digit, which stays readable only while marks are
                // below 10. Key 4 passing marks 1 and 2 becomes 41, then 412.
                frame.notes[i].key = frame.notes[i].key * 10 + mark;
                frame.notes[i].pitch += static_cast<float> (energy * 1e-3);
            }
            if (fault == Fault::allocatesPerHop)
                scratch = std::make_unique<int> (1);
        }

        void ResetStage() noexcept
        {
            // With the fault on, the old energy still shifts pitches after a reset, so the same
            // input no longer gives the frames of a new probe.
            if (fault != Fault::keepsStateOverReset)
                energy = 0.0;
            samplesHeard = 0;
            if (onReset != nullptr)
                onReset();
        }

        uint64_t mark;
        Fault fault;
        double energy = 0.0;
        uint64_t samplesHeard = 0;
        int32_t framesRefined = 0;
        bool consistent = true;
        std::unique_ptr<int> scratch;
        // Runs at the end of ResetStage, after the counters are cleared; it may stay empty.
        std::function<void()> onReset;
    };

    // A fixed formula without random values, so every call with the same length returns the same
    // samples. Their magnitude stays within about 0.4.
    std::vector<float> Input (size_t length)
    {
        std::vector<float> samples (length);
        for (size_t i = 0; i < length; ++i)
            samples[i] = 0.3f * std::sin (0.05f * static_cast<float> (i)) + 0.1f * std::sin (0.71f * static_cast<float> (i));
        return samples;
    }

    StageInvariants::Setup ProbeSetup (Fault fault)
    {
        // The fault is captured by value, so the factory stays valid after ProbeSetup returns, and
        // every call builds a new probe around the engine it is given. The input is 30 whole hops
        // plus 77 samples, which ends it inside a hop.
        return { [fault] (std::unique_ptr<live::TrackerEngine> inner) -> std::unique_ptr<live::TrackerEngine> {
                    return std::make_unique<ProbeStage> (std::move (inner), 3, fault);
                },
                 { { 0, 30, 52.0f }, { 4, 12, 59.25f } },
                 Input (30 * 128 + 77) };
    }
}

TEST (StageStream, KeepsEveryInvariantOfAStage)
{
    StageInvariants::CheckAll (ProbeSetup (Fault::none));
}

// The harness is only worth its keep if it notices a stage that breaks the rules.
TEST (StageStream, TheInvariantHarnessCatchesFaultyStages)
{
    struct Case
    {
        const char* name;
        Fault fault;
        void (*check) (const StageInvariants::Setup&);
    };
    const Case cases[] = {
        { "state kept over Reset", Fault::keepsStateOverReset, &StageInvariants::CheckResetMidHop },
        { "NaN taken as it comes", Fault::takesNonFiniteSamples, &StageInvariants::CheckSilenceAndNonFinite },
        { "allocation per hop", Fault::allocatesPerHop, &StageInvariants::CheckNoAllocation },
    };
    for (const auto& c : cases)
    {
        testing::TestPartResultArray failures;
        {
            // While this reporter lives, failures on this thread go into the array instead of
            // failing the test. The inner scope must close before EXPECT_GT runs, or a failure of
            // that expectation would be swallowed as well.
            const testing::ScopedFakeTestPartResultReporter reporter (
                testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
            c.check (ProbeSetup (c.fault));
        }
        EXPECT_GT (failures.size(), 0) << c.name;
    }
}

TEST (StageStream, ChainsFramesOutwardsAndResetsAndDestroysInOrder)
{
    // Engine and stages keep references to this list and write to it from their destructors. It is
    // declared before them so that it outlives them even when the ASSERT below leaves the test
    // early.
    std::vector<std::string> events;
    struct LoggedEngine : ScriptedTrackerEngine
    {
        LoggedEngine (std::vector<std::string>& events)
            : ScriptedTrackerEngine ({ { 0, 100, 60.0f } }), events (events)
        {
        }
        ~LoggedEngine() override { events.push_back ("core destroyed"); }
        void Reset() override
        {
            ScriptedTrackerEngine::Reset();
            events.push_back ("core reset");
        }
        std::vector<std::string>& events;
    };
    struct LoggedProbe : ProbeStage
    {
        LoggedProbe (std::unique_ptr<live::TrackerEngine> inner, uint64_t mark, std::vector<std::string>& events)
            : ProbeStage (std::move (inner), mark), events (events)
        {
            onReset = [this] { this->events.push_back ("stage " + std::to_string (this->mark) + " reset"); };
        }
        // The destructor body runs before the base class lets go of the inner engine, so an outer
        // stage logs its end before the stage it wraps, and the core comes last.
        ~LoggedProbe() { events.push_back ("stage " + std::to_string (mark) + " destroyed"); }
        std::vector<std::string>& events;
    };

    auto innerStage = std::make_unique<LoggedProbe> (std::make_unique<LoggedEngine> (events), 1, events);
    // Taken before ownership moves to the outer stage; it may be used only until outer.reset().
    auto* inner = innerStage.get();
    auto outer = std::make_unique<LoggedProbe> (std::move (innerStage), 2, events);

    const auto input = Input (5 * 128);
    const auto frames = StageInvariants::Run (*outer, input.data(), input.size(), 200);
    ASSERT_EQ (frames.size(), 5u);
    // From key k the inner stage makes k * 10 + 1 and the outer one k * 100 + 12. The opposite
    // order would end in 21.
    EXPECT_EQ (frames[0].notes[0].key, ScriptedTrackerEngine::KeyOf (0) * 100 + 12) << "inner stage first, then outer";
    EXPECT_TRUE (inner->consistent && outer->consistent) << "a stage analysed its span after the inner engine";

    // Three more hops on top of the five already run give the count of 8 expected from both
    // stages.
    outer->Process (input.data(), 3 * 128, nullptr, nullptr);
    EXPECT_EQ (inner->framesRefined, 8);
    EXPECT_EQ (outer->framesRefined, 8) << "without a callback the refinement still runs";

    outer->Reset();
    outer.reset();
    EXPECT_EQ (events, (std::vector<std::string> { "core reset", "stage 1 reset", "stage 2 reset", "stage 2 destroyed",
                                                   "stage 1 destroyed", "core destroyed" }));
}

TEST (StageStream, WrapTakesRingIndicesAcrossTheWrap)
{
    struct Case
    {
        int64_t x;
        int32_t n;
        int32_t expected;
    };
    // The % operator keeps the sign of its left side: -33 % 32 is -1, which has to become 31. The
    // last case needs more than 32 bits for x, and its n of 129 is not a power of two, so a bit
    // mask could not replace the remainder.
    for (const auto& c : { Case { 5, 32, 5 }, Case { 32, 32, 0 }, Case { -1, 32, 31 }, Case { -32, 32, 0 },
                           Case { -33, 32, 31 }, Case { -1, 2048, 2047 }, Case { -4097, 2048, 2047 },
                           Case { (int64_t (1) << 40) + 3, 129, int32_t (((int64_t (1) << 40) + 3) % 129) } })
        EXPECT_EQ (stages::Wrap (c.x, c.n), c.expected) << c.x << " mod " << c.n;
}

TEST (StageStream, RatesAStreamKeeps)
{
    // A rate counts as exact only if it is one already: 44100.25 would round to 44100 and is still
    // refused. StageRate itself rounds to the nearest whole rate, up from 44099.6 and down from
    // 48000.4.
    EXPECT_TRUE (stages::IsExactStageRate (44100.0));
    EXPECT_TRUE (stages::IsExactStageRate (48000.0));
    EXPECT_FALSE (stages::IsExactStageRate (44100.25));
    EXPECT_EQ (stages::StageRate (44099.6), 44100);
    EXPECT_EQ (stages::StageRate (48000.4), 48000);
}

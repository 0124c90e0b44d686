#include "tests/support/pluck/GuitarPhrases.h"
#include "tests/support/pluck/SampledGuitar.h"
#include "tools/network_trainer/ScorerCorpus.h"
#include "tools/track_offline/TrackScore.h"
#include "tools/track_offline/TrackerEngineRun.h"
#include "tracker_engine/live/TrackerEngineHandle.h"

#include <gtest/gtest.h>

#include <array>
#include <iomanip>
#include <iostream>
#include <utility>

// Holds the tracker library's two kinds, with the compiled-in scorer weights, to the note F1 they were measured at on
// a few of the scorer corpus's scoring performances (seeds never trained on) and on performances of the sound font's
// programs that never train. The figures are those of the library's pooled notes; when the trackers or the weights
// improve, record the new figures the test prints.
namespace
{
    constexpr double kF1Margin = 0.03;

    struct Baseline
    {
        const char* set;
        int kind;
        double f1At50;
        double f1At100;
    };

    // Measured with the weights of scripts/train-scorer.sh as installed and the re-attack floors calibrated for them.
    constexpr Baseline kBaselines[] = {
        { "scored", 0, 0.594, 0.771 },
        { "scored", 1, 0.599, 0.772 },
        { "held-out programs", 0, 0.442, 0.716 },
        { "held-out programs", 1, 0.442, 0.716 },
    };

    // Plucked at 44.1 and 48 kHz, one brought down from 88.2 kHz, and the sound font's nylon guitar.
    constexpr uint32_t kScoredSeeds[] = { 300000, 300001, 300002, 300003 };
    // The steel-string acoustic (program 25) and the clean electric (27).
    constexpr uint32_t kHeldOutProgramSeeds[] = { 400015, 400023 };
    constexpr double kSeconds = 8.0;

    struct Pool
    {
        int truth = 0;
        int heard = 0;
        int matched = 0;

        double F1() const { return truth + heard > 0 ? 2.0 * matched / (truth + heard) : 1.0; }
    };

    std::vector<TrackedNote> Track (int kind, const std::vector<float>& samples, int rate)
    {
        auto* engine = CreateTrackerEngine (kind, static_cast<double> (rate));
        if (engine == nullptr)
        {
            ADD_FAILURE() << "the library builds no engine of kind " << kind << " at " << rate << " Hz";
            return {};
        }
        auto heard = RunTrackerEngine (engine, samples, rate);
        DestroyTrackerEngine (engine);
        return heard;
    }

    void Measure (const char* set, const uint32_t* seeds, size_t count)
    {
        for (const auto& baseline : kBaselines)
        {
            if (std::string (baseline.set) != set)
                continue;
            const int kind = baseline.kind;
            std::array<Pool, 2> pools; // onset windows of 50 and 100 ms
            for (size_t i = 0; i < count; ++i)
            {
                std::string error;
                const auto performance = ScorerCorpus::Make (seeds[i], kSeconds, error);
                if (performance.mono.empty() && ! SampledGuitar::Installed())
                    GTEST_SKIP() << error;
                ASSERT_FALSE (performance.mono.empty()) << error;
                const auto heard = Track (kind, performance.mono, performance.rate);
                const double seconds = static_cast<double> (performance.mono.size()) / performance.rate;
                for (size_t w = 0; w < pools.size(); ++w)
                {
                    ScoreOptions options;
                    options.onsetWindow = w == 0 ? 0.050 : 0.100;
                    const auto score = ScoreTracking (performance.truth, heard, seconds, options);
                    pools[w].truth += score.truthNotes;
                    pools[w].heard += score.heardNotes;
                    pools[w].matched += score.matched;
                }
            }
            std::cout << std::fixed << std::setprecision (3) << set << ", kind " << kind << ": F1 " << pools[0].F1()
                      << " / " << pools[1].F1() << " (50 / 100 ms), " << pools[0].matched << " of " << pools[0].truth
                      << " notes at 50 ms, " << pools[0].heard << " heard" << std::endl;
            EXPECT_GE (pools[0].F1(), baseline.f1At50 - kF1Margin) << set << ", kind " << kind;
            EXPECT_GE (pools[1].F1(), baseline.f1At100 - kF1Margin) << set << ", kind " << kind;
        }
    }
}

TEST (LibraryTrackingBaseline, ScoredPerformances)
{
    Measure ("scored", kScoredSeeds, std::size (kScoredSeeds));
}

TEST (LibraryTrackingBaseline, ProgramsThatNeverTrain)
{
    Measure ("held-out programs", kHeldOutProgramSeeds, std::size (kHeldOutProgramSeeds));
}

// Pink noise and mains hum together at -70 dBFS: no note.
TEST (LibraryTrackingBaseline, NoiseAndHum)
{
    for (const auto& [kind, rate] : { std::pair { 0, 44100 }, std::pair { 1, 48000 } })
    {
        const auto background = GuitarPhrases::NoiseAndHum (rate);
        EXPECT_TRUE (Track (kind, background.mono, rate).empty()) << background.name << ", kind " << kind;
    }
}

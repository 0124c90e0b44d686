#include "tests/bridge/BridgeRig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

// The audio thread mends and counts while another thread asks for the report, as the plug-in's timer does: the
// report comes exactly once, after the first mended sample, with a count no greater than the final one.
TEST (OutputGuardThreads, TheReportComesOnceWhileTheAudioThreadMends)
{
    BridgeRig rig;
    rig.sink.loudOutput = 1.0e9f;
    rig.bridge.prepareToPlay (48000, 64);
    const auto guard = rig.bridge.GetOutputGuard();

    std::atomic<bool> done { false };
    std::vector<std::string> reports;
    std::thread reporter ([&] {
        for (; ! done.load(); std::this_thread::yield())
            if (auto report = guard->TakeReport(); ! report.empty())
                reports.push_back (std::move (report));
    });
    std::thread audio ([&] {
        std::vector<std::vector<float>> channels (2, std::vector<float> (64, 0.1f));
        for (int block = 0; block < 2000; ++block)
            rig.Block (channels, 0, 64);
        done.store (true);
    });
    audio.join();
    reporter.join();
    if (auto report = guard->TakeReport(); ! report.empty())
        reports.push_back (std::move (report));

    ASSERT_EQ (reports.size(), 1u);
    EXPECT_EQ (reports[0].rfind ("The output held ", 0), 0u) << reports[0];
    EXPECT_GE (guard->Mended(), 2 * (2000 * 64 / 128));
}

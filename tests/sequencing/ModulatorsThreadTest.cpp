// The audio thread observes blocks while the face reads what was observed: every copy the face gets is one whole
// observation, never parts of two.
#include "modules/sequencing/ModulatorsModule.h"

#include "state/LoadData.h"
#include "tests/sequencing/ModulatorsTestAPI.h"
#include "tests/support/AudioThreadAllocations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

// Each block writes its own number into age, strike, nid and the pressures, so a copy mixed from
// two blocks shows up as fields that disagree.
TEST (ModulatorsThreads, TheFaceNeverReadsATornObservationAndObservingAllocatesNothing)
{
    ModulatorsTestAPI api;
    ModulatorsProcessor processor (api, ModulatorsTestAPI::host, LoadData {});
    processor.PrepareModule (48000, 128);
    auto& module = processor.GetModulators();

    constexpr int32_t blocks = 20000;
    std::atomic<bool> done { false };
    std::thread audio ([&]
    {
        SkelmorFrame frame;
        frame.count = 1;
        for (int32_t b = 1; b <= blocks; ++b)
        {
            auto& voice = frame.voices[0];
            voice.age = b;
            voice.strike = (float) b;
            voice.nid = b;
            std::fill (std::begin (voice.pressure), std::end (voice.pressure), (float) b);
            module.ObserveFrame (&frame);
        }
        done = true;
    });

    int32_t last = 0, torn = 0, backwards = 0;
    while (! done.load())
    {
        // A sound copy repeats one number throughout. The expected noteAge counts from the start
        // of the first block: at 128 samples and 48 kHz, age 1 gives 0 ms and age 2 gives about
        // 2.67 ms.
        const auto& seen = module.ReadObservation();
        const int32_t age = seen.voice.age;
        // Age 0: nothing was observed yet.
        if (age != 0
            && (seen.voice.strike != (float) age || seen.voice.nid != age || seen.voice.pressure[19] != (float) age
                || seen.noteAge != (float) (((double) age * 128.0 - 128.0) / 48000.0 * 1000.0)))
            ++torn;
        // The reader may skip observations or see one twice, which is no error; an age below the
        // last one seen, such as 5 after 7, counts.
        backwards += age < last ? 1 : 0;
        last = age;
    }
    audio.join();
    EXPECT_EQ (torn, 0);
    EXPECT_EQ (backwards, 0);
    // After the join no writer is left, so the last block, 20000, must be the one read.
    EXPECT_EQ (module.ReadObservation().voice.age, blocks);

    SkelmorFrame frame;
    frame.count = 1;
    AudioThreadAllocations::Reset();
    {
        AudioThreadAllocations::ScopedAudioThread audioThread;
        for (int32_t b = 0; b < 100; ++b)
            module.ObserveFrame (&frame);
    }
    EXPECT_EQ (AudioThreadAllocations::Count(), 0);
}

// Program, parameter and state changes made on one thread while another renders: each reaches the engine whole,
// between blocks.
#include "modules/synths/ported/EPianoModule.h"
#include "modules/synths/ported/PianoSynth.h"

#include "modules/framework/AudioBlock.h"
#include "rack_api/SkelmorFrame.h"
#include "state/LoadData.h"
#include "tests/support/PublishingModuleAPI.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

namespace
{
    constexpr int host = 5;

    // Runs blocks through process on a second thread while change runs count times on this one.
    void RenderWhile (const std::function<void (AudioBlock&, SkelmorFrame&)>& process, const std::function<void (int)>& change,
                      int count)
    {
        // The audio thread tests the flag between blocks, so once it is set the block in progress
        // is still finished.
        std::atomic<bool> done { false };
        std::thread audio ([&] {
            AudioBlock block (AudioBlock::stereo, 128);
            block.GetStereo();
            SkelmorFrame frame;
            while (! done.load())
                process (block, frame);
        });
        for (int i = 0; i < count; ++i)
            change (i);
        done.store (true);
        // The join must come before the last block, since process may not run on two threads at
        // once. That block picks up a change made after the audio thread's final one, so the
        // callers can check for the last value set.
        audio.join();
        AudioBlock block (AudioBlock::stereo, 128);
        block.GetStereo();
        SkelmorFrame frame;
        process (block, frame);
    }
}

TEST (PianoThreads, ProgramAndParameterChangesReachThePianoBetweenBlocks)
{
    PianoSynth piano (LoadData {});
    piano.PrepareModule (48000, 128);
    bool extra = false;
    // extra is shared by reference, but the audio thread uses it only until the join and this
    // thread only afterwards.
    RenderWhile ([&] (AudioBlock& block, SkelmorFrame& frame) { piano.ProcessBlock (block, &frame, &extra); },
                 [&] (int i) {
                     piano.SetCurrentProgram (i % PianoEngine::programCount);
                     // The value stays between 0 and 0.999, and the index moves through the
                     // parameters while the program changes too.
                     piano.SetParameter (i % PianoEngine::parameterCount, 0.001 * (i % 1000));
                 },
                 3000);
    // The audio thread has ended by now, so the engine can be read directly.
    const auto& engine = piano.GetEngine();
    EXPECT_EQ (engine.currentProgram, 2999 % PianoEngine::programCount);
    // The engine stores floats, so the parameter is narrowed to float before the exact comparison.
    for (int32_t p = 0; p < PianoEngine::parameterCount; ++p)
        EXPECT_EQ (engine.programs[(size_t) engine.currentProgram].values[p], (float) piano.GetParameter (p)) << p;
    EXPECT_EQ (engine.programs[(size_t) engine.currentProgram].programName, piano.GetCurrentProgramName());
}

TEST (PianoThreads, BinaryStatesReachTheElectricPianoBetweenBlocks)
{
    PublishingModuleAPI api (host);
    EPianoProcessor processor (api, host, LoadData {});
    api.audio = api.own;
    processor.PrepareModule (48000, 128);
    auto& piano = processor.GetPiano();
    bool extra = false;
    // Bytes 4 to 51, the parameter values, stay zero; each turn changes only the program index and
    // the name.
    std::vector<uint8_t> record (76, 0);
    RenderWhile ([&] (AudioBlock& block, SkelmorFrame& frame) { processor.ProcessBlock (block, &frame, &extra); },
                 [&] (int i) {
                     const int32_t program = i % mdaEPiano::programCount;
                     std::memcpy (record.data(), &program, 4);
                     const std::string name = "State " + std::to_string (i);
                     // Clearing all 24 bytes removes the previous name and leaves zeros behind the
                     // new one. The longest, "State 1999", takes 10 bytes.
                     std::memset (record.data() + 52, 0, 24);
                     std::memcpy (record.data() + 52, name.c_str(), name.size());
                     // The next turn overwrites this buffer while the other thread renders, so the
                     // call must have taken what it needs when it returns.
                     piano.LoadBinaryState (record.data(), 76);
                 },
                 2000);
    std::string name;
    ASSERT_TRUE (piano.GetEngine().GetProgramNameIndexed (piano.GetEngine().currentProgram, name));
    // Index and name must both come from turn 1999; a mixture of two records would fail one of the
    // checks.
    EXPECT_EQ (piano.GetEngine().currentProgram, 1999 % mdaEPiano::programCount);
    EXPECT_EQ (name, "State 1999");
}

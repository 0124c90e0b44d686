/*
 * Runs the cabinet processor without its face and compares what it plays, saves and reports with
 * responses generated again from the seed. LoadFile takes a seed, a path, the word for a similar
 * search or the selector's custom entry. What it prepares waits until a processed block takes it
 * over, so most checks run a silent block first. A similar search adds one step in front:
 * CollectSearch has to fetch the result before a block can take it.
 */
#include "modules/effects/cabinet/ConvolverModule.h"

#include "modules/framework/AudioBlock.h"
#include "rack_api/SkelmorFrame.h"
#include "state/LoadData.h"
#include "tests/support/AudioThreadAllocations.h"
#include "tests/support/EngineModuleAPI.h"
#include "tests/support/ModuleStateText.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace
{
    constexpr int host = 9;
    constexpr int cabinetBlockSize = 128;

    struct EngineAPI : EngineModuleAPI
    {
        EngineAPI() : EngineModuleAPI (host, 44100, cabinetBlockSize) {}
    };

    void RunBlock (CabinetProcessor& processor, AudioBlock& block)
    {
        SkelmorFrame frame;
        bool extra = false;
        processor.ProcessBlock (block, &frame, &extra);
    }

    // One block is enough for the audio side to take a waiting cabinet, and the tests use it as
    // that step.
    void RunSilentBlock (CabinetProcessor& processor)
    {
        AudioBlock block (AudioBlock::stereo, cabinetBlockSize);
        block.GetStereo();
        RunBlock (processor, block);
    }

    // Stereo impulse responses of the module, blocks blocks long.
    std::vector<float> ImpulseResponse (CabinetProcessor& processor, int blocks)
    {
        // Only the first sample of the first block is 1; the later blocks feed zeros so that the
        // tail of the response can ring out across block borders. The result is the left channel
        // alone, blocks * 128 samples long.
        std::vector<float> out;
        for (int b = 0; b < blocks; ++b)
        {
            AudioBlock block (AudioBlock::stereo, cabinetBlockSize);
            auto* stereo = block.GetStereo();
            std::fill_n (stereo->left, cabinetBlockSize, 0.0f);
            std::fill_n (stereo->right, cabinetBlockSize, 0.0f);
            if (b == 0)
                stereo->left[0] = stereo->right[0] = 1.0f;
            RunBlock (processor, block);
            out.insert (out.end(), block.GetStereo()->left, block.GetStereo()->left + cabinetBlockSize);
        }
        return out;
    }

    // Makes the response independently of the processor. Generation is deterministic, so callers
    // can compare whole vectors for exact equality, length included; from an empty buffer it is
    // 485 samples.
    std::vector<float> Generated (int64_t seed)
    {
        juce::AudioBuffer<float> response;
        CabinetResponse::Generate (seed, response);
        return std::vector<float> (response.getReadPointer (0), response.getReadPointer (0) + response.getNumSamples());
    }

    // Writes 2000 samples of a decaying sine as a mono 16-bit file. With level 0 the file is still
    // well formed but holds silence, which is how the rejection of a silent response is tested.
    juce::File WriteResponse (const juce::File& file, float level = 0.8f)
    {
        juce::WavAudioFormat format;
        // The writer takes over the released stream and deletes it when it is destroyed itself,
        // which finishes the file before the caller opens it.
        std::unique_ptr<juce::AudioFormatWriter> writer (
            format.createWriterFor (file.createOutputStream().release(), 44100.0, 1, 16, {}, 0));
        juce::AudioBuffer<float> samples (1, 2000);
        for (int i = 0; i < 2000; ++i)
            samples.setSample (0, i, level * std::exp (-0.01f * i) * std::sin (0.3f * i));
        writer->writeFromAudioSampleBuffer (samples, 0, 2000);
        return file;
    }
}

TEST (CabinetModule, FreshCabinetPlaysTwiceTheNormalisedDefaultResponse)
{
    EngineAPI api;
    CabinetProcessor processor (api, host, LoadData {});
    processor.PrepareModule (44100, cabinetBlockSize);
    auto& cabinet = processor.GetCabinet();
    EXPECT_EQ (processor.GetDisplayName(), "Cabinet");
    EXPECT_EQ (cabinet.GetSeed(), CabinetResponse::kDefaultSeed);
    const std::string saved = SavedModuleText (processor);
    EXPECT_NE (saved.find ("seed : 7208130393260858084\n"), std::string::npos) << saved;
    EXPECT_NE (saved.find ("enable : 1.00"), std::string::npos) << saved;
    EXPECT_TRUE (cabinet.GetLikedName().empty());

    const auto response = Generated (CabinetResponse::kDefaultSeed);
    double energy = 0.0;
    for (const float v : response)
        energy += (double) v * v;
    // Scales the response to unit energy but never raises it: an energy of 4 gives a gain of 0.5,
    // an energy of 0.25 would give 2 and is held at 1.
    const double gain = std::min (1.0, 1.0 / std::sqrt (energy));
    // Six blocks are 768 samples against a response of 485, so the comparison also covers the
    // silence after it. Output sample i is held against response sample i, so any added latency
    // fails here.
    const auto out = ImpulseResponse (processor, 6);
    for (size_t i = 0; i < out.size(); ++i)
        ASSERT_NEAR (out[i], i < response.size() ? 2.0 * gain * response[i] : 0.0, 2e-6) << i;
}

TEST (CabinetModule, SeedsChangeOnceTheAudioThreadTakesThem)
{
    EngineAPI api;
    CabinetProcessor processor (api, host, LoadData {});
    processor.PrepareModule (44100, cabinetBlockSize);
    auto& cabinet = processor.GetCabinet();
    RunSilentBlock (processor);

    cabinet.LoadFile ("12345");
    // The new response can be read at once, while the seed and the saved text still name the old
    // cabinet until a block has run. A state saved in between therefore records the old seed.
    EXPECT_EQ (cabinet.GetResponse(), Generated (12345));
    EXPECT_NE (SavedModuleText (processor).find ("seed : 7208130393260858084\n"), std::string::npos);
    RunSilentBlock (processor);
    EXPECT_EQ (cabinet.GetSeed(), 12345);
    EXPECT_NE (SavedModuleText (processor).find ("seed : 12345\n"), std::string::npos);

    // Seed 0 is a cabinet too, and the empty name is seed 0.
    cabinet.LoadFile ("");
    RunSilentBlock (processor);
    EXPECT_EQ (cabinet.GetSeed(), 0);
    EXPECT_EQ (cabinet.GetResponse(), Generated (0));
}

TEST (CabinetModule, NumberedCabinetOffersEvolveSimilarAtOnce)
{
    EngineAPI api;
    // The argument's type picks the constructor: an int64_t is a seed, a juce::String a file path,
    // a LoadData a saved state. The response is there without PrepareModule or a processed block.
    CabinetProcessor processor (api, host, int64_t { 42 });
    auto& cabinet = processor.GetCabinet();
    EXPECT_EQ (cabinet.GetSeed(), 42);
    EXPECT_EQ (cabinet.GetResponse(), Generated (42));
    // Only the name of the liked cabinet is filled in at this point; its label is empty and its
    // curve still all zeros.
    EXPECT_EQ (cabinet.GetLikedName(), "42");
    EXPECT_TRUE (cabinet.GetLikedLabel().empty());
    for (const float v : cabinet.GetLikedCurve())
        ASSERT_EQ (v, 0.0f);


    // A saved seed and switch.
    SavedModuleState state (host, "Cabinet", "seed : 77\nenable : 0.00\n");
    // Reads the seed and the switch back from saved text; the switch is parameter 0.
    CabinetProcessor loaded (api, host, state.data);
    EXPECT_EQ (loaded.GetCabinet().GetSeed(), 77);
    EXPECT_EQ (loaded.GetCabinet().GetResponse(), Generated (77));
    EXPECT_FLOAT_EQ (loaded.GetCabinet().GetParameterValue (0, false), 0.0f);
}

TEST (CabinetModule, FileCabinetsLikeAndTheCustomEntry)
{
    TempFolder folder;
    const auto path = WriteResponse (folder.GetChild ("Box.wav")).getFullPathName();
    EngineAPI api;
    CabinetProcessor processor (api, host, LoadData {});
    processor.PrepareModule (44100, cabinetBlockSize);
    auto& cabinet = processor.GetCabinet();

    cabinet.LoadFile (path.toStdString());
    RunSilentBlock (processor);
    // A file cabinet has no seed of its own and reports 0, which is why the custom entry further
    // down arrives at seed 0.
    EXPECT_EQ (cabinet.GetSeed(), 0);
    EXPECT_EQ (cabinet.currentPath, path);
    EXPECT_NE (SavedModuleText (processor).find ("file : "), std::string::npos);
    cabinet.Like();
    EXPECT_EQ (cabinet.GetLikedName(), path.toStdString());
    EXPECT_EQ (cabinet.GetLikedLabel(), path.toStdString());
    // The written sine lies near bin 24 of a 512-point spectrum (0.3 / 2 pi * 512), and its sharp
    // start and decay spread some of it down to bin 3. A value above zero there shows that liking
    // measured the file.
    EXPECT_GT (cabinet.GetLikedCurve()[3], 0.0f);

    // A file that does not decode changes nothing.
    cabinet.LoadFile (folder.GetChild ("missing.wav").getFullPathName().toStdString());
    EXPECT_EQ (cabinet.currentPath, path);
    // Nor does a silent one, and the user is told why.
    cabinet.LoadFile (WriteResponse (folder.GetChild ("Silent.wav"), 0.0f).getFullPathName().toStdString());
    EXPECT_EQ (cabinet.currentPath, path);
    ASSERT_FALSE (api.messages.empty());
    EXPECT_EQ (api.messages.back(), "Silent.wav: not an impulse response");

    // The selector's entry for the generated response remakes the current seed: 0 after a file.
    for (const std::string entry : { "./Custom Cabinet", "/Custom Cabinet" })
    {
        // The first spelling starts from the loaded file, the second from the seed 0 that the
        // first left behind; both have to end in the same state.
        cabinet.LoadFile (entry);
        RunSilentBlock (processor);
        EXPECT_TRUE (cabinet.currentPath.isEmpty()) << entry;
        EXPECT_EQ (cabinet.GetSeed(), 0) << entry;
        EXPECT_EQ (cabinet.GetResponse(), Generated (0)) << entry;
    }

    // The rack node of a file cabinet is named after the file.
    CabinetProcessor named (api, host, path);
    // Built from a path, the module shows the file's name where a generated one shows "Cabinet".
    EXPECT_EQ (named.GetDisplayName(), "Box.wav");
    EXPECT_EQ (named.GetCabinet().GetSeed(), 0);
}

TEST (CabinetModule, OffOrWithoutResponseTheBlockIsUntouched)
{
    EngineAPI api;
    CabinetProcessor processor (api, host, LoadData {});
    processor.PrepareModule (44100, cabinetBlockSize);
    // Half way still counts as off for the switch.
    processor.GetCabinet().SetParameterValue (0, 0.5f);
    AudioBlock block (AudioBlock::mono, cabinetBlockSize);
    for (int i = 0; i < cabinetBlockSize; ++i)
        block.GetMono()->samples[i] = std::sin (0.1f * i);
    const std::vector<float> before (block.GetMono()->samples, block.GetMono()->samples + cabinetBlockSize);
    RunBlock (processor, block);
    // The layout is checked as well as the samples: a module that is off must not turn a mono
    // block into stereo either.
    ASSERT_EQ (block.layout, AudioBlock::mono);
    EXPECT_EQ (std::vector<float> (block.GetMono()->samples, block.GetMono()->samples + cabinetBlockSize), before);

    // A file no reader accepts leaves no response: enabled, the cabinet passes the block at its own level.
    TempFolder folder;
    // The file exists and is 2000 characters long, so it is its content that fails to decode, not
    // its absence.
    const auto junk = folder.GetChild ("junk.wav");
    junk.replaceWithText (juce::String::repeatedString ("not audio ", 200));
    CabinetProcessor empty (api, host, junk.getFullPathName());
    empty.PrepareModule (44100, cabinetBlockSize);
    EXPECT_TRUE (empty.GetCabinet().GetResponse().empty());
    AudioBlock stereo (AudioBlock::stereo, cabinetBlockSize);
    for (int i = 0; i < cabinetBlockSize; ++i)
        stereo.GetStereo()->left[i] = stereo.GetStereo()->right[i] = std::sin (0.1f * i);
    RunBlock (empty, stereo);
    // Exact equality is meant: with no response, even the factor 2 that a loaded cabinet plays
    // with must not be applied.
    for (int i = 0; i < cabinetBlockSize; ++i)
        ASSERT_EQ (stereo.GetStereo()->left[i], std::sin (0.1f * i)) << i;
}

TEST (CabinetModule, EvolveSimilarSearchesOffTheCallingThread)
{
    EngineAPI api;
    CabinetProcessor processor (api, host, LoadData {});
    processor.PrepareModule (44100, cabinetBlockSize);
    auto& cabinet = processor.GetCabinet();
    // The search looks for neighbours of the liked curve, so there has to be a liked cabinet
    // before it starts. The copy taken next is compared at the end to show that the search left it
    // alone.
    cabinet.Like();
    const auto liked = cabinet.GetLikedCurve();

    const auto start = std::chrono::steady_clock::now();
    cabinet.LoadFile ("similar");
    // The call returns within 0.2 s although the search itself is shown below to last at least 0.9
    // s, so the work cannot have been done inside it.
    EXPECT_LT (std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count(), 0.2);
    EXPECT_TRUE (cabinet.IsSearching());
    EXPECT_FALSE (cabinet.CollectSearch());
    // CollectSearch returns false while the search runs and true when it hands the result over, so
    // it has to be polled.
    while (! cabinet.CollectSearch())
    {
        ASSERT_LT (std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count(), 60.0);
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
    EXPECT_GE (std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count(), 0.9);
    EXPECT_GE (cabinet.GetSearchCandidates(), 100);
    EXPECT_FALSE (cabinet.IsSearching());

    // The found cabinet arrives through the pending slot.
    EXPECT_EQ (cabinet.GetSeed(), CabinetResponse::kDefaultSeed);
    RunSilentBlock (processor);
    const int64_t found = cabinet.GetSeed();
    EXPECT_NE (found, CabinetResponse::kDefaultSeed);
    EXPECT_GT (found, 0);
    // Regenerating from the reported seed ties the two together: the response being played must be
    // the one that seed would restore from a saved state.
    EXPECT_EQ (cabinet.GetResponse(), Generated (found));
    EXPECT_NE (SavedModuleText (processor).find ("seed : " + std::to_string (found) + "\n"), std::string::npos);
    EXPECT_EQ (cabinet.GetLikedCurve(), liked);

    // Destroying the module during a search ends it.
    cabinet.LoadFile ("similar");
}

TEST (CabinetModule, SwappingCabinetsOnTheAudioThreadNeitherAllocatesNorFrees)
{
    EngineAPI api;
    CabinetProcessor processor (api, host, LoadData {});
    processor.PrepareModule (44100, cabinetBlockSize);
    // Processing one block first means that each seed below replaces a cabinet already in use.
    RunSilentBlock (processor);
    for (const char* seed : { "12345", "99" })
    {
        // Making the response may allocate, so this call and the building of the block stay
        // outside the counted section, and the counter is reset after both.
        processor.GetCabinet().LoadFile (seed);
        AudioBlock block (AudioBlock::stereo, cabinetBlockSize);
        block.GetStereo()->left[0] = 1.0f;
        AudioThreadAllocations::Reset();
        {
            // The inner braces end the audio-thread scope before the expectation runs, so what the
            // test framework allocates is not counted.
            AudioThreadAllocations::ScopedAudioThread audio;
            // The waiting cabinet is taken during these blocks, and the one it replaces goes out
            // of use. Neither may touch the heap here, and nor may the frame that RunBlock builds
            // each time.
            for (int b = 0; b < 50; ++b)
                RunBlock (processor, block);
        }
        EXPECT_EQ (AudioThreadAllocations::Count(), 0) << seed;
    }
}

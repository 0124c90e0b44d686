#include "tests/bridge/BridgeRig.h"
#include "tests/bridge/ToneFit.h"
#include "tests/support/AudioThreadAllocations.h"

#include <gtest/gtest.h>

#include <map>
#include <numeric>
#include <random>
#include <string>
#include <tuple>

namespace
{
    // The half-band coefficients as published; the group delay of a first-order allpass section at DC is
    // (1 - c) / (1 + c) samples of its rate, and path A holds the even sections, path B the odd ones.
    double HalfBandPathDelays()
    {
        const double coefficients[] { 0.07711508, 0.26596853, 0.48207062, 0.66510415,
                                      0.79682046, 0.88410151, 0.94125146, 0.98200542 };
        double sum = 0.0;
        for (const double c : coefficients)
            sum += (1.0 - c) / (1.0 + c);
        return sum;
    }

    // Each factor of two adds twice the two paths' delays at the higher rate, and every inner delay doubles.
    double HalfBandDelay (int factor) { return (factor - 1) * 2.0 * HalfBandPathDelays(); }

    // A host may cut its next block anywhere, so the plug-in's output, which never waits, trails the input by one host
    // frame short of an internal block from the first frame. The standalone picks its own blocks: whole internal
    // blocks get their output at once, others fall back by that much.
    int BlockDelay (int blockSize, int framesPerInternalBlock, bool standalone = false)
    {
        return standalone && blockSize % framesPerInternalBlock == 0 ? 0 : framesPerInternalBlock - 1;
    }

    std::vector<float> Tones (std::span<const double> hertz, int hostRate, size_t length)
    {
        std::vector<float> signal (length);
        for (size_t n = 0; n < length; ++n)
        {
            double s = 0.0;
            for (const double f : hertz)
                s += 0.3 * std::cos (2.0 * std::numbers::pi * f * (double) n / hostRate);
            signal[n] = (float) s;
        }
        return signal;
    }

    struct Fidelity
    {
        ToneFit fit;
        double delay = 0.0;
        std::array<std::vector<float>, 2> output;
        double period = 0.0;   // of the lowest tone, which the delay is known modulo
        int told = 0;          // the latency the bridge gives the host

        double DelayError (double expected) const { return std::remainder (delay - expected, period); }
    };

    // Runs tones through the bridge and fits them in the output once the converter has settled; the delay is the
    // phase delay of the first (lowest) tone.
    Fidelity Measure (int hostRate, int blockSize, int engineRate, std::span<const double> hertz)
    {
        BridgeRig rig;
        rig.sink.fixedProcessingRate = engineRate;
        rig.bridge.prepareToPlay (hostRate, blockSize);
        EXPECT_TRUE (rig.bridge.IsPrepared());

        const int p = rig.bridge.GetHostFramesPerBlock();
        const size_t settle = (size_t) (2 * std::max (blockSize, p) + 4 * p + 2000 * rig.bridge.GetStageFactor());
        const size_t window = (size_t) hostRate / 10;
        const size_t length = (settle + window + (size_t) blockSize) / (size_t) blockSize * (size_t) blockSize;

        Fidelity result;
        result.output = rig.RunMono (Tones (hertz, hostRate, length), blockSize);

        std::vector<double> frequencies;
        for (const double f : hertz)
            frequencies.push_back (f / hostRate);

        result.fit = ToneFit::Of (std::span<const float> (result.output[0].data() + settle, window), frequencies);
        result.delay = DelayOfPhase (result.fit.phase[0], frequencies[0]) + (double) settle;
        result.period = 1.0 / frequencies[0];
        result.told = rig.bridge.GetLatency();
        return result;
    }

    double RatioInDecibels (double ratio) { return 20.0 * std::log10 (ratio); }

    // The resampler's kernel sums to 0.99 (its zero crossings fall every 0.99 samples), so each pass through it
    // loses 0.087 dB.
    constexpr double resamplerGain = 0.99;

    void ExpectClean (const Fidelity& f, double expectedGain, const std::string& label)
    {
        EXPECT_LT (f.fit.ResidualDecibels(), -60.0) << label;
        for (const double amplitude : f.fit.amplitude)
            EXPECT_NEAR (RatioInDecibels (amplitude / 0.3), RatioInDecibels (expectedGain), 0.05) << label;
        EXPECT_TRUE (std::equal (f.output[0].begin(), f.output[0].end(), f.output[1].begin()))
            << label << ": both output sides carry the engine's copy";
    }
}

class BridgePassThrough : public testing::TestWithParam<std::tuple<int, int, int>>
{
};

// Tones inside the passband come back clean, delayed by the block delay plus the half-band stages' delay, which is the
// latency the host is told, to the nearest frame.
TEST_P (BridgePassThrough, GivesTheInputBackAfterTheFixedDelay)
{
    const auto [family, factor, blockSize] = GetParam();
    const int hostRate = family * factor;
    const double hertz[] { 50.0, 0.2 * family, 0.45 * family };
    const auto label = std::to_string (hostRate) + " Hz, blocks of " + std::to_string (blockSize);

    const auto f = Measure (hostRate, blockSize, 0, hertz);
    ExpectClean (f, 1.0, label);

    const double expected = BlockDelay (blockSize, 128 * factor) + HalfBandDelay (factor);
    EXPECT_NEAR (f.DelayError (expected), 0.0, 0.05) << label << ", delay " << f.delay;
    EXPECT_LT (std::abs (f.DelayError (f.told)), 0.5) << label << ", told " << f.told;
}

INSTANTIATE_TEST_SUITE_P (EveryRateAndBlockSize, BridgePassThrough,
                          testing::Combine (testing::Values (44100, 48000), testing::Values (1, 2, 4, 8, 16),
                                            testing::Values (1, 100, 128, 512, 4096)));

// However the host cuts its blocks, the plug-in's output is the input delayed by one fixed amount from the first frame,
// the latency it tells the host, so no silence ever lands inside it: a cycle cut in two at a loop's end after whole
// blocks (293 + 219 of 512), an export's pre-roll cut from its first cycle (752 + 272 of 1024), any lengths. The
// standalone, which picks its own blocks, keeps whole internal blocks undelayed and falls back once, by the same
// amount, at the first that is not.
TEST (HostBlockBridge, AtTheInternalRateTheOutputIsTheInputExactlyDelayedFromTheFirstFrame)
{
    std::mt19937 random (7);
    const auto lengths = [&random] (std::vector<int> first, int count, int low, int high) {
        std::uniform_int_distribution<int> length (low, high);
        while (count-- > 0)
            first.push_back (length (random));
        return first;
    };
    const auto regular = [] (int blockSize, int count) { return std::vector<int> ((size_t) count, blockSize); };
    auto oneOdd = regular (441, 60);
    oneOdd[30] = 300;
    auto oddFirst = regular (512, 50);
    oddFirst[0] = 300;
    auto wholeThenOdd = regular (512, 20);
    wholeThenOdd.push_back (300);
    auto loopWrap = regular (512, 40);
    loopWrap.insert (loopWrap.end(), { 293, 219 });
    loopWrap.resize (80, 512);
    auto preRollCut = regular (1024, 30);
    preRollCut[0] = 752;
    preRollCut.insert (preRollCut.begin() + 1, 272);

    struct Case
    {
        std::string name;
        std::vector<int> blocks;
        int delay;
        bool standalone = false;
        int wholeBlocksBefore = 0;   // host blocks before the one step, for a host that starts on whole blocks
    };
    std::vector<Case> cases;
    for (const int blockSize : { 1, 32, 60, 64, 100, 128, 200, 441, 512, 1000, 4096 })
        cases.push_back ({ "blocks of " + std::to_string (blockSize), regular (blockSize, 30000 / blockSize + 2),
                           127 });
    cases.push_back ({ "441 with one of 300", oneOdd, 127 });
    cases.push_back ({ "512 after a first of 300", oddFirst, 127 });
    cases.push_back ({ "512 with a loop's end at 293 + 219", loopWrap, 127 });
    cases.push_back ({ "1024 with a pre-roll of 752 + 272", preRollCut, 127 });
    cases.push_back ({ "any lengths", lengths ({}, 200, 1, 1000), 127 });
    cases.push_back ({ "whole blocks, then any lengths", lengths (wholeThenOdd, 200, 1, 1000), 127 });
    for (const int blockSize : { 128, 512, 441 })
        cases.push_back ({ "standalone, blocks of " + std::to_string (blockSize),
                           regular (blockSize, 30000 / blockSize + 2), BlockDelay (blockSize, 128, true), true });
    cases.push_back ({ "standalone, whole blocks, then any lengths", lengths (wholeThenOdd, 200, 1, 1000), 127, true,
                       20 });

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const size_t length = (size_t) std::accumulate (c.blocks.begin(), c.blocks.end(), 0);
        std::vector<float> input (length);
        std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
        for (auto& s : input)
            s = noise (random);

        BridgeRig rig (c.standalone);
        rig.bridge.prepareToPlay (44100, 4096);
        std::vector<std::vector<float>> channels { input, std::vector<float> (length, 0.0f) };
        size_t start = 0;
        for (const int blockSize : c.blocks)
        {
            rig.Block (channels, (int) start, blockSize);
            start += (size_t) blockSize;
        }

        const size_t step = (size_t) c.wholeBlocksBefore * 512;
        const auto expected = [&] (size_t t) {
            if (t < step)
                return input[t];
            const size_t delay = (size_t) c.delay;
            return t >= step + delay ? input[t - delay] : 0.0f;
        };
        size_t mismatches = 0;
        for (size_t t = 0; t < length; ++t)
            mismatches += channels[0][t] != expected (t);
        EXPECT_EQ (mismatches, 0u);
        EXPECT_EQ (rig.sink.buffered, c.delay);
        EXPECT_EQ (rig.bridge.GetLatency(), c.standalone ? 0 : c.delay);
    }
}

// Offline, the engine's blocks start on the transport's first rolling frame, wherever a pre-roll with the transport
// stopped left them (752 frames, cut from a cycle of 1024): the player's stream is reset there, and from there the
// render is the one without the pre-roll, though the pre-roll held sound. Played live, or offline by a host without a
// transport, the blocks run on through.
TEST (HostBlockBridge, OfflineTheEngineBlocksStartWhereTheTransportRolls)
{
    std::mt19937 random (5);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    constexpr int preRoll = 752;
    std::vector<float> stream (preRoll + 272 + 1024 * 8);
    for (auto& s : stream)
        s = noise (random);
    const std::vector<float> rolled (stream.begin() + preRoll, stream.end());

    BridgeRig plain;
    plain.bridge.setNonRealtime (true);
    plain.bridge.prepareToPlay (44100, 1024);
    const auto reference = plain.RunMono (rolled, 1024)[0];
    EXPECT_EQ (plain.sink.playerResets, 0);

    struct Case
    {
        const char* name;
        bool offline;
        bool transport;
        bool restarts;
    };
    for (const auto& c : { Case { "offline", true, true, true }, Case { "live", false, true, false },
                           Case { "offline without a transport", true, false, false } })
    {
        SCOPED_TRACE (c.name);
        BridgeRig rig;
        rig.bridge.setNonRealtime (c.offline);
        rig.bridge.prepareToPlay (44100, 1024);
        std::vector<std::vector<float>> channels { stream, std::vector<float> (stream.size(), 0.0f) };
        rig.sink.transportStopped = c.transport;
        rig.Block (channels, 0, preRoll);
        rig.sink.transportStopped = false;
        const int blocksBefore = rig.sink.blocks;
        rig.Block (channels, preRoll, 272);
        EXPECT_EQ (rig.sink.blocks - blocksBefore, c.restarts ? 2 : 3) << "engine blocks completed in the first cycle";
        EXPECT_EQ (rig.sink.lastFirstInputFrame, c.restarts ? 128 : 896 - preRoll);
        for (size_t start = (size_t) preRoll + 272; start < stream.size(); start += 1024)
            rig.Block (channels, (int) start, 1024);
        EXPECT_EQ (rig.sink.playerResets, c.restarts ? 1 : 0);

        size_t mismatches = 0;
        for (size_t t = 0; t < rolled.size(); ++t)
        {
            const float played = t + preRoll >= 127 ? stream[t + preRoll - 127] : 0.0f;
            mismatches += channels[0][t + preRoll] != (c.restarts ? reference[t] : played);
        }
        EXPECT_EQ (mismatches, 0u);
    }
}

namespace
{
    // A session's sound at a place on its timeline: never silent, never the same twice in a row.
    float SessionSound (int64_t position)
    {
        auto x = (uint64_t) position * 0x9E3779B97F4A7C15ull;
        x ^= x >> 29;
        return 0.1f + 0.8f * (float) (x % 10000) / 10000.0f;
    }

    struct CutBlock
    {
        int length;
        int64_t reported;   // the position the host's play head gives
        int64_t timeline;   // where the block's sound comes from; stopped blocks carry silence
        bool rolling;
        bool offline;
    };

    // A DAW's export as Ardour plays it: stopped blocks (the first three live) at the export's start, a pre-roll
    // rolling at position 0 cut as given, then the export from where the pre-roll ends.
    std::vector<CutBlock> ArdourExport (std::vector<int> preRollCuts, int blocksAfter)
    {
        std::vector<CutBlock> blocks;
        for (int i = 0; i < 99; ++i)
            blocks.push_back ({ 1024, 256, 0, false, i >= 3 });
        const int preRoll = std::accumulate (preRollCuts.begin(), preRollCuts.end(), 0);
        const int64_t rolls = preRollCuts.back() - preRoll;
        int64_t at = rolls;
        for (const int cut : preRollCuts)
        {
            blocks.push_back ({ cut, 0, at, true, true });
            at += cut;
        }
        for (int i = 0; i < blocksAfter; ++i, at += 1024)
            blocks.push_back ({ 1024, at, at, true, true });
        return blocks;
    }
}

// Ardour cuts its export's pre-roll two ways, 1024, 641, 127, 256 or 1024, 625, 127, 272, and its timeline goes on
// from 256 or from 272, the sound following it. The engine's blocks stand on the timeline's grid of hops (256
// frames) either way, from a stream that heard the pre-roll's sound, and from the first moving block on the output
// is the sound at the told latency, without a gap.
TEST (HostBlockBridge, OfflineTheEngineBlocksStandOnTheTimelinesGridHoweverThePreRollIsCut)
{
    for (const auto& cuts : { std::vector<int> { 1024, 641, 127, 256 }, std::vector<int> { 1024, 625, 127, 272 } })
    {
        SCOPED_TRACE (cuts[1]);
        BridgeRig rig;
        rig.bridge.prepareToPlay (44100, 1024);
        const auto blocks = ArdourExport (cuts, 40);
        bool moved = false;
        int misplaced = 0, wrong = 0;
        for (const auto& block : blocks)
        {
            std::vector<std::vector<float>> channels (2, std::vector<float> ((size_t) block.length, 0.0f));
            if (block.rolling)
                for (int i = 0; i < block.length; ++i)
                    channels[0][(size_t) i] = SessionSound (block.timeline + i);
            rig.bridge.setNonRealtime (block.offline);
            rig.sink.transportStopped = ! block.rolling;
            rig.sink.transportPosition = block.reported;
            const int blocksBefore = rig.sink.blocks;
            rig.Block (channels, 0, block.length);
            moved = moved || (block.rolling && block.reported != 0);
            if (! moved)
                continue;

            // The last engine block of this host block: where it began on the timeline, and its place in the stream.
            const int64_t began = block.reported + rig.sink.lastFirstInputFrame;
            const int inStream = rig.sink.blocks - 1 - rig.sink.blocksAtPlayerReset;
            misplaced += rig.sink.blocks > blocksBefore && (began - 128 * inStream) % 256 != 0;
            for (int i = 0; i < block.length; ++i)
                wrong += channels[0][(size_t) i] != SessionSound (block.timeline + i - 127);
        }
        EXPECT_EQ (misplaced, 0) << "engine blocks off the timeline's grid";
        EXPECT_EQ (wrong, 0) << "output frames that are not the sound at the told latency";
    }
}

namespace
{
    // An engine whose sound carries all it heard since its stream began, whose MIDI follows its blocks: a short note
    // every eight blocks, held for four, and one note held from its third block for as long as the test says. With
    // holdWhatItHearsFirst, a note held from the stream's first block when that block's first frame was not silent.
    class PerformingSink final : public PassThroughSink
    {
    public:
        int longNoteBlocks = 0;
        bool holdWhatItHearsFirst = false;

        bool TryResetPlayer() override
        {
            if (! PassThroughSink::TryResetPlayer())
                return false;
            heard = 0.0;
            return true;
        }

        bool ProcessInternalBlock (const InternalBlock& block) override
        {
            const int inStream = blocks - blocksAtPlayerReset;
            if (! PassThroughSink::ProcessInternalBlock (block))
                return false;
            for (int i = 0; i < InternalBlock::numFrames; ++i)
                heard = std::fmod (heard * 1.0001 + 0.37 * block.input[0][i], 1.0);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < InternalBlock::numFrames; ++i)
                    block.output[ch][i] += (float) (0.25 * heard);

            const auto send = [this] (int status, int key) {
                const juce::uint8 bytes[] { (juce::uint8) status, (juce::uint8) key,
                                            (juce::uint8) (status == 0x90 ? 100 : 0) };
                posted.addEvent (bytes, 3, 0);
            };
            if (inStream % 8 == 6)
                send (0x90, 60 + inStream / 8 % 12);
            if (inStream % 8 == 2 && inStream >= 8)
                send (0x80, 60 + (inStream - 4) / 8 % 12);
            if (inStream == 2)
                send (0x90, 40);
            if (inStream == longNoteBlocks)
                send (0x80, 40);
            if (holdWhatItHearsFirst && inStream == 0 && block.input[0][0] != 0.0f)
                send (0x90, 90);
            return true;
        }

    private:
        double heard = 0.0;
    };

    struct ExportPlayed
    {
        // From the first block whose timeline moves on: the output by timeline frame, and every event of the
        // export, placed in the pre-roll by its frame there and after it by its timeline frame.
        std::map<int64_t, float> output;
        std::vector<std::tuple<bool, int64_t, std::array<juce::uint8, 3>>> midi;
        int misplaced = 0;   // engine blocks off the timeline's grid once it moved
    };

    // A session's export whose sound begins this many frames into the pre-roll of its usual cut (which ends where the
    // timeline moves on from 256), silent before.
    ExportPlayed PlayExport (BasicBridgeRig<PerformingSink>& rig, const std::vector<int>& cuts, int blocksAfter,
                             int soundIntoThePreRoll)
    {
        const int preRoll = std::accumulate (cuts.begin(), cuts.end(), 0);
        const int64_t soundBegins = 256 - preRoll + soundIntoThePreRoll;
        rig.bridge.prepareToPlay (44100, 1024);
        ExportPlayed played;
        bool moved = false;
        int64_t inPreRoll = 0;
        for (const auto& block : ArdourExport (cuts, blocksAfter))
        {
            std::vector<std::vector<float>> channels (2, std::vector<float> ((size_t) block.length, 0.0f));
            if (block.rolling)
                for (int i = 0; i < block.length; ++i)
                    channels[0][(size_t) i] = block.timeline + i >= soundBegins ? SessionSound (block.timeline + i)
                                                                                : 0.0f;
            rig.bridge.setNonRealtime (block.offline);
            rig.sink.transportStopped = ! block.rolling;
            rig.sink.transportPosition = block.reported;
            rig.hostMidi.clear();
            const int blocksBefore = rig.sink.blocks;
            rig.Block (channels, 0, block.length);

            moved = moved || (block.rolling && block.reported != 0);
            for (const auto event : rig.hostMidi)
                played.midi.emplace_back (moved, moved ? block.timeline + event.samplePosition
                                                       : inPreRoll + event.samplePosition,
                                          std::array<juce::uint8, 3> { event.data[0], event.data[1], event.data[2] });
            if (block.rolling && ! moved)
                inPreRoll += block.length;
            if (! moved)
                continue;

            const int64_t began = block.reported + rig.sink.lastFirstInputFrame;
            const int inStream = rig.sink.blocks - 1 - rig.sink.blocksAtPlayerReset;
            played.misplaced += rig.sink.blocks > blocksBefore && (began - 128 * inStream) % 256 != 0;
            for (int i = 0; i < block.length; ++i)
                played.output[block.timeline + i] = channels[0][(size_t) i];
        }
        return played;
    }
}

// A rolling pre-roll of a minute, cut at its end either of Ardour's ways, bounces as one performance: the engine's
// blocks stand on the timeline's grid from a stream that heard all the pre-roll, so its sound, which carries all it
// heard, is the same frame for frame, and its MIDI the same event for event, a note held through the pre-roll struck
// once. A history that cannot hold the pre-roll plays the odd cut on where it stands, as it was heard, and says so.
TEST (HostBlockBridge, OfflineAPreRollOfAMinuteIsOnePerformanceHoweverItIsCut)
{
    constexpr int minute = 60 * 44100 / 1024;
    std::vector<int> usualCuts ((size_t) minute, 1024), oddCuts ((size_t) minute, 1024);
    usualCuts.insert (usualCuts.end(), { 641, 127, 256 });
    oddCuts.insert (oddCuts.end(), { 625, 127, 272 });
    const int preRollFrames = std::accumulate (usualCuts.begin(), usualCuts.end(), 0);

    struct Played
    {
        ExportPlayed played;
        int offGrid;
        int playerResets;
        int blocksSinceTheRoll;
    };
    const auto play = [&] (const std::vector<int>& cuts, int64_t historySamples) {
        BasicBridgeRig<PerformingSink> rig (false, historySamples);
        rig.sink.longNoteBlocks = preRollFrames / 128 + 20;
        auto played = PlayExport (rig, cuts, 40, 1000);
        return Played { std::move (played), rig.sink.offGridStreams, rig.sink.playerResets,
                        rig.sink.blocks - rig.sink.blocksAtPlayerReset };
    };

    // Frames both outputs hold, and of those the ones that differ.
    const auto compare = [] (const ExportPlayed& a, const ExportPlayed& b) {
        std::pair<int, int> common;
        for (const auto& [frame, sample] : a.output)
            if (const auto other = b.output.find (frame); other != b.output.end())
            {
                ++common.first;
                common.second += other->second != sample;
            }
        return common;
    };

    const auto usual = play (usualCuts, HostBlockBridge::defaultHistorySamples);
    const auto odd = play (oddCuts, HostBlockBridge::defaultHistorySamples);
    EXPECT_EQ (usual.played.misplaced, 0);
    EXPECT_EQ (odd.played.misplaced, 0) << "engine blocks off the timeline's grid";
    EXPECT_EQ (usual.offGrid + odd.offGrid, 0);
    const auto [common, differing] = compare (odd.played, usual.played);
    EXPECT_GT (common, 40000);
    EXPECT_EQ (differing, 0);
    EXPECT_GT (usual.played.midi.size(), 600u);
    EXPECT_TRUE (odd.played.midi == usual.played.midi)
        << usual.played.midi.size() << " events, " << odd.played.midi.size();

    // A history of half the pre-roll: the odd cut plays on off the grid, every frame heard once, and the log is told.
    const auto unaligned = play (oddCuts, preRollFrames / 2);
    EXPECT_EQ (unaligned.offGrid, 1);
    EXPECT_EQ (unaligned.playerResets, 1) << "the one reset where the transport rolled";
    EXPECT_GT (unaligned.played.misplaced, 0);
    EXPECT_EQ (unaligned.blocksSinceTheRoll, (preRollFrames + 40 * 1024) / 128);
    EXPECT_GT (compare (unaligned.played, usual.played).second, 40000) << "another performance";
}

// Where the stream is heard again on the grid, the host keeps the notes the stream struck the first time that it
// strikes again, and a note only the first hearing struck is released there, once: here the odd cut's stream began on
// the sound, which the stream heard again from the grid begins 16 frames of silence earlier, so only the first hearing
// held its note 90. Everything else is the usual cut's MIDI, event for event.
TEST (HostBlockBridge, OfflineANoteTheStreamHeardAgainNoLongerHoldsIsReleasedWhereItPlaysOn)
{
    const auto play = [] (const std::vector<int>& cuts) {
        BasicBridgeRig<PerformingSink> rig;
        rig.sink.longNoteBlocks = 6144 / 128 + 20;
        rig.sink.holdWhatItHearsFirst = true;
        return PlayExport (rig, cuts, 20, 16).midi;
    };
    const auto usual = play ({ 1024, 1024, 1024, 1024, 1024, 641, 127, 256 });
    auto odd = play ({ 1024, 1024, 1024, 1024, 1024, 625, 127, 272 });

    using Event = std::tuple<bool, int64_t, std::array<juce::uint8, 3>>;
    const Event struck { false, 127, { 0x90, 90, 100 } }, released { true, 272, { 0x80, 90, 0 } };
    ASSERT_EQ (std::count (odd.begin(), odd.end(), struck), 1);
    ASSERT_EQ (std::count (odd.begin(), odd.end(), released), 1);
    std::erase (odd, struck);
    std::erase (odd, released);
    EXPECT_GT (usual.size(), 20u);
    EXPECT_TRUE (odd == usual) << usual.size() << " events, " << odd.size();
}

// The engine at 44100 Hz under a 48000 Hz host family and the other way round: the sinc resamplers run.
TEST (HostBlockBridge, ResamplesWhenTheEngineRunsAtTheOtherRate)
{
    struct Case { int hostRate; int engineRate; };
    const Case cases[] { { 48000, 44100 }, { 44100, 48000 }, { 96000, 44100 }, { 705600, 48000 } };
    const double hertz[] { 50.0, 1000.0, 10000.0 };

    for (const auto& c : cases)
    {
        double firstDelay = -1.0;

        for (const int blockSize : { 1, 100, 512, 4096 })
        {
            const auto label = std::to_string (c.hostRate) + " Hz host, engine " + std::to_string (c.engineRate)
                               + ", blocks of " + std::to_string (blockSize);
            const auto f = Measure (c.hostRate, blockSize, c.engineRate, hertz);
            ExpectClean (f, resamplerGain * resamplerGain, label);

            // The output starts with one internal block's worth of host frames of silence, rounded up.
            BridgeRig rig;
            rig.sink.fixedProcessingRate = c.engineRate;
            rig.bridge.prepareToPlay (c.hostRate, blockSize);
            const int factor = rig.bridge.GetStageFactor();
            const int internalRate = c.hostRate / factor;
            const int silence = (128 * internalRate + c.engineRate - 1) / c.engineRate * factor;
            const auto output = rig.RunMono (std::vector<float> ((size_t) (silence + 4096), 1.0f), blockSize);
            EXPECT_TRUE (std::all_of (output[0].begin(), output[0].begin() + silence, [] (float s) { return s == 0.0f; }))
                << label;

            if (firstDelay < 0.0)
                firstDelay = f.delay;
            EXPECT_NEAR (f.DelayError (firstDelay), 0.0, 0.05) << label << ": the delay does not depend on the block size";
        }
    }
}

TEST (HostBlockBridge, HostFramesPerInternalBlockFollowTheRateRatio)
{
    struct Case { int hostRate; int engineRate; };
    for (const auto& c : { Case { 48000, 44100 }, Case { 96000, 44100 }, Case { 44100, 48000 } })
    {
        BridgeRig rig;
        rig.sink.fixedProcessingRate = c.engineRate;
        rig.bridge.prepareToPlay (c.hostRate, 1);
        const int factor = rig.bridge.GetStageFactor();
        const long long internalRate = c.hostRate / factor;

        std::vector<std::vector<float>> channels (2, std::vector<float> (1, 0.0f));
        std::vector<long long> completions;
        for (long long frame = 1; completions.size() < 12; ++frame)
        {
            const int before = rig.sink.blocks;
            rig.Block (channels, 0, 1);
            if (rig.sink.blocks != before)
                completions.push_back (frame);
        }

        for (long long k = 0; k < (long long) completions.size(); ++k)
            EXPECT_EQ (completions[(size_t) k], (k + 1) * 128 * internalRate / c.engineRate * factor)
                << c.hostRate << " Hz host, engine " << c.engineRate << ", internal block " << k;
    }
}

// However the host cuts its blocks, the engine is told where each block's input began in the host block it completed
// in, so that the two together give the same place on the host's timeline.
TEST (HostBlockBridge, TellsTheEngineWhereEachBlocksInputBegan)
{
    struct Case { int hostRate; int engineRate; };
    for (const auto& c : { Case { 44100, 0 }, Case { 96000, 0 }, Case { 48000, 44100 } })
    {
        SCOPED_TRACE (c.hostRate);
        BridgeRig rig;
        rig.sink.fixedProcessingRate = c.engineRate;
        rig.bridge.prepareToPlay (c.hostRate, 1000);
        const long long factor = rig.bridge.GetStageFactor();
        const long long internalRate = c.hostRate / factor;
        const long long engineRate = c.engineRate > 0 ? c.engineRate : internalRate;

        std::mt19937 random (3);
        std::uniform_int_distribution<int> length (1, 1000);
        std::vector<std::vector<float>> channels (2, std::vector<float> (1000, 0.0f));
        long long hostStart = 0;
        for (int block = 0; block < 300; ++block)
        {
            const int before = rig.sink.blocks;
            const int frames = length (random);
            rig.Block (channels, 0, frames);
            // The engine block k takes its input from the host frame where block k - 1 was complete.
            const long long k = rig.sink.blocks - 1;
            if (rig.sink.blocks != before)
            {
                ASSERT_EQ (hostStart + rig.sink.lastFirstInputFrame, k * 128 * internalRate / engineRate * factor)
                    << "host block " << block;
            }
            hostStart += frames;
        }
    }
}

TEST (HostBlockBridge, UnsupportedRatesGiveSilenceAndDropMidi)
{
    struct Case { double rate; bool standalone; };
    const Case cases[] { { 50000, false }, { 22050, false }, { 32000, false }, { 1411200, false }, { 0, false },
                         { 88200, true }, { 96000, true } };

    for (const auto& c : cases)
    {
        BridgeRig rig (c.standalone);
        rig.bridge.prepareToPlay (c.rate, 512);
        EXPECT_FALSE (rig.bridge.IsPrepared()) << c.rate;
        EXPECT_EQ (rig.sink.prepareCount, 0) << c.rate;
        EXPECT_EQ (rig.sink.releaseCount, 1) << c.rate << ": the interface releases its resources";
        EXPECT_EQ (rig.sink.rateRatio, 1.0) << c.rate;

        std::vector<std::vector<float>> channels (2, std::vector<float> (512));
        std::mt19937 random (1);
        std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
        for (auto& channel : channels)
            for (auto& s : channel)
                s = noise (random);

        const juce::uint8 noteOn[] { 0x90, 60, 100 };
        rig.hostMidi.clear();
        rig.hostMidi.addEvent (noteOn, 3, 10);
        rig.Block (channels, 0, 512);

        for (const auto& channel : channels)
            EXPECT_TRUE (std::all_of (channel.begin(), channel.end(), [] (float s) { return s == 0.0f; })) << c.rate;
        EXPECT_TRUE (rig.hostMidi.isEmpty()) << c.rate;
        EXPECT_EQ (rig.sink.blocks, 0) << c.rate;
    }

    for (const double rate : { 44100.0, 48000.0 })
    {
        BridgeRig standalone (true);
        standalone.bridge.prepareToPlay (rate, 512);
        EXPECT_TRUE (standalone.bridge.IsPrepared()) << "the standalone build runs at " << rate;
    }
}

TEST (HostBlockBridge, PreparesTheEngineAtTheInternalRate)
{
    struct Case { double hostRate; int maximumBlock; int engineRate; int factor; int internalRate; int maximumInternal; double ratio; };
    const Case cases[] {
        { 44100, 100, 0, 1, 44100, 100, 1.0 },
        { 96000, 512, 0, 2, 48000, 256, 2.0 },
        { 192000.4, 512, 0, 4, 48000, 128, 4.0 },
        { 705600, 4, 0, 16, 44100, 1, 16.0 },
        { 48000, 512, 44100, 1, 48000, 512, 48000.0 / 44100.0 },
        { 88200, 512, 48000, 2, 44100, 256, 88200.0 / 48000.0 },
    };

    for (const auto& c : cases)
    {
        BridgeRig rig;
        rig.sink.fixedProcessingRate = c.engineRate;
        rig.bridge.setNonRealtime (true);
        rig.bridge.prepareToPlay (c.hostRate, c.maximumBlock);

        EXPECT_EQ (rig.sink.hostSampleRate, (int) std::floor (c.hostRate + 0.5)) << c.hostRate;
        EXPECT_EQ (rig.bridge.GetStageFactor(), c.factor) << c.hostRate;
        EXPECT_EQ (rig.sink.preparedRate, c.internalRate) << c.hostRate;
        EXPECT_EQ (rig.sink.preparedMaximumBlock, c.maximumInternal) << c.hostRate;
        EXPECT_TRUE (rig.sink.preparedMayWait) << c.hostRate << ": offline, prepare may wait for commands";
        EXPECT_DOUBLE_EQ (rig.sink.rateRatio, c.ratio) << c.hostRate;
    }
}

TEST (HostBlockBridge, ReleaseLeavesItUnpreparedAndSilent)
{
    BridgeRig rig;
    rig.bridge.prepareToPlay (96000, 512);
    rig.bridge.releaseResources();

    EXPECT_FALSE (rig.bridge.IsPrepared());
    EXPECT_EQ (rig.sink.hostSampleRate, 0);
    EXPECT_EQ (rig.sink.releaseCount, 1);
    EXPECT_EQ (rig.sink.rateRatio, 1.0);

    const auto output = rig.RunMono (std::vector<float> (1024, 0.5f), 256);
    EXPECT_TRUE (std::all_of (output[0].begin(), output[0].end(), [] (float s) { return s == 0.0f; }));
}

TEST (HostBlockBridge, PublishesBufferedFramesAndTheirAverage)
{
    struct Case { int hostRate; int engineRate; int blockSize; int firstBuffered; int settledBuffered; };
    const Case cases[] {
        // From the first block the output trails by one frame short of an internal block, at any stage factor.
        { 44100, 0, 512, 127, 127 },
        { 44100, 0, 100, 127, 127 },
        { 96000, 0, 100, 127, 127 },
        // 140 host frames at 48000 Hz are 128.6 frames at the engine's 44100 Hz.
        { 48000, 44100, 512, 128, 128 },
    };

    for (const auto& c : cases)
    {
        BridgeRig rig;
        rig.sink.fixedProcessingRate = c.engineRate;
        rig.bridge.prepareToPlay (c.hostRate, c.blockSize);
        std::vector<std::vector<float>> channels (2, std::vector<float> ((size_t) c.blockSize, 0.25f));
        const auto label = std::to_string (c.hostRate) + "/" + std::to_string (c.blockSize);

        for (int block = 1; block <= 100; ++block)
        {
            rig.Block (channels, 0, c.blockSize);
            EXPECT_EQ (rig.sink.hostBlockFrames, c.blockSize);

            if (block == 1)
            {
                EXPECT_EQ (rig.sink.buffered, c.firstBuffered) << label;
            }
            if (block > 32)
            {
                EXPECT_EQ (rig.sink.buffered, c.settledBuffered) << label << " block " << block;
            }
            EXPECT_LE (rig.sink.buffered, c.settledBuffered) << label << " block " << block;

            // The average of the newest 64 blocks is published only from 128 frames up.
            if (c.firstBuffered == c.settledBuffered)
            {
                const int average = c.settledBuffered * std::min (block, 64) / 64;
                EXPECT_EQ (rig.sink.averageBuffered, average < 128 ? 0 : average) << label << " block " << block;
            }
            else
            {
                EXPECT_EQ (rig.sink.averageBuffered, 0) << label << " block " << block;
            }
        }
    }
}

TEST (HostBlockBridge, ChoosesTheInputChannelsFromTheBuses)
{
    struct Case
    {
        const char* name;
        int numInputBuses;
        std::vector<int> busChannels;
        int bufferChannels;
        int publishedInputs;
        std::vector<float> engineInputs;   // buffer channel c carries the value c + 1
    };

    const Case cases[] {
        { "mono", 1, { 1 }, 2, 1, { 1 } },
        { "stereo", 1, { 2 }, 2, 2, { 1, 2 } },
        { "eight discrete channels", 1, { 8 }, 8, 8, { 1, 2, 3, 4, 5, 6, 7, 8 } },
        { "eight mono buses", 8, { 1, 1, 1, 1, 1, 1, 1, 1 }, 8, 8, { 1, 2, 3, 4, 5, 6, 7, 8 } },
        { "eight buses, the fourth disabled", 8, { 1, 1, 1, 0, 1, 1, 1, 1 }, 7, 8, { 1, 2, 3, 0, 4, 5, 6, 7 } },
        { "no input", 0, {}, 2, 0, { 0 } },
    };

    for (const auto& c : cases)
    {
        BridgeRig rig;
        rig.layout = {};
        rig.layout.numInputBuses = c.numInputBuses;
        for (size_t m = 0; m < c.busChannels.size(); ++m)
            rig.layout.inputBusChannels[m] = c.busChannels[m];
        rig.layout.totalInputChannels = std::accumulate (c.busChannels.begin(), c.busChannels.end(), 0);
        rig.layout.totalOutputChannels = 2;
        rig.bridge.prepareToPlay (44100, 128);

        std::vector<std::vector<float>> channels;
        for (int ch = 0; ch < c.bufferChannels; ++ch)
            channels.emplace_back (128, (float) (ch + 1));
        rig.Block (channels, 0, 128);

        EXPECT_EQ (rig.sink.hostInputChannels, c.publishedInputs) << c.name;
        ASSERT_EQ (rig.sink.channelCounts.size(), 1u) << c.name;
        EXPECT_EQ (rig.sink.channelCounts[0], (int) c.engineInputs.size()) << c.name;
        for (size_t ch = 0; ch < c.engineInputs.size(); ++ch)
            EXPECT_EQ (rig.sink.lastInputs[ch], c.engineInputs[ch]) << c.name << ", engine channel " << ch;
    }
}

namespace
{
    class BusesOnly : public juce::AudioProcessor
    {
    public:
        using AudioProcessor::BusesProperties;
        explicit BusesOnly (const BusesProperties& buses) : AudioProcessor (buses) {}
        const juce::String getName() const override { return {}; }
        void prepareToPlay (double, int) override {}
        void releaseResources() override {}
        void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
        double getTailLengthSeconds() const override { return 0.0; }
        bool acceptsMidi() const override { return true; }
        bool producesMidi() const override { return true; }
        juce::AudioProcessorEditor* createEditor() override { return nullptr; }
        bool hasEditor() const override { return false; }
        int getNumPrograms() override { return 1; }
        int getCurrentProgram() override { return 0; }
        void setCurrentProgram (int) override {}
        const juce::String getProgramName (int) override { return {}; }
        void changeProgramName (int, const juce::String&) override {}
        void getStateInformation (juce::MemoryBlock&) override {}
        void setStateInformation (const void*, int) override {}
    };
}

TEST (HostBlockBridge, ReadsTheLayoutFromTheProcessorsBuses)
{
    auto buses = BusesOnly::BusesProperties();
    for (int m = 1; m <= 8; ++m)
        buses = buses.withInput ("Input " + juce::String (m), juce::AudioChannelSet::mono(), true);
    BusesOnly eightBuses (buses.withOutput ("Output", juce::AudioChannelSet::stereo(), true));

    const auto layout = HostBlockBridge::HostLayout::Of (eightBuses);
    EXPECT_EQ (layout.numInputBuses, 8);
    EXPECT_EQ (layout.inputBusChannels, (std::array<int, 8> { 1, 1, 1, 1, 1, 1, 1, 1 }));
    EXPECT_EQ (layout.totalInputChannels, 8);
    EXPECT_EQ (layout.totalOutputChannels, 2);

    BusesOnly stereo (BusesOnly::BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true));
    const auto stereoLayout = HostBlockBridge::HostLayout::Of (stereo);
    EXPECT_EQ (stereoLayout.numInputBuses, 1);
    EXPECT_EQ (stereoLayout.inputBusChannels[0], 2);
    EXPECT_EQ (stereoLayout.totalInputChannels, 2);
}

TEST (HostBlockBridge, BypassClearsOnlyTheOutputOnlyChannels)
{
    BridgeRig rig;
    rig.bridge.prepareToPlay (44100, 64);
    std::vector<std::vector<float>> channels (2, std::vector<float> (64, 0.5f));
    rig.Block (channels, 0, 64, true);

    EXPECT_TRUE (std::all_of (channels[0].begin(), channels[0].end(), [] (float s) { return s == 0.5f; }));
    EXPECT_TRUE (std::all_of (channels[1].begin(), channels[1].end(), [] (float s) { return s == 0.0f; }));
}

// A host that compensates the latency it was told hears the bypassed plug-in's input that much later, so the dry sound
// stands where the processed sound stood, and a bypass that begins mid-sound goes on from what came before it. The
// right channel, which only the processed sound fills, fades out over the engine block that the dry sound takes to
// take over, and is silent from there.
TEST (HostBlockBridge, BypassPassesTheInputLateByTheToldLatencyFromTheSwitchOn)
{
    constexpr int latency = 127, processed = 2000, poisoned = 1950, handOver = 128;
    BridgeRig rig;
    rig.bridge.prepareToPlay (44100, 1024);
    rig.bridge.SetBypassDelay (latency);

    std::vector<float> input (4000);
    for (size_t n = 0; n < input.size(); ++n)
        input[n] = (float) (n + 1) / 1024.0f;
    input[poisoned] = std::numeric_limits<float>::quiet_NaN();
    std::vector<std::vector<float>> channels { input, std::vector<float> (input.size(), 0.5f) };
    int start = 0;
    for (; start < processed; start += 100)
        rig.Block (channels, start, 100);
    for (const int length : { 700, 300, 1000 })
    {
        rig.Block (channels, start, length, true);
        start += length;
    }

    for (int n = processed; n < start; ++n)
    {
        const float expected = n - latency == poisoned ? 0.0f : input[(size_t) (n - latency)];
        ASSERT_EQ (channels[0][(size_t) n], expected) << "frame " << n;
        if (n >= processed + handOver)
            ASSERT_EQ (channels[1][(size_t) n], 0.0f) << "frame " << n;
        else
            ASSERT_LE (std::abs (channels[1][(size_t) n]), expected) << "frame " << n;
    }
}

// The processed sound (the input at half its level, inverted) and the dry one, both at the told latency, cross over
// one engine block each way: into a bypass the dry sound's share of the output grows by 1/129 a frame from the switch,
// and leaving it the dry sound plays alone over the held-back frames and then hands over at the same pace; a switch
// back before a crossing is done turns it round where it stands. Host blocks of 128, of 100 and of 37, so a crossing
// spans one block or several.
TEST (HostBlockBridge, EnteringAndLeavingBypassEachCrossOverOneEngineBlock)
{
    constexpr int latency = 127, fade = 128;
    constexpr double step = 1.0 / (fade + 1);
    for (const int blockSize : { 128, 100, 37 })
    {
        SCOPED_TRACE (blockSize);
        BridgeRig rig;
        rig.sink.outputGain = -0.5f;
        rig.bridge.prepareToPlay (44100, blockSize);
        rig.bridge.SetBypassDelay (latency);

        // Where the host's bypass switches, on its block boundaries: in, and out when that crossing is done; in and out
        // again one block later; in, and out, and in again a block after the held-back frames.
        const auto at = [blockSize] (int frames) { return frames / blockSize * blockSize; };
        const int turnIn = at (9000), out = at (15000), turnOut = out + (latency / blockSize + 1) * blockSize;
        const std::vector<int> switches { at (3000), at (6000), turnIn, turnIn + blockSize, at (12000), out, turnOut };
        std::vector<float> input (20000);
        for (size_t n = 0; n < input.size(); ++n)
            input[n] = SessionSound ((int64_t) n);
        std::vector<std::vector<float>> channels { input, std::vector<float> (input.size(), 0.0f) };
        for (int start = 0; start + blockSize <= (int) input.size(); start += blockSize)
        {
            const auto passed = std::upper_bound (switches.begin(), switches.end(), start) - switches.begin();
            rig.Block (channels, start, blockSize, passed % 2 == 1);
        }

        // The dry sound's share of each frame, read back from the mix of the two.
        std::vector<double> share (input.size(), 0.0);
        for (size_t n = latency; n < input.size(); ++n)
        {
            const double dry = input[n - latency], wet = -0.5 * dry;
            share[n] = (channels[0][n] - wet) / (dry - wet);
        }
        const auto shareAt = [&] (int n) { return share[(size_t) n]; };

        int jumps = 0;
        for (size_t n = 2 * latency; n + blockSize < input.size(); ++n)
            jumps += std::abs (share[n] - share[n - 1]) > step + 1.0e-4 || share[n] < -1.0e-4
                     || share[n] > 1.0 + 1.0e-4;
        EXPECT_EQ (jumps, 0) << "frames where the mix steps by more than the crossing's pace";

        constexpr double near = 1.0e-4;
        EXPECT_NEAR (shareAt (switches[0] - 1), 0.0, near);
        for (int k = 1; k <= fade; ++k)
            ASSERT_NEAR (shareAt (switches[0] + k - 1), k * step, near) << "into bypass, frame " << k;
        EXPECT_NEAR (shareAt (switches[0] + fade), 1.0, near);
        for (int k = 0; k < latency; ++k)
            ASSERT_NEAR (shareAt (switches[1] + k), 1.0, near) << "the held-back frames leaving bypass, frame " << k;
        for (int k = 1; k <= fade; ++k)
            ASSERT_NEAR (shareAt (switches[1] + latency + k - 1), 1.0 - k * step, near)
                << "out of bypass, frame " << k;
        EXPECT_NEAR (shareAt (switches[1] + latency + fade), 0.0, near);

        // Turned round one block into a crossing, the share goes back the way it came from where it stood.
        if (blockSize < fade)
        {
            EXPECT_NEAR (shareAt (turnIn + blockSize - 1), blockSize * step, near);
            EXPECT_NEAR (shareAt (turnIn + 2 * blockSize - 2), step, near);
            EXPECT_NEAR (shareAt (turnIn + 2 * blockSize - 1), 0.0, near);
        }
        const double turnedAt = shareAt (turnOut - 1);
        EXPECT_LT (turnedAt, 1.0);
        const int back = (int) std::lround ((1.0 - turnedAt) / step) - 1;
        EXPECT_NEAR (shareAt (turnOut + back - 1), 1.0 - step, near);
        EXPECT_NEAR (shareAt (turnOut + back), 1.0, near);
    }
}

// Switched back from bypass, the processed sound goes on where the dry sound stood: the frames the bridge holds back
// carry the dry sound, so no switch leaves a hole, at host blocks that fit the engine's blocks and at blocks that do
// not.
TEST (HostBlockBridge, LeavingBypassPlaysOnWithoutAHole)
{
    for (const int blockSize : { 128, 512, 100 })
    {
        SCOPED_TRACE (blockSize);
        BridgeRig rig;
        rig.bridge.prepareToPlay (44100, blockSize);
        const int latency = rig.bridge.GetLatency();
        rig.bridge.SetBypassDelay (latency);

        std::vector<float> input (30 * (size_t) blockSize);
        for (size_t n = 0; n < input.size(); ++n)
            input[n] = SessionSound ((int64_t) n);
        std::vector<std::vector<float>> channels { input, std::vector<float> (input.size(), 0.0f) };
        int start = 0;
        for (const auto& [blocks, bypassed] : { std::pair { 4, false }, { 3, true }, { 3, false }, { 2, true },
                                                { 5, false }, { 2, true }, { 11, false } })
            for (int b = 0; b < blocks; ++b, start += blockSize)
                rig.Block (channels, start, blockSize, bypassed);

        int wrong = 0;
        for (int n = latency; n < start; ++n)
            wrong += std::abs (channels[0][(size_t) n] - input[(size_t) (n - latency)]) > 1.0e-6f;
        EXPECT_EQ (wrong, 0) << "frames that are not the input at the told latency";
    }
}

TEST (HostBlockBridge, NonFiniteSamplesEnterAsSilence)
{
    for (const int engineRate : { 0, 44100 })
    {
        std::vector<float> clean = Tones (std::array { 440.0 }, 96000, 24000);
        clean[1000] = clean[1001] = clean[1002] = 0.0f;
        auto poisoned = clean;
        poisoned[1000] = std::numeric_limits<float>::quiet_NaN();
        poisoned[1001] = std::numeric_limits<float>::infinity();
        poisoned[1002] = -std::numeric_limits<float>::infinity();

        BridgeRig expected, rig;
        for (auto* r : { &expected, &rig })
        {
            r->sink.fixedProcessingRate = engineRate;
            r->bridge.prepareToPlay (96000, 100);
        }

        EXPECT_TRUE (rig.RunMono (poisoned, 100) == expected.RunMono (clean, 100)) << "engine at " << engineRate;
    }

    BridgeRig rig;
    rig.sink.nonFiniteOutput = true;
    rig.bridge.prepareToPlay (96000, 100);
    for (const auto& channel : rig.RunMono (std::vector<float> (24000, 0.1f), 100))
        EXPECT_TRUE (std::all_of (channel.begin(), channel.end(), [] (float s) { return std::isfinite (s); }))
            << "the engine's output";
}

// Whatever the engine makes, no sample beyond +24 dBFS and none that is not finite reaches the host or the standalone's
// device, at the internal rate and through the resampler and the half-band stages; each mended sample is counted.
// Sound within the bound passes untouched.
TEST (HostBlockBridge, NoSampleBeyondTwentyFourDecibelsOrNotFiniteLeaves)
{
    struct Case { int hostRate; int engineRate; bool standalone; };
    for (const auto& [hostRate, engineRate, standalone] : { Case { 48000, 0, false }, Case { 96000, 44100, false },
                                                            Case { 192000, 0, false }, Case { 44100, 0, true } })
    {
        SCOPED_TRACE (hostRate);
        BridgeRig rig (standalone);
        rig.sink.fixedProcessingRate = engineRate;
        rig.sink.loudOutput = 1.0e9f;
        rig.sink.nonFiniteOutput = true;
        rig.bridge.prepareToPlay (hostRate, 100);
        const auto output = rig.RunMono (Tones (std::array { 440.0 }, hostRate, hostRate / 4), 100);
        for (const auto& channel : output)
            for (const float s : channel)
                ASSERT_TRUE (s >= -16.0f && s <= 16.0f) << s;
        // Each engine block holds two loud samples and two that are not finite; the filters may ring past the bound.
        const int64_t engineBlocks = rig.sink.blocks;
        EXPECT_GE (rig.sink.mendedOutput, 4 * engineBlocks);
        if (hostRate == 48000)
            EXPECT_NE (std::count (output[0].begin(), output[0].end(), 16.0f), 0) << "held at the bound, not silenced";
    }

    BridgeRig rig;
    rig.sink.loudOutput = 15.9f;
    rig.bridge.prepareToPlay (48000, 100);
    const auto output = rig.RunMono (std::vector<float> (4800, 0.0f), 100);
    EXPECT_EQ (rig.sink.mendedOutput, 0);
    EXPECT_EQ (*std::max_element (output[0].begin(), output[0].end()), 15.9f);
}

TEST (HostBlockBridge, NoAllocationOnTheAudioPath)
{
    struct Case { int hostRate; int engineRate; int blockSize; };
    const Case cases[] { { 44100, 0, 100 }, { 48000, 0, 4096 }, { 96000, 44100, 512 }, { 705600, 0, 1 },
                         { 48000, 44100, 37 } };

    for (const auto& c : cases)
    {
        BridgeRig rig;
        rig.sink.fixedProcessingRate = c.engineRate;
        rig.bridge.prepareToPlay (c.hostRate, c.blockSize);

        std::vector<std::vector<float>> channels (2, std::vector<float> ((size_t) c.blockSize, 0.1f));
        const int blocks = std::max (200, 8 * 128 * rig.bridge.GetStageFactor() / c.blockSize);
        const juce::uint8 noteOn[] { 0x90, 60, 100 }, noteOff[] { 0x80, 60, 0 }, pedal[] { 0xB0, 64, 127 };

        AudioThreadAllocations::Reset();

        for (int block = 0; block < blocks; ++block)
        {
            rig.hostMidi.clear();
            rig.hostMidi.addEvent (block % 2 == 0 ? noteOn : noteOff, 3, 0);
            rig.hostMidi.addEvent (pedal, 3, c.blockSize - 1);
            if (block % 7 == 0)
                rig.SetParameter (1 + block % 9, 0.5f);
            rig.sink.audioBusy = block % 50 == 13;

            const AudioThreadAllocations::ScopedAudioThread audioThread;
            rig.Block (channels, 0, c.blockSize, block == blocks / 2);
        }

        EXPECT_EQ (AudioThreadAllocations::Count(), 0) << c.hostRate << " Hz, blocks of " << c.blockSize;
        EXPECT_GT (rig.sink.blocks, 5) << c.hostRate;
    }

    // Offline, an export whose pre-roll of 10 s on eight inputs is kept and heard again, with its MIDI: the history's
    // chunks come from its own thread.
    std::vector<int> cuts (430, 1024);
    cuts.insert (cuts.end(), { 625, 127, 272 });
    BasicBridgeRig<PerformingSink> rig;
    rig.sink.longNoteBlocks = 4000;
    rig.layout.numInputBuses = 8;
    rig.layout.inputBusChannels.fill (1);
    rig.layout.totalInputChannels = 8;
    rig.bridge.prepareToPlay (44100, 1024);
    std::vector<std::vector<float>> channels (8, std::vector<float> (1024, 0.1f));
    AudioThreadAllocations::Reset();
    for (const auto& block : ArdourExport (cuts, 10))
    {
        rig.bridge.setNonRealtime (block.offline);
        rig.sink.transportStopped = ! block.rolling;
        rig.sink.transportPosition = block.reported;
        rig.hostMidi.clear();
        const AudioThreadAllocations::ScopedAudioThread audioThread;
        rig.Block (channels, 0, block.length);
    }
    EXPECT_EQ (AudioThreadAllocations::Count(), 0) << "offline";
    EXPECT_EQ (rig.sink.playerResets, 2) << "where the transport rolled, and where the stream was heard again";
}

// A host burst past the room of the MIDI buffers on the way, in a buffer the host never sized: what does not fit is
// dropped, and no buffer grows on the audio thread.
TEST (HostBlockBridge, AHostMidiBurstGrowsNoBufferOnTheAudioThread)
{
    for (const int hostRate : { 48000, 192000 })
    {
        BridgeRig rig;
        rig.bridge.prepareToPlay (hostRate, 512);
        rig.hostMidi = juce::MidiBuffer();
        std::vector<std::vector<float>> channels (2, std::vector<float> (512, 0.1f));

        AudioThreadAllocations::Reset();
        for (int block = 0; block < 8; ++block)
        {
            rig.hostMidi.clear();
            for (int i = 0; i < 6000; ++i)
            {
                const juce::uint8 change[] { 0xB0, (juce::uint8) (i % 120), (juce::uint8) (i % 128) };
                rig.hostMidi.addEvent (change, 3, i % 512);
            }
            for (int i = 0; i < 2000; ++i)
            {
                const juce::uint8 note[] { (juce::uint8) (i % 2 == 0 ? 0x90 : 0x80), (juce::uint8) (36 + i % 60), 100 };
                rig.hostMidi.addEvent (note, 3, i % 512);
            }
            rig.SetParameter (1 + block % 9, 0.25f * (float) (block % 4));

            const AudioThreadAllocations::ScopedAudioThread audioThread;
            rig.Block (channels, 0, 512);
        }

        EXPECT_EQ (AudioThreadAllocations::Count(), 0) << hostRate << " Hz";
        EXPECT_FALSE (rig.sink.lastControllers.empty()) << hostRate << " Hz";
        EXPECT_LE (rig.sink.lastControllers.size(), (size_t) InternalBlock::maxControlChanges);
        EXPECT_FALSE (rig.hostMidi.isEmpty()) << "the echoed burst reaches the host";
    }
}

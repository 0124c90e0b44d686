/*
 * Plays a SamplerVoiceEngine block by block with made-up regions and compares its output, voice
 * count and active layers with values worked out here. Play turns a list of held notes into a
 * SkelmorFrame, and a note left out of the next list is thereby released. Groups go in through
 * SetLayer, the voices of a replaced group go at the next Process, and ReleaseRetiredGroups then
 * frees the group. The tests of region choice need no playing: they compare SamplerRegionChoice's
 * table with its plain search. The last two check that Process allocates nothing and keeps running
 * while another thread swaps layers.
 */
#include "modules/framework/AudioBlock.h"
#include "rack_api/ModulationSource.h"
#include "modules/media/SamplerLayerBuilding.h"
#include "modules/media/SamplerVoiceEngine.h"
#include "tests/support/AudioThreadAllocations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <functional>
#include <map>
#include <numbers>
#include <random>
#include <thread>
#include <vector>

namespace
{
    constexpr double voiceRate = 48000.0;
    constexpr int32_t block = 128;

    struct Note
    {
        int32_t nid;
        int32_t key;
        bool legato = false;
    };

    class SamplerVoiceEngineTest : public ::testing::Test
    {
    protected:
        // A strike of 0.8 is above the 0.5 below which layer 1 takes over, so notes that are not
        // legato start on layer 0 unless a test turns the knob down.
        SamplerVoiceEngineTest()
        {
            Knob (SamplerVoiceEngine::strikeKnob, 0.8f);
            Knob (SamplerVoiceEngine::pressureKnob, 1.0f);
            Knob (SamplerVoiceEngine::brightnessKnob, 1.0f);
            Knob (SamplerVoiceEngine::glideKnob, 0.5f);
            Knob (SamplerVoiceEngine::crossfadeSlider, 1.0f);
            engine.Prepare (voiceRate);
        }

        void Knob (int32_t index, float value) { StoreModulationValue (sources[index], value); }

        // One block with these notes held; the voice records keep their age from block to block.
        StereoBuffer& Play (std::vector<Note> notes)
        {
            SkelmorFrame frame;
            for (const Note& note : notes)
            {
                SkelmorFrame::Voice& voice = frame.voices[frame.count++];
                InitVoice (voice, note.nid, note.key, note.legato, 0, (float) note.key, 0.8f, 0.5f);
                // A note's age is 1 in the block where it begins and grows by one with each block
                // it is held. A test that uses an nid again for a new note has to clear ages
                // first, or the note would arrive already old.
                voice.age = ++ages[note.nid];
            }
            engine.Process (out, block, frame, sources, 0.0f);
            // This is the fixture's own buffer, which the next call overwrites, so samples needed
            // later must be copied.
            return out;
        }

        static SamplerLibraryEntry Region (int32_t rootKey, int32_t frames, const std::function<float (int)>& sample)
        {
            SamplerLibraryEntry region;
            region.rootKey = rootKey;
            region.lowVelocity = 1;
            region.highVelocity = 127;
            region.endFrame = frames;
            region.sampleRate = (float) voiceRate;
            region.level = 20.0f;
            region.leftSamples.resize ((size_t) frames + 300);
            for (int i = 0; i < frames; ++i)
                region.leftSamples[(size_t) i] = sample (i);
            return region;
        }

        // A region without audio, for the choice of regions alone.
        static SamplerLibraryEntry VelocityRegion (int32_t root, int32_t low, int32_t high)
        {
            SamplerLibraryEntry r;
            r.rootKey = root;
            r.lowVelocity = low;
            r.highVelocity = high;
            return r;
        }

        static std::shared_ptr<SamplerLibraryGroup> Group (std::vector<SamplerLibraryEntry> regions)
        {
            return std::make_shared<SamplerLibraryGroup> (SamplerLibraryGroup { "g", std::move (regions) });
        }

        static std::shared_ptr<SamplerLibraryGroup> Tone (double frequency, int32_t rootKey = 60, int32_t frames = 192000)
        {
            return Group ({ Region (rootKey, frames, [frequency] (int i) { return (float) (0.3 * std::sin (2.0 * std::numbers::pi * frequency * i / voiceRate)); }) });
        }

        SamplerVoiceEngine engine;
        ModulationSource sources[20] {};
        StereoBuffer out;
        std::map<int32_t, int32_t> ages;
    };
}

TEST_F (SamplerVoiceEngineTest, AKeyPlaysTheNearestRegionAtItsPitch)
{
    engine.SetLayer (0, Tone (261.63));
    // Zero crossings upward over a second, after the attack settles.
    std::vector<float> signal;
    for (int b = 0; b < 400; ++b)
    {
        const StereoBuffer& played = Play ({ { 5, 64 } });
        signal.insert (signal.end(), played.left, played.left + block);
    }
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (size_t i = 4800; i + 1 < signal.size(); ++i)
        if (signal[i] < 0.0f && signal[i + 1] >= 0.0f)
        {
            // A straight line between the two samples places the crossing between frames: -0.1
            // followed by 0.3 crosses at i + 0.25. The first crossing just opens the first period,
            // so crossings counts the whole periods between first and last.
            const double at = (double) i + signal[i] / (signal[i] - signal[i + 1]);
            if (first < 0.0)
                first = at;
            else
                ++crossings;
            last = at;
        }
    const double frequency = crossings * voiceRate / (last - first);
    const double expected = 440.0 * std::pow (2.0, (64 - 69) / 12.0);
    EXPECT_NEAR (1200.0 * std::log2 (frequency / expected), 0.0, 2.0) << frequency;
    EXPECT_TRUE (engine.LayerActive (0));
    EXPECT_FALSE (engine.LayerActive (1));
}

TEST_F (SamplerVoiceEngineTest, ReleasedVoicesFadeWithinAbout36Milliseconds)
{
    // A short sample without a loop runs out while its note still sounds: the voice must retire all the same.
    for (const int32_t frames : { 192000, 400 })
    {
        engine.SetLayer (0, Tone (220.0, 57, frames));
        for (int b = 0; b < 10; ++b)
            Play ({ { 7, 57 } });
        ASSERT_EQ (engine.VoiceCount(), 1);
        // 0.996^1664 is above 0.001; 0.996^1724 below.
        for (int b = 0; b < 13; ++b)
            Play ({});
        // After 13 blocks, 1664 frames, the voice still counts; the fourteenth brings it to 1792,
        // past the 1724 at which the fade falls below 0.001.
        EXPECT_EQ (engine.VoiceCount(), 1) << frames;
        Play ({});
        EXPECT_EQ (engine.VoiceCount(), 0) << frames;
        const StereoBuffer& silent = Play ({});
        EXPECT_TRUE (std::all_of (silent.left, silent.left + 256, [] (float x) { return x == 0.0f; }));
        // Note 7 has to begin again at age 1 for the second sample length.
        ages.clear();
    }
}

TEST_F (SamplerVoiceEngineTest, StrikeChoosesTheLayerAndLegatoNotesTakeLayerTwo)
{
    struct Case
    {
        float strike;
        bool layerOne;
        int32_t expected;
    };
    // 0.5 still takes layer 0 and 0.49 goes to layer 1; with layer 1 empty the note falls back to
    // layer 0 rather than staying silent. A new engine for each case keeps earlier voices from
    // counting as active.
    for (const Case c : { Case { 0.5f, true, 0 }, Case { 0.49f, true, 1 }, Case { 0.49f, false, 0 } })
    {
        SamplerVoiceEngine fresh;
        fresh.Prepare (voiceRate);
        fresh.SetLayer (0, Tone (200.0));
        fresh.SetLayer (1, c.layerOne ? Tone (300.0) : nullptr);
        Knob (SamplerVoiceEngine::strikeKnob, c.strike);
        SkelmorFrame frame;
        frame.count = 1;
        InitVoice (frame.voices[0], 3, 60, false, 0, 60.0f, 0.8f, 0.5f);
        fresh.Process (out, block, frame, sources, 0.0f);
        for (int32_t layer = 0; layer < 3; ++layer)
            EXPECT_EQ (fresh.LayerActive (layer), layer == c.expected) << c.strike << " layer " << layer;
    }

    engine.SetLayer (0, Tone (200.0));
    engine.SetLayer (2, Tone (300.0));
    Play ({ { 1, 60, true } });
    EXPECT_TRUE (engine.LayerActive (2));
    EXPECT_FALSE (engine.LayerActive (0));
    // A note that begins in the block where another ends counts as legato.
    Play ({ { 1, 60 } });
    Play ({ { 2, 62 } });
    EXPECT_TRUE (engine.LayerActive (2));
}

TEST_F (SamplerVoiceEngineTest, RegionChoicePrefersVelocityWithinEightSemitones)
{
    // Both roots are 8 semitones from key 60, and on a tie the region listed first wins.
    const SamplerLibraryGroup tie { "", { VelocityRegion (52, 1, 127), VelocityRegion (68, 1, 127) } };
    EXPECT_EQ (SamplerRegionChoice::Search (tie, 60, 64), &tie.regions[0]);
    // The region at root 60 is nearer but does not take velocity 1, so the one 6 semitones up
    // wins.
    const SamplerLibraryGroup velocity { "", { VelocityRegion (60, 0, 0), VelocityRegion (66, 1, 127) } };
    EXPECT_EQ (SamplerRegionChoice::Search (velocity, 60, 1), &velocity.regions[1]);
    // With no region for velocity 1, the velocity is set aside and the nearest root decides: 61 is
    // 1 away, 40 is 20.
    const SamplerLibraryGroup onlyZero { "", { VelocityRegion (40, 0, 0), VelocityRegion (61, 0, 0) } };
    EXPECT_EQ (SamplerRegionChoice::Search (onlyZero, 60, 1), &onlyZero.regions[1]);
    EXPECT_EQ (SamplerRegionChoice::Search (SamplerLibraryGroup {}, 60, 1), nullptr);
}

// The region a layer offers each note is worked out once for the whole keyboard when the layer is installed; for
// every key and velocity it is the one looking through the regions finds, in groups of every shape: repeated root
// keys, velocity ranges of 0..0 or upside down, root keys far off the keyboard, ties on both sides, no regions. A key
// off the keyboard is looked for among the regions.
TEST_F (SamplerVoiceEngineTest, TheTabledChoiceIsTheSearchedOneForEveryKeyAndVelocity)
{
    std::vector<SamplerLibraryGroup> groups {
        {},
        { "", { VelocityRegion (52, 1, 127), VelocityRegion (68, 1, 127) } },
        { "", { VelocityRegion (60, 0, 0), VelocityRegion (66, 1, 127) } },
        { "", { VelocityRegion (INT32_MIN, 1, 127), VelocityRegion (INT32_MAX, 1, 127), VelocityRegion (-7, 20, 40), VelocityRegion (134, 30, 50) } },
    };
    std::mt19937 random (7);
    for (int g = 0; g < 60; ++g)
    {
        SamplerLibraryGroup group;
        const int count = (int) (random() % 400);
        for (int r = 0; r < count; ++r)
        {
            const int32_t low = (int32_t) (random() % 140) - 5, high = random() % 8 == 0 ? 0 : low + (int32_t) (random() % 90) - 10;
            group.regions.push_back (VelocityRegion ((int32_t) (random() % 180) - 25, low, high));
        }
        groups.push_back (std::move (group));
    }
    for (size_t g = 0; g < groups.size(); ++g)
    {
        // Choose and Search return pointers into the same group's regions, so the comparison below
        // asks for the very same region, not one with equal values.
        const SamplerRegionChoice choice (groups[g]);
        int differences = 0;
        for (int32_t key = -3; key <= 130; ++key)
            for (int32_t velocity = 0; velocity <= 128; ++velocity)
                differences += choice.Choose (key, velocity) != SamplerRegionChoice::Search (groups[g], key, velocity);
        EXPECT_EQ (differences, 0) << "group " << g;
    }
}

// A bank may give any root key: the nearest region is still found, and a note far from every root key plays nothing
// rather than reading outside its region.
TEST_F (SamplerVoiceEngineTest, RootKeysAtTheEndsOfTheirRangeChooseAndPlaySafely)
{
    const SamplerLibraryGroup ends { "", { Region (INT32_MIN, 10, [] (int) { return 0.1f; }),
                                           Region (INT32_MAX, 10, [] (int) { return 0.1f; }) } };
    // From key 60 the lowest root is 2147483708 semitones away and the highest 2147483587; from
    // key -1 it is 2147483647 against 2147483648. Most of these distances do not fit in a signed
    // 32-bit integer, so the search needs a wider type to get both answers right.
    EXPECT_EQ (SamplerRegionChoice::Search (ends, 60, 64), &ends.regions[1]);
    EXPECT_EQ (SamplerRegionChoice::Search (ends, -1, 64), &ends.regions[0]);

    // The read step is 2 to the power of (key - root) / 12: beyond any double for the lowest root
    // and practically 0 for the highest.
    for (const int32_t root : { INT32_MIN, INT32_MAX })
    {
        engine.SetLayer (0, Group ({ Region (root, 48000, [] (int i) { return (float) (0.3 * std::sin (0.05 * i)); }) }));
        for (int b = 0; b < 20; ++b)
        {
            const StereoBuffer& played = Play ({ { 9, 60 } });
            for (int i = 0; i < block; ++i)
                ASSERT_TRUE (std::isfinite (played.left[i]) && std::abs (played.left[i]) < 10.0f) << root;
        }
    }
}

TEST_F (SamplerVoiceEngineTest, TheReadFollowsTheLoopAndDropsTheFractionAtItsEnd)
{
    // A ramp looped over [100, 110), read at 1.5 frames a sample: after the jump the read starts at 100 exactly.
    auto group = Group ({ Region (60, 200, [] (int i) { return 0.001f * (float) i; }) });
    group->regions[0].loopStart = 100;
    group->regions[0].loopEnd = 110;
    engine.SetLayer (0, group);
    Knob (SamplerVoiceEngine::brightnessKnob, 0.0f);

    SamplerLadderFilter reference ((float) voiceRate);
    reference.SetCutoff ((float) std::min (0.49 * voiceRate, SamplerKeyFrequency (67.0)));
    double position = 0.0;
    const double step = std::pow (2.0, 7.0 / 12.0);
    for (int b = 0; b < 3; ++b)
    {
        const StereoBuffer& played = Play ({ { 9, 67 } });
        for (int m = 0; m < block; ++m)
        {
            // The expected read jumps to exactly 100: a position of 110.4 becomes 100.0, not
            // 100.4. Position and filter state carry over between blocks, so a voice that
            // restarted at a block's edge would show up as a difference.
            int i = (int) position;
            if (i >= 110)
                position = i = 100;
            const double t = position - i;
            const float input = (float) (0.001 * i * (1.0 - t) + 0.001 * (i + 1) * t);
            const float y = reference.Process (input);
            // The factor 2 is the voice's gain with the level of 20 set by Region and the knobs as
            // they stand here.
            ASSERT_NEAR (played.left[m], 2.0f * y, 1e-6f) << "block " << b << " sample " << m;
            position += step;
        }
    }
}

TEST_F (SamplerVoiceEngineTest, CrossfadeZeroPlaysLayerTwoAloneAndLoudBlocksAreMuted)
{
    Knob (SamplerVoiceEngine::crossfadeSlider, 0.0f);
    // The second engine has layer 2 alone and gets the legato note with the same nid, key and age,
    // so any trace of the other note in the first engine's output breaks the exact match.
    SamplerVoiceEngine legatoOnly;
    legatoOnly.Prepare (voiceRate);
    for (SamplerVoiceEngine* e : { &engine, &legatoOnly })
        e->SetLayer (2, Tone (330.0));
    engine.SetLayer (0, Tone (220.0));
    for (int b = 0; b < 4; ++b)
    {
        const std::vector<float> both (Play ({ { 1, 60 }, { 2, 64, true } }).left, out.left + block);
        SkelmorFrame frame;
        frame.count = 1;
        InitVoice (frame.voices[0], 2, 64, true, 0, 64.0f, 0.8f, 0.5f);
        frame.voices[0].age = b + 1;
        StereoBuffer alone;
        legatoOnly.Process (alone, block, frame, sources, 0.0f);
        for (int m = 0; m < block; ++m)
            ASSERT_EQ (both[(size_t) m], alone.left[m]);
        EXPECT_TRUE (std::any_of (alone.left, alone.left + block, [] (float x) { return x != 0.0f; }));
    }

    Knob (SamplerVoiceEngine::crossfadeSlider, 1.0f);
    auto loud = Group ({ Region (60, 48000, [] (int) { return 1.0f; }) });
    // Samples are divided by the region's level, so 1.0 over 0.001 is far too loud. The block
    // comes out as zeros, while the voice goes on and its layer counts as active.
    loud->regions[0].level = 0.001f;
    engine.SetLayer (0, loud);
    const StereoBuffer& muted = Play ({ { 4, 60 } });
    EXPECT_TRUE (engine.LayerActive (0));
    for (int m = 0; m < 256; ++m)
        ASSERT_EQ (muted.left[m], 0.0f);
}

TEST_F (SamplerVoiceEngineTest, PlayingAllocatesNothingAndANewGroupDropsTheVoices)
{
    engine.SetLayer (0, Tone (220.0));
    engine.SetLayer (2, Tone (330.0));
    Play ({ { 1, 60 } });
    // The frames are built in advance, since the map behind Play could allocate inside the
    // measured part.
    std::vector<SkelmorFrame> frames (50);
    for (int b = 0; b < 50; ++b)
        for (int32_t n = 0; n < 16; ++n)
            if ((b + n) % 5 != 0)
            {
                // The condition above drops each note for one block in five, and the nid moves up
                // by 16 every ten blocks, so the measured part covers releases and new notes as
                // well as held ones.
                SkelmorFrame::Voice& voice = frames[(size_t) b].voices[frames[(size_t) b].count++];
                InitVoice (voice, 100 + n + 16 * (b / 10), 40 + n, n % 3 == 0, 0, 40.0f + (float) n, 0.8f, 0.5f);
                voice.age = 1 + b % 10;
            }
    AudioThreadAllocations::Reset();
    {
        AudioThreadAllocations::ScopedAudioThread audio;
        for (const SkelmorFrame& frame : frames)
            engine.Process (out, block, frame, sources, 0.0f);
    }
    EXPECT_EQ (AudioThreadAllocations::Count(), 0);
    EXPECT_GT (engine.VoiceCount(), 8);

    // A weak pointer watches the old group without keeping it alive. SetLayer must not free it, as
    // a voice may be reading it; the next Process drops those voices, and after that
    // ReleaseRetiredGroups lets the group go.
    std::weak_ptr<const SamplerLibraryGroup> old = engine.Layer (0);
    engine.SetLayer (0, Tone (110.0));
    EXPECT_FALSE (old.expired()) << "the audio thread may still read it";
    Play ({});
    EXPECT_EQ (engine.VoiceCount(), 0);
    engine.ReleaseRetiredGroups();
    EXPECT_TRUE (old.expired());
}

TEST_F (SamplerVoiceEngineTest, LayersChangeWhileTheAudioThreadPlays)
{
    std::atomic<bool> running { true };
    std::thread audio ([&]
    {
        SkelmorFrame frame;
        frame.count = 2;
        InitVoice (frame.voices[0], 1, 60, false, 0, 60.0f, 0.8f, 0.5f);
        InitVoice (frame.voices[1], 2, 64, true, 0, 64.0f, 0.8f, 0.5f);
        StereoBuffer buffer;
        while (running.load())
        {
            engine.Process (buffer, block, frame, sources, 0.0f);
            ++frame.voices[0].age;
            ++frame.voices[1].age;
        }
    });
    for (int i = 0; i < 200; ++i)
    {
        // Every fourth step empties a layer, and retired groups are released at once, while the
        // audio thread may be in the middle of a block that still reads one.
        engine.SetLayer (i % 3, i % 4 == 0 ? nullptr : Tone (100.0 + i, 60, 4800));
        engine.ReleaseRetiredGroups();
        (void) engine.LayerActive (i % 3);
        (void) engine.DisplayValue (3);
    }
    // The thread holds references to locals and to the engine, so it has to be joined before they
    // go; the last release then runs with no reader left.
    running.store (false);
    audio.join();
    engine.ReleaseRetiredGroups();
}

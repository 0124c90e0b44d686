#include "modules/framework/AudioBlock.h"
#include "tests/recognition/support/RecognitionFixtures.h"
#include "tools/track_offline/OfflineModuleAPI.h"
#include "trackers/highway/DFTModule.h"
#include "trackers/highway/HighwayTrackerModule.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <vector>

namespace
{
    constexpr int32_t kSampleRate = 44100;
    constexpr int32_t kHopSize = DFTModule::hopLength;

    // A highway tracker behind a spectrum module that hears a harmonic tone whose pitch (MIDI note, 0 for silence)
    // is a function of the hop.
    class HighwayRig
    {
    public:
        explicit HighwayRig (std::function<double (int64_t)> pitchOfHop) : pitch (std::move (pitchOfHop))
        {
            dft.Prepare (false, kSampleRate, 0);
            dft.gateLevelDb = -70.0;
            highway.Prepare (false, kSampleRate, 0);
            block.GetMono()->count = kHopSize;
        }

        // One hop with the recogniser's frame.
        SkelmorFrame* Hop (SkelmorFrame& recogniser)
        {
            auto& mono = *block.GetMono();
            const double p = pitch (hop);
            for (int32_t i = 0; i < kHopSize; ++i)
            {
                float sample = 0.0f;
                if (p > 0.0)
                {
                    const double f0 = RecognitionFixtures::NoteFrequency (p);
                    phase += 2.0 * std::numbers::pi * f0 / kSampleRate;
                    for (int32_t k = 1; k <= 6; ++k)
                        sample += static_cast<float> (0.1 / k * std::sin (k * phase));
                }
                mono.samples[i] = sample;
            }
            ++hop;
            dft.Process (&block, nullptr, nullptr);
            return highway.Process (&auxiliary, &recogniser, nullptr);
        }

        std::function<double (int64_t)> pitch;
        OfflineModuleAPI api;
        DFTModule dft { api };
        HighwayTrackerModule highway { api, &dft };
        AudioBlock block { AudioBlock::mono, kHopSize };
        AudioBlock auxiliary { AudioBlock::none, kHopSize };
        int64_t hop = 0;
        double phase = 0.0;
    };

    // The recogniser's frame with one voice of the given age at a steady pitch.
    SkelmorFrame Suggesting (float pitch, int32_t age)
    {
        SkelmorFrame frame;
        frame.count = 1;
        InitVoice (frame.voices[0], 77, static_cast<int32_t> (std::lround (pitch)), false, -1, pitch, 100.0f, 0.5f);
        frame.voices[0].age = age;
        return frame;
    }

    std::vector<int32_t> Strings (std::initializer_list<int32_t> keys)
    {
        SkelmorFrame::Voice voices[SkelmorFrame::voiceCapacity];
        int32_t count = 0;
        for (const int32_t key : keys)
        {
            voices[count].key = key;
            voices[count].string = 9;
            ++count;
        }
        HighwayTrackerModule::AssignStrings (voices, count);
        std::vector<int32_t> strings;
        for (int32_t i = 0; i < count; ++i)
            strings.push_back (voices[i].string);
        return strings;
    }
}

TEST (HighwayTrackerModule, PlacesKeysOnTheCheapestStrings)
{
    struct Case
    {
        std::initializer_list<int32_t> keys;
        std::vector<int32_t> strings;
    };
    for (const auto& c : {
             Case { { 52 }, { 2 } },
             Case { { 40 }, { 0 } },
             // Below the open string it costs (38 - 40 - 6)² = 64, still the cheapest.
             Case { { 38 }, { 0 } },
             Case { { 45, 64 }, { 1, 5 } },
             // Equal costs keep the higher strings: 50 on D and 55 on G tie with nothing cheaper.
             Case { { 55, 50 }, { 3, 2 } },
             Case { { 40, 45, 50, 55, 59, 64 }, { 0, 1, 2, 3, 4, 5 } },
             // A seventh key above the lowest six keeps its string; repeated keys share one.
             Case { { 70, 40, 45, 50, 55, 59, 64, 45 }, { 9, 0, 1, 2, 3, 4, 5, 1 } },
         })
        EXPECT_EQ (Strings (c.keys), c.strings);
}

TEST (HighwayTrackerModule, PassesTheRecogniserFrameThroughUntilSpectraArePublished)
{
    OfflineModuleAPI api;
    DFTModule dft (api);
    HighwayTrackerModule highway (api, &dft);
    highway.Prepare (false, kSampleRate, 0);
    highway.output.count = 2;
    auto recogniser = Suggesting (57.0f, 1);
    AudioBlock auxiliary (AudioBlock::none, kHopSize);
    EXPECT_EQ (highway.Process (&auxiliary, &recogniser, nullptr), &recogniser);
    // The first hop still empties the tracker's own frame.
    EXPECT_EQ (highway.output.count, 0);
    EXPECT_NEAR (highway.hopMilliseconds, 256.0 / 44.1, 1e-3);
}

// The similarity ring starts with zeros, so the smallest of the newest twenty is 0 for the first 19 hops: retriggering
// stays enabled until a steady sound has filled the ring.
TEST (HighwayTrackerModule, StabilityRisesOnlyOnceTheRingHoldsTwentySteadyHops)
{
    HighwayRig rig ([] (int64_t) { return 57.0; });
    SkelmorFrame none;
    for (int32_t hop = 0; hop < 19; ++hop)
        rig.Hop (none);
    EXPECT_EQ (rig.highway.stability.load(), 0.0f);
    EXPECT_TRUE (rig.highway.retrigger.retriggerEnabled);
    for (int32_t hop = 0; hop < 30; ++hop)
        rig.Hop (none);
    EXPECT_GT (rig.highway.stability.load(), 0.95f);
    EXPECT_FALSE (rig.highway.retrigger.retriggerEnabled);
}

// A note starts from a young suggestion of the recogniser, follows a bend of two semitones as pitch under the same
// id, and ends soon after the sound stops.
TEST (HighwayTrackerModule, FollowsABendWithoutRestartingTheNote)
{
    HighwayRig rig ([] (int64_t hop) {
        if (hop < 10 || hop >= 90)
            return 0.0;
        return 57.0 + 2.0 * std::clamp ((hop - 40) / 20.0, 0.0, 1.0);
    });
    SkelmorFrame none;
    for (int32_t hop = 0; hop < 14; ++hop)
        rig.Hop (none);

    int32_t nid = 0;
    for (int32_t hop = 14; hop < 90; ++hop)
    {
        auto recogniser = hop < 20 ? Suggesting (57.0f, hop - 13) : none;
        const auto* out = rig.Hop (recogniser);
        if (hop < 20)
            continue;
        ASSERT_EQ (out->count, 1) << hop;
        const auto& voice = out->voices[0];
        if (nid == 0)
        {
            nid = voice.nid;
            EXPECT_EQ (voice.key, 57);
            EXPECT_EQ (voice.string, 3);
        }
        EXPECT_EQ (voice.nid, nid) << hop;
        if (hop < 40)
        {
            EXPECT_NEAR (voice.NewestPitch(), 57.0f, 0.15f) << hop;
        }
        else if (hop >= 70)
        {
            EXPECT_NEAR (voice.NewestPitch(), 59.0f, 0.15f) << hop;
        }
    }

    int32_t silentHops = 0;
    while (rig.Hop (none)->count > 0 && silentHops < 40)
        ++silentHops;
    EXPECT_LT (silentHops, 25);
}

TEST (HighwayTrackerModule, IgnoresSuggestionsTooHighOrTooOldAndStartsNothingUnasked)
{
    struct Case
    {
        double tonePitch;
        int32_t age;
        bool suggested;
    };
    // 90 is 1480 Hz, above the highest new note; a voice of age 10 is no suggestion.
    for (const auto& c : { Case { 90.0, 1, true }, Case { 57.0, 10, true }, Case { 57.0, 1, false } })
    {
        HighwayRig rig ([&c] (int64_t) { return c.tonePitch; });
        SkelmorFrame none;
        for (int32_t hop = 0; hop < 20; ++hop)
        {
            auto recogniser = c.suggested ? Suggesting (static_cast<float> (c.tonePitch), c.age) : none;
            EXPECT_EQ (rig.Hop (recogniser)->count, 0) << c.tonePitch << " " << c.age;
        }
    }
}

// The monophonic hint of the spectrum module starts a note without any suggestion while the tracker is empty.
TEST (HighwayTrackerModule, StartsFromTheMonophonicHint)
{
    HighwayRig rig ([] (int64_t) { return 52.0; });
    SkelmorFrame none;
    for (int32_t hop = 0; hop < 16; ++hop)
        rig.Hop (none);
    rig.dft.monoHintAge = 1;
    rig.dft.monoHintPitch = 52.0f;
    const auto* out = rig.Hop (none);
    ASSERT_EQ (out->count, 1);
    EXPECT_EQ (out->voices[0].key, 52);
    EXPECT_EQ (out->voices[0].age, 1);
}

/*
 * Drives the retrigger tracker one hop at a time behind a real spectrum module that hears a steady
 * synthetic tone, and checks the ids, ages, keys and strings of the voices it puts out. Upstream
 * frames are built by hand, so a test can combine a voice's key, pitch, age and string freely with
 * the sound actually heard. Note ids come from the shared counter NextNoteId, so tests read it
 * just before the hop that consumes ids and compare relative to that value.
 */
#include "modules/framework/AudioBlock.h"
#include "tests/recognition/support/RecognitionFixtures.h"
#include "tools/track_offline/OfflineModuleAPI.h"
#include "trackers/highway/DFTModule.h"
#include "trackers/highway/RetriggerTrackerModule2.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
    constexpr int32_t kAudioRate = 44100;
    constexpr int32_t kHopLength = DFTModule::hopLength;

    // A retrigger tracker over a spectrum module that hears a steady harmonic tone of the given pitch.
    class RetriggerRig
    {
    public:
        explicit RetriggerRig (double tonePitch, double amplitude = 0.1)
            : tone (RecognitionFixtures::HarmonicTone (RecognitionFixtures::NoteFrequency (tonePitch), kAudioRate, 100 * kHopLength,
                                                       RecognitionFixtures::FallingHarmonics (6, amplitude)))
        {
            dft.Prepare (false, kAudioRate, 0);
            retrigger.Prepare (false, kAudioRate, 0);
            block.GetMono()->count = kHopLength;
        }

        SkelmorFrame* Hop (SkelmorFrame& upstream)
        {
            auto& mono = *block.GetMono();
            // The tone holds 100 hops, so a rig can be advanced at most 100 times before this copy
            // would read past its end.
            std::copy (tone.begin() + hop * kHopLength, tone.begin() + (hop + 1) * kHopLength, mono.samples);
            ++hop;
            // The spectrum module must run first: the tracker reads this hop's spectra through the
            // pointer it was constructed with.
            dft.Process (&block, nullptr, nullptr);
            return retrigger.Process (&auxiliary, &upstream, nullptr);
        }

        // Members are constructed in this order, whatever the initialiser list says: dft needs
        // api, and retrigger needs both.
        OfflineModuleAPI api;
        DFTModule dft { api };
        RetriggerTrackerModule2 retrigger { api, &dft };
        std::vector<float> tone;
        AudioBlock block { AudioBlock::mono, kHopLength };
        AudioBlock auxiliary { AudioBlock::none, kHopLength };
        int64_t hop = 0;
    };

    SkelmorFrame::Voice UpstreamVoice (int32_t nid, int32_t key, float pitch, int32_t string = 2)
    {
        SkelmorFrame::Voice voice;
        InitVoice (voice, nid, key, false, string, pitch, 50.0f, 0.5f);
        for (int32_t h = 0; h < SkelmorFrame::harmonicCount; ++h)
            voice.harmonics[h].level = 0.01f;
        return voice;
    }

    // Voices keep the order of the list, so tests can compare output and upstream by index. The
    // list must fit the frame's voice capacity.
    SkelmorFrame Upstream (std::initializer_list<SkelmorFrame::Voice> voices)
    {
        SkelmorFrame frame;
        frame.count = 0;
        for (const auto& voice : voices)
            frame.voices[frame.count++] = voice;
        return frame;
    }
}

TEST (RetriggerTrackerModule2, PassesTheUpstreamFrameThroughUntilSpectraArePublished)
{
    OfflineModuleAPI api;
    DFTModule dft (api);
    RetriggerTrackerModule2 retrigger (api, &dft);
    retrigger.Prepare (false, kAudioRate, 0);
    // With no reset pending, the hop has no reason to empty the output, so the 3 set below must
    // survive a pass-through.
    retrigger.resetPending = false;
    retrigger.output.count = 3;
    auto upstream = Upstream ({ UpstreamVoice (5, 60, 60.0f) });
    AudioBlock auxiliary (AudioBlock::none, kHopLength);
    EXPECT_EQ (retrigger.Process (&auxiliary, &upstream, nullptr), &upstream);
    EXPECT_EQ (retrigger.output.count, 3);
}

TEST (RetriggerTrackerModule2, FollowsUpstreamVoicesUnderItsOwnIdsAndDropsThemWithTheirUpstream)
{
    RetriggerRig rig (60.0);
    // A stale count that the first hop has to discard; otherwise the three new voices would not be
    // the only ones.
    rig.retrigger.output.count = 5;
    auto upstream = Upstream ({ UpstreamVoice (5, 60, 60.0f, 1), UpstreamVoice (6, 64, 64.0f, 3),
                                UpstreamVoice (7, 67, 67.0f, 4) });
    const int32_t firstId = NextNoteId.load();
    auto* out = rig.Hop (upstream);
    ASSERT_EQ (out, &rig.retrigger.output);
    // The first hop starts from an empty frame.
    ASSERT_EQ (out->count, 3);
    for (int32_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ (out->voices[i].nid, firstId + i);
        EXPECT_EQ (out->voices[i].age, 1);
        EXPECT_EQ (out->voices[i].key, upstream.voices[i].key);
        EXPECT_EQ (out->voices[i].string, upstream.voices[i].string);
    }

    // Drops upstream voice 6 and moves voice 7 from slot 2 to slot 1. Its output voice must move
    // along with id firstId + 2 and reach age 2, so identity cannot rest on the slot.
    upstream.voices[1] = upstream.voices[2];
    upstream.count = 2;
    out = rig.Hop (upstream);
    ASSERT_EQ (out->count, 2);
    EXPECT_EQ (out->voices[0].nid, firstId);
    EXPECT_EQ (out->voices[1].nid, firstId + 2);
    EXPECT_EQ (out->voices[1].age, 2);
}

TEST (RetriggerTrackerModule2, RefusedUpstreamVoicesStillConsumeIdsEveryHop)
{
    RetriggerRig rig (60.0);
    // String 6 lies just past the six strings 0 to 5; the other voice has a valid string but key
    // 1.
    auto fretless = UpstreamVoice (5, 60, 60.0f, 6);
    auto tooLow = UpstreamVoice (6, 1, 60.0f);
    for (const auto& voice : { fretless, tooLow })
    {
        auto upstream = Upstream ({ voice });
        const int32_t before = NextNoteId.load();
        rig.Hop (upstream);
        rig.Hop (upstream);
        EXPECT_EQ (rig.retrigger.output.count, 0);
        // A refused voice is never kept, so the second hop tries it as new again: two hops, two
        // ids.
        EXPECT_EQ (NextNoteId.load(), before + 2);
    }
}

// A young upstream voice whose pitch left its key is struck again under id + 10000 when enabled and loud enough.
TEST (RetriggerTrackerModule2, KeyChangeRestrikesOnlyWhenEnabledAndAboveTheGate)
{
    struct Case
    {
        bool enabled;
        double gateDb;
        bool restruck;
    };
    // The same tone passes a gate at -80 dB but not one at -10 dB, so the last case fails on
    // loudness alone.
    for (const auto& c : { Case { true, -80.0, true }, Case { false, -80.0, false }, Case { true, -10.0, false } })
    {
        RetriggerRig rig (62.0);
        rig.retrigger.retriggerEnabled = c.enabled;
        rig.dft.gateLevelDb = c.gateDb;
        // Key 60 with pitch 62 is two semitones apart; a restrike takes the key from the pitch,
        // giving 62.
        auto upstream = Upstream ({ UpstreamVoice (5, 60, 62.0f) });
        const int32_t id = NextNoteId.load();
        const auto* out = rig.Hop (upstream);
        ASSERT_EQ (out->count, 1);
        EXPECT_EQ (out->voices[0].nid, c.restruck ? id + 10000 : id);
        EXPECT_EQ (out->voices[0].key, c.restruck ? 62 : 60);
        // The age is 1 with or without a restrike, as the voice is new in this hop; only id and
        // key tell the cases apart.
        EXPECT_EQ (out->voices[0].age, 1);
    }
}

// Without a key change a candidate (here an upstream voice of age 1) restrikes only an output voice of 11 or older.
TEST (RetriggerTrackerModule2, SteadyVoicesRestrikeFromAgeEleven)
{
    RetriggerRig rig (60.0);
    rig.retrigger.retriggerEnabled = true;
    auto upstream = Upstream ({ UpstreamVoice (5, 60, 60.0f) });
    const int32_t id = NextNoteId.load();
    for (int32_t hop = 1; hop <= 10; ++hop)
    {
        upstream.voices[0].age = hop == 1 ? 1 : hop;
        rig.Hop (upstream);
    }
    ASSERT_EQ (rig.retrigger.output.voices[0].age, 10);

    // Hop 11 offers a candidate while the output voice is still 10 old, so it merely ages to 11.
    upstream.voices[0].age = 1;
    rig.Hop (upstream);
    EXPECT_EQ (rig.retrigger.output.voices[0].nid, id);
    EXPECT_EQ (rig.retrigger.output.voices[0].age, 11);

    // The upstream age is still 1, and the output voice now enters the hop at 11, so this one
    // restrikes it.
    rig.Hop (upstream);
    EXPECT_EQ (rig.retrigger.output.voices[0].nid, id + 10000);
    EXPECT_EQ (rig.retrigger.output.voices[0].age, 1);
    // Still followed under the new id.
    rig.Hop (upstream);
    ASSERT_EQ (rig.retrigger.output.count, 1);
    // The candidate is still there, but the restruck voice is too young again, so 10000 is not
    // added a second time.
    EXPECT_EQ (rig.retrigger.output.voices[0].nid, id + 10000);
}

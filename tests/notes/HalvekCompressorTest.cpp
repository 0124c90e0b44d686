/*
 * Runs synthetic six-string records through the compressor and checks the gain it settles on for
 * each string, how fast it moves and when it starts over. The stream builds consecutive records in
 * which the position and the note ages advance together, which is what the compressor takes as
 * continuity; several tests break one of these on purpose. The rig points a block at a record,
 * processes it and returns the result. Gains are read from the channel state or from the amplitude
 * field, which goes in as 1.
 */
#include "modules/notes/HalvekCompressorModule.h"

#include "modules/framework/AudioBlock.h"
#include "rack_api/SkelmorFrame.h"
#include "state/LoadData.h"
#include "tests/support/AudioThreadAllocations.h"
#include "tests/support/CabledModuleAPI.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>

namespace
{
    constexpr int compressorHost = 6;
    constexpr double audioRate = 48000.0;

    // Six-string blocks of 128 samples: each entry a sine at its own level, its note followed from block to block.
    struct StringStream
    {
        struct Note
        {
            int32_t entry;
            uint64_t id;
            float rms;
            int64_t age = 0;
            // Not measured: its levels and full-correction gain stay as they are.
            bool released = false;
        };

        // Calling this has side effects: the position and the age of each note passed in move on
        // by 128. A note that is left out of a call keeps its age and falls behind the position.
        std::unique_ptr<StringBuffer> Next (std::initializer_list<Note*> notes)
        {
            auto record = std::make_unique<StringBuffer>();
            record->rate = sampleRate;
            record->position = position;
            record->count = 128;
            for (int i = 0; i < 128; ++i)
                record->mix[i] = 0.125f;
            for (auto* note : notes)
            {
                auto& entry = record->strings[note->entry];
                entry.id = note->id;
                entry.age = note->age;
                entry.count = 128;
                entry.released = note->released ? 1 : 0;
                for (int i = 0; i < 128; ++i)
                {
                    // The phase comes from the note's age, so the sine runs on without a jump from
                    // record to record, even when the note changes its entry. It is based on
                    // audioRate, whatever rate the record claims.
                    const double t = (double) (note->age + i) / audioRate;
                    // The peak of a sine is its RMS times sqrt (2), so an rms of 0.05 swings to
                    // about 0.0707.
                    entry.entries[i].sample = (float) (note->rms * std::sqrt (2.0) * std::sin (2.0 * std::numbers::pi * 330.0 * t));
                    // With an amplitude of 1 going in, the value coming out is the gain itself.
                    entry.entries[i].amplitude = 1.0f;
                }
                note->age += 128;
            }
            position += 128;
            return record;
        }

        double sampleRate = audioRate;
        uint64_t position = 1000;
    };

    struct CompressorRig
    {
        CompressorRig() { processor.PrepareModule ((int) audioRate, 128); }

        // Runs one record through and answers the processed copy the block points at.
        const StringBuffer& Run (StringBuffer& record)
        {
            block.layout = AudioBlock::sixStrings;
            block.count = (int32_t) record.count;
            // The block only borrows the record, so the caller has to keep it alive during the
            // run. After processing, the pointer is read again because it may lead elsewhere.
            block.stringPlane = &record;
            SkelmorFrame frame;
            bool extra = false;
            processor.ProcessBlock (block, &frame, &extra);
            return *block.stringPlane;
        }

        float Gain (int32_t entry) const { return (float) processor.GetCompressor().Channel (entry).gain; }

        CabledModuleAPI api { compressorHost };
        HalvekCompressorProcessor processor { api, compressorHost, LoadData {} };
        AudioBlock block { AudioBlock::sixStrings, 128 };
    };
}

TEST (HalvekCompressor, FullCorrectionBringsEveryNoteToTheCommonLevel)
{
    CompressorRig rig;
    // Zero here means full correction, with none of the dynamics kept.
    rig.api.SetParameterValue (compressorHost, HalvekCompressorModule::velocityParameter, 0.0f);
    StringStream stream;
    StringStream::Note steady { 1, 11, 0.05f }, quiet { 3, 12, 0.0001f }, loud { 5, 13, 0.2f };
    for (int b = 0; b < 400; ++b)
    {
        auto record = stream.Next ({ &steady, &quiet, &loud });
        const auto& out = rig.Run (*record);
        ASSERT_EQ (out.mix[7], 0.125f) << "the mixed plane passes";
    }
    // The common level is an RMS of 0.05, so the steady note needs no gain. The quiet one would
    // need a factor of 500 and stops at the limit of 8; the loud one gets 0.05 / 0.2 = 0.25.
    EXPECT_NEAR (rig.Gain (1), 1.0f, 0.02f);
    EXPECT_NEAR (rig.Gain (3), 8.0f, 1e-4f) << "at most 18.06 dB";
    EXPECT_NEAR (rig.Gain (5), 0.25f, 0.01f);

    // The default amount keeps a quarter of the dynamics: the 0.75th power of the full correction.
    CompressorRig partial;
    StringStream again;
    StringStream::Note soft { 0, 21, 0.0125f };
    for (int b = 0; b < 400; ++b)
    {
        auto record = again.Next ({ &soft });
        partial.Run (*record);
    }
    // 0.05 / 0.0125 = 4 is the full correction, and 4 to the power of 0.75 is about 2.83.
    EXPECT_NEAR (partial.Gain (0), std::pow (4.0f, 0.75f), 0.05f);
}

TEST (HalvekCompressor, GainsFallFastRiseSlowAndFollowTheirNotes)
{
    CompressorRig rig;
    rig.api.SetParameterValue (compressorHost, HalvekCompressorModule::velocityParameter, 0.0f);
    StringStream stream;
    StringStream::Note note { 2, 31, 0.0125f };
    for (int b = 0; b < 300; ++b)
    {
        auto record = stream.Next ({ &note });
        rig.Run (*record);
    }
    const float settled = rig.Gain (2);
    EXPECT_NEAR (settled, 4.0f, 0.05f);

    // The note moves from entry 2 to entry 4: its gain goes with it.
    note.entry = 4;
    auto moved = stream.Next ({ &note });
    rig.Run (*moved);
    EXPECT_NEAR (rig.Gain (4), settled, 0.05f);
    EXPECT_EQ (rig.Gain (2), 1.0f);

    // A note that comes back with an unexpected age starts from unity.
    note.age += 1000;
    auto jumped = stream.Next ({ &note });
    const auto& out = rig.Run (*jumped);
    EXPECT_NEAR (out.strings[4].entries[0].amplitude, 1.0f, 0.01f);

    // With the levels frozen (a released entry) only the amount moves the target: the gain rises toward it with the
    // 24 ms constant and falls with the 4 ms one, exponentially sample by sample.
    struct Step
    {
        float settleAmount, stepAmount;
        double seconds;
    };
    // The first case falls from about 4 to 1, the second rises from 1 to about 4. One block is
    // 2.67 ms, so the fall leaves exp (-0.667) = 0.513 of the distance, near 2.54, and the rise
    // leaves 0.895, near 1.32.
    for (const auto& step : { Step { 0.0f, 1.0f, 0.004 }, Step { 1.0f, 0.0f, 0.024 } })
    {
        CompressorRig glide;
        glide.api.SetParameterValue (compressorHost, HalvekCompressorModule::velocityParameter, step.settleAmount);
        StringStream s;
        StringStream::Note n { 0, 91, 0.0125f };
        for (int b = 0; b < 300; ++b)
        {
            auto record = s.Next ({ &n });
            glide.Run (*record);
        }
        const double from = glide.Gain (0);
        // For the rise the goal is read from the channel before the release, since a released
        // entry keeps that measured value.
        const double to = step.settleAmount == 0.0f ? 1.0 : glide.processor.GetCompressor().Channel (0).gainTarget;
        n.released = true;
        glide.api.SetParameterValue (compressorHost, HalvekCompressorModule::velocityParameter, step.stepAmount);
        auto record = s.Next ({ &n });
        glide.Run (*record);
        EXPECT_NEAR (glide.Gain (0), to + (from - to) * std::exp (-128.0 / (step.seconds * audioRate)), 2e-3)
            << step.seconds;
    }
}

TEST (HalvekCompressor, BreaksAndUnusableRecordsStartOverAndOtherLayoutsPass)
{
    CompressorRig rig;
    rig.api.SetParameterValue (compressorHost, HalvekCompressorModule::velocityParameter, 0.0f);
    StringStream stream;
    StringStream::Note note { 1, 51, 0.0125f };
    for (int b = 0; b < 100; ++b)
    {
        auto record = stream.Next ({ &note });
        rig.Run (*record);
    }
    // Makes sure a clear gain has built up; without it the check for unity after the break would
    // prove nothing.
    ASSERT_GT (rig.Gain (1), 2.0f);
    // The position skips five samples while the note's age runs on as expected, so only the
    // record's position is out of line.
    stream.position += 5;
    auto broken = stream.Next ({ &note });
    const auto& out = rig.Run (*broken);
    EXPECT_LT (out.strings[1].entries[0].amplitude, 1.01f) << "a position break starts from unity";

    // A rate just below 8000 and one that is not a number: the samples must come out as they went
    // in. NAN fails every ordered comparison, so it is a case apart from a low rate.
    for (const double sampleRate : { 7999.0, (double) NAN })
    {
        CompressorRig low;
        StringStream slow;
        slow.sampleRate = sampleRate;
        StringStream::Note n { 0, 61, 0.001f };
        auto record = slow.Next ({ &n });
        // Copied before the run, so a change made directly in the record would be noticed too.
        const float before = record->strings[0].entries[9].sample;
        EXPECT_EQ (low.Run (*record).strings[0].entries[9].sample, before);
    }
    CompressorRig edge;
    StringStream at8000;
    // 8000 itself is still accepted: the quiet note is raised above unity within its first record.
    at8000.sampleRate = 8000.0;
    StringStream::Note n { 0, 62, 0.001f };
    auto record = at8000.Next ({ &n });
    edge.Run (*record);
    EXPECT_GT (edge.Gain (0), 1.0f);

    CompressorRig stereo;
    AudioBlock block (AudioBlock::stereo, 128);
    block.GetStereo()->left[3] = 0.5f;
    SkelmorFrame frame;
    bool extra = false;
    stereo.processor.ProcessBlock (block, &frame, &extra);
    EXPECT_EQ (block.GetStereo()->left[3], 0.5f);
    EXPECT_EQ (stereo.processor.GetCapabilities().ToWord(), 0x20100u);
}

TEST (HalvekCompressor, SwitchedOffItGlidesBackToUnity)
{
    CompressorRig rig;
    StringStream stream;
    StringStream::Note note { 0, 71, 0.001f };
    for (int b = 0; b < 200; ++b)
    {
        auto record = stream.Next ({ &note });
        rig.Run (*record);
    }
    double previous = rig.Gain (0);
    ASSERT_GT (previous, 2.0);
    // The notes keep sounding while the module is off, so the gain returns to unity through the
    // glide and not because a note has ended.
    rig.api.SetParameterValue (compressorHost, 0, 0.0f);
    // Down toward unity: the 4 ms constant, a smooth glide and never a jump.
    const double perBlock = std::exp (-128.0 / (0.004 * audioRate));
    for (int b = 0; b < 50; ++b)
    {
        auto record = stream.Next ({ &note });
        rig.Run (*record);
        // Each block is compared with the gain measured before it, so small deviations do not add
        // up over the 50 blocks. The distance to unity shrinks to 0.513 of itself per block.
        ASSERT_NEAR (rig.Gain (0) - 1.0, (previous - 1.0) * perBlock, 1e-3 * previous) << b;
        previous = rig.Gain (0);
    }
    EXPECT_NEAR (rig.Gain (0), 1.0f, 1e-4f);
}

TEST (HalvekCompressor, ProcessingAllocatesNothing)
{
    CompressorRig rig;
    StringStream stream;
    StringStream::Note note { 0, 81, 0.01f };
    // Building a record allocates, so all twenty are made before the counted section and kept
    // until the test ends. They follow on from each other, so the note is tracked without a break.
    std::unique_ptr<StringBuffer> records[20];
    for (auto& record : records)
        record = stream.Next ({ &note });
    AudioThreadAllocations::Reset();
    {
        AudioThreadAllocations::ScopedAudioThread audioThread;
        for (auto& record : records)
            rig.Run (*record);
    }
    EXPECT_EQ (AudioThreadAllocations::Count(), 0);
}

/*
 * Drives the mono processor with blocks of samples, as an audio callback would, and checks the
 * frame and report it fills. Process returns true on the call that completes a hop; the tests
 * cover when that happens, what stays untouched otherwise, and how the reported notes agree with
 * the frame's voices. Plucked-guitar recordings supply realistic input for the notes, the gate,
 * silence and allocation checks, and the last test restarts a processor halfway through a hop.
 */
#include "trackers/recognition/processors/GuitarMonoRecognitionProcessor.h"

#include "rack_api/SkelmorFrame.h"
#include "tests/support/AudioThreadAllocations.h"
#include "tests/support/pluck/NoiseBeds.h"
#include "tests/support/pluck/PluckedGuitar.h"
#include "trackers/recognition/analysis/GuitarSpectrumProcessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <vector>

namespace
{
    std::unique_ptr<GuitarMonoRecognitionProcessor> MakeProcessor (int32_t rate)
    {
        auto processor = std::make_unique<GuitarMonoRecognitionProcessor> (rate);
        processor->SetAnalysisOptions (2, 2);
        return processor;
    }

    // One plucked note at -6 dBFS, scaled as the tracker module feeds its primary processor.
    std::vector<float> PluckedInput (int32_t rate, int key, double seconds)
    {
        PluckedGuitar guitar (rate, 3);
        PluckedNote note;
        note.onset = 0.1;
        note.duration = seconds;
        note.pitch = key;
        guitar.Add (note);
        auto recording = guitar.Play (seconds);
        // The peak becomes about 0.5 here and about 0.05 after the scaling below.
        NoiseBeds::NormalisePeak (recording.mono, -6.0);
        for (auto& sample : recording.mono)
            sample *= 0.1f;
        return recording.mono;
    }

    // Two voices with the same key set the same bit, so the mask tells which keys sound, not how
    // many voices there are.
    NoteMask KeysOf (const SkelmorFrame& frame)
    {
        NoteMask keys = 0;
        for (int32_t v = 0; v < frame.count; ++v)
            keys |= NoteBit (frame.voices[v].key);
        return keys;
    }
}

TEST (GuitarMonoRecognitionProcessor, CompletesAHopOnceAHopOfSamplesIsIn)
{
    struct Case
    {
        int32_t rate;
        int32_t block;
        int32_t blocksPerHop;
        double milliseconds;
    };
    // In blocks of 100 a hop completes at 300 samples, and the 44 beyond 256 are not carried over.
    // If they were, the surplus would grow to 88 after the sixth call and the third hop would
    // complete at call 8 instead of 9.
    for (const auto& c : { Case { 44100, 256, 1, 256.0 / 44.1 }, Case { 48000, 256, 1, 256.0 / 48.0 },
                           Case { 88200, 256, 2, 512.0 / 88.2 }, Case { 44100, 100, 3, 300.0 / 44.1 } })
    {
        SCOPED_TRACE (testing::Message() << c.rate << " Hz in blocks of " << c.block);
        auto processor = MakeProcessor (c.rate);
        // The nominal hop length is the same in all cases, while the report gives the time really
        // covered, such as 256 / 48 = 5.33 ms at 48 kHz.
        EXPECT_FLOAT_EQ (processor->HopMilliseconds(), 5.8f);
        const std::vector<float> input (static_cast<size_t> (c.block), 0.01f);
        SkelmorFrame frame;
        for (int32_t call = 1; call <= 12; ++call)
        {
            RecognitionReport report;
            // Values that no analysis would produce, set again before each call, so that a call
            // completing no hop can be seen to leave the report and the frame alone.
            report.hopMilliseconds = -1.0;
            frame.count = 5;
            const float peak = processor->GetPeakSalience();
            const bool analysed = processor->Process (input.data(), c.block, frame, report);
            ASSERT_EQ (analysed, call % c.blocksPerHop == 0) << call;
            if (analysed)
            {
                EXPECT_NEAR (report.hopMilliseconds, c.milliseconds, 1e-3);
            }
            else
            {
                EXPECT_EQ (report.hopMilliseconds, -1.0);
                EXPECT_EQ (frame.count, 5);
                EXPECT_EQ (processor->GetPeakSalience(), peak);
            }
        }
    }
}

TEST (GuitarMonoRecognitionProcessor, NeverAnalysesAtAnUnsupportedRate)
{
    // A rate without an analysis leaves the processor usable but idle: there is no front end, the
    // analysis rate is 0, and Process returns false however many samples arrive.
    auto processor = MakeProcessor (44301);
    EXPECT_EQ (processor->SpectrumProcessor(), nullptr);
    EXPECT_EQ (processor->AnalysisRate(), 0);
    const std::vector<float> input (256, 0.01f);
    SkelmorFrame frame;
    RecognitionReport report;
    for (int32_t call = 0; call < 8; ++call)
        EXPECT_FALSE (processor->Process (input.data(), 256, frame, report));
}

TEST (GuitarMonoRecognitionProcessor, ReportsTheNoteItOutputs)
{
    const int32_t rate = 44100;
    auto processor = MakeProcessor (rate);
    const auto input = PluckedInput (rate, 57, 1.0);
    SkelmorFrame frame;
    NoteMask previous = 0;
    int32_t changes = 0;
    int32_t hopsWithTheNote = 0;
    int32_t hopsWithTheStrength = 0;
    // Steps of exactly one hop at this rate, so every call must analyse; a last partial block is
    // dropped.
    for (size_t first = 0; first + 256 <= input.size(); first += 256)
    {
        RecognitionReport report;
        ASSERT_TRUE (processor->Process (input.data() + first, 256, frame, report));
        EXPECT_EQ (report.noteMask, KeysOf (frame));
        // The flag compares with the hop before, and the output counts as empty before the first
        // one.
        EXPECT_EQ (report.changed, report.noteMask != previous) << first;
        changes += report.changed ? 1 : 0;
        if (report.noteMask == NoteBit (57))
        {
            ++hopsWithTheNote;
            EXPECT_GT (report.inputLevel, 0.0f);
            EXPECT_GT (processor->GetPeakSalience(), 0.0f);
        }
        // Accepted candidates are among the hop's candidates, the strongest of which sets the peak salience.
        const float strongest = *std::max_element (std::begin (report.strength), std::end (report.strength));
        // The small relative margin allows for float rounding.
        EXPECT_LE (strongest, 10.0f * processor->GetPeakSalience() * (1.0f + 1e-6f));
        hopsWithTheStrength += report.strength[57] > 0.0f ? 1 : 0;
        previous = report.noteMask;
    }
    // One change in the whole recording means the note enters once and then neither drops out nor
    // gives way to another key.
    EXPECT_EQ (changes, 1);
    EXPECT_GT (hopsWithTheNote, 100);
    EXPECT_GT (hopsWithTheStrength, 10);
}

TEST (GuitarMonoRecognitionProcessor, StartsNoNotesInDigitalSilence)
{
    const int32_t rate = 44100;
    auto input = PluckedInput (rate, 52, 0.6);
    // Two seconds of exact zeros follow the 0.6 s recording.
    input.resize (input.size() + 2 * rate, 0.0f);
    auto processor = MakeProcessor (rate);
    SkelmorFrame frame;
    std::set<int32_t> ids;
    for (size_t first = 0; first + 256 <= input.size(); first += 256)
    {
        RecognitionReport report;
        processor->Process (input.data() + first, 256, frame, report);
        for (int32_t v = 0; v < frame.count; ++v)
        {
            // The insertion succeeds the first time an id is seen, so the check applies to new
            // notes alone; a note still held into the silence is allowed. The limit of 0.7 s
            // leaves 0.1 s, about 17 hops, after the recording ends.
            if (ids.insert (frame.voices[v].nid).second)
            {
                EXPECT_LT (first, static_cast<size_t> (0.7 * rate)) << "note " << frame.voices[v].key;
            }
        }
    }
    // Without this, a processor that heard nothing at all would pass.
    EXPECT_FALSE (ids.empty());
}

TEST (GuitarMonoRecognitionProcessor, HearsNothingBelowItsGate)
{
    const int32_t rate = 48000;
    const auto input = PluckedInput (rate, 64, 0.8);
    // The same recording runs at both gates, so the gate alone decides the outcome. The lower one
    // is also the default, which is checked before it is set.
    for (const auto& [gate, heard] : { std::pair { 0.15f, true }, std::pair { 3.0f, false } })
    {
        SCOPED_TRACE (gate);
        auto processor = MakeProcessor (rate);
        EXPECT_EQ (processor->GetGate(), 0.15f);
        processor->SetGate (gate);
        SkelmorFrame frame;
        bool anyNote = false;
        for (size_t first = 0; first + 256 <= input.size(); first += 256)
        {
            RecognitionReport report;
            processor->Process (input.data() + first, 256, frame, report);
            anyNote = anyNote || frame.count > 0;
        }
        EXPECT_EQ (anyNote, heard);
    }
}

TEST (GuitarMonoRecognitionProcessor, AllocatesNothingPerHop)
{
    const int32_t rate = 48000;
    auto input = PluckedInput (rate, 45, 1.0);
    NoiseBeds::Mix (input, NoiseBeds::PinkNoise (rate, 1.0, -20.0, 4));
    auto processor = MakeProcessor (rate);
    auto frame = std::make_unique<SkelmorFrame>();
    // The processor, the input and the frame are built before the counter is reset, so their
    // allocations do not count. The inner scope ends before the expectation runs.
    AudioThreadAllocations::Reset();
    {
        AudioThreadAllocations::ScopedAudioThread audioThread;
        for (size_t first = 0; first + 256 <= input.size(); first += 256)
        {
            RecognitionReport report;
            processor->Process (input.data() + first, 256, *frame, report);
        }
    }
    EXPECT_EQ (AudioThreadAllocations::Count(), 0);
}

TEST (GuitarMonoRecognitionProcessor, InitialisingAgainStartsAFreshFrontEnd)
{
    auto processor = MakeProcessor (44100);
    // Non-zero input, so that samples left in the history would show up in the check for zeros.
    const std::vector<float> input (256, 0.5f);
    SkelmorFrame frame;
    RecognitionReport report;
    // 100 samples are fewer than a hop, so they stay pending when the processor is initialised
    // again.
    processor->Process (input.data(), 100, frame, report);
    const auto* before = processor->SpectrumProcessor().get();

    processor->Initialise (44100);
    const auto& frontEnd = processor->SpectrumProcessor();
    ASSERT_NE (frontEnd, nullptr);
    EXPECT_NE (frontEnd.get(), before);
    EXPECT_EQ (frontEnd->samplesSinceAnalysis, 0);
    const auto& history = frontEnd->stft->history();
    EXPECT_TRUE (std::all_of (history.data(), history.data() + history.count(), [] (float x) { return x == 0.0f; }));
    EXPECT_FALSE (processor->Process (input.data(), 200, frame, report)) << "the 100 samples pushed before are gone";
    // 200 + 56 is exactly one hop of 256, so the count did restart from 0. Had the first 100
    // samples survived, the call with 200 would already have completed it.
    EXPECT_TRUE (processor->Process (input.data(), 56, frame, report));
}

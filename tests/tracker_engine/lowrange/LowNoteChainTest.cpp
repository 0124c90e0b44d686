#include "tests/support/AudioThreadAllocations.h"
#include "tests/support/pluck/PluckedGuitar.h"
#include "tests/support/tracker_engine/StageInvariants.h"
#include "tools/track_offline/CoreTrackerRun.h"
#include "tools/track_offline/TrackerEngineRun.h"
#include "tracker_engine/core_tracker/GuitarTracker.h"
#include "tracker_engine/live/TrackerEngineHandle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace
{
    // E2; A2; E3 ringing, then E2 and E3 picked together (E3 15 ms later); an open E chord strummed; 0.5 s of
    // silence after the chord is damped.
    PluckedRecording PhraseRecording (int rate)
    {
        PluckedGuitar guitar (rate, 11);
        const auto pluck = [&] (double onset, int string, double pitch, double duration) {
            PluckedNote note;
            note.onset = onset;
            note.duration = duration;
            note.string = string;
            note.pitch = pitch;
            guitar.Add (note);
        };
        pluck (0.1, 0, 40.0, 0.6);
        pluck (0.8, 1, 45.0, 0.5);
        pluck (1.4, 2, 52.0, 1.0);
        pluck (1.8, 0, 40.0, 0.6);
        pluck (1.815, 2, 52.0, 0.6);
        guitar.Strum (2.6, { 0, 2, 2, 1, 0, 0 }, 0.012, 1.0);
        return guitar.Play (4.2);
    }

    std::vector<float> Phrase (int rate) { return PhraseRecording (rate).mono; }

    // The onset of the first heard note of the played note's key that starts from 10 ms before it to 0.5 s after it;
    // -1 when there is none.
    double FirstHeard (const std::vector<TrackedNote>& heard, const TruthNote& played)
    {
        double first = -1.0;
        for (const auto& note : heard)
            if (note.key == played.key && note.onset >= played.onset - 0.01 && note.onset <= played.onset + 0.5
                && (first < 0.0 || note.onset < first))
                first = note.onset;
        return first;
    }

    // The frames of the kind-1 engine, which runs the evidence front end's whole stage chain, fed in calls of chunk
    // samples (null samples when silent), as the client sees them.
    struct Client
    {
        std::vector<TrackerFrame> frames;
        bool pastCountClear = true;

        static void Take (void* context, const TrackerFrame* frame)
        {
            auto& client = *static_cast<Client*> (context);
            for (int32_t i = std::max (frame->count, 0); i < TrackerFrame::kMaximumNotes; ++i)
                client.pastCountClear &= frame->notes[i].key == 0 && frame->notes[i].pitch == 0.0f
                                          && frame->notes[i].frequency == 0.0f;
            if (client.frames.size() < client.frames.capacity())
                client.frames.push_back (*frame);
        }
    };

    void Feed (TrackerEngineHandle* handle, const float* samples, size_t count, size_t chunk, Client& client)
    {
        for (size_t done = 0; done < count; done += chunk)
            ProcessTrackerEngine (handle, samples == nullptr ? nullptr : samples + done, std::min (chunk, count - done),
                                  &Client::Take, &client);
    }

    Client RunKind1 (int rate, const float* samples, size_t count, size_t chunk)
    {
        Client client;
        client.frames.reserve (count / 128 + 1);
        auto* handle = CreateTrackerEngine (1, rate);
        EXPECT_NE (handle, nullptr);
        Feed (handle, samples, count, chunk, client);
        DestroyTrackerEngine (handle);
        return client;
    }
}

TEST (LowNoteChain, FramesDependOnlyOnTheSamples)
{
    for (const int rate : { 44100, 48000 })
    {
        SCOPED_TRACE (rate);
        const auto phrase = Phrase (rate);
        const Client whole = RunKind1 (rate, phrase.data(), phrase.size(), 128);
        ASSERT_EQ (whole.frames.size(), phrase.size() / 128);
        EXPECT_TRUE (whole.pastCountClear);
        bool anyNote = false;
        for (size_t k = 0; k < whole.frames.size(); ++k)
        {
            ASSERT_EQ (whole.frames[k].header, 128 * (k + 1));
            ASSERT_GE (whole.frames[k].count, 0);
            ASSERT_LE (whole.frames[k].count, 6);
            anyNote |= whole.frames[k].count > 0;
        }
        EXPECT_TRUE (anyNote);
        // The last 0.3 s lie well inside the silence.
        for (size_t k = whole.frames.size() - static_cast<size_t> (0.3 * rate / 128); k < whole.frames.size(); ++k)
            EXPECT_EQ (whole.frames[k].count, 0) << "frame " << k;

        for (const size_t chunk : { 1, 64, 1000 })
            EXPECT_TRUE (StageInvariants::SameFrames (whole.frames, RunKind1 (rate, phrase.data(), phrase.size(), chunk).frames))
                << "calls of " << chunk;

        // Reset in mid-hop, then B, against a fresh engine on B.
        const size_t half = phrase.size() / 2;
        const std::vector<float> b (phrase.begin() + static_cast<std::ptrdiff_t> (half), phrase.end());
        Client resetThenB;
        resetThenB.frames.reserve (phrase.size() / 128 + 1);
        auto* handle = CreateTrackerEngine (1, rate);
        ASSERT_NE (handle, nullptr);
        Feed (handle, phrase.data(), half + 77, 1000, resetThenB);
        ResetTrackerEngine (handle);
        resetThenB.frames.clear();
        Feed (handle, b.data(), b.size(), 1000, resetThenB);
        EXPECT_TRUE (StageInvariants::SameFrames (RunKind1 (rate, b.data(), b.size(), 1000).frames, resetThenB.frames));

        // Silence, given as null samples or as zeros, reports no notes.
        Client silence;
        silence.frames.reserve (phrase.size() / 128 + 1);
        ResetTrackerEngine (handle);
        Feed (handle, nullptr, rate, 333, silence);
        DestroyTrackerEngine (handle);
        const std::vector<float> zeros (static_cast<size_t> (rate), 0.0f);
        EXPECT_TRUE (StageInvariants::SameFrames (silence.frames, RunKind1 (rate, zeros.data(), zeros.size(), 333).frames));
        ASSERT_EQ (silence.frames.size(), static_cast<size_t> (rate) / 128);
        for (const auto& frame : silence.frames)
            EXPECT_EQ (frame.count, 0);
    }
}

TEST (LowNoteChain, ProcessAndResetTakeNothingFromTheHeap)
{
    const auto phrase = Phrase (48000);
    auto* handle = CreateTrackerEngine (1, 48000);
    ASSERT_NE (handle, nullptr);
    Client client;
    client.frames.reserve (2 * phrase.size() / 128 + 2);
    AudioThreadAllocations::Reset();
    {
        const AudioThreadAllocations::ScopedAudioThread audioThread;
        Feed (handle, phrase.data(), phrase.size(), 300, client);
        ResetTrackerEngine (handle);
        Feed (handle, phrase.data(), phrase.size(), 1000, client);
    }
    EXPECT_EQ (AudioThreadAllocations::Count(), 0);
    DestroyTrackerEngine (handle);
}

// Where a low note comes late, it comes late from the core tracker: neither kind's stages start a note of the phrase
// later than the core tracker does (kind 0 hears each in the same hop, kind 1 may restart one sooner). Kind 1's upper
// gate may hold back a note an octave or two above a sounding one, so those are left out for kind 1.
TEST (LowNoteChain, TheStagesStartNoNoteLaterThanTheCoreTracker)
{
    for (const int rate : { 44100, 48000 })
    {
        SCOPED_TRACE (rate);
        const auto phrase = PhraseRecording (rate);
        const auto core = CreateCoreTracker (rate, 2, CompiledScorerWeights());
        ASSERT_NE (core, nullptr);
        const auto coreNotes = RunCoreTracker (*core, phrase.mono, rate);
        for (const int kind : { 0, 1 })
        {
            auto* handle = CreateTrackerEngine (kind, rate);
            ASSERT_NE (handle, nullptr);
            const auto kindNotes = RunTrackerEngine (handle, phrase.mono, rate);
            DestroyTrackerEngine (handle);
            int heardByCore = 0;
            for (const auto& played : phrase.truth)
            {
                const double fromCore = FirstHeard (coreNotes, played);
                if (fromCore < 0.0)
                    continue;
                ++heardByCore;
                const auto octavesBelow = [&] (const TruthNote& other) {
                    return (other.key == played.key - 12 || other.key == played.key - 24)
                           && other.onset < played.offset && played.onset < other.offset;
                };
                if (kind == 1 && std::any_of (phrase.truth.begin(), phrase.truth.end(), octavesBelow))
                    continue;
                SCOPED_TRACE (testing::Message() << "kind " << kind << ", key " << played.key << " at "
                                                 << played.onset);
                const double fromKind = FirstHeard (kindNotes, played);
                EXPECT_GE (fromKind, 0.0);
                EXPECT_LE (fromKind, fromCore + 1.0e-9);
                if (kind == 0)
                    EXPECT_NEAR (fromKind, fromCore, 1.0e-9);
            }
            EXPECT_GE (heardByCore, 6);
        }
    }
}

#include "tests/support/pluck/NoiseBeds.h"
#include "tests/support/pluck/PluckedGuitar.h"
#include "tools/track_offline/TrackerRun.h"
#include "trackers/recognition/processors/RecognitionProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace
{
    constexpr double kOnsetWindow = 0.050;
    constexpr double kPitchSettle = 0.100;
    constexpr float kPitchTolerance = 0.10f;

    std::vector<TrackedNote> Track (const std::vector<float>& samples, int rate)
    {
        auto tracker = CreateTracker (TrackerKind::Monophonic, rate);
        return RunTracker (*tracker, samples, rate);
    }

    PluckedRecording SingleNote (int rate, int key)
    {
        PluckedGuitar guitar (rate, static_cast<uint32_t> (key));
        PluckedNote note;
        note.onset = 0.2;
        note.duration = 1.0;
        note.string = key < 45 ? 0 : key < 64 ? 3 : 5;
        note.pitch = key;
        guitar.Add (note);
        auto recording = guitar.Play (1.5);
        NoiseBeds::NormalisePeak (recording.mono, -6.0);
        return recording;
    }
}

// A plucked note alone, from the low E string to E6: while it sounds the tracker hears one note of the right key under
// one id, starting within 50 ms of the pluck, and from 100 ms on its pitch is within 10 cents.
TEST (MonoTracking, FollowsSinglePluckedNotesFromE2ToE6)
{
    for (const int rate : { 44100, 48000 })
        for (const int key : { 40, 52, 64, 76, 88 })
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, key " << key);
            const auto recording = SingleNote (rate, key);
            const auto& played = recording.truth.at (0);

            std::set<int32_t> ids;
            int pitchPoints = 0;
            for (const auto& note : Track (recording.mono, rate))
            {
                if (note.onset > played.offset || note.offset < played.onset)
                    continue;
                EXPECT_EQ (note.key, key);
                if (ids.empty())
                {
                    EXPECT_NEAR (note.onset, played.onset, kOnsetWindow);
                }
                ids.insert (note.nid);
                for (const auto& point : note.pitch)
                    if (point.time >= played.onset + kPitchSettle && point.time <= played.offset)
                    {
                        EXPECT_NEAR (point.pitch, key, kPitchTolerance) << point.time;
                        ++pitchPoints;
                    }
            }
            EXPECT_EQ (ids.size(), 1u);
            EXPECT_GT (pitchPoints, 100);
        }
}

// Ten seconds of pink noise and mains hum, together at -70 dBFS: no note at all.
TEST (MonoTracking, HearsNothingInNoiseAndHum)
{
    for (const auto& [rate, mains] : { std::pair { 44100, 50.0 }, std::pair { 48000, 60.0 } })
    {
        SCOPED_TRACE (rate);
        auto background = NoiseBeds::PinkNoise (rate, 10.0, -73.0, 9);
        NoiseBeds::Mix (background, NoiseBeds::MainsHum (rate, 10.0, -73.0, mains));
        EXPECT_TRUE (Track (background, rate).empty());
    }
}

/*
 * Feeds synthetic plucks and muted picks to a pick detector and checks when it fires, which note
 * it tags and what a claimed event plays back. Plucks and AddMutedPick make the input, and
 * DetectorRig hands it over in blocks of 128, as mono audio or as string planes. For each block
 * BeginBlock comes first and fills a view, then ProcessSample takes the samples one by one against
 * a running clock. Events are read from the detector's Source, whose head moves when one is
 * written.
 */
#include "modules/synths/keyboards/PickAttackDetector.h"

#include "tests/support/pluck/PluckedString.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{
    constexpr int rate = 48000;
    constexpr int block = 128;
    // Counters start just below 2^31, where a signed counter would turn negative.
    constexpr uint32_t start = 0x80000000u - 20000u;

    // count samples with a plucked string struck at each of the given seconds.
    std::vector<float> Plucks (std::vector<double> times, double pitch, int count, float velocity = 0.8f,
                               double brightness = 0.7)
    {
        PluckedString::Settings settings;
        settings.brightness = brightness;
        PluckedString string (rate);
        std::vector<float> out ((size_t) count, 0.0f);
        size_t next = 0;
        bool sounding = false;
        for (int i = 0; i < count; ++i)
        {
            // times must rise by at least a sample each. Only the next time is compared, so one
            // that has been passed would block those after it.
            if (next < times.size() && i == (int) std::lround (times[next] * rate))
            {
                // The seed changes with each pluck, so repeated plucks are not exact copies.
                string.Pluck (pitch, velocity, settings, 17u + (uint32_t) next);
                sounding = true;
                ++next;
            }
            out[(size_t) i] = sounding ? string.Next() : 0.0f;
        }
        return out;
    }

    // A palm-muted pick: a few milliseconds of decaying noise.
    void AddMutedPick (std::vector<float>& out, double time, float level)
    {
        // The fixed seed makes the noise the same on every run.
        uint32_t seed = 99;
        const int first = (int) std::lround (time * rate);
        // 4 ms at 48000 Hz is 192 samples, cut short if the buffer ends first.
        for (int i = 0; i < rate * 4 / 1000 && first + i < (int) out.size(); ++i)
        {
            seed = seed * 1664525u + 1013904223u;
            // The shift leaves 24 bits, and dividing by 2^23 and subtracting 1 maps them to the
            // range from -1 to just under 1.
            const float noise = (float) ((seed >> 8) / 8388608.0 - 1.0);
            // The level falls by a factor of e every 48 samples, so at the cut it is down to about
            // 2 percent. The noise is added to what is already there.
            out[(size_t) (first + i)] += level * noise * std::exp (-(float) i / (0.001f * rate));
        }
    }

    struct Detection
    {
        uint32_t time;
        int64_t noteId;
        int32_t state;
    };

    class DetectorRig
    {
    public:
        DetectorRig() { detector->Create (rate); }

        // Runs mono blocks (or string planes) and lists each new event as it is written.
        void RunMono (const std::vector<float>& input, bool captureOn = true)
        {
            // A remainder shorter than a block is not run: 72000 samples make 562 blocks and leave
            // 64 over.
            for (size_t first = 0; first + block <= input.size(); first += block)
            {
                PickAttackDetector::BlockView view;
                detector->BeginBlock (view, nullptr, input.data() + first, block, captureOn);
                Samples (view);
            }
        }

        void RunPlane (const StringBuffer& plane)
        {
            PickAttackDetector::BlockView view;
            // Samples walks a fixed 128 entries, so plane.count must equal block.
            detector->BeginBlock (view, &plane, nullptr, (int32_t) plane.count, true);
            Samples (view);
        }

        std::vector<Detection> found;
        // Holds the events ProcessSample hands back for claiming, while found lists each one
        // written, even with capture off.
        std::vector<TriggerEvent*> returned;
        std::unique_ptr<PickAttackDetector> detector = std::make_unique<PickAttackDetector>();
        // The clock runs on from one call to the next. It crosses 2^31 after 20000 samples, about
        // 0.417 s, so picks at 0.1 and 0.5 s lie on either side.
        uint32_t now = start;

    private:
        void Samples (const PickAttackDetector::BlockView& view)
        {
            for (int32_t i = 0; i < block; ++i)
            {
                // The head is noted before the sample goes in, since a change afterwards is the
                // sign that this sample wrote an event.
                const uint32_t head = detector->Source().head;
                if (TriggerEvent* event = detector->ProcessSample (view, i, now))
                    returned.push_back (event);
                if (detector->Source().head != head)
                {
                    const TriggerEvent& event = detector->Newest();
                    found.push_back ({ event.time, event.noteId, event.state });
                }
                detector->ReadTap();
                ++now;
            }
        }
    };

    uint32_t At (double seconds)
    {
        return start + (uint32_t) std::lround (seconds * rate);
    }
}

TEST (PickAttackDetector, FindsEachPluckAndMutedPickOnce)
{
    std::vector<float> input = Plucks ({ 0.1, 0.5, 0.9 }, 57.0, rate * 3 / 2);
    AddMutedPick (input, 1.3, 0.3f);
    DetectorRig rig;
    rig.RunMono (input);
    const std::vector<double> expected { 0.1, 0.5, 0.9, 1.3 };
    // A wrong count ends the test here, before the loop indexes found.
    ASSERT_EQ (rig.found.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        // The difference on the next line is unsigned, so an event ahead of its pick would wrap to
        // a huge number. The limit of 4 ms is 192 samples.
        EXPECT_GE (rig.found[i].time, At (expected[i]));
        EXPECT_LT (rig.found[i].time - At (expected[i]), (uint32_t) (0.004 * rate)) << "pick " << i;
        EXPECT_EQ (rig.found[i].noteId, 0) << "mono input carries no notes";
        EXPECT_EQ (rig.found[i].state, TriggerEvent::pending);
    }
    EXPECT_EQ (rig.returned.size(), expected.size());
}

TEST (PickAttackDetector, HoldsOffASecondPickOfTheSameNoteEvenWithCaptureOff)
{
    for (const bool captureOn : { true, false })
    {
        DetectorRig rig;
        // The second pluck comes 12 ms after the first and must be swallowed; the third is far
        // enough away to count.
        rig.RunMono (Plucks ({ 0.1, 0.112, 0.5 }, 57.0, rate * 3 / 4), captureOn);
        ASSERT_EQ (rig.found.size(), 2u) << "capture " << captureOn;
        EXPECT_LT (rig.found[0].time - At (0.1), (uint32_t) (0.004 * rate));
        EXPECT_LT (rig.found[1].time - At (0.5), (uint32_t) (0.004 * rate));
        EXPECT_EQ (rig.found[0].state, captureOn ? TriggerEvent::pending : TriggerEvent::inactive);
        EXPECT_EQ (rig.returned.size(), captureOn ? 2u : 0u) << "capture off records no event to claim";
    }
}

TEST (PickAttackDetector, TagsPicksWithTheNotesOfTheStringRecordAndRestartsOnAJump)
{
    // A soft dark pluck, and 12 ms later a firm one on another string: inside the hold-off, but on another note.
    const int count = rate / 4;
    const std::vector<float> low = Plucks ({ 0.05 }, 57.0, count, 0.4f, 0.2);
    const std::vector<float> high = Plucks ({ 0.062 }, 64.0, count);
    DetectorRig rig;
    uint64_t position = 1000;
    auto plane = std::make_unique<StringBuffer>();
    auto fill = [&] (int first) {
        *plane = StringBuffer {};
        plane->rate = rate;
        plane->position = position;
        plane->count = block;
        const std::vector<float>* tracks[2] { &low, &high };
        const int starts[2] { (int) (0.05 * rate), (int) (0.062 * rate) };
        for (int s = 0; s < 2; ++s)
        {
            // A string stays out of the plane until the block that contains its start.
            if (first + block <= starts[s])
                continue;
            auto& record = plane->strings[s];
            record.id = 11 + (uint64_t) s;
            // The age is negative in a string's first block: the low one starts at sample 2400, so
            // the block at 2304 gives -96.
            record.age = first - starts[s];
            record.count = block;
            for (int i = 0; i < block; ++i)
                record.entries[i].sample = (*tracks[s])[(size_t) (first + i)];
        }
    };
    for (int first = 0; first + block <= count; first += block)
    {
        fill (first);
        rig.RunPlane (*plane);
        position += block;
    }
    ASSERT_EQ (rig.found.size(), 2u);
    EXPECT_EQ (rig.found[0].noteId, 11);
    EXPECT_EQ (rig.found[1].noteId, 12);
    EXPECT_LT (rig.found[1].time - At (0.062), (uint32_t) (0.004 * rate));

    // position already points at the next block, so adding five more leaves a gap of 640 samples
    // in the record.
    position += 5 * block;
    fill (count - block);
    PickAttackDetector::BlockView view;
    // No sample is processed after the jump, so BeginBlock alone must have cleared the events.
    rig.detector->BeginBlock (view, plane.get(), nullptr, block, true);
    for (const TriggerEvent& event : rig.detector->Source().events)
    {
        EXPECT_EQ (event.state, TriggerEvent::inactive);
        EXPECT_EQ (event.noteId, 0);
    }
    // Both strings have started by the last block, so each gives the view a part.
    EXPECT_EQ (view.partCount, 2);
}

TEST (PickAttackDetector, AClaimReplaysTheCapturedTransientAndOnlyItsLength)
{
    DetectorRig rig;
    std::vector<float> input = Plucks ({ 0.1 }, 57.0, rate / 5);
    // Cuts the input 512 samples after the pick at 4800. That makes 41 whole blocks, so the
    // detector hears 448 samples, about 9 ms, from the pick on.
    rig.RunMono (std::vector<float> (input.begin(), input.begin() + (size_t) (0.1 * rate) + 512));
    ASSERT_EQ (rig.found.size(), 1u);
    ASSERT_NE (ClaimTriggerEvent (rig.detector->Source(), 0, true, rig.now), nullptr);
    // Replayed from the event's time on for the capture length (6 ms), then nothing.
    double energy = 0.0;
    int last = -1;
    // Reads 960 samples, 20 ms, well past the 288 that the capture lasts.
    for (int i = 0; i < rate / 50; ++i)
    {
        const float tap = rig.detector->ReadTap();
        energy += tap * tap;
        if (tap != 0.0f)
            last = i;
    }
    // If the tap stayed silent, last would remain -1 and pass the next check, so the energy is
    // tested as well.
    EXPECT_GT (energy, 1e-3);
    EXPECT_LT (last, (int) (0.006 * rate));
    // The claim must be given back once the replay has run out.
    EXPECT_EQ (rig.detector->Source().claimCount, 0);
}

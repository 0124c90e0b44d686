/*
 * Plays a TapeEngine from a small keyboard fixture and checks its sound and its tape positions
 * against worked values. Press and Release change the fixture's key records and tell the engine,
 * Play renders blocks onto the end of one buffer, and the tests then measure that buffer or read
 * the engine's key state. The controls go in before the first block because a started engine
 * glides to new values instead of jumping. With wow at 0 and speed at 0.5 the head moves one
 * second of tape per second, which keeps the expected positions simple.
 */
#include "modules/synths/keyboards/TapeEngine.h"

#include "tests/support/audio/AudioMeasurement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <memory>
#include <vector>

namespace
{
    using namespace AudioMeasurement;

    constexpr double rate = 48000.0;

    // An engine at 48 kHz with the controls set before its first block, and the keys the tracker would hold.
    struct Keyboard
    {
        // The defaults play the flute alone at recorded speed without wow or sag, so a test names
        // only the control it studies.
        explicit Keyboard (float sweep = 0.0f, float speed = 0.5f, float wow = 0.0f)
        {
            engine->SetControls (sweep, speed, wow);
        }

        // Keys must lie in the tracker's range, since the record's index is the key less firstKey
        // with no check. A repeated press of a held key updates its level but sends no event.
        void Press (std::initializer_list<int32_t> midiKeys, float level = 1.0f)
        {
            for (const int32_t key : midiKeys)
            {
                // As the tracker does: an event only for a key it did not hold.
                auto& record = keys[(size_t) (key - KeyboardKeyTracker::firstKey)];
                if (record.held == 0)
                    engine->OnKeyEvent (key);
                record.held = 1;
                record.level = level;
            }
            // Called once after the whole chord is recorded, so its keys are engaged together.
            engine->EngageHeldKeys (keys);
        }

        void Release (int32_t key)
        {
            keys[(size_t) (key - KeyboardKeyTracker::firstKey)].held = 0;
            engine->OnKeyEvent (key);
        }

        // seconds of output in 128-sample blocks, appended to out.
        void Play (double seconds)
        {
            // Rounds to whole blocks: 1.6 s gives 600 blocks or 76800 samples, and 0.008 s gives
            // 3.
            const auto blocks = (int64_t) std::lround (seconds * rate / 128.0);
            for (int64_t b = 0; b < blocks; ++b)
            {
                const size_t at = out.size();
                // Growing the vector may move its storage, so the write pointer is taken from
                // data() after this, by offset.
                out.resize (at + 128, 0.0f);
                engine->Render (out.data() + at, 128);
            }
        }

        std::unique_ptr<TapeEngine> engine = std::make_unique<TapeEngine> (rate);
        std::array<KeyboardKeyTracker::Key, KeyboardKeyTracker::keyCount> keys {};
        std::vector<float> out;
    };

    // Takes a positive frequency or speed ratio: 2 gives 1200 cents, 0.5 gives -1200.
    double Cents (double ratio)
    {
        return 1200.0 * std::log2 (ratio);
    }
}

TEST (TapeEngine, BlocksRenderInChunksOfThirtyTwo)
{
    Keyboard whole, pieces;
    whole.Press ({ 60 });
    pieces.Press ({ 60 });
    std::vector<float> a (100, 0.0f), b (100, 0.0f);
    for (int32_t i = 0; i < 20; ++i)
    {
        whole.engine->Render (a.data(), 100);
        for (const int32_t at : { 0, 32, 64, 96 })
            pieces.engine->Render (b.data() + at, at == 96 ? 4 : 32);
        ASSERT_EQ (a, b) << "a block of 100 is three chunks of 32 and one of 4";
    }
    // Each block of 100 counts 4 chunks, and 20 blocks make 80. Were the short chunk filled up
    // from the next block, 2000 samples would need only 63.
    EXPECT_EQ (whole.engine->ChunkCount(), 80);
    whole.engine->Render (a.data(), 64);
    std::vector<float> block (128, 0.0f);
    whole.engine->Render (block.data(), 128);
    // The block of 64 adds 2 chunks and the block of 128 adds 4.
    EXPECT_EQ (whole.engine->ChunkCount(), 86);
    EXPECT_NEAR (whole.engine->Time(), (2000.0 + 64.0 + 128.0) / rate, 1e-12);
}

TEST (TapeEngine, KeySixtyNineSoundsAtConcertPitchAndSpeedMovesItAnOctave)
{
    // Flute key 69 at wow 0: its tuning from the zone table and the key's hash; speed 0 and 1 halve and double it.
    const double cents = InterpolatedZone (TapeTrack::flute, 69)[TapeTrack::tuning] + 1.7 * TrackRandom (TrackSeed (0, 69), 105);
    // The offset comes to about -1.95 cents, so the expected pitch is about 439.5 Hz rather than
    // 440.
    const double expected = 440.0 * std::pow (2.0, cents / 1200.0);
    for (const auto& [speed, factor] : { std::pair { 0.5f, 1.0 }, std::pair { 0.0f, 0.5 }, std::pair { 1.0f, 2.0 } })
    {
        Keyboard keyboard (0.0f, speed);
        keyboard.Press ({ 69 });
        // 76800 samples leave room for the 9600 skipped and the 65536 analysed, 75136 in all.
        keyboard.Play (1.6);
        // 65536 samples, 1.37 s after the attack: the mean pitch over more than a second.
        const double measured = PeakFrequency (keyboard.out.data() + 9600, 65536, rate, expected * factor * 0.9, expected * factor * 1.1);
        EXPECT_NEAR (Cents (measured / (expected * factor)), 0.0, 3.0) << "speed " << speed;
    }
}

TEST (TapeEngine, WowAndFlutterHaveTheirFourLinesScaledByTheWowAmount)
{
    for (const float wowValue : { 0.6f, 0.0f })
    {
        Keyboard keyboard (0.0f, 0.5f, wowValue);
        keyboard.Press ({ 60 });
        std::vector<float> chunk (32, 0.0f);
        // 1500 chunks are one second, more than seven times the sag's 0.13 s relaxation, so the
        // press no longer bends the readings.
        for (int32_t i = 0; i < 1500; ++i)
            keyboard.engine->Render (chunk.data(), 32);
        // The head advances by the chunk's tape travel: its deviation from 32 samples at speed 1, in cents.
        std::vector<float> deviation;
        // 8192 chunks last 5.46 s; with the second before them the tape stays short of its 8 s
        // end, where the head would stop.
        for (int32_t i = 0; i < 8192; ++i)
        {
            const double before = keyboard.engine->Key (60).head;
            keyboard.engine->Render (chunk.data(), 32);
            deviation.push_back ((float) Cents ((keyboard.engine->Key (60).head - before) / (32.0 / rate)));
        }
        // One reading per chunk gives 1500 readings a second, ample for the fastest line at 16.37
        // Hz.
        const double chunkRate = rate / 32.0;
        if (wowValue == 0.0f)
        {
            EXPECT_LT (Peak (deviation.data(), (int) deviation.size()), 1e-6);
            continue;
        }
        // At wow 0.6 the 2.7 cent line should measure 1.62 cents, give or take 0.162, a tenth of
        // its size.
        for (const auto& [hz, cents] : { std::pair { 0.68, 2.7 }, std::pair { 1.51, 1.25 }, std::pair { 8.65, 0.48 }, std::pair { 16.37, 0.28 } })
            EXPECT_NEAR (GoertzelAmplitude (deviation.data(), 8192, hz, chunkRate), 0.6 * cents, 0.06 * cents) << hz;
        // 5 Hz lies between the lines, so almost nothing may show there.
        EXPECT_LT (GoertzelAmplitude (deviation.data(), 8192, 5.0, chunkRate), 0.02);
    }
}

TEST (TapeEngine, TapesRunOutAfterEightSecondsOfRecording)
{
    for (const float speed : { 0.5f, 0.0f })
    {
        // Speed 0 halves the tape's travel, so the same 8 s of recording last 16 s.
        const double seconds = speed == 0.0f ? 16.0 : 8.0;
        Keyboard keyboard (0.5f, speed);
        keyboard.Press ({ 48 });
        keyboard.Play (seconds - 0.1);
        EXPECT_LT (keyboard.engine->Meter(), 1.0f);
        EXPECT_GT (Rms (keyboard.out.data() + keyboard.out.size() - 4800, 4800), 0.01) << "still sounding";
        // Ends about 0.1 s past the tape's end, so the last 2400 samples, 0.05 s, all lie after
        // it.
        keyboard.Play (0.2);
        EXPECT_EQ (keyboard.engine->Meter(), 1.0f);
        EXPECT_EQ (Peak (keyboard.out.data() + keyboard.out.size() - 2400, 2400), 0.0) << "silent at the tape's end";
    }
}

TEST (TapeEngine, ReleasedKeysRewindFasterFromNearTheStart)
{
    for (const auto& [held, rewind] : { std::pair { 8.2, 0.299 }, std::pair { 2.0, 0.174 } })
    {
        Keyboard keyboard;
        keyboard.Press ({ 55 });
        keyboard.Play (held);
        // The head stops at 8 s although the key is held for 8.2 s.
        ASSERT_NEAR (keyboard.engine->Key (55).head, std::min (held, 8.0), 1e-6);
        keyboard.Release (55);
        // A quarter of the tape still needs 0.174 s against 0.299 s for all of it: rewind time
        // does not shrink in proportion.
        EXPECT_NEAR (keyboard.engine->Key (55).rewindTime, rewind, 5e-4);
        keyboard.Play (rewind - 0.005);
        EXPECT_GT (keyboard.engine->Key (55).head, 0.0);
        // Play's rounding still brackets the end: for 0.299 s the first call runs 110 blocks,
        // 0.2933 s, and these 3 bring it to 0.3013 s.
        keyboard.Play (0.008);
        EXPECT_EQ (keyboard.engine->Key (55).head, 0.0);
        EXPECT_EQ (keyboard.engine->Meter(), 0.0f);
    }
}

TEST (TapeEngine, APressDuringARewindReplaysFromTheHeadWithADeclick)
{
    Keyboard keyboard (0.5f);
    keyboard.Press ({ 60 });
    keyboard.Play (2.0);
    keyboard.Release (60);
    // A small part of the 0.174 s rewind from 2 s, so the key is pressed again with its tape still
    // under way.
    keyboard.Play (0.02);
    const double head = keyboard.engine->Key (60).head;
    EXPECT_GT (head, 0.5);
    EXPECT_LT (head, 2.0);
    const double last = keyboard.engine->Key (60).lastOutput;
    // With a last output of zero the declick check below would prove nothing.
    ASSERT_NE (last, 0.0);
    keyboard.Press ({ 60 });
    // A reference, so the checks after each Render see the engine's current record.
    const TapeKey& key = keyboard.engine->Key (60);
    EXPECT_EQ (key.playback, head) << "mid-attack skipped";
    EXPECT_EQ (key.gain, 0.0);
    EXPECT_EQ (key.declickValue, last);
    EXPECT_EQ (key.declickAmount, 1.0);
    std::vector<float> block (128, 0.0f);
    keyboard.engine->Render (block.data(), 128);
    // 3 ms are 144 samples at 48 kHz, so after 128 a ninth of the fade is left.
    EXPECT_NEAR (key.declickAmount, 1.0 - 128.0 / 144.0, 1e-9) << "the previous output fades over 3 ms";
    // Brings the total to 160 samples, past the 144, so the amount must stop at exactly 0 and not
    // go negative.
    keyboard.engine->Render (block.data(), 32);
    EXPECT_EQ (key.declickAmount, 0.0) << "gone after 3 ms";
}

TEST (TapeEngine, EachEngagedKeySagsThePitchUpToTwelveCents)
{
    Keyboard keyboard (0.0f, 0.5f, 1.0f);
    keyboard.Press ({ 40, 41, 42 });
    // Each newly engaged key adds 1.2 cents. Nothing is rendered between the presses, so the sag
    // has no time to relax.
    EXPECT_DOUBLE_EQ (keyboard.engine->Sag(), 3.6);
    keyboard.Press ({ 40, 41, 42 }) ;
    EXPECT_DOUBLE_EQ (keyboard.engine->Sag(), 3.6) << "keys already engaged add nothing";
    keyboard.Press ({ 50, 51, 52, 53, 54, 55, 56, 57, 58 });
    // Twelve keys would add up to 14.4 cents; the sum is held at 12.
    EXPECT_DOUBLE_EQ (keyboard.engine->Sag(), 12.0);

    // The sag slows the tape by its cents (scaled by wow 1) and relaxes with 0.13 s.
    std::vector<float> chunk (32, 0.0f);
    const double before = keyboard.engine->Key (50).head;
    keyboard.engine->Render (chunk.data(), 32);
    const double t = 32.0 / rate;
    // The sag is taken at the chunk's end, about 11.94 cents after 32 samples, while the wow below
    // is taken at its middle.
    const double sagCents = 12.0 * std::exp (-t / 0.13);
    const double expected = -sagCents + TapeEngine::WowAndFlutter (t / 2.0);
    EXPECT_NEAR (Cents ((keyboard.engine->Key (50).head - before) / t), expected, 1e-6);
}

TEST (TapeEngine, TheSweepCrossfadesNeighbouringTracksAndRendersOnlyThoseItWeighs)
{
    std::vector<std::vector<float>> outputs;
    // The order matters: the blend at 0.25 is stored last and compared with the two single tracks
    // before it.
    for (const float sweep : { 0.0f, 0.5f, 0.25f })
    {
        Keyboard keyboard (sweep);
        // The average below holds only for a linear output, so the chord must stay quiet enough to
        // keep out of the soft clip.
        keyboard.Press ({ 57, 64 }, 0.5f);
        keyboard.Play (0.3);
        const TapeEngine& engine = *keyboard.engine;
        if (sweep == 0.5f)
        {
            EXPECT_EQ (engine.TrackRenderCount (TapeTrack::flute), 0);
            EXPECT_EQ (engine.TrackRenderCount (TapeTrack::brass), 0);
        }
        EXPECT_GT (engine.TrackRenderCount (sweep == 0.0f ? TapeTrack::flute : TapeTrack::cello), 0);
        outputs.push_back (keyboard.out);
    }
    // A sweep of 0.25 lies halfway between flute and cello, so each counts half, sample by sample.
    for (size_t i = 0; i < outputs[2].size(); ++i)
        ASSERT_NEAR (outputs[2][i], 0.5f * (outputs[0][i] + outputs[1][i]), 1e-6f) << i;
}

TEST (TapeEngine, ManyLoudKeysStayBelowFullScale)
{
    for (const float sweep : { 0.0f, 0.5f, 1.0f })
    {
        Keyboard keyboard (sweep, 0.5f, 1.0f);
        keyboard.Press ({ 31, 36, 43, 48, 52, 55, 60, 64, 67, 72, 76, 79, 84, 89 });
        keyboard.Play (1.0);
        const double peak = Peak (keyboard.out.data(), (int) keyboard.out.size());
        // Without this lower bound a quiet engine would pass the limit below without ever reaching
        // the clip.
        EXPECT_GT (peak, 0.74) << "the soft clip is at work";
        EXPECT_LT (peak, 1.0);
    }
}

TEST (TapeEngine, ResetReturnsEveryTapeToItsStartAndSettlesTheControls)
{
    Keyboard keyboard (0.0f);
    keyboard.Press ({ 60 });
    keyboard.Play (0.5);
    keyboard.engine->SetControls (1.0f, 1.0f, std::nanf (""));
    EXPECT_DOUBLE_EQ (keyboard.engine->Sweep(), 0.0) << "a started engine glides";
    EXPECT_DOUBLE_EQ (keyboard.engine->Wow(), 0.0) << "a value that is not finite keeps the last";
    keyboard.engine->Reset();
    EXPECT_EQ (keyboard.engine->Key (60).held, 0);
    EXPECT_EQ (keyboard.engine->Key (60).head, 0.0);
    EXPECT_EQ (keyboard.engine->Meter(), 0.0f);
    // The sweep runs from 0 to 2 for a control of 0 to 1, and Speed reads as a factor. Reset jumps
    // both to the targets set above.
    EXPECT_EQ (keyboard.engine->Sweep(), 2.0);
    EXPECT_EQ (keyboard.engine->Speed(), 2.0);
    std::vector<float> block (128, 0.0f);
    // The fixture still records key 60 as held, but without another EngageHeldKeys the engine
    // stays silent.
    keyboard.engine->Render (block.data(), 128);
    EXPECT_EQ (Peak (block.data(), 128), 0.0);
}

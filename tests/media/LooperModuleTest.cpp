/*
 * Drives a LooperModule block by block without an audio device, covering recording, playback, the
 * saved note resource, patch state and the panel. The Looper fixture joins a fake host API, the
 * module and one input frame: a test sets switches with Set, moves the transport with Block or
 * Run, then reads the module's counters or the frame it returned. Time is given in quarter-note
 * beats, with 128 samples per block at 48 kHz, so loop lengths and note starts can be worked out
 * by hand. The order of blocks matters, since a switch change or a clear is checked only after a
 * further block has been processed. The later helpers build resources and saved text by hand, so
 * loading can be tested with input the module would not write itself.
 */
#include "modules/media/LooperModule.h"

#include "common/DataFolder.h"
#include "rack_api/SkelmorFrame.h"
#include "state/ArchiveFileTree.h"
#include "state/ByteBuffer.h"
#include "state/LoadData.h"
#include "state/TextTree.h"
#include "tests/sequencing/GridTransport.h"
#include "tests/support/AudioThreadAllocations.h"
#include "tests/support/CabledModuleAPI.h"
#include "tests/support/audio/CraftedAudioFiles.h"
#include "ui/render/TextureRasteriser.h"
#include "ui/views/MouseState.h"
#include "ui/views/RenderLoop.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{
    // Serves both as the module's id and as the number in saved text and resource names, so
    // changing it also changes the expected "looper 12.bin" and the header in SavedState.
    constexpr int host = 12;
    constexpr double rate = 48000.0;

    class LooperAPI : public CabledModuleAPI
    {
    public:
        LooperAPI() : CabledModuleAPI (host) {}
        bool GetAudioFormat (int& r, int& b) override
        {
            // Matches the rate and block size given to Prepare and used by the two beat
            // conversions below. If these differ, the expected block counts no longer fit what the
            // module does.
            r = (int) rate;
            b = 128;
            return true;
        }
        // Keeps what the module tells the user, so a test can check the wording of a load failure.
        void ShowMessage (const std::string& text) override { messages.push_back (text); }
        std::vector<std::string> messages;
    };

    using API = TransportAPI<LooperAPI>;

    // At 120 bpm a block lasts 128 / 48000 s, which is about 0.00533 beats.
    double BeatsPerBlock (int tempo) { return 128.0 / rate * tempo / 60.0; }
    // The inverse of BeatsPerBlock: 187.5 blocks per beat at 120 bpm. An odd number of beats
    // therefore gives a half block, and the length tests have to round.
    double BlocksPerBeat (int tempo) { return rate * 60.0 / (128.0 * tempo); }

    // The key is the pitch rounded to the nearest whole number, so 60.3 has key 60 and 127.6 has
    // key 128. The playback tests use this to reach keys just outside the accepted range.
    SkelmorFrame::Voice Voice (int32_t nid, float pitch, float pressure = 50.0f)
    {
        SkelmorFrame::Voice voice;
        InitVoice (voice, nid, (int32_t) std::lround (pitch), false, 0, pitch, pressure, 0.5f);
        // Falling levels of 1, 1/2, 1/3 and so on give each harmonic its own non-zero value.
        for (int32_t h = 0; h < SkelmorFrame::harmonicCount; ++h)
            voice.harmonics[h].rawLevel = 1.0f / (float) (h + 1);
        return voice;
    }

    struct Looper
    {
        // Prepare runs before the first block with the same rate and block size that
        // GetAudioFormat reports. The transport starts stopped; Block sets it playing unless told
        // otherwise.
        Looper() { api.timing.tempo = 120; api.timing.playing = false; module.Prepare (false, (int32_t) rate, 128); }

        // Writes straight into the parameter's own value, and the next block sees it. In these
        // tests index 0 is the play switch and index 1 the record switch.
        void Set (int parameter, float value) { StoreModulationValue (api.own[(size_t) parameter], value); }

        // One block at position beat with the given live voices; the frame the looper hands on.
        const SkelmorFrame& Block (double beat, const std::vector<SkelmorFrame::Voice>& voices = {}, bool playing = true)
        {
            // The transport has to be moved before ProcessNotes, which works at the position set
            // here.
            api.Set (playing, beat);
            // The same input frame is refilled for each block, so without this reset the voices of
            // the previous block would stay in it.
            input.count = 0;
            for (const auto& v : voices)
                input.voices[input.count++] = v;
            return *module.ProcessNotes (&input);
        }

        // Blocks from beat `from` to `to` at the transport tempo, the voices sounding from `noteOn` to `noteOff`.
        double Run (double from, double to, const std::vector<SkelmorFrame::Voice>& voices = {}, double noteOn = 0,
                    double noteOff = -1)
        {
            const double step = BeatsPerBlock (api.timing.tempo);
            double beat = from;
            // A named empty list lets the conditional below pick between two existing vectors by
            // reference. A temporary there would copy `voices` in each block, and the allocation
            // test, which counts during Run, would fail.
            static const std::vector<SkelmorFrame::Voice> none;
            for (; beat < to; beat += step)
                Block (beat, beat >= noteOn && beat < noteOff ? voices : none);
            return beat;
        }

        // Must stay declared before module, because members are built in this order and the module
        // is constructed from the API.
        API api;
        LooperModule module { api };
        SkelmorFrame input;
    };

    // Plays the loop for whole passes and counts, per key, the blocks in which the key sounds.
    std::map<int32_t, int32_t> SoundingBlocks (Looper& looper, double from, double beats)
    {
        std::map<int32_t, int32_t> blocks;
        const double step = BeatsPerBlock (looper.api.timing.tempo);
        // Adding the step many times gathers rounding error. The small margin stops a block that
        // should fall exactly on the end from landing just below it and being counted as an extra
        // one.
        for (double beat = from; beat < from + beats - 1e-9; beat += step)
        {
            const SkelmorFrame& out = looper.Block (beat);
            for (int32_t v = 0; v < out.count; ++v)
                ++blocks[out.voices[v].key];
        }
        return blocks;
    }
}

TEST (LooperRecording, StartsOnTheNearestBarLineAndOnlyWhileTheTransportPlays)
{
    for (const auto& [armed, start] : { std::pair { 5.9, 4.0f }, std::pair { 6.1, 8.0f } })
    {
        Looper looper;
        looper.Set (1, 1.0f);
        looper.Block (armed - 1.0, {}, false);
        EXPECT_FALSE (looper.module.Recording()) << "armed while the transport is stopped";
        looper.Block (armed, { Voice (7001, 60.0f) });
        // Recording already reports true at 6.1, although that take only starts at beat 8.
        EXPECT_TRUE (looper.module.Recording());
        EXPECT_FLOAT_EQ (looper.module.LoopStart(), start) << armed;
    }
    // Before quarter note 8 nothing is recorded.
    Looper looper;
    looper.Set (1, 1.0f);
    looper.Run (6.1, 7.9, { Voice (7001, 60.0f) }, 6.1, 7.9);
    looper.Block (8.0);
    EXPECT_EQ (looper.module.EventCount(), 0);
}

TEST (LooperRecording, StopsAfterWholeBeatsAtTheTempoOfThatMoment)
{
    for (const auto& [beats, whole] : { std::pair { 7.4, 7 }, std::pair { 7.6, 8 } })
    {
        Looper looper;
        looper.Set (1, 1.0f);
        looper.Run (4.0, 4.0 + beats);
        looper.Set (1, 0.0f);
        looper.Block (4.0 + beats);
        EXPECT_FALSE (looper.module.Recording());
        EXPECT_EQ (looper.module.LoopLength(), (int32_t) std::floor (whole * BlocksPerBeat (120) + 0.5)) << beats;
        EXPECT_DOUBLE_EQ (looper.module.RecordedTempo(), 120.0);
        EXPECT_EQ (looper.module.RecordedSampleRate(), 48000);
    }
}

TEST (LooperRecording, StopsByItselfAfterThirtySecondsAndDropsTheRecordSwitch)
{
    Looper looper;
    looper.Set (1, 1.0f);
    looper.api.timing.tempo = 120;
    // Thirty seconds at 120 bpm are 60 beats. This run stops just short of that, and the next one
    // goes on from its returned beat to 30.1 s.
    const double end = looper.Run (4.0, 4.0 + 59.9);
    EXPECT_TRUE (looper.module.Recording()) << "29.95 s at 120 bpm";
    looper.Run (end, 4.0 + 60.2);
    EXPECT_FALSE (looper.module.Recording());
    // The module itself puts the switch back to 0, as the test never does.
    EXPECT_EQ (looper.api.own[1].value, 0.0f);
    EXPECT_GT (looper.module.LoopLength(), 0);
}

// A record switch held on past the limit (a cable, a pedal) keeps the take: no new take starts, which would clear it,
// until the switch has been released.
TEST (LooperRecording, ASwitchHeldPastTheLimitKeepsTheTakeUntilItIsReleased)
{
    Looper looper;
    const double step = BeatsPerBlock (120);
    double beat = 4.0;
    // 64 beats are 32 s, two seconds past the limit. The switch is raised again before each block
    // because the module lowers it when the limit is reached; a single Set would not act like a
    // switch that is held.
    for (; beat < 4.0 + 64.0; beat += step)
    {
        looper.Set (1, 1.0f);
        looper.Block (beat, beat < 12.0 ? std::vector { Voice (7101, 62.0f) } : std::vector<SkelmorFrame::Voice> {});
    }
    EXPECT_FALSE (looper.module.Recording());
    const int32_t length = looper.module.LoopLength();
    const int32_t events = looper.module.EventCount();
    EXPECT_GT (length, 0);
    EXPECT_GE (events, 1);

    // One block with the switch at 0 is enough to count as a release, and it must leave the
    // finished take as it was.
    looper.Set (1, 0.0f);
    looper.Block (beat);
    EXPECT_EQ (looper.module.LoopLength(), length);
    EXPECT_EQ (looper.module.EventCount(), events);
    looper.Set (1, 1.0f);
    looper.Block (beat + step);
    EXPECT_TRUE (looper.module.Recording()) << "released and pressed again, a new take begins";
}

TEST (LooperRecording, NotesAtTheStartOfTheLoopWrapToItsEndAndANoteOnTheDownbeatIsKept)
{
    const double step = BeatsPerBlock (120);
    // A recorded note is placed four blocks before the block in which it was first heard. For the
    // first four blocks of the take that is before the loop's beginning, so the start wraps round.
    // With a loop of 750 blocks, a note heard in block 0 starts at 746 and one heard in block 3 at
    // 749.
    for (int32_t firstBlock = 0; firstBlock <= 3; ++firstBlock)
    {
        Looper looper;
        looper.Set (1, 1.0f);
        // Armed on the bar line: the first block of the take is loop block 0.
        const std::vector<SkelmorFrame::Voice> note { Voice (7100 + firstBlock, 64.0f) };
        looper.Block (4.0, firstBlock == 0 ? note : std::vector<SkelmorFrame::Voice> {});
        // The window is moved back by 1e-9 at both ends, so rounding in the running beat can
        // neither lose the first block nor add block 40. The note then sounds in blocks firstBlock
        // to 39, which is the length expected below.
        const double noteOn = 4.0 + firstBlock * step;
        looper.Run (4.0 + step, 8.0, note, noteOn - 1e-9, 4.0 + 40 * step - 1e-9);
        looper.Set (1, 0.0f);
        looper.Block (8.0);
        ASSERT_EQ (looper.module.EventCount(), 1) << firstBlock;
        const auto& event = looper.module.Event (0);
        const int32_t length = looper.module.LoopLength();
        EXPECT_EQ (event.start, firstBlock - 4 + length) << firstBlock;
        EXPECT_EQ (event.length, 40 - firstBlock) << firstBlock;
    }
}

TEST (LooperPlayback, FollowsTheTempoAndPlaysNotesAsVoicesOfItsOwn)
{
    Looper looper;
    looper.Set (1, 1.0f);
    looper.Block (4.0);
    const double step = BeatsPerBlock (120);
    // Two bars; a note of one beat on beat 2 of the first bar.
    const double end = looper.Run (4.0 + step, 12.0, { Voice (7200, 67.0f, 80.0f) }, 5.0, 6.0);
    looper.Set (1, 0.0f);
    looper.Block (end);
    ASSERT_EQ (looper.module.EventCount(), 1);
    EXPECT_EQ (looper.module.LoopLength(), (int32_t) std::lround (8 * BlocksPerBeat (120)));

    const auto at120 = SoundingBlocks (looper, 12.0, 8.0);
    ASSERT_EQ (at120.size(), 1u);
    // A note of one beat is 187.5 blocks, so the count may fall on either side of it.
    EXPECT_NEAR (at120.at (67), BlocksPerBeat (120), 2);

    looper.api.timing.tempo = 60;
    const auto at60 = SoundingBlocks (looper, 20.0, 8.0);
    ASSERT_EQ (at60.size(), 1u);
    EXPECT_NEAR (at60.at (67), 2 * at120.at (67), 3) << "twice as long at half the tempo";

    // The voice is the looper's own: a new id, the recorded pitch and pressure.
    looper.api.timing.tempo = 120;
    // The loop starts at beat 4 and is 8 beats long, so a pass begins at beat 28. Beat 29.5 is
    // then 1.5 beats into the loop, in the middle of the note recorded from 1 to 2.
    const SkelmorFrame& out = looper.Block (29.5);
    ASSERT_EQ (out.count, 1);
    EXPECT_NE (out.voices[0].nid, 7200);
    EXPECT_NEAR (out.voices[0].NewestPitch(), 67.0f, 0.01f);
    EXPECT_NEAR (out.voices[0].NewestPressure(), 80.0f, 0.01f);
}

TEST (LooperPlayback, PlaySwitchInputPassingAndRefusedVoices)
{
    Looper looper;
    // A new looper plays its empty frame: no live note passes.
    EXPECT_EQ (looper.Block (1.0, { Voice (7300, 60.0f) }).count, 0);
    // The middle value is tried from both sides: after "on" it keeps playing the loop, and after
    // "off" it keeps passing the input.
    looper.Set (0, 0.5f);
    EXPECT_EQ (looper.Block (1.1, { Voice (7300, 60.0f) }).count, 0) << "0.5 changes nothing";
    looper.Set (0, 0.0f);
    EXPECT_EQ (looper.Block (1.2, { Voice (7300, 60.0f) }).count, 1);
    looper.Set (0, 0.5f);
    EXPECT_EQ (looper.Block (1.3, { Voice (7300, 60.0f) }).count, 1) << "0.5 changes nothing";

    // While recording the input passes even with the play switch on.
    looper.Set (0, 1.0f);
    looper.Set (1, 1.0f);
    const double step = BeatsPerBlock (120);
    looper.Block (4.0);
    // Three of the four voices break one playback limit each: 1.4 rounds to key 1, 127.6 rounds to
    // key 128, and the third has too high a pressure. All four are still passed through and
    // recorded, because the limits apply when the loop is played.
    const std::vector<SkelmorFrame::Voice> voices { Voice (7301, 1.4f), Voice (7302, 127.6f),
                                                    Voice (7303, 60.0f, 20000.0f), Voice (7304, 62.0f) };
    for (double beat = 4.0 + step; beat < 8.0; beat += step)
    {
        const SkelmorFrame& out = looper.Block (beat, beat < 6.0 ? voices : std::vector<SkelmorFrame::Voice> {});
        EXPECT_EQ (out.count, beat < 6.0 ? 4 : 0);
    }
    looper.Set (1, 0.0f);
    looper.Block (8.0);
    ASSERT_EQ (looper.module.EventCount(), 4);
    // NextNoteId is shared by all loopers, so only the growth during this pass is compared, not
    // its absolute value.
    const int32_t before = NextNoteId.load();
    const auto sounding = SoundingBlocks (looper, 8.0, 4.0);
    EXPECT_EQ (sounding.size(), 1u) << "keys outside 2..127 and pressure above 10000 are refused";
    EXPECT_TRUE (sounding.count (62));
    EXPECT_GE (NextNoteId.load() - before, 4) << "refused voices still take an id";
}

TEST (LooperPlayback, ClearEmptiesTheLoopAndANewTakeReusesTheArena)
{
    Looper looper;
    looper.Set (1, 1.0f);
    looper.Run (4.0, 8.0, { Voice (7400, 60.0f), Voice (7401, 64.0f) }, 4.5, 7.5);
    looper.Set (1, 0.0f);
    looper.Block (8.0);
    const int32_t used = looper.module.ArenaUsed();
    EXPECT_GT (used, 0);
    looper.module.RequestClear();
    // The clear is requested outside the audio block, and the counters are read only after this
    // block has run.
    EXPECT_EQ (looper.Block (8.1, { Voice (7402, 60.0f) }).count, 0) << "the play switch stays on over the empty loop";
    EXPECT_EQ (looper.module.EventCount(), 0);
    EXPECT_EQ (looper.module.LoopLength(), 0);
    EXPECT_EQ (looper.module.ArenaUsed(), 0);
    for (int take = 0; take < 3; ++take)
    {
        looper.Set (1, 1.0f);
        // Same length and note window as the first take, twelve quarter notes... moved to a later
        // bar, so the same amount of arena is needed. There is no clear between the takes; if a
        // new take added to the old one, the use would grow each time.
        looper.Run (12.0, 16.0, { Voice (7410 + take, 60.0f), Voice (7420 + take, 64.0f) }, 12.5, 15.5);
        looper.Set (1, 0.0f);
        looper.Block (16.0);
        EXPECT_EQ (looper.module.ArenaUsed(), used) << take;
    }
}

TEST (LooperPlayback, ProcessNotesAllocatesNothing)
{
    Looper looper;
    looper.Set (1, 1.0f);
    looper.Block (4.0);
    std::vector<SkelmorFrame::Voice> voices;
    for (int32_t v = 0; v < 8; ++v)
        voices.push_back (Voice (7500 + v, 50.0f + v));
    // Everything the test itself has to allocate is built before this point. The counter is reset
    // here and read before the other checks.
    AudioThreadAllocations::ScopedAudioThread audio;
    AudioThreadAllocations::Reset();
    const double end = looper.Run (4.0 + BeatsPerBlock (120), 12.0, voices, 5.0, 11.0);
    looper.Set (1, 0.0f);
    int32_t mostVoices = 0;
    // Sixteen beats are two passes of the eight-beat loop, so starting notes, ending them and
    // going round the loop's end are all counted.
    for (double beat = end; beat < end + 16.0; beat += BeatsPerBlock (120))
        mostVoices = std::max (mostVoices, looper.Block (beat).count);
    EXPECT_EQ (AudioThreadAllocations::Count(), 0);
    EXPECT_EQ (mostVoices, 8);
    EXPECT_EQ (looper.module.EventCount(), 8);
}

//==============================================================================
namespace
{
    std::vector<uint8_t> Bytes (const ByteBuffer& buffer) { return { buffer.data, buffer.data + buffer.size }; }

    // Appends the value with its lowest byte first, so 30000 becomes 48, 117, 0, 0. The cast to
    // unsigned keeps the shifts well defined for negative counts. The 16-bit note values in a
    // resource use the opposite byte order.
    void I32 (std::vector<uint8_t>& out, int32_t v)
    {
        for (int i = 0; i < 4; ++i)
            out.push_back ((uint8_t) ((uint32_t) v >> (8 * i)));
    }

    // A resource of one event of n blocks whose values are all u, and lanes of the given counts. A count longer than
    // any loop comes without its values, as a hostile file's would.
    std::vector<uint8_t> Resource (int32_t version, int32_t start, int32_t n, uint16_t u, int32_t laneA, int32_t laneB)
    {
        std::vector<uint8_t> out;
        I32 (out, version);
        I32 (out, 1);
        I32 (out, start);
        I32 (out, n);
        // Computed in 64 bits, since 13 times a very large n does not fit in 32. A negative n
        // writes no values, though the header still carries it.
        const int64_t values = n > 20000 ? 0 : 13 * (int64_t) std::max (n, 0);
        for (int64_t i = 0; i < values; ++i)
        {
            out.push_back ((uint8_t) (u >> 8));
            out.push_back ((uint8_t) u);
        }
        I32 (out, laneA);
        out.insert (out.end(), (size_t) std::max (laneA, 0), 51);
        I32 (out, laneB);
        return out;
    }

    struct SavedState
    {
        // Wraps the lines in a node as a patch would hold it. They have to end with a line break,
        // because the closing brace is added right after them. The text is complete before the
        // parser gets a pointer to it, and text and pool are kept beside the parsed state.
        explicit SavedState (const std::string& lines) : text ("host 12 : Looper\n{\n" + lines + "}")
        {
            TextTreeParser parser (text.data(), (int32_t) text.size(), &pool);
            data.state = parser.ParseNode (nullptr);
        }
        std::string text;
        TextTreePool pool;
        LoadData data;
    };

    std::string Formatted (const ByteBuffer& writer)
    {
        int32_t depth = 0;
        return FormatIndentedText (writer, depth);
    }
}

TEST (LooperResource, CodesValuesBigEndianInHundredthsAndDecibels)
{
    Looper looper;
    looper.Set (1, 1.0f);
    looper.Block (4.0);
    // The values are chosen for the edges of the code. 60.254 drops its third decimal to become
    // 6025, and a pressure of 700 would be 70000 in hundredths, so it is held at 65535, the most
    // 16 bits can carry.
    SkelmorFrame::Voice voice = Voice (7600, 60.254f, 700.0f);
    PushHistory (voice.pitch, voice.pitchHead, 60.254f);
    voice.harmonics[0].rawLevel = 1.0f;
    voice.harmonics[1].rawLevel = 0.00001f;
    // The window is exactly one block step wide, so one block of the run falls inside it and the
    // event has length 1.
    looper.Run (4.0 + BeatsPerBlock (120), 8.0, { voice }, 5.0, 5.0 + BeatsPerBlock (120));
    looper.Set (1, 0.0f);
    looper.Block (8.0);
    ASSERT_EQ (looper.module.EventCount(), 1);

    ByteBuffer resource;
    looper.module.WriteNoteResource (resource);
    const auto bytes = Bytes (resource);
    const int32_t n = looper.module.Event (0).length;
    ASSERT_EQ (n, 1);
    // In order: version and event count, start and length, one block of 13 two-byte values, the
    // first lane's count, one byte per loop block for each of the two lanes, and the second lane's
    // count. The event's values therefore begin at byte 16.
    ASSERT_EQ (bytes.size(), 8u + 8u + 26u + 4u + (size_t) looper.module.LoopLength() * 2 + 4u);
    EXPECT_EQ (std::vector<uint8_t> (bytes.begin(), bytes.begin() + 8), (std::vector<uint8_t> { 1, 0, 0, 0, 1, 0, 0, 0 }));
    const auto u16 = [&bytes] (size_t at) { return bytes[at] << 8 | bytes[at + 1]; };
    EXPECT_EQ (u16 (16), 6025);
    EXPECT_EQ (u16 (18), 65535);
    // A level is stored as decibels plus 100, so 1.0, which is 0 dB, gives 100, and 0.00001, which
    // is -100 dB, gives 0.
    EXPECT_EQ (u16 (20), 100) << "harmonic 0 at 1.0";
    EXPECT_EQ (u16 (22), 0) << "harmonic 1 at -100 dB";

    Looper loaded;
    ASSERT_TRUE (loaded.module.ReadNoteResource (resource.data, resource.size));
    ASSERT_EQ (loaded.module.EventCount(), 1);
    EXPECT_FLOAT_EQ (loaded.module.Event (0).pitch[0], 60.25f);
    EXPECT_FLOAT_EQ (loaded.module.Event (0).pressure[0], 655.35f);
    EXPECT_FLOAT_EQ (loaded.module.Event (0).Record (0)[1], 1.0f);
    // Code 0 is read back as silence, not as the 0.00001 that was recorded.
    EXPECT_EQ (loaded.module.Event (0).Record (0)[2], 0.0f);
}

TEST (LooperResource, HostileCountsAreBoundedAndOnlyVersionOneLoads)
{
    Looper looper;
    EXPECT_FALSE (looper.module.ReadNoteResource (Resource (2, 10, 1, 6000, 0, 0).data(), 29));
    struct Case
    {
        std::vector<uint8_t> bytes;
        int32_t events;
    };
    // Each of these still loads with a true result; a bad count only costs the event it belongs
    // to. In the last one, 1 << 28 blocks of 13 values exceed a signed 32-bit number, so a size
    // check done in 32 bits could be misled.
    std::vector<Case> cases {
        { Resource (1, 10, 3, 6000, 30000, 5), 1 },           // lane count above the lane
        { Resource (1, 10, 0, 6000, 0, 0), 0 },               // an empty event is passed over
        { Resource (1, 10, -5, 6000, 0, 0), 0 },              // negative length
        { Resource (1, 10, 1 << 28, 6000, 0, 0), 0 },         // values past the end
    };
    auto truncated = Resource (1, 10, 4, 6000, 10, 10);
    // Thirty bytes leave 14 of the 104 value bytes that four blocks need, so the event is not
    // kept.
    truncated.resize (30);
    cases.push_back ({ truncated, 0 });
    for (size_t i = 0; i < cases.size(); ++i)
    {
        Looper fresh;
        EXPECT_TRUE (fresh.module.ReadNoteResource (cases[i].bytes.data(), (int32_t) cases[i].bytes.size())) << i;
        EXPECT_EQ (fresh.module.EventCount(), cases[i].events) << i;
    }
    EXPECT_FLOAT_EQ (looper.module.Lane (0)[0], 0.0f);
    Looper lanes;
    const auto bytes = Resource (1, 10, 2, 6000, 30000, 5);
    lanes.module.ReadNoteResource (bytes.data(), (int32_t) bytes.size());
    // The lane claims 30000 entries and is still filled up to index 19999. Each byte is 51, and 51
    // / 255 is 0.2.
    EXPECT_FLOAT_EQ (lanes.module.Lane (0)[19999], 0.2f);
    // A level code no float level gives reads as a finite level.
    Looper loud;
    // Code 60000 stands for 59900 dB, a factor of 10 to the power 2995, while a float ends near
    // 3.4e38. Converted without a limit it would become infinite.
    const auto huge = Resource (1, 10, 1, 60000, 0, 0);
    loud.module.ReadNoteResource (huge.data(), (int32_t) huge.size());
    ASSERT_EQ (loud.module.EventCount(), 1);
    EXPECT_TRUE (std::isfinite (loud.module.Event (0).Record (0)[5]));
}

TEST (LooperState, SavesItsLoopInTheArchiveAndComesBackWithThePatch)
{
    Looper looper;
    ByteBuffer none;
    EXPECT_FALSE (looper.module.SaveState (none, nullptr, false));
    EXPECT_EQ (looper.module.LoadResource ("x"), "no resources accepted");

    ArchiveFileTree archive;
    ByteBuffer empty;
    ASSERT_TRUE (looper.module.SaveState (empty, &archive, false));
    // An empty loop saves default values, so the rate is 44100 although the API reports 48000, and
    // there is no notes line.
    EXPECT_EQ (Formatted (empty), "length : 0\nsamplerate : 44100\nbpm : 120.00\nbuffersize : 128\n");

    looper.Set (1, 1.0f);
    looper.Run (4.0, 12.0, { Voice (7700, 60.3f, 40.0f), Voice (7701, 55.0f, 20.0f) }, 5.0, 9.0);
    looper.Set (1, 0.0f);
    looper.Block (12.0);
    ByteBuffer writer;
    ASSERT_TRUE (looper.module.SaveState (writer, &archive, false));
    const std::string text = Formatted (writer);
    EXPECT_NE (text.find ("notes : \"looper 12.bin\""), std::string::npos) << text;

    SavedState saved (text);
    saved.data.archive = &archive;
    LooperAPI api;
    // The processor loads the state while it is constructed, so archive has to be set in
    // saved.data before this line.
    LooperProcessor processor (api, host, saved.data);
    const LooperModule& loaded = processor.GetLooper();
    EXPECT_EQ (loaded.LoopLength(), looper.module.LoopLength());
    EXPECT_DOUBLE_EQ (loaded.RecordedTempo(), 120.0);
    ASSERT_EQ (loaded.EventCount(), looper.module.EventCount());
    for (int32_t e = 0; e < loaded.EventCount(); ++e)
    {
        ASSERT_EQ (loaded.Event (e).length, looper.module.Event (e).length);
        EXPECT_EQ (loaded.Event (e).start, looper.module.Event (e).start);
        for (int32_t b = 0; b < loaded.Event (e).length; ++b)
        {
            // Values pass through hundredths on the way to the archive, so they come back within
            // 0.01 and not bit for bit.
            EXPECT_NEAR (loaded.Event (e).pitch[b], looper.module.Event (e).pitch[b], 0.01f);
            EXPECT_NEAR (loaded.Event (e).pressure[b], looper.module.Event (e).pressure[b], 0.01f);
        }
    }

    // A tempo saved as 0 comes back as 10; a missing resource is named; another version ends the load.
    SavedState missing ("length : 5\nbpm : 0.00\nnotes : \"looper 99.bin\"\n");
    missing.data.archive = &archive;
    LooperAPI second;
    LooperProcessor lost (second, host, missing.data);
    EXPECT_DOUBLE_EQ (lost.GetLooper().RecordedTempo(), 10.0);
    ASSERT_FALSE (second.messages.empty());
    EXPECT_EQ (second.messages.front(), "Cannot load file: looper 99.bin");

    const auto wrong = Resource (2, 10, 1, 6000, 0, 0);
    archive.WriteFile ("looper 50.bin", wrong.data(), (int32_t) wrong.size());
    SavedState versioned ("length : 5\nnotes : \"looper 50.bin\"\n");
    versioned.data.archive = &archive;
    EXPECT_FALSE (looper.module.LoadState (versioned.data));
}

TEST (LooperState, ReadNumberSettingTakesTheFirstNumberOfTheKey)
{
    // The text value of the first bpm line is skipped, 97.25 is taken, and the later 80 is
    // ignored. A key that does not occur gives the caller's default.
    SavedState saved ("bpm : \"fast\"\nbpm : 97.25\nbpm : 80\nother : 3\n");
    EXPECT_DOUBLE_EQ (ReadNumberSetting (saved.data.state, "bpm", 1.0), 97.25);
    EXPECT_DOUBLE_EQ (ReadNumberSetting (saved.data.state, "tempo", 1.5), 1.5);
}

TEST (LooperState, ImportsTheNotesOfAnAudioFileAtTheRecordingsOwnSpeed)
{
    // Two seconds of A3 at 48 kHz, then one of silence.
    const juce::File file = juce::File (juce::String (ResolveDataFolder (""))).getChildFile ("tone.wav");
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (new juce::FileOutputStream (file), 48000.0, 1, 16, {}, 0));
        ASSERT_NE (writer, nullptr);
        juce::AudioBuffer<float> tone (1, 3 * 48000);
        tone.clear();
        for (int i = 0; i < 2 * 48000; ++i)
            tone.setSample (0, i, 0.5f * (float) std::sin (2.0 * M_PI * 220.0 * i / 48000.0));
        writer->writeFromAudioSampleBuffer (tone, 0, tone.getNumSamples());
    }
    Looper looper;
    looper.api.timing.tempo = 90;
    SavedState saved ("notes : \"tone.wav\"\n");
    looper.Set (1, 1.0f);
    ASSERT_TRUE (looper.module.LoadState (saved.data));
    EXPECT_EQ (looper.api.own[1].value, 0.0f) << "the parameters go back to their defaults";
    // The state has no samplerate line, and the loop is measured at 44.1 kHz although the file is
    // at 48 kHz: three seconds give 132300 / 128, about 1033 blocks.
    EXPECT_NEAR (looper.module.LoopLength(), 3 * 44100 / 128, 1);
    // Without a bpm line the tempo is taken from the transport.
    EXPECT_DOUBLE_EQ (looper.module.RecordedTempo(), 90.0);
    looper.Block (0.0, {}, false);
    ASSERT_GE (looper.module.EventCount(), 1);
    // The import may split the tone into several events, so the longest is taken as the note to
    // check. Its middle is used because pitch is steadier there than at the ends.
    int32_t longest = 0;
    for (int32_t e = 0; e < looper.module.EventCount(); ++e)
        if (looper.module.Event (e).length > looper.module.Event (longest).length)
            longest = e;
    const auto& note = looper.module.Event (longest);
    // 220 Hz is one octave below 440 Hz, which is pitch 69, so 57 is expected.
    EXPECT_NEAR (note.pitch[note.length / 2], 57.0f, 0.3f);
    EXPECT_NEAR (note.length, 2 * 44100 / 128, 40) << "one loop block per 128 samples at 44.1 kHz";

    Looper refused;
    SavedState outside ("notes : \"../tone.wav\"\n");
    refused.module.LoadState (outside.data);
    EXPECT_EQ (refused.module.LoopLength(), 0);

    // A file whose header claims what no audio file holds is not imported, and the import says why.
    const auto fast = CraftedAudio::Wav (3, 1, 2000000000u, 32, 8000, CraftedAudio::FloatSamples ({}, 2000));
    // Overwrites tone.wav, so the same saved state now leads to a different file. This has to come
    // after the checks on the first import.
    ASSERT_TRUE (file.replaceWithData (fast.getData(), fast.getSize()));
    Looper hostile;
    hostile.module.LoadState (saved.data);
    EXPECT_EQ (hostile.module.LoopLength(), 0);
    EXPECT_EQ (hostile.module.TakeFileProblem(),
               "Could not import tone.wav: an audio file's rate lies between 8 kHz and 384 kHz, this file's is 2000000000 Hz");
    file.deleteFile();
}

//==============================================================================
namespace
{
    // Lets the panel be drawn without a window; the frame count stays at 0.
    class FrameLoop : public RenderLoop
    {
    public:
        int32_t GetFrameCount() const override { return 0; }
    };
}

TEST (LooperPanel, StaffPositionsAndPitchClassColours)
{
    // An octave is seven staff steps, so 60 lies at 35 and 72 at 42. Pitches between two scale
    // notes are interpolated: 61 lies halfway from C at 35 to D at 36, and 62.5 a quarter of the
    // way from D at 36 to E at 37.
    for (const auto& [pitch, step] : { std::pair { 60.0f, 35.0f }, { 61.0f, 35.5f }, { 64.0f, 37.0f },
                                       { 62.5f, 36.25f }, { 66.0f, 38.5f }, { 72.0f, 42.0f } })
        EXPECT_FLOAT_EQ (StaffPosition (LooperModule::scale, pitch), step) << pitch;
    // Neighbours on the circle of fifths are one twelfth of the hue circle apart, which puts C at
    // 4/12 and G at 3/12.
    EXPECT_EQ (LooperPitchClassColour (0), ColourFromHsv (4.0f / 12.0f, 0.5f, 0.75f));
    EXPECT_EQ (LooperPitchClassColour (7), ColourFromHsv (3.0f / 12.0f, 0.5f, 0.75f)) << "G, next to C on the circle of fifths";
}

TEST (LooperPanel, DotsArcsAndTheClearButton)
{
    Looper looper;
    FrameLoop loop;
    loop.BeginFrame (800, 600, 0, false, 160.0f, 60.0f);
    const Sprite panel { 0.0f, 0.0f, 400.0f, 300.0f };
    MouseState mouse;
    looper.module.renderLoop = &loop;
    looper.module.Render (panel, mouse, loop);
    EXPECT_EQ (looper.module.DotCount(), 0) << "no loop, no dots";
    EXPECT_EQ (looper.module.HighlightFloats(), 0);

    looper.Set (1, 1.0f);
    // The note window reaches to beat 9 but the run ends at 6.5, so the note is still held and the
    // take still open when the panel is drawn.
    looper.Run (4.0, 6.5, { Voice (7800, 60.0f) }, 5.0, 9.0);
    looper.module.Render (panel, mouse, loop);
    EXPECT_EQ (looper.module.DotCount(), 3) << "one more than the two beats done";
    EXPECT_GT (looper.module.HighlightFloats(), 0) << "the open note in white";

    looper.Set (1, 0.0f);
    looper.Run (6.5, 8.0);
    looper.module.Render (panel, mouse, loop);
    EXPECT_EQ (looper.module.DotCount(), 2) << "a take stopped after 2.5 beats keeps 2";
    EXPECT_GT (looper.module.SegmentFloats (0), 0) << "the C is drawn in its class";

    // A point inside the 400 by 300 panel, halfway across and a little below the middle, where the
    // clear button is hit.
    mouse.x = 200;
    mouse.y = 165;
    mouse.clicked = 1;
    looper.module.Render (panel, mouse, loop);
    // As with RequestClear, the loop is checked only after another block has run.
    looper.Block (8.0);
    EXPECT_EQ (looper.module.EventCount(), 0) << "a click on the clear button clears the loop";
}

TEST (LooperPanel, TheHorizontalWheelLeavesTheBlockCounterAlone)
{
    Looper looper;
    // A value other than zero, so that both a reset and a scroll step would show.
    looper.api.timing.blockCounter = 1234;
    FrameLoop loop;
    loop.BeginFrame (800, 600, 0, false, 160.0f, 60.0f);
    MouseState mouse;
    mouse.x = 10;
    mouse.y = 10;
    mouse.wheelX = 3.0f;
    EXPECT_TRUE (looper.module.DrawExtra (Sprite { 0.0f, 0.0f, 100.0f, 100.0f }, mouse, loop));
    EXPECT_EQ (looper.api.timing.blockCounter.load(), 1234);
}

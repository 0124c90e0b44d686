#include "modules/scripting/NetworkModule.h"
#include "tests/scripting/UdpListener.h"
#include "tests/support/AudioThreadAllocations.h"
#include "tests/support/CabledModuleAPI.h"
#include "ui/views/KeyState.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <sys/time.h>

#include <atomic>
#include <bit>
#include <cstring>
#include <string>
#include <thread>

namespace
{
    constexpr int host = 4;

    uint32_t U32 (const std::vector<uint8_t>& d, size_t at)
    {
        return (uint32_t) d[at] | ((uint32_t) d[at + 1] << 8) | ((uint32_t) d[at + 2] << 16) | ((uint32_t) d[at + 3] << 24);
    }
    int32_t I32 (const std::vector<uint8_t>& d, size_t at) { return (int32_t) U32 (d, at); }
    float F32 (const std::vector<uint8_t>& d, size_t at) { return std::bit_cast<float> (U32 (d, at)); }
    // Sample i of channel c of an audio packet.
    int16_t Sample (const std::vector<uint8_t>& d, int c, int i)
    {
        const size_t at = 8 + 256 * (size_t) c + 2 * (size_t) i;
        return (int16_t) (uint16_t) (d[at] | (d[at + 1] << 8));
    }

    // The wall clock as the note packet carries it, read another way than the sender reads it.
    uint32_t ClockMilliseconds()
    {
        timeval now {};
        gettimeofday (&now, nullptr);
        return (uint32_t) now.tv_sec * 1000u + (uint32_t) (now.tv_usec / 1000);
    }

    template <typename T>
    std::vector<uint8_t> Bytes (const T& value)
    {
        std::vector<uint8_t> bytes (sizeof (T));
        std::memcpy (bytes.data(), &value, sizeof (T));
        return bytes;
    }

    // A "Quillet" node sending to the listener from a port of the system's choice.
    struct Sender
    {
        explicit Sender (int port)
            : processor (api, host, port, 0), module (*static_cast<NetworkModule*> (processor.GetModule()))
        {
        }

        // One block as the engine runs it, on a thread marked as the audio thread.
        SkelmorFrame* Run (AudioBlock& block, SkelmorFrame& frame)
        {
            const AudioThreadAllocations::ScopedAudioThread audioThread;
            return processor.ProcessBlock (block, &frame, nullptr);
        }

        CabledModuleAPI api { host };
        NetworkProcessor processor;
        NetworkModule& module;
    };

    KeyEvent Typed (char c) { return { c, 0, c }; }
}

TEST (NetworkSender, EveryBlockAfterTheFirstSendsItsNotesAndAudioAndPassesBothOnUnchanged)
{
    UdpListener listener;
    ASSERT_GT (listener.port, 0);
    Sender sender (listener.port);
    EXPECT_EQ (sender.processor.GetDisplayName(), "Quillet");

    SkelmorFrame frame;
    frame.count = 2;
    // The first voice's rings have wrapped, so its newest entries sit near their starts.
    auto& low = frame.voices[0];
    low.nid = 1001;
    low.string = 5;
    for (int i = 0; i < 22; ++i)
    {
        PushHistory (low.pressure, low.pressureHead, 0.3f);
        PushHistory (low.brightness, low.brightnessHead, 0.01f * (float) i);
    }
    for (int h = 0; h < SkelmorFrame::harmonicCount; ++h)
        low.harmonics[h] = { 82.406889228217482 * (h + 1), 0.5f / (float) (h + 1), 9.0f };
    auto& high = frame.voices[1];
    high.nid = 1002;
    high.string = -1;
    PushHistory (high.pitch, high.pitchHead, 64.5f);
    PushHistory (high.pressure, high.pressureHead, 5.0f);
    PushHistory (high.brightness, high.brightnessHead, 2.0f);

    AudioBlock block (AudioBlock::stereo, 128);
    AudioThreadAllocations::Reset();
    for (uint32_t n = 0; n < 100; ++n)
    {
        low.age = high.age = (int32_t) n + 1;
        PushHistory (low.pitch, low.pitchHead, 40.0f + 0.01f * (float) n);
        StereoBuffer& audio = *block.GetStereo();
        audio.count = 128;
        for (int i = 0; i < 128; ++i)
        {
            audio.left[i] = (float) (i - 64) / 128.0f;
            audio.right[i] = -audio.left[i];
        }
        audio.left[0] = (float) n / 256.0f;
        audio.right[1] = 1.5f;
        audio.right[2] = -2.0f;
        audio.right[3] = 0.99999f;
        audio.right[4] = -0.99999f;
        const auto frameBefore = Bytes (frame);
        const auto audioBefore = Bytes (audio);

        const uint32_t earliest = ClockMilliseconds();
        ASSERT_EQ (sender.Run (block, frame), &frame);
        const uint32_t latest = ClockMilliseconds();
        EXPECT_EQ (Bytes (frame), frameBefore) << n;
        ASSERT_EQ (block.layout, AudioBlock::stereo);
        EXPECT_EQ (Bytes (*block.stereoPlane), audioBefore) << n;
        // The first block has no host yet; block 1's packets must come first.
        if (n == 0)
            continue;

        const auto notes = listener.Next();
        ASSERT_EQ (notes.size(), 8u + 2u * 112u) << n;
        EXPECT_EQ (std::vector<uint8_t> (notes.begin(), notes.begin() + 4), (std::vector<uint8_t> { 0x08, 0x2A, 0x2A, 2 }));
        EXPECT_LE (U32 (notes, 4) - earliest, latest - earliest) << n;
        EXPECT_EQ (I32 (notes, 8), 1001);
        EXPECT_EQ (I32 (notes, 12), (int32_t) n + 1);
        EXPECT_EQ (I32 (notes, 16), 5);
        EXPECT_EQ (F32 (notes, 20), 40.0f + 0.01f * (float) n);
        EXPECT_EQ (F32 (notes, 24), 1.0f);
        EXPECT_EQ (F32 (notes, 28), 0.01f * 21.0f);
        for (int h = 0; h < SkelmorFrame::harmonicCount; ++h)
        {
            EXPECT_EQ (F32 (notes, 32 + 8 * (size_t) h), (float) (82.406889228217482 * (h + 1))) << h;
            EXPECT_EQ (F32 (notes, 36 + 8 * (size_t) h), 0.5f / (float) (h + 1)) << h;
        }
        EXPECT_EQ (I32 (notes, 120), 1002);
        EXPECT_EQ (I32 (notes, 124), (int32_t) n + 1);
        EXPECT_EQ (I32 (notes, 128), -1);
        EXPECT_EQ (F32 (notes, 132), 64.5f);
        EXPECT_EQ (F32 (notes, 136), 5.0f);
        EXPECT_EQ (F32 (notes, 140), 2.0f);

        const auto sound = listener.Next();
        ASSERT_EQ (sound.size(), 520u) << n;
        EXPECT_EQ (std::vector<uint8_t> (sound.begin(), sound.begin() + 4), (std::vector<uint8_t> { 2, 0x2A, 0x2A, 0x2A }));
        EXPECT_EQ (U32 (sound, 4), n);
        EXPECT_EQ (Sample (sound, 0, 0), (int16_t) (125 * n));
        for (int i = 1; i < 128; ++i)
            ASSERT_EQ (Sample (sound, 0, i), (i - 64) * 250) << i;
        EXPECT_EQ (Sample (sound, 1, 0), 16000);
        EXPECT_EQ (Sample (sound, 1, 1), 32000);
        EXPECT_EQ (Sample (sound, 1, 2), -32000);
        EXPECT_EQ (Sample (sound, 1, 3), 31999);
        EXPECT_EQ (Sample (sound, 1, 4), -31999);
        for (int i = 5; i < 128; ++i)
            ASSERT_EQ (Sample (sound, 1, i), (64 - i) * 250) << i;
    }
    EXPECT_EQ (AudioThreadAllocations::Count(), 0);
    EXPECT_FALSE (listener.HasWaiting());
}

// A mono block sends one channel, eight channels their first three pairs, six strings and a block without audio
// only the notes; a frame without voices gives a bare header.
TEST (NetworkSender, EachLayoutSendsItsChannelsOrOnlyTheNotes)
{
    struct Case
    {
        int32_t layout;
        int channels;
    };
    for (const Case c : { Case { AudioBlock::mono, 1 }, Case { AudioBlock::eightChannels, 6 },
                          Case { AudioBlock::sixStrings, 0 }, Case { AudioBlock::none, 0 } })
    {
        UdpListener listener;
        Sender sender (listener.port);
        // Channel ch holds (20 ch + i mod 20) / 256, which is 125 (20 ch + i mod 20) in the packet.
        const auto level = [] (int ch, int i) { return (float) (20 * ch + i % 20) / 256.0f; };
        AudioBlock block (c.layout, 128);
        if (c.layout == AudioBlock::mono)
            for (int i = 0; i < 128; ++i)
                block.GetMono()->samples[i] = level (0, i);
        if (c.layout == AudioBlock::eightChannels)
            for (int ch = 0; ch < 8; ++ch)
                for (int i = 0; i < 128; ++i)
                {
                    auto& pair = block.EightChannelPlane()->pairs[ch / 2];
                    (ch % 2 == 0 ? pair.left : pair.right)[i] = ch < 6 ? level (ch, i) : 0.9f;
                }
        if (c.layout == AudioBlock::sixStrings)
            block.stringPlane = (block.ownedStringPlane = std::make_unique<StringBuffer>()).get();
        AudioBlock mono (AudioBlock::mono, 128);
        mono.GetMono();
        SkelmorFrame silent;

        sender.Run (block, silent);
        sender.Run (block, silent);
        sender.Run (mono, silent);

        // Block 1's notes and audio, then block 2's: what came between them was block 1's audio packet.
        const auto notes = listener.Next();
        ASSERT_EQ (notes.size(), 8u) << c.layout;
        EXPECT_EQ (std::vector<uint8_t> (notes.begin(), notes.begin() + 4), (std::vector<uint8_t> { 0x08, 0x2A, 0x2A, 0 }));
        if (c.channels > 0)
        {
            const auto sound = listener.Next();
            ASSERT_EQ (sound.size(), 8u + 256u * (size_t) c.channels) << c.layout;
            EXPECT_EQ (std::vector<uint8_t> (sound.begin(), sound.begin() + 4),
                       (std::vector<uint8_t> { (uint8_t) c.channels, 0x2A, 0x2A, 0x2A }));
            EXPECT_EQ (U32 (sound, 4), 1u);
            for (int ch = 0; ch < c.channels; ++ch)
                for (int i = 0; i < 128; ++i)
                    ASSERT_EQ (Sample (sound, ch, i), 125 * (20 * ch + i % 20)) << c.layout << " " << ch << " " << i;
        }
        EXPECT_EQ (listener.Next().size(), 8u) << c.layout;
        const auto sentinel = listener.Next();
        ASSERT_EQ (sentinel.size(), 264u) << c.layout;
        EXPECT_EQ (U32 (sentinel, 4), 2u);
    }
}

// Only a dotted IPv4 address is a destination: a shorter text, a name or a wrong number sends nothing, and no name
// is ever looked up; the block counter runs on all the same.
TEST (NetworkSender, AHostThatIsNoDottedAddressSendsNothingWhileTheCounterRuns)
{
    UdpListener listener;
    Sender sender (listener.port);
    AudioBlock block (AudioBlock::mono, 128);
    block.GetMono();
    SkelmorFrame frame;
    uint32_t blocks = 0;
    for (const char* text : { "1.2.3", "", "1.2.3.", "127.0.0.256", "127.0.0.1.1", "localhost", "::1" })
    {
        sender.module.SelectHost (text);
        EXPECT_EQ (sender.module.GetSelectedHost(), text);
        for (int n = 0; n < 3; ++n, ++blocks)
            sender.Run (block, frame);
    }
    sender.module.SelectHost (NetworkModule::sameComputerHost);
    // This block still goes to the host observed before; the next one to the new host.
    sender.Run (block, frame);
    sender.Run (block, frame);
    EXPECT_EQ (listener.Next().size(), 8u);
    const auto sound = listener.Next();
    ASSERT_EQ (sound.size(), 264u);
    EXPECT_EQ (U32 (sound, 4), blocks + 1);
    EXPECT_FALSE (listener.HasWaiting());
}

TEST (NetworkSender, TheDestinationChoosesTheHostAndTheBoxTakesOnlyADottedAddress)
{
    UdpListener listener;
    Sender sender (listener.port);
    auto& module = sender.module;
    EXPECT_EQ (module.GetSelectedHost(), "127.0.0.1");
    EXPECT_EQ (module.GetLanAddress(), NetworkModule::defaultLanAddress);
    EXPECT_EQ (module.outputSelector.Current(), 0);
    EXPECT_EQ (module.destinationSelector.Current(), 0);

    const std::pair<int32_t, const char*> outputs[] = { { -1, "" }, { 0, "AUDIO+MIDI" },
                                                         { 1, "USER INTERFACE (not working yet)" }, { 2, "" } };
    for (const auto& [item, text] : outputs)
        EXPECT_EQ (module.outputSelector.ItemText (item), text) << item;
    const std::pair<int32_t, const char*> destinations[] = {
        { -1, "" }, { 0, "PLUGIN ON THE SAME COMPUTER" }, { 1, "CABLED LAN (WIFI is too slow)" },
        { 2, "VESK SERVER (not working yet)" }, { 3, "" }
    };
    for (const auto& [item, text] : destinations)
        EXPECT_EQ (module.destinationSelector.ItemText (item), text) << item;

    // The server keeps the host chosen before it; the output choice changes nothing.
    module.destinationSelector.DoAction (1);
    EXPECT_EQ (module.GetSelectedHost(), NetworkModule::defaultLanAddress);
    module.destinationSelector.DoAction (2);
    EXPECT_EQ (module.destinationSelector.Current(), 2);
    EXPECT_EQ (module.GetSelectedHost(), NetworkModule::defaultLanAddress);
    module.destinationSelector.DoAction (0);
    EXPECT_EQ (module.GetSelectedHost(), "127.0.0.1");
    module.outputSelector.DoAction (1);
    EXPECT_EQ (module.outputSelector.Current(), 1);
    EXPECT_EQ (module.GetSelectedHost(), "127.0.0.1");

    // Backspace, Delete and the delete character each remove one character; nothing is left to remove at the end.
    const int32_t removers[] = { juce::KeyPress::backspaceKey, juce::KeyPress::deleteKey, 127 };
    for (size_t n = 0; ! module.GetLanAddress().empty(); ++n)
        EXPECT_TRUE (module.EditLanAddress ({ removers[n % 3], 0, 0 }));
    for (const int32_t code : removers)
        EXPECT_FALSE (module.EditLanAddress ({ code, 0, 0 }));

    struct Step
    {
        char typed;
        const char* address;
    };
    const Step steps[] = { { '1', "1" },         { '.', "1." },          { '.', "1." },
                           { 'a', "1." },        { '-', "1." },          { ':', "1." },
                           { '9', "1.9" } };
    for (const auto& step : steps)
    {
        module.EditLanAddress (Typed (step.typed));
        EXPECT_EQ (module.GetLanAddress(), step.address) << step.typed;
    }
    for (const char c : std::string ("2.168.100.20"))
        EXPECT_TRUE (module.EditLanAddress (Typed (c)));
    EXPECT_EQ (module.GetLanAddress(), "1.92.168.100.20");
    // A sixteenth character is refused.
    EXPECT_FALSE (module.EditLanAddress (Typed ('0')));
    EXPECT_FALSE (module.EditLanAddress (Typed ('.')));
    EXPECT_EQ (module.GetLanAddress(), "1.92.168.100.20");
    EXPECT_EQ (module.GetSelectedHost(), "127.0.0.1");
}

// The socket sends from the local port it is given; when another socket holds that port, it sends all the same.
TEST (NetworkSender, ATakenLocalPortStillSends)
{
    UdpListener listener;
    UdpListener taken;
    CabledModuleAPI api (host);
    NetworkProcessor free (api, host, listener.port, 0);
    EXPECT_GT (static_cast<NetworkModule*> (free.GetModule())->GetLocalPort(), 0);

    NetworkProcessor blocked (api, host, listener.port, taken.port);
    auto& module = *static_cast<NetworkModule*> (blocked.GetModule());
    EXPECT_NE (module.GetLocalPort(), taken.port);
    AudioBlock block (AudioBlock::mono, 128);
    block.GetMono();
    SkelmorFrame frame;
    blocked.ProcessBlock (block, &frame, nullptr);
    blocked.ProcessBlock (block, &frame, nullptr);
    EXPECT_EQ (listener.Next().size(), 8u);
    EXPECT_EQ (listener.Next().size(), 264u);
    EXPECT_FALSE (taken.HasWaiting());
}

// The drawing side chooses hosts while the audio thread sends: every packet that arrives is whole and the counters
// only grow.
TEST (NetworkSender, TheHostChangesWhileBlocksRun)
{
    UdpListener listener;
    Sender sender (listener.port);
    AudioBlock block (AudioBlock::mono, 128);
    block.GetMono();
    SkelmorFrame frame;

    std::atomic<bool> running { true };
    std::thread drawing ([&] {
        while (running.load())
        {
            sender.module.SelectHost ("1.2.3");
            sender.module.SelectHost (NetworkModule::sameComputerHost);
        }
    });
    int64_t lastCounter = -1;
    // Whole packets only, and audio counters that only grow; false once block 2001's audio came.
    const auto take = [&] (const std::vector<uint8_t>& datagram) {
        EXPECT_TRUE (datagram.size() == 8u || datagram.size() == 264u) << datagram.size();
        if (datagram.size() != 264u)
            return true;
        EXPECT_GT ((int64_t) U32 (datagram, 4), lastCounter);
        lastCounter = U32 (datagram, 4);
        return lastCounter != 2001;
    };
    for (int n = 0; n < 2000; ++n)
    {
        sender.Run (block, frame);
        while (listener.HasWaiting())
            take (listener.Next());
    }
    running.store (false);
    drawing.join();

    // The drawing side ended on this computer; the block after next is sure to go there.
    sender.Run (block, frame);
    sender.Run (block, frame);
    for (auto datagram = listener.Next(); take (datagram); datagram = listener.Next())
        ASSERT_FALSE (datagram.empty());
    EXPECT_EQ (lastCounter, 2001);
}

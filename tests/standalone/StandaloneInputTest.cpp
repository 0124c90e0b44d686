// The standalone's own holder of JUCE around the processor, with a fake audio interface in place of ALSA: what the
// interface's input carries reaches the tracker from the first start, and a user's muting stays.
#include "interface/TavrelInterface.h"
#include "shell/JuceStandaloneAudioSetup.h"
#include "shell/Ryn2AudioProcessor.h"
#include "shell/player/SkelmorPlayer.h"
#include "tests/support/FakeAudioDevice.h"
#include "tests/support/MessagePump.h"
#include "tests/support/pluck/PluckedGuitar.h"

#include <juce_audio_utils/juce_audio_utils.h>

#ifndef JucePlugin_Build_Standalone
 #define JucePlugin_Build_Standalone 1
#endif
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include <gtest/gtest.h>

#include <cstring>
#include <set>

namespace
{
    // The keys the tracker heard while the fake interface played a plucked A3 and D4 into the holder.
    std::set<int> KeysHeard (juce::StandalonePluginHolder& holder, DeviceScript& script)
    {
        auto& processor = dynamic_cast<Ryn2AudioProcessor&> (*holder.processor);
        // Offline, the tracker analyses every block on the calling thread, so no block is lost to a slow machine.
        processor.setNonRealtime (true);
        PluckedGuitar guitar (44100, 7);
        guitar.Add ({ .onset = 0.3, .duration = 0.8, .string = 1, .pitch = 57.0 });
        guitar.Add ({ .onset = 1.3, .duration = 0.8, .string = 3, .pitch = 62.0 });
        const auto recording = guitar.Play (2.5).mono;

        auto& player = dynamic_cast<SkelmorPlayer&> (processor.GetInterface().GetPlayer());
        std::set<int> keys;
        for (size_t start = 0; start + 128 <= recording.size(); start += 128)
        {
            script.device->DeliverSignal (recording.data() + start, 128);
            const auto& frame = player.GetNoteFrame();
            for (int v = 0; v < frame.count; ++v)
                keys.insert (frame.voices[v].key);
        }
        return keys;
    }
}

TEST (StandaloneInput, TheInterfacesInputReachesTheTrackerFromTheFirstStartAndAMutingStays)
{
    const char* const statePrefix = "com.quorvane.tavrel.patch : ";

    struct Case
    {
        const char* name;
        // What the settings keep of an earlier start: nothing, or the user's muting.
        bool mutedBefore;
        bool firstStart;
        bool hears;
    };
    for (const Case c : { Case { "first start", false, true, true }, Case { "muted by the user", true, false, false },
                          Case { "unmuted by the user", false, false, true } })
    {
        SCOPED_TRACE (c.name);
        juce::PropertySet settings;
        // The start patch: the guitar tracker and a MIDI output.
        const juce::String patch = juce::String (statePrefix) + "TAVREL MINI";
        juce::MemoryBlock state (patch.toRawUTF8(), patch.getNumBytesAsUTF8() + 1);
        settings.setValue ("filterState", state.toBase64Encoding());
        if (! c.firstStart)
            settings.setValue ("shouldMuteInput", c.mutedBefore);

        juce::StandalonePluginHolder holder (&settings, false);
        JuceStandaloneAudioSetup::ListenFromTheStart (holder);
        EXPECT_EQ ((bool) holder.getMuteInputValue().getValue(), ! c.hears);
        // The choice now stands in the settings, as the holder keeps it for the next start.
        EXPECT_TRUE (settings.containsKey ("shouldMuteInput"));
        EXPECT_EQ (settings.getBoolValue ("shouldMuteInput", true), ! c.hears);

        auto& processor = dynamic_cast<Ryn2AudioProcessor&> (*holder.processor);
        ASSERT_TRUE (PumpMessagesUntil ([&] {
            return ! processor.GetInterface().HasCommands() && processor.GetInterface().GetPatchRecord().name == "TAVREL MINI";
        }, 60000)) << processor.GetInterface().GetPatchRecord().name;

        auto script = std::make_shared<DeviceScript>();
        holder.deviceManager.addAudioDeviceType (std::make_unique<FakeDeviceType> (script));
        holder.deviceManager.setCurrentAudioDeviceType ("Fake", true);
        auto setup = holder.deviceManager.getAudioDeviceSetup();
        setup.inputDeviceName = "Fake In";
        setup.outputDeviceName = {};
        setup.useDefaultInputChannels = false;
        setup.inputChannels.clear();
        setup.inputChannels.setBit (0);
        setup.sampleRate = 44100.0;
        setup.bufferSize = 128;
        ASSERT_EQ (holder.deviceManager.setAudioDeviceSetup (setup, true), "");
        ASSERT_NE (script->device, nullptr);

        const auto keys = KeysHeard (holder, *script);
        if (c.hears)
        {
            EXPECT_TRUE (keys.count (57) == 1 && keys.count (62) == 1) << keys.size() << " keys heard";
        }
        else
        {
            EXPECT_TRUE (keys.empty()) << keys.size() << " keys heard through a muted input";
        }
        holder.stopPlaying();
    }
}

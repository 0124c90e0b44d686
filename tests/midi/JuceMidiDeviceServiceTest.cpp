#include "modules/midi/JuceMidiDeviceService.h"

#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <atomic>

namespace
{
    std::atomic<int> alsaComplaints { 0 };

    void CountAlsaComplaint (const char*, int, const char*, int, const char*, ...) { ++alsaComplaints; }

    struct ServiceMidiInput final : juce::MidiInputCallback
    {
        void handleIncomingMidiMessage (juce::MidiInput*, const juce::MidiMessage&) override {}
    };
}

// A machine without a sound card has no sequencer: nothing is listed or opened, and ALSA is never asked (it would
// print a complaint for every attempt, each second a module's device watcher polls).
TEST (JuceMidiDeviceService, WithoutASequencerListsAndOpensNothingAndAsksNothingOfAlsa)
{
    juce::ScopedJuceInitialiser_GUI juce;
    snd_lib_error_set_handler (&CountAlsaComplaint);
    alsaComplaints = 0;

    JuceMidiDeviceService service ({ "/nonexistent/snd/seq", "/nonexistent/aloadSEQ" });
    ServiceMidiInput callback;
    EXPECT_TRUE (service.GetInputDevices().isEmpty());
    EXPECT_TRUE (service.GetOutputDevices().isEmpty());
    EXPECT_EQ (service.OpenInput ("128:0", &callback), nullptr);
    EXPECT_EQ (service.OpenOutput ("128:0"), nullptr);
    EXPECT_EQ (service.CreateVirtualOutput ("TAVREL OUT"), nullptr);
    EXPECT_EQ (alsaComplaints.load(), 0);

    snd_lib_error_set_handler (nullptr);
}

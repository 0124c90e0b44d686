#pragma once

#include "interface/TavrelInterface.h"
#include "shell/player/SkelmorRackBuilder.h"

#include <juce_events/juce_events.h>

#include <cstdlib>

// One interface for the whole fuzzing run, made on first use in a data folder of its own. Never destroyed: the
// fuzzer ends the process.
inline TavrelInterface& FuzzInterface()
{
    static TavrelInterface* owner = []
    {
        const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                .getNonexistentChildFile ("quorvane-fuzz", {}, false);
        folder.createDirectory();
        setenv ("QUORVANE_DATA_DIR", folder.getFullPathName().toRawUTF8(), 1);
        new juce::ScopedJuceInitialiser_GUI();
        return new TavrelInterface ("Tavrel", "Tavrel 3", "3.0", juce::AudioProcessor::wrapperType_VST3, 0, "fuzz",
                                    SkelmorRackBuilder {});
    }();
    return *owner;
}

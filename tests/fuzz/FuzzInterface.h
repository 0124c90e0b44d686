#pragma once

#include "interface/TavrelInterface.h"
#include "shell/player/SkelmorRackBuilder.h"
#include "state/HostParameterValues.h"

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
        auto* made = new TavrelInterface ("Tavrel", "Tavrel 3", "3.0", juce::AudioProcessor::wrapperType_VST3, 0,
                                          "fuzz", SkelmorRackBuilder {});
        // As the plug-in's processor gives them, so a state's Patch Bay values are read too.
        made->SetHostParameters (new HostParameterValues());
        return made;
    }();
    return *owner;
}

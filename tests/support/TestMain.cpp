#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cstdlib>

// Every test process gets its own data folder, set before anything can resolve and cache the data folder path.
int main (int argc, char** argv)
{
    TempFolder dataFolder ("quorvane-data");
    setenv ("QUORVANE_DATA_DIR", dataFolder.GetFolder().getFullPathName().toRawUTF8(), 1);

    ::testing::InitGoogleTest (&argc, argv);
    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();
    }
    return result;
}

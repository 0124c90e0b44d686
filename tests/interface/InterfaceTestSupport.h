#pragma once

#include "interface/TavrelInterface.h"

#include <memory>
#include <string>
#include <vector>

// An interface of the product "Tavrel 3" as a host wrapper type would build it, in the test's data folder.
std::unique_ptr<TavrelInterface> MakeInterface (int wrapperType = juce::AudioProcessor::wrapperType_VST3);

// Everything the module API's log ring holds, drained.
std::string DrainLogRing (ModuleAPI& api);

// The lines of a text file with CR LF line ends.
std::vector<std::string> ReadLines (const juce::File& file);

/*
 * Builds interfaces with one fixed identity and turns what they logged, in the ring or in a file,
 * into text that tests can compare.
 */
#include "tests/interface/InterfaceTestSupport.h"
#include "shell/player/SkelmorRackBuilder.h"

std::unique_ptr<TavrelInterface> MakeInterface (int wrapperType)
{
    return std::make_unique<TavrelInterface> ("Tavrel", "Tavrel 3", "3.0.1", wrapperType, 0, juce::String(),
                                              SkelmorRackBuilder {});
}

std::string DrainLogRing (ModuleAPI& api)
{
    std::string text;
    char c = 0;
    // Ends at the first failed read; texts logged later wait for the next call.
    while (api.ReadLogCharacter (c))
        text += c;
    return text;
}

std::vector<std::string> ReadLines (const juce::File& file)
{
    juce::StringArray lines;
    // A final line end yields one empty last entry.
    lines.addTokens (file.loadFileAsString(), "\n", "");
    std::vector<std::string> out;
    for (auto line : lines)
        out.push_back (line.trimCharactersAtEnd ("\r").toStdString());
    return out;
}

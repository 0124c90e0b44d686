// quorvane-plugin-describer <plug-in bundle> <output file>
// Loads one VST3 bundle, writes the JUCE description XML of its first plug-in to the output file and exits 0.
// Exits 1 on a bad command line, 2 when the bundle holds no plug-in it can describe, 3 when the file cannot be written.
#include <juce_audio_processors/juce_audio_processors.h>

#include <iostream>

int main (int argc, char** argv)
{
    if (argc != 3)
    {
        std::cerr << "usage: quorvane-plugin-describer <plug-in bundle> <output file>" << std::endl;
        return 1;
    }

    const juce::ScopedJuceInitialiser_GUI juce;
    const auto identifier = juce::String::fromUTF8 (argv[1]);
    const juce::File output (juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (argv[2])));

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    if (format.fileMightContainThisPluginType (identifier))
        format.findAllTypesForFile (found, identifier);
    if (found.isEmpty())
    {
        std::cerr << "no plug-in found in " << identifier << std::endl;
        return 2;
    }

    const auto xml = found.getFirst()->createXml();
    if (xml == nullptr || ! output.replaceWithText (xml->toString()))
    {
        std::cerr << "could not write " << output.getFullPathName() << std::endl;
        return 3;
    }
    return 0;
}

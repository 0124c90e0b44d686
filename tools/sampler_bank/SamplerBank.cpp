// sampler-bank FOLDER: writes a patch that plays an SFZ bank of plucked strings through the Sampler after Tavrel 3
// (FOLDER/sampler.patch), the bank and its samples in the patch's own folder (FOLDER/Plucks), for the demo.
#include "tests/support/pluck/PluckBank.h"

#include <iostream>

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: sampler-bank FOLDER" << std::endl;
        return 2;
    }
    const juce::File folder = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);
    const juce::File patch = folder.getChildFile ("sampler.patch");
    if (! folder.createDirectory() || ! WritePluckBankPatch (patch))
    {
        std::cerr << "sampler-bank: cannot write into " << folder.getFullPathName() << std::endl;
        return 1;
    }
    std::cout << "Written: " << patch.getFullPathName() << " and its bank in " << patch.getSiblingFile ("Plucks").getFullPathName()
              << std::endl;
    return 0;
}

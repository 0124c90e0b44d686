// sampler-bank FOLDER: writes an SFZ bank of plucked strings (FOLDER/plucks.sfz and its samples) and a patch that
// plays it through the Sampler after Tavrel 3 (FOLDER/sampler.patch), for the demo.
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
    const juce::File bank = folder.createDirectory() ? WritePluckBank (folder) : juce::File();
    if (bank == juce::File() || ! folder.getChildFile ("sampler.patch").replaceWithText (PluckBankPatch (bank)))
    {
        std::cerr << "sampler-bank: cannot write into " << folder.getFullPathName() << std::endl;
        return 1;
    }
    std::cout << "Written: " << bank.getFullPathName() << ", " << folder.getChildFile ("sampler.patch").getFullPathName()
              << std::endl;
    return 0;
}

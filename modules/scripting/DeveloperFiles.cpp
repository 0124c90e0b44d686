/*
 * Writes the SDK header and the example module as files, testing each by name so that existing
 * ones stay.
 */
#include "modules/scripting/DeveloperFiles.h"

#include <cstring>

void DeveloperFiles::WriteMissing (const juce::File& developerFolder)
{
    for (const auto& [name, text] : { std::pair { sdkName, sdkHeader }, std::pair { exampleName, exampleModule } })
        if (const juce::File file = developerFolder.getChildFile (name); ! file.exists())
            file.replaceWithData (text, std::strlen (text));
}

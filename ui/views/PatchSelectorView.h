#pragma once

#include "ui/views/FileSelectorView.h"

// The patch browser: the patches folder with the factory patches and the instrument's mini patches on top. Choosing
// a patch loads it and closes the browser; "TAVREL 2 IMPORT" lists the older program's patches in their place.
class PatchSelectorView final : public FileSelectorView
{
public:
    PatchSelectorView (ModuleAPI& api, RenderComponent& renderComponent);

    bool ChooseFile (const juce::String& path) override;

    // Where the older program kept its patches.
    static juce::File ImportFolder();
};

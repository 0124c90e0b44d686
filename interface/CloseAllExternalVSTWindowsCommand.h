#pragma once

#include "interface/TavrelInterface.h"

// Closes every hosted plug-in editor window; finished as soon as it is invoked.
class TavrelInterface::CloseAllExternalVSTWindowsCommand final : public TavrelInterface::Command
{
public:
    juce::String Invoke() override;
};

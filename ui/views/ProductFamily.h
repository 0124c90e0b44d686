#pragma once

#include <string>

// Whether the name belongs to the product family: it begins with "MIDI ", or it is one of the product names (as
// written or in capitals), or it begins with one of them followed by a blank. Case-sensitive.
bool IsProductFamilyName (const std::string& name);

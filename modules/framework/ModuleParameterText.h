#pragma once

#include "modules/framework/ModulationSource.h"

#include <cstdint>
#include <string>

class ByteBuffer;
class TextTreeNode;
class VeskModule;

// The saved form of one knob in a module's state text: "name : 0.50", or for a cable
// "name : Cable { host : h  parameter : p }".
void WriteModuleParameter (VeskModule& module, ByteBuffer& writer, const std::string& name, int32_t index);

// The leading number of a saved value; 0 when there is none.
float LeadingSavedNumber (const std::string& text);
// A plain knob at v: the default source ReadModuleParameter is given for a knob.
ModulationSource ScalarSource (float v);
// Sets the module's source index from a saved knob; true when the node was understood. A saved cable is connected
// through the module API (and answers true even when the API refuses it for a loop).
bool ReadModuleParameter (VeskModule& module, const TextTreeNode& node, int32_t index, ModulationSource defaultSource);
// A value saved as a plain number even when a cable drove it: the node's first value (0 when it is not a number)
// goes into the parameter's UI-side source by the source's kind; the source itself is kept.
void ReadPlainModuleValue (VeskModule& module, const TextTreeNode& node, int32_t index);

#pragma once

#include "modules/framework/VeskModule.h"
#include "rack_api/ModulationSource.h"

#include <array>
#include <bitset>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class ByteBuffer;
class TextTreeNode;

// The saved form of one knob in a module's state text: "name : 0.50", or for a cable
// "name : Cable { host : h  parameter : p }".
void WriteModuleParameter (VeskModule& module, ByteBuffer& writer, const std::string& name, int32_t index);

// The number a module's own text saves for a knob: where its user-interface source stands, not what a cable or a
// modulation gives it at the moment, which is no part of the patch (a loaded patch connects the cable again) and
// would make a rack whose modulator moves differ from its save forever. 0 without a source table.
float SavedKnobValue (const VeskModule& module, int32_t index);

// For a module that writes a knob as a plain number of its own: the knob counts as saved by the module's own state
// text, unless a cable drives it, which then goes into the framework's block.
void MarkPlainModuleParameterSaved (VeskModule& module, int32_t index);
// For a knob the module saves as a step: counts as saved by the module's own text when the step gives the knob back
// (restored) as closely as the knob form would; otherwise the framework's block keeps the knob's exact place.
void MarkSteppedModuleParameterSaved (VeskModule& module, int32_t index, float restored);

// The block the host processor adds to a module's state text for the knobs the module's own text leaves out: each
// knob it did not write whose source moved from built (the knobs as the module was built), in the knob form under
// the key "knob" and the index; but for those left out. A knob that holds the value the module's own sound last gave
// it (fromSound) has not moved by its value.
void WriteFrameworkKnobs (VeskModule& module, ByteBuffer& writer, const ModulationSource* built,
                          const std::bitset<VeskModule::knobCount>& leftOut,
                          const std::array<std::optional<float>, VeskModule::knobCount>& fromSound);
// Restores the knobs of that block, each over its built source; a state without the block leaves every knob alone.
// True when there was a block.
bool ReadFrameworkKnobs (VeskModule& module, const TextTreeNode* state, const ModulationSource* built);

// How much of a saved text its number takes: the start of it (what follows is passed over), or all of it but for
// blanks around it.
enum class SavedNumberText
{
    leading,
    whole
};
// The number a saved text starts with (blanks and a "+" before it passed over, ReadLeadingNumberText), nan and the
// infinities included: "0.75x" and "0.75 0.6" start with 0.75. None when the text starts with no number or, for the
// whole text, when more than blanks follows it.
std::optional<double> SavedNumber (const std::string& text, SavedNumberText form = SavedNumberText::leading);
// The text of a node "key : text" that its saved number is read from, its first value's: an atom's, quotes removed, or
// a list, a call or a sum as it is written.
std::string SavedValueText (const TextTreeNode& node);
// The number of a saved line (key : text) for a control that takes low..high, its text's leading number held against
// the range as the float the control keeps. A text without a number reads as 0, and -0 as 0. A number out of the
// range (an infinity, or one too large for a float, included) is clamped to it, and nan gives fallback. Each of these,
// and a text with more after its number ("440Hz", "0.5 # louder"), is noted in the open LoadedValueReport under the
// key with what it loads as.
float SavedNumberInRange (const std::string& key, const std::string& text, float low, float high, float fallback);
// The same for a node "key : text", its first value's text: an atom's, or a list, a call or a sum as it is written
// ("0.2+0.3" starts with 0.2, "[0.5]" with none). For the whole text, one with more after its number holds none.
float SavedNumberInRange (const TextTreeNode& node, float low, float high, float fallback,
                          SavedNumberText form = SavedNumberText::leading);
// For a control that refuses a saved number it cannot take rather than clamping it: whether the node's first value
// starts with a number within low..high (the reader that then takes the value says what follows it). A number outside
// (nan and the infinities included), or a value that starts with none, is noted as loading as refusedAs.
bool SavedNumberWithin (const TextTreeNode& node, float low, float high, float refusedAs);
// The steps a saved list line "key : [a, b, ...]" gives the controls that stand at kept, each taking low..high: an
// element's leading number is held to the range as a knob's number is and taken in whole steps toward 0 ("3.7" is
// 3, "12x" is 12 and said); an element that starts with none (a text, a list, a call, or what the state text could
// not read) keeps its control's step, and a line that holds no list of as many elements keeps every one. Each of
// these is noted as it is written.
std::vector<int32_t> SavedStepList (const TextTreeNode& node, const std::vector<int32_t>& kept, int32_t low,
                                    int32_t high);
// A plain knob at v: the default source ReadModuleParameter is given for a knob.
ModulationSource ScalarSource (float v);
// Sets the module's source index from a saved knob; true when the node was understood. A saved number is its value's
// leading number (SavedNumberInRange: "0.75x" loads 0.75 and is said); a saved cable is connected through the module
// API (and answers true even when the API refuses it for a loop).
bool ReadModuleParameter (VeskModule& module, const TextTreeNode& node, int32_t index, ModulationSource defaultSource);
// A value saved as a plain number even when a cable drove it: the node's first value's leading number (0 for none)
// goes into the parameter's UI-side source by the source's kind; the source itself is kept. A node in the cable form
// connects the cable.
void ReadPlainModuleValue (VeskModule& module, const TextTreeNode& node, int32_t index);

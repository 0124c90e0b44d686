/*
 * Turns knobs and numbers into state text and back. A save has two passes: the module writes its
 * own parameters, which sets bits in knobsSavedByModule, and WriteFrameworkKnobs then adds moved
 * knobs whose bit is still clear. Loading takes a value's text, parses the number it starts with,
 * holds it to the control's range, and tells LoadedValueReport when the text was not taken as it
 * stood. Cables are saved as a host and parameter pair and connected again through the module's
 * api.
 */
#include "modules/framework/ModuleParameterText.h"

#include "modules/framework/LoadedValueReport.h"
#include "modules/framework/SlotSourceTable.h"
#include "modules/framework/VeskModule.h"
#include "state/ByteBuffer.h"
#include "state/TextTree.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

namespace
{
    // A value's text: an atom's, quotes removed; or a list, a call or a sum as it is written.
    std::string ValueText (const TextTreeNode* value)
    {
        if (value == nullptr)
            return {};
        // An empty list has no children either, so the kind is tested as well to keep it from
        // being read as an atom.
        return value->childCount == 0 && value->kind != 'a' ? value->GetText (true) : WrittenValueText (*value);
    }

    // The number a saved text starts with, blanks before it passed over, and whether it is all of the text but for
    // blanks after it.
    struct LeadingNumber
    {
        std::optional<double> number;
        bool whole = false;
    };

    // "0.5 dB" gives 0.5 with whole false, "0.5 " gives 0.5 with whole true, and a blank text
    // gives no number. A carriage return at the end counts as a blank.
    LeadingNumber ReadLeadingNumber (const std::string& text)
    {
        const auto start = text.find_first_not_of (" \t");
        if (start == std::string::npos)
            return {};
        double value = 0.0;
        const size_t taken = ReadLeadingNumberText (std::string_view (text).substr (start), value);
        if (taken == 0)
            return {};
        return { value, text.find_first_not_of (" \t\r", start + taken) == std::string::npos };
    }

    // Whether the number lies within low..high as the control keeps it, a float: a saved "0.200000" is the float 0.2
    // its writer wrote, though the double it reads as lies below that float.
    bool WithinAsFloat (double value, float low, float high, float& kept)
    {
        // Written as a negated <= so that nan fails too. It also keeps numbers beyond the float
        // range away from the cast below, where the conversion would be undefined.
        if (! (std::abs (value) <= (double) std::numeric_limits<float>::max()))
            return false;
        kept = (float) value;
        return kept >= low && kept <= high;
    }

    // The number read, held to low..high as the float the control keeps; nan gives fallback and none 0. said: whether
    // the text is to be said with what it loads as, a number out of range, no number, or more than its number.
    float HeldToRange (const LeadingNumber& read, float low, float high, float fallback, bool& said)
    {
        // A text without a number counts as 0 and is then held like any other: in 20..200 it loads
        // as 20, in 0..1 as 0. Both are reported, since whole is false.
        const double value = read.number.value_or (0.0);
        if (float kept = 0.0f; WithinAsFloat (value, low, high, kept))
        {
            said = ! read.whole;
            // Turns a saved -0 into plain 0.
            return kept == 0.0f ? 0.0f : kept;
        }
        said = true;
        // In 0..1, "1.7" and infinity load as 1 and "-3" as 0. Nan has no side to be held to,
        // hence the fallback.
        return std::isnan (value) ? fallback : value < (double) low ? low : high;
    }

    float NumberInRange (const std::string& key, const std::string& text, const LeadingNumber& read, float low,
                         float high, float fallback)
    {
        bool said = false;
        const float loaded = HeldToRange (read, low, high, fallback, said);
        if (said)
            LoadedValueReport::Note (key, text, loaded);
        return loaded;
    }

    // A missing host or parameter reads as -1; then nothing is connected and the knob stays as it
    // was. The cable ends at this module's own host and the given index.
    bool ConnectSavedCable (VeskModule& module, const TextTreeNode& cable, int32_t index)
    {
        const int host = ReadIntSetting (&cable, "host", -1);
        const int parameter = ReadIntSetting (&cable, "parameter", -1);
        if (host < 0 || parameter < 0)
            return false;
        module.api->ConnectCable (host, parameter, module.api->GetHostId(), index);
        return true;
    }

    // Shared by the writer and the reader, as is FrameworkKnobKey; changing either would leave the
    // knobs of existing saves unread.
    constexpr const char* frameworkKnobsKey = "knobs";

    std::string FrameworkKnobKey (int32_t index)
    {
        return "knob" + std::to_string (index);
    }

    // Decides whether a knob needs saving. A cable always does, and so does a changed kind. A
    // value that differs from the built one does unless it equals fromSound: built at 0.5 with 0.7
    // from the sound, a knob at 0.7 is left out and one at 0.6 is saved.
    bool KnobMoved (const VeskModule& module, const ModulationSource& current, const ModulationSource& built,
                    const std::optional<float>& fromSound)
    {
        int host = 0, parameter = 0;
        if (module.api->GetCableSource (&current, host, parameter))
            return true;
        const float value = StoredModulationValue (current);
        return current.kind != built.kind
            || (value != StoredModulationValue (built) && ! (fromSound.has_value() && value == *fromSound));
    }
}

std::string SavedValueText (const TextTreeNode& node)
{
    return ValueText (node.childCount > 0 ? node.children[0] : nullptr);
}

float SavedKnobValue (const VeskModule& module, int32_t index)
{
    return index >= 0 && index < SlotSourceTable::sourceCount && module.sources != nullptr
               ? StoredModulationValue (module.sources[index])
               : 0.0f;
}

// A cabled knob stays unmarked, because a plain number in the module's text would lose the cable;
// WriteFrameworkKnobs then saves it.
void MarkPlainModuleParameterSaved (VeskModule& module, int32_t index)
{
    if (index < 0 || index >= VeskModule::knobCount || module.sources == nullptr)
        return;
    int host = 0, parameter = 0;
    if (! module.api->GetCableSource (&module.sources[index], host, parameter))
        module.knobsSavedByModule.set ((size_t) index);
}

// Marks the knob just when restored comes close to the stored value: 0.5 against 0.504 counts as
// saved. Against 0.52 the bit stays clear, and WriteFrameworkKnobs can save the value itself.
void MarkSteppedModuleParameterSaved (VeskModule& module, int32_t index, float restored)
{
    if (index >= 0 && index < VeskModule::knobCount && module.sources != nullptr
        && std::abs (StoredModulationValue (module.sources[index]) - restored) < 0.005f)
        MarkPlainModuleParameterSaved (module, index);
}

// Must run after the module's own save, which sets the bits tested here. Without a snapshot of the
// built knobs there is nothing to compare with, and nothing is written.
void WriteFrameworkKnobs (VeskModule& module, ByteBuffer& writer, const ModulationSource* built,
                          const std::bitset<VeskModule::knobCount>& leftOut,
                          const std::array<std::optional<float>, VeskModule::knobCount>& fromSound)
{
    if (module.sources == nullptr || built == nullptr)
        return;
    bool opened = false;
    for (int32_t i = 0; i < VeskModule::knobCount; ++i)
    {
        if (module.knobsSavedByModule.test ((size_t) i) || leftOut.test ((size_t) i)
            || ! KnobMoved (module, module.sources[i], built[i], fromSound[(size_t) i]))
            continue;
        // The block is opened at the first knob that needs it, so a module with none adds no empty
        // block to its state.
        if (! opened)
            AppendText (writer, (std::string (frameworkKnobsKey) + " :\n{\n").c_str());
        opened = true;
        WriteModuleParameter (module, writer, FrameworkKnobKey (i), i);
    }
    if (opened)
        AppendText (writer, "}\n");
}

// True means that the block was there and could be applied, even if none of its knobs was read.
// Knobs are looked up by name, so their order is free and an absent one keeps its value.
bool ReadFrameworkKnobs (VeskModule& module, const TextTreeNode* state, const ModulationSource* built)
{
    const auto* block = state != nullptr ? state->FindChild (frameworkKnobsKey) : nullptr;
    if (block == nullptr || module.sources == nullptr || built == nullptr)
        return false;
    for (int32_t i = 0; i < VeskModule::knobCount; ++i)
        if (const auto* knob = block->FindChild (FrameworkKnobKey (i).c_str()))
        {
            // A knob built as a cable has no value form of its own; a saved number makes it a plain knob.
            const auto shape = built[i].kind == ModulationSource::Cable ? ScalarSource (0.0f) : built[i];
            ReadModuleParameter (module, *knob, i, shape);
        }
    return true;
}

// For "5 ms" the leading form gives 5 and the whole form gives nothing.
std::optional<double> SavedNumber (const std::string& text, SavedNumberText form)
{
    const auto read = ReadLeadingNumber (text);
    return form == SavedNumberText::leading || read.whole ? read.number : std::nullopt;
}

float SavedNumberInRange (const std::string& key, const std::string& text, float low, float high, float fallback)
{
    return NumberInRange (key, text, ReadLeadingNumber (text), low, high, fallback);
}

float SavedNumberInRange (const TextTreeNode& node, float low, float high, float fallback, SavedNumberText form)
{
    const auto text = SavedValueText (node);
    auto read = ReadLeadingNumber (text);
    // With the whole form, "0.5 dB" is treated as no number at all, so it loads as 0 held to the
    // range and is reported.
    if (form == SavedNumberText::whole && ! read.whole)
        read.number.reset();
    return NumberInRange (node.name, text, read, low, high, fallback);
}

// Tests without changing anything: a number out of range is refused, not held to the limit.
// refusedAs goes into the note alone, so the caller has to load that value itself. Text after the
// number is accepted.
bool SavedNumberWithin (const TextTreeNode& node, float low, float high, float refusedAs)
{
    const auto text = SavedValueText (node);
    const auto read = ReadLeadingNumber (text);
    if (float kept = 0.0f; read.number.has_value() && WithinAsFloat (*read.number, low, high, kept))
        return true;
    LoadedValueReport::Note (node.name, text, refusedAs);
    return false;
}

// The result has as many entries as kept. A line that is not a single list of that length is
// refused whole and reported once; in a list that fits, bad entries are handled one by one.
std::vector<int32_t> SavedStepList (const TextTreeNode& node, const std::vector<int32_t>& kept, int32_t low,
                                    int32_t high)
{
    std::vector<int32_t> steps = kept;
    const TextTreeNode* list = node.childCount == 1 ? node.children[0] : nullptr;
    if (list == nullptr || list->kind != 'a' || list->childCount != (int32_t) kept.size())
    {
        LoadedValueReport::NoteList (node.name, SavedValueText (node), kept);
        return steps;
    }
    for (size_t k = 0; k < kept.size(); ++k)
    {
        const auto text = ValueText (list->children[k]);
        const auto read = ReadLeadingNumber (text);
        // Stays true for an entry without a number, which keeps its old step and is reported.
        bool said = true;
        if (read.number.has_value())
            steps[k] = (int32_t) std::trunc (HeldToRange (read, (float) low, (float) high, (float) kept[k], said));
        if (said)
            LoadedValueReport::Note (node.name, text, (float) steps[k]);
    }
    return steps;
}

void WriteModuleParameter (VeskModule& module, ByteBuffer& writer, const std::string& name, int32_t index)
{
    // Tells WriteFrameworkKnobs that this knob is in the text already, whether as a number or as a
    // cable, so it is not saved twice.
    if (index >= 0 && index < VeskModule::knobCount)
        module.knobsSavedByModule.set ((size_t) index);
    const ModulationSource& source = module.sources[index];
    int host = 0, parameter = 0;
    if (! module.api->GetCableSource (&source, host, parameter))
    {
        AppendFloatLine (writer, (name + " : ").c_str(), StoredModulationValue (source));
        return;
    }

    // The type name and the two keys are what ReadModuleParameter and ConnectSavedCable look for.
    AppendText (writer, (name + " : Cable\n").c_str());
    AppendText (writer, "{\n");
    AppendIntLine (writer, "host : ", host, true);
    AppendIntLine (writer, "parameter : ", parameter, true);
    AppendText (writer, "}\n");
}

// Accepts a cable under a "source" child, a node of type Cable, or an untyped node with exactly
// one value. Any other shape returns false and leaves the knob alone.
bool ReadModuleParameter (VeskModule& module, const TextTreeNode& node, int32_t index, ModulationSource defaultSource)
{
    if (const auto* olderCable = node.FindChild ("source"))
        return ConnectSavedCable (module, *olderCable, index);

    if (node.typeName == "Cable")
        return ConnectSavedCable (module, node, index);

    if (! node.typeName.empty() || node.childCount != 1)
        return false;

    ModulationSource& source = module.sources[index];
    // The default record gives the kind; a saved nan leaves the knob where the module put it.
    const float kept = StoredModulationValue (source);
    // Replaces the whole record, value included, which is why kept had to be read first.
    source = defaultSource;
    StoreModulationValue (source, SavedNumberInRange (node, 0.0f, 1.0f, kept));
    return true;
}

// Unlike ReadModuleParameter, a plain number here changes the value and leaves the knob's record
// otherwise as it is. Cables take the shared path, with the knob itself as the default.
void ReadPlainModuleValue (VeskModule& module, const TextTreeNode& node, int32_t index)
{
    if (module.sources == nullptr)
        return;
    ModulationSource& source = module.sources[index];
    if (node.typeName == "Cable" || node.FindChild ("source") != nullptr)
    {
        ReadModuleParameter (module, node, index, source);
        return;
    }
    StoreModulationValue (source, SavedNumberInRange (node, 0.0f, 1.0f, StoredModulationValue (source)));
}

// A default-built record with just its value set; ReadFrameworkKnobs uses it to give a knob built
// as a cable a plain form.
ModulationSource ScalarSource (float v)
{
    ModulationSource source;
    StoreModulationValue (source, v);
    return source;
}

/*
 * Reads an old XML patch and rebuilds it as a rack of four chains. ImportLegacyPatch checks the
 * document and reads its gains before it touches the rack, then resets the patch, loads the fixed
 * modules and passes the saved ones through LoadLegacyModule. The first chain is filled with a
 * running slot number, saved modules of other chains go to fixed slots. A saved module that fails
 * adds to errors and the import goes on; the finished layout is set once at the end.
 */
#include "interface/LegacyPatchImport.h"

#include "interface/TavrelInterfacePatch.h"
#include "state/FileTree.h"
#include "state/ResourceConfinement.h"
#include "state/XmlReading.h"

#include <cmath>
#include <cstring>

namespace
{
    constexpr int64_t MaxLegacyPatchBytes = int64_t { 16 } << 20;

    // The settings of a legacy patch: each a child element whose attribute "value" holds it.
    class LegacySettings
    {
    public:
        explicit LegacySettings (const juce::XmlElement& root) : tree (juce::ValueTree::fromXml (root)) {}

        // A missing setting reads as 0.5, but one that is present without a number in it reads as
        // 0.
        double Number (const char* name) const
        {
            const auto value = Value (name);
            return value.isVoid() ? 0.5 : value.toString().getDoubleValue();
        }

        int Integer (const char* name) const
        {
            const auto value = Value (name);
            return value.isVoid() ? 0 : value.toString().getIntValue();
        }

        juce::String Text (const juce::String& name) const
        {
            const auto value = Value (name);
            return value.isVoid() ? juce::String() : value.toString();
        }

        juce::String Text64 (const juce::String& name) const { return Text (name + "-64"); }

    private:
        juce::var Value (const juce::String& name) const
        {
            // Of several children with the same name the first counts. The void result lets the
            // readers above tell a missing setting from an empty one.
            const auto child = tree.getChildWithName (name);
            return child.isValid() && child.hasProperty ("value") ? child.getProperty ("value") : juce::var();
        }

        juce::ValueTree tree;
    };
}

bool LoadLegacyModule (TavrelInterface& owner, int slot, juce::String& name, const juce::String& state,
                       juce::String& errors, const ResourceConfinement* confinement)
{
    if (name.isEmpty() || name == "Keyboard")
        return false;
    // Cuts the caller's own string: "Piano (VST3)" becomes "Piano" there too.
    for (const char* suffix : { " (AU)", " (VST)", " (VST3)" })
        if (name.endsWith (suffix))
            name = name.dropLastCharacters ((int) std::strlen (suffix));

    // The pointers in data lead into this string, so it has to live until LoadModuleIntoSlot has
    // returned.
    const std::string bytes = state.toStdString();
    LoadData data;
    data.confinement = confinement;
    // With a state shorter than three characters the module is loaded without any saved data.
    if (state.length() >= 3)
    {
        data.binaryBegin = reinterpret_cast<const uint8_t*> (bytes.data());
        data.binaryEnd = data.binaryBegin + bytes.size();
    }
    const auto error = owner.LoadModuleIntoSlot (slot, name, data, true);
    if (error.isNotEmpty())
        errors << error << ". ";
    if (errors.isNotEmpty())
        owner.GetModuleAPI().Log ((name + ": " + errors + "\n").toStdString(), false);
    // Judged by this module's own error, since errors may already hold text from modules before
    // it.
    return error.isEmpty();
}

bool ImportLegacyPatchFile (TavrelInterface& owner, const juce::File& file, juce::String& errors)
{
    // A file that gives no document yields a null root, which ImportLegacyPatch reports in the
    // same way as a wrong document.
    const auto root = ReadXmlFile (file, MaxLegacyPatchBytes);
    return ImportLegacyPatch (owner, file.getFullPathName(), root.get(), errors);
}

bool ImportLegacyPatch (TavrelInterface& owner, const juce::String& path, const juce::XmlElement* root,
                        juce::String& errors)
{
    if (root == nullptr || ! root->getTagName().equalsIgnoreCase ("patch") || root->getNumChildElements() == 0)
    {
        errors = "Could not read the Tavrel 2 patch.";
        return false;
    }
    const LegacySettings settings (*root);
    const double instrumentGain = settings.Number ("instrument-gain");
    const double ampGain = settings.Number ("amp-gain");
    const double mix = settings.Number ("master-mix");

    if (! closePatchWindows (owner))
        return false;
    auto& rack = owner.GetPlayer();
    // Held until the function returns, so the reset, the module loads and the new layout fall
    // within one edit.
    const RackEditSection edit (rack);

    owner.ResetPatch (path.toStdString(), false);
    errors.clear();

    const LoadData none;
    for (const auto& [slot, module] : std::initializer_list<std::pair<int, const char*>> {
             { 34, "Patch Settings" }, { 33, "Keyboard" }, { 1, "Tavrel 3" }, { 5, "Chain" }, { 12, "Chain" },
             { 19, "Chain" }, { 26, "Mixer" }, { 27, "Chain" } })
        owner.LoadModuleIntoSlot (slot, module, none, false);

    RackLayoutNode root0;
    // The chains are held by address while the tree grows.
    root0.children.reserve (8);
    PlaceSlotInLayout (root0, 0, rack, 1);
    RackLayoutNode* chains[4];
    // Slot 1 is child 0, so the chains become children 1 to 4. Five children stay within the eight
    // reserved, and the pointers stay valid.
    for (int c = 0; c < 4; ++c)
        chains[c] = &RackLayoutNode::InsertChild (root0, (int32_t) root0.children.size());
    PlaceSlotInLayout (*chains[0], 0, rack, 5);
    PlaceSlotInLayout (*chains[1], 0, rack, 12);
    PlaceSlotInLayout (*chains[2], 0, rack, 19);
    PlaceSlotInLayout (*chains[3], 0, rack, 26);
    PlaceSlotInLayout (*chains[3], 1, rack, 27);

    auto& api = owner.GetModuleAPI();
    // Null for the user's own file, which leaves its paths unconfined. The object has to outlive
    // the module loads below, as they receive it as a bare pointer.
    const auto confinement = IsOwnUnmarkedPatchFile (api, path) ? nullptr : ConfineToResourceFolders (api, {});
    // With the three settings missing, both levels are 0.7 * sqrt (0.5 * 0.5) = 0.35. The values
    // come from a file and may lie outside 0 to 1: a mix of 1.5 makes the second product negative,
    // which max turns into 0 before the square root could give a NaN.
    api.SetParameterValue (26, 0, (float) std::min (1.0, 0.7 * std::sqrt (std::max (0.0, instrumentGain * mix))));
    api.SetParameterValue (26, 1, (float) std::min (1.0, 0.7 * std::sqrt (std::max (0.0, ampGain * (1.0 - mix)))));

    owner.LoadModuleIntoSlot (6, "Dynamics", none, false);
    PlaceSlotInLayout (*chains[0], 1, rack, 6);

    const auto setParameter = [&rack] (int slot, int parameter, double value)
    {
        if (const auto processor = rack.GetSlotProcessor (slot))
            processor->SetParameter (parameter, value);
    };

    // Slots 5 and 6 are taken and 12 heads the next chain, so 7 to 11 are left for this one. The
    // place in the chain is the slot minus 5: slot 9 goes to index 4.
    int next = 7;
    // Loads a chain-1 module at the running slot; a failure leaves the slot to the next one.
    const auto loadInChain = [&] (juce::String name, const juce::String& state) -> int
    {
        if (! LoadLegacyModule (owner, next, name, state, errors, confinement.get()))
            return -1;
        PlaceSlotInLayout (*chains[0], next - 5, rack, next);
        return next++;
    };

    const int pitch = settings.Integer ("pitch-shift");
    if (pitch != 0)
    {
        juce::String transposer ("Transposer");
        if (LoadLegacyModule (owner, 7, transposer, {}, errors, confinement.get()))
        {
            // Division truncates towards zero, so both parts carry the sign of the shift: 14 gives
            // 1 and 2, set as 0.75 and 0.583, and -14 gives -1 and -2, set as 0.25 and 0.417.
            const int octaves = pitch / 12;
            const int semitones = pitch - 12 * octaves;
            setParameter (7, 0, 0.5 + 0.25 * octaves);
            setParameter (7, 1, 0.5 + semitones / 24.0);
            PlaceSlotInLayout (*chains[0], 2, rack, 7);
            next = 8;
        }
    }

    const int sustain = settings.Integer ("sustain");
    if (sustain > 0)
        if (const int slot = loadInChain ("Sustainer", {}); slot >= 0)
            setParameter (slot, 0, sustain / 100.0);

    int machine3Slot = -1;
    for (int i = 1; i <= 3; ++i)
    {
        const auto key = "midimachine" + juce::String (i);
        machine3Slot = loadInChain (settings.Text (key), settings.Text (key + "-state"));
    }
    // With a pitch shift, sustain and three machines, the third machine lands in slot 11 and the
    // chain is full. A result of -1 passes the test rightly: the third machine then took no slot,
    // so next is at most 11.
    if (machine3Slot <= 10)
    {
        const int instrumentSlot = loadInChain (settings.Text64 ("instrument"), settings.Text64 ("instrument-state"));
        // An instrument in slot 11 leaves no room for its effect. One that failed gives -1, and
        // the effect takes the slot it left.
        if (instrumentSlot <= 10)
            loadInChain (settings.Text64 ("instrument-effect"), settings.Text64 ("instrument-effect-state"));
    }

    // A module missing here leaves its slot empty and moves no other, unlike in the first chain.
    // The slot is the index plus 12 in chains[1] and plus 26 in chains[3].
    const struct
    {
        RackLayoutNode* chain;
        int index;
        int slot;
        juce::String name;
        juce::String state;
    } fixedPlaces[] = {
        { chains[1], 1, 13, settings.Text64 ("stomp-effect"), settings.Text64 ("stomp-effect-state") },
        { chains[1], 2, 14, settings.Text64 ("amp"), settings.Text64 ("amp-state") },
        { chains[1], 3, 15, settings.Text64 ("amp-effect"), settings.Text64 ("amp-effect-state") },
        { chains[1], 4, 16, settings.Text ("amp-cabinet"), settings.Text ("amp-cabinet-state") },
        { chains[3], 2, 28, settings.Text64 ("master-effect"), settings.Text64 ("master-effect-state") },
        { chains[3], 3, 29, settings.Text ("reverb-cabinet"), settings.Text ("reverb-cabinet-state") },
        { chains[3], 5, 31, settings.Text ("reverb"), settings.Text ("reverb-state") },
    };
    for (const auto& place : fixedPlaces)
    {
        // A copy, because LoadLegacyModule cuts the suffix from the string it is given.
        auto name = place.name;
        if (LoadLegacyModule (owner, place.slot, name, place.state, errors, confinement.get()))
            PlaceSlotInLayout (*place.chain, place.index, rack, place.slot);
    }

    rack.SetLayout (root0);
    if (errors.isEmpty())
        errors = "Imported Tavrel 2 patches may need adjustment before re-saving.";
    return true;
}

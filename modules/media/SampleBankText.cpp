/*
 * Turns bank text into groups of regions, and produces such texts for a fixed set of built-in
 * banks. ReadSampleBankText parses the text into a tree, resolves the sample folder, collects the
 * groups in a separate bank and appends them only when every group has passed, so a failed read
 * leaves the caller's bank as it was. BuiltInSampleBankText runs the other way: it looks a path up
 * in a table and writes the entry out in the layout the reader takes.
 */
#include "modules/media/SampleBankText.h"

#include "common/Utf8Text.h"
#include "state/ResourceConfinement.h"
#include "state/TextTree.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <climits>
#include <iterator>

namespace
{
    // Measured in characters, not bytes, so a multi-byte UTF-8 character counts once.
    constexpr int32_t shortestBankText = 101;

    // The regions a bank text writes, counted in its text: its blocks typed Region or Sample.
    int64_t WrittenRegions (const std::string& text)
    {
        // Works on the raw text because the count is needed just when the text has too many nodes
        // for the tree. A block opening with "region0 : Region {" counts as one; the setting
        // "pitch : 21" does not.
        int64_t regions = 0;
        for (size_t colon = text.find (':'); colon != std::string::npos; colon = text.find (':', colon + 1))
        {
            const size_t type = text.find_first_not_of (" \t\r\n", colon + 1);
            if (type == std::string::npos || (text.compare (type, 6, "Region") != 0 && text.compare (type, 6, "Sample") != 0))
                continue;
            // Both words are six characters long, so type + 6 is the place after either; a longer
            // word such as "Regions" has a letter there instead of the brace and is not counted.
            const size_t brace = text.find_first_not_of (" \t\r\n", type + 6);
            regions += brace != std::string::npos && text[brace] == '{' ? 1 : 0;
        }
        return regions;
    }

    void ReadRegion (const TextTreeNode& node, const std::string& folder, SamplerLibraryGroup& group)
    {
        SamplerLibraryEntry region;
        const std::string sample = ReadStringSetting (&node, "sample", true);
        // Joined without a separator, so the folder has to end in "/": "/S/" and "a.wav" give
        // "/S/a.wav".
        region.samplePath = folder + sample;
        // A missing or negative pitch becomes 0, and the test at the end then drops the region.
        region.rootKey = std::max (ReadIntSetting (&node, "pitch", 0), 0);
        std::vector<int32_t> pair;
        if (ReadIntListSetting (&node, "velocity", pair) && pair.size() == 2)
        {
            region.lowVelocity = pair[0];
            region.highVelocity = pair[1];
        }
        pair.clear();
        // A crop of [256,178944] keeps frames 256 to 178943, 178688 in all; without a list of
        // exactly two values endFrame stays 0, the end of the file.
        if (ReadIntListSetting (&node, "crop", pair) && pair.size() == 2)
        {
            region.startFrame = pair[0];
            region.endFrame = pair[1];
        }
        if (! region.samplePath.empty() && region.rootKey > 0)
            group.regions.push_back (std::move (region));
    }
}

bool ReadSampleBankText (const std::string& text, const std::string& bankPath, SampleBank& bank,
                         std::vector<std::string>& errors)
{
    if (TextFromUtf8 (text).length() < shortestBankText)
        return false;

    TextTreePool pool;
    TextTreeParser parser (text.data(), (int32_t) std::min<size_t> (text.size(), INT32_MAX), &pool);
    const TextTreeNode* root = parser.ParseNode (nullptr);
    // Asked before root is used, as a tree cut short could otherwise pass for a smaller bank.
    if (parser.TooManyNodes())
    {
        errors.push_back (FileRefusal (bankPath, "a bank text holds at most " + std::to_string (TextTreeParser::MaxNodes)
                                                     + " lines and values, and the " + std::to_string (WrittenRegions (text))
                                                     + " regions written in this one take more"));
        return false;
    }
    // A text that yields no node counts as read and adds no groups.
    if (root == nullptr)
        return true;

    const std::string written = ReadStringSetting (root, "sample path", true);
    const std::string folder = ResolveBankPath (BankFolder (bankPath), written);
    // An empty "sample path" stays empty through ResolveBankPath and fails here. The path is known
    // to be absolute before a juce::File is made from it, as JUCE expects.
    if (folder.empty() || ! juce::File::isAbsolutePath (folder) || ! juce::File (folder).exists())
    {
        errors.push_back ("samples dont exist");
        return false;
    }

    SampleBank read;
    for (int32_t i = 0; i < root->childCount; ++i)
    {
        const TextTreeNode& groupNode = *root->children[i];
        if (groupNode.typeName != "Group")
            continue;
        // The group is kept even when none of its regions are, so the groups after it keep their
        // index.
        SamplerLibraryGroup group { groupNode.name, {} };
        for (int32_t r = 0; r < groupNode.childCount; ++r)
        {
            const TextTreeNode& regionNode = *groupNode.children[r];
            if (regionNode.typeName == "Region" || regionNode.typeName == "Sample")
                ReadRegion (regionNode, folder, group);
            // Checked after each region, so reading stops at the 16385th kept one; dropped regions
            // do not count.
            if (group.regions.size() > (size_t) mostChosenRegions)
            {
                errors.push_back (FileRefusal (bankPath, GroupBoundRule ("a bank text's group", "regions")));
                return false;
            }
        }
        read.push_back (std::move (group));
    }
    // Added at the end, so groups already in the bank keep the indexes by which layers refer to
    // them.
    bank.insert (bank.end(), std::make_move_iterator (read.begin()), std::make_move_iterator (read.end()));
    return true;
}

namespace
{
    // A region line of a built-in text; the rest of the texts' regions are not published.
    struct BuiltInRegion
    {
        const char* group;
        const char* sample;
        int32_t pitch;
        int32_t lowVelocity, highVelocity;
        // A cropEnd of 0 means no crop; cropStart is then not written either.
        int32_t cropStart = 0, cropEnd = 0;
    };

    struct BuiltInBank
    {
        // The requested path is matched against name, while rootName heads the text. They differ
        // for the Tuba, whose text starts with "sampler".
        const char* name;
        const char* rootName;
        // Ends in "/", because the reader puts the sample name straight after it.
        std::string folder;
        std::vector<const char*> groups;
        std::vector<BuiltInRegion> regions;
    };

    const std::string garageBand = "/Library/Application Support/GarageBand/Instrument Library/Sampler/Sampler Files/";
    const std::string logic = "/Library/Application Support/Logic/EXS Factory Samples/";

    const std::vector<BuiltInBank>& BuiltInBanks()
    {
        // Built on the first call from the two folder strings above, so that call must not come
        // before they are constructed, as it could during another file's static initialisation.
        static const std::vector<BuiltInBank> banks {
            { "Steinway Piano", "Steinway Piano", logic + "01 Acoustic Pianos/",
              { "Steinway V2", "Steinway V3", "Steinway V4", "Steinway V5", "Steinway pedal V1", "Steinway pedal V2",
                "Steinway pedal V3", "Steinway V6" },
              { { "Steinway V2", "Steinway Piano_consolidated.caf", 21, 0, 127, 256, 178944 } } },
            { "French Horn", "French Horn", garageBand + "Horn Solo/",
              { "Legato Forte", "Legato Mezzo Forte", "Staccato Forte", "Staccato Mezzo Forte" },
              { { "Legato Forte", "French Horn-L_oV_nA_sus_f/HO-L_oV_nA_sus_f_D#2.wav", 39, 0, 127 } } },
            { "French Horns", "French Horns", garageBand + "French Horns/",
              { "Legato Forte", "Legato Mezzo Forte", "Crescendo", "Staccato Forte", "Staccato Mezzo Forte" }, {} },
            { "Trumpets", "Trumpets", garageBand + "Trumpets/",
              { "Legato Forte", "Legato Mezzo Forte", "Staccato Forte", "Staccato Mezzo Forte" }, {} },
            { "Trombones", "Trombones", garageBand + "Trombones/Trombones_stac_mf1/",
              { "Legato Fortissimo", "Staccato Fortissimo", "Legato Mezzo Forte", "Staccato Mezzo Forte" },
              { { "Legato Fortissimo", "../Trombones_nA_sus_ff/PO-3L_nA_sus_ff_E2.wav", 40, 0, 127 } } },
            { "Tuba", "sampler", garageBand + "Tuba Solo/", { "Legato Mezzo Forte", "Staccato Fortissimo", "Staccato Mezzo Forte" },
              {} },
            { "Clarinet", "Clarinet", garageBand + "Clarinet Solo/", { "Legato", "Staccato Forte", "Staccato Mezzo Piano" }, {} },
            { "Flute", "Flute", garageBand + "Flute Solo/", { "Legato", "Staccato Forte", "Staccato Mezzo Piano" }, {} },
            { "Acoustic Guitar", "Acoustic Guitar", logic + "07 Guitars/02 Acoustic Guitars/",
              { "E_Main", "A_Main", "D_Main", "G_Main", "B_Main", "E_Main", "GB_Main", "Mute_GB", "E_Mute", "A_Mute",
                "D_Mute", "G_Mute", "B_Mute", "E_Mute", "E_Tap", "A_Tap", "D_Tap", "G_Tap", "B_Tap", "E_Tap",
                "Bar Chords" },
              {} },
            { "Upright Jazz Bass", "Upright Jazz Bass", garageBand + "Upright Jazz Bass/",
              { "Group3", "NOTEOFFFX", "Group2", "Group4", "Group1", "NOTEOFFSLIDES" }, {} },
            { "String Ensemble", "String Ensemble", garageBand, { "Sustain Messo Forte", "Sustain Forte" }, {} },
            { "Alto Sax", "Alto Sax", garageBand, { "Main" }, {} },
        };
        return banks;
    }

    std::string Text (const BuiltInBank& bank)
    {
        std::string text = std::string (bank.rootName) + " : Sampler\r\n{\r\n   sample path : \"" + bank.folder + "\"\r\n";
        for (const char* group : bank.groups)
        {
            text += "   " + std::string (group) + " : Group\r\n   {\r\n";
            int32_t number = 0;
            for (const auto& region : bank.regions)
            {
                // Compares the characters rather than the pointers. A region is written under each
                // group that bears its name, and a group without regions still gets its empty
                // block.
                if (std::string (region.group) != group)
                    continue;
                text += "      region" + std::to_string (number++) + " : Region\r\n      {\r\n";
                text += "         sample : \"" + std::string (region.sample) + "\"\r\n";
                text += "         pitch : " + std::to_string (region.pitch) + "\r\n";
                text += "         velocity : [" + std::to_string (region.lowVelocity) + ","
                        + std::to_string (region.highVelocity) + "]\r\n";
                if (region.cropEnd != 0)
                    text += "         crop : [" + std::to_string (region.cropStart) + ","
                            + std::to_string (region.cropEnd) + "]\r\n";
                text += "      }\r\n";
            }
            text += "   }\r\n";
        }
        return text + "}\r\n";
    }
}

std::string BuiltInSampleBankText (const std::string& path)
{
    // The whole path has to match, upper and lower case included; the text is put together afresh
    // on each call.
    for (const auto& bank : BuiltInBanks())
        if (path == "/Quorvane/" + std::string (bank.name) + ".opensampler")
            return Text (bank);
    return {};
}

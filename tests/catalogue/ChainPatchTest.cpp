/*
 * Loads a factory patch, saves it, decompresses the saved image to read its text, then loads that
 * image back and checks that a chain header and the MIDI output still belong together. The same
 * two modules, in slots 5 and 11, are followed through each stage: as live processors, as lines of
 * the patch text, as nodes of the layout tree and as members of the compiled plan. The steps build
 * on one another, so most checks are fatal.
 */
#include "state/FileLoading.h"
#include "interface/TavrelInterfacePatch.h"
#include "modules/catalogue/ChainModule.h"
#include "state/ParsedPatch.h"
#include "shell/player/SkelmorPlayer.h"
#include "shell/player/SkelmorRackBuilder.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
    // Gives an empty string when the image is no archive or does not hold exactly one ".patch"
    // file; the caller's searches then find nothing and its assertions stop the test.
    std::string PatchText (const ByteBuffer& image)
    {
        std::unique_ptr<ArchiveFileTree> archive (ArchiveFileTree::FromBytes (image.data, image.size));
        if (archive == nullptr)
            return {};
        std::vector<std::string> names;
        if (archive->ListFiles (names, false, ".patch") != 1)
            return {};
        return std::string (archive->GetChild (names[0])->GetData()->View());
    }
}

// The start patch keeps its chain through a save and a load: the MIDI output stays behind its chain header, where
// the player runs it, instead of falling out to the root of the rack.
TEST (ChainPatch, StartPatchKeepsTheMIDIOutputInsideItsChain)
{
    // Declared before the owner and so destroyed after it; the rack used below is reached through
    // this builder's player.
    const SkelmorRackBuilder builder;
    auto owner = std::make_unique<TavrelInterface> ("Tavrel", "Tavrel 3", "3.0",
                                                    (int) juce::AudioProcessor::wrapperType_VST3, 0, "test", builder);
    juce::String error;
    ASSERT_TRUE (owner->LoadPatch ("TAVREL MINI", error)) << error;
    auto& rack = *builder.player;
    auto* header = dynamic_cast<ChainProcessor*> (rack.GetSlotProcessor (5).get());
    ASSERT_NE (header, nullptr);
    EXPECT_EQ (header->GetCapabilities().role, 1);
    ASSERT_NE (rack.GetSlotProcessor (11), nullptr);

    ByteBuffer saved;
    ASSERT_TRUE (owner->SavePatch ("TAVREL MINI", saved, false, false));
    ByteBuffer image;
    ASSERT_EQ (DecompressData (saved.data, saved.size, PackingZstd, image), "");
    const auto text = PatchText (image);
    const auto chain = text.find ("host 5 : Chain");
    const auto output = text.find ("host 11 : MIDI Output");
    ASSERT_NE (chain, std::string::npos) << text;
    ASSERT_NE (output, std::string::npos) << text;
    EXPECT_LT (chain, output) << text;
    EXPECT_NE (text.find ("color :", chain), std::string::npos) << text;

    ASSERT_TRUE (owner->LoadPatchData (image, true, "/somewhere/Mini.patch", error)) << error;
    // The layout tree names modules by host id, not by slot, so both ids are read after the
    // reload. Zero is ruled out because two zero ids would match each other.
    const int32_t chainHost = rack.GetSlotInfo (5).hostId.load();
    const int32_t outputHost = rack.GetSlotInfo (11).hostId.load();
    ASSERT_NE (chainHost, 0);
    ASSERT_NE (outputHost, 0);
    ASSERT_NE (dynamic_cast<ChainProcessor*> (rack.GetSlotProcessor (5).get()), nullptr);

    const auto& root = rack.GetLayoutRoot();
    for (const auto& top : root.children)
        EXPECT_NE (top.hostId, outputHost) << "the MIDI output is a root leaf";
    const auto* parent = rack.GetLayoutRootForEdit().FindParentOf (outputHost);
    ASSERT_NE (parent, nullptr);
    ASSERT_NE (parent, &root);
    ASSERT_FALSE (parent->children.empty());
    EXPECT_EQ (parent->children.front().hostId, chainHost);

    // The player's plan for that chain runs the header, as a chain header, and the MIDI output.
    const auto& compiled = rack.GetCompiledLayout();
    // Pointer subtraction turns the parent into its index among the root's children, 1 for the
    // second child, and the plan is looked up by that same index. It relies on the parent being a
    // direct element of that vector.
    const auto chainIndex = (size_t) (parent - root.children.data());
    ASSERT_LT (chainIndex, compiled.plans.size());
    bool runsHeader = false, runsOutput = false;
    for (const auto& member : compiled.plans[chainIndex].members)
    {
        runsHeader = runsHeader || (member.slot == 5 && member.capabilities.role == 1);
        runsOutput = runsOutput || member.slot == 11;
    }
    EXPECT_TRUE (runsHeader);
    EXPECT_TRUE (runsOutput);
}

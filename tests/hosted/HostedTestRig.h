/*
 * Gives the hosted tests an API that records messages and interface commands, and a holder that
 * takes saved module state through text and back. SavedModuleText formats the state, parses it
 * straight away, and lends the tree to a new processor through Data.
 */
#pragma once

#include "modules/hosted/ExternalVSTProcessor.h"
#include "state/ByteBuffer.h"
#include "state/LoadData.h"
#include "state/TextTree.h"
#include "tests/midi/MidiModuleRig.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

// A module API that keeps the messages shown to the user.
class MessageModuleAPI : public SourceModuleAPI
{
public:
    void ShowMessage (const std::string& text) override { messages.push_back (text); }
    void PostInterfaceCommand (int slot, int kind, const std::string&) override { commands.emplace_back (slot, kind); }
    std::vector<std::string> messages;
    // Slot and kind.
    std::vector<std::pair<int, int>> commands;
};

// The saved state text of a processor's module, and the same text parsed back.
struct SavedModuleText
{
    explicit SavedModuleText (ExternalVSTProcessor& processor, FileTree* archive = nullptr)
    {
        ByteBuffer saved;
        processor.SaveState (saved, archive, false);
        int32_t depth = 0;
        // The wrapper gives the parser one root node, in the same form as the hand-written texts
        // in the tests.
        text = "plugin : Hosted\n{\n" + FormatIndentedText (saved, depth) + "}\n";
        Parse();
    }

    explicit SavedModuleText (std::string stateText) : text (std::move (stateText)) { Parse(); }

    void Parse()
    {
        TextTreeParser parser (text.data(), (int32_t) text.size(), nullptr);
        root.reset (parser.ParseNode (nullptr));
    }

    // The result only points to the tree and the archive, so both must outlive its use.
    LoadData Data (FileTree* archive = nullptr) const
    {
        LoadData data;
        data.state = root.get();
        data.archive = archive;
        return data;
    }

    std::string text;
    std::unique_ptr<TextTreeNode> root;
};

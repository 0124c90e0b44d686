#pragma once

#include "interface/FileDialogs.h"
#include "interface/MessageThreadWorker.h"
#include "interface/TavrelInterface.h"

#include <atomic>
#include <memory>

// Puts one new module or hosted plug-in into the rack at a given place while the rack keeps playing. The place is
// located when the command is posted; the message thread picks the slot and builds the player's preparation, the
// worker creates and prepares the module, and the new processor is swapped in at a block boundary once the layout
// compiled for it has been handed to the player.
class TavrelInterface::LoadPluginCommand final : public TavrelInterface::Command, public MessageThreadWorker
{
public:
    // Loads into the main chain at the child index (0 to 6).
    LoadPluginCommand (const juce::String& moduleName, int mainChainChildIndex);
    // Loads into a leaf of the player's current layout tree.
    LoadPluginCommand (RackLayoutNode* node, const juce::String& moduleName);
    // Asks the user for a file of the resource kind ("Nam:", "Backing:", ...) and loads it into the node.
    static std::unique_ptr<LoadPluginCommand> ForResource (RackLayoutNode* node, const juce::String& prefix);
    // Loads into child slot of the layout root's child chain (into that child itself for a negative slot), both made
    // when missing. The place is found in the live layout under the player mutex when the command runs; a layout
    // replaced since the post loads nothing. A bare resource prefix ("Nam:") asks the user for the file first.
    static std::unique_ptr<LoadPluginCommand> AtPlace (int chain, int slot, const juce::String& moduleName);
    ~LoadPluginCommand() override;

    void Prepare() override;
    juce::String Invoke() override;
    bool IsFinished (juce::String& message) override;
    bool Poll (juce::String& message) override;
    void run() override;

private:
    void InvokeCall (std::function<void()>& f) override;
    void InvokeFileBrowserToSetPluginName (const juce::String& title, const juce::String& initialFolder,
                                           const juce::StringArray& extensions);
    void StartLoader();
    // Poll's checks and hand-over once the loader has finished; true when the command is over.
    bool Publish (RackControl& player);
    RackControl& Player() const { return owner->GetPlayer(); }

    RackLayoutNode* targetNode = nullptr;
    int32_t mainChainIndex = -1;
    int32_t placeChain = -1;
    int32_t placeSlot = -1;
    NodeLocation position;
    bool invoked = false;
    std::unique_ptr<RackControl::PluginPreparation> preparation;
    juce::String name;
    bool useWorker = true;
    std::atomic<bool> finished { false };
    juce::String status;
    std::unique_ptr<FileDialogs::Dialog> chooser;
    juce::String resourcePrefix;
};

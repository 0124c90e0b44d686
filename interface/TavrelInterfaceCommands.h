#pragma once

#include "interface/FileDialogs.h"
#include "interface/MessageThreadWorker.h"
#include "interface/TavrelInterface.h"

#include <atomic>
#include <memory>
#include <string>

// Mounts the dedicated input device the user chose; finished in the pass that invokes it.
class TavrelInterface::SetupDedicatedAudioCommand final : public TavrelInterface::Command
{
public:
    juce::String Invoke() override;
    bool IsFinished (juce::String&) override { return finished.load(); }

private:
    std::atomic<bool> finished { false };
};

// Starts a plug-in scan, after the user picked a folder when a setting key is given, and stays current until the
// scan has ended so that later commands wait for it.
class TavrelInterface::ScanForPluginsCommand : public TavrelInterface::Command
{
public:
    ScanForPluginsCommand (bool cleanScan, std::string folderSettingKey)
        : clean (cleanScan), settingKey (std::move (folderSettingKey)) {}

    juce::String Invoke() override;
    bool IsFinished (juce::String&) override;

    const bool clean;
    const std::string settingKey;

private:
    std::unique_ptr<FileDialogs::Dialog> chooser;
    std::atomic<bool> started { false };
};

// Chooses the folder of a kind of resource and records it in the settings and the bookmark store.
class TavrelInterface::SelectFolderCommand final : public TavrelInterface::Command
{
public:
    explicit SelectFolderCommand (std::string key) : settingKey (std::move (key)) {}

    juce::String Invoke() override;
    bool IsFinished (juce::String& message) override;

    const std::string settingKey;

private:
    std::atomic<bool> finished { false };
    juce::String status;
    std::unique_ptr<FileDialogs::Dialog> chooser;
};

// Chooses where a ".wav" recording goes and records the path in the settings. An existing file is left in place:
// the recorder replaces it when it actually writes.
class TavrelInterface::SelectWavCommand final : public TavrelInterface::Command
{
public:
    explicit SelectWavCommand (std::string key) : settingKey (std::move (key)) {}

    juce::String Invoke() override;
    bool IsFinished (juce::String& message) override;

    const std::string settingKey;

private:
    std::atomic<bool> finished { false };
    juce::String status;
    std::unique_ptr<FileDialogs::Dialog> chooser;
};

// Loads a patch by name or path on "loadpatchthread"; without a name the user picks a ".patch" file first.
class TavrelInterface::LoadPatchCommand final : public TavrelInterface::Command, public MessageThreadWorker
{
public:
    explicit LoadPatchCommand (std::string patchName);
    ~LoadPatchCommand() override;

    juce::String Invoke() override;
    bool IsFinished (juce::String& message) override;
    void run() override;

private:
    void Start();

    std::atomic<bool> finished { false };
    std::unique_ptr<FileDialogs::Dialog> chooser;
    juce::CriticalSection statusLock;
    juce::String status;
    std::string name;
};

// Asks the user for a file and hands it to the module in a player slot on "browseresource"; the module's answer is
// the command's status.
class TavrelInterface::BrowseResourceCommand final : public TavrelInterface::Command, public MessageThreadWorker
{
public:
    BrowseResourceCommand (int32_t playerSlot, std::string pattern);
    ~BrowseResourceCommand() override;

    juce::String Invoke() override;
    bool IsFinished (juce::String& message) override;
    void run() override;

private:
    const int32_t slot;
    const std::string filePattern;
    std::atomic<bool> finished { false };
    std::unique_ptr<FileDialogs::Dialog> chooser;
    juce::String chosenPath;
    juce::CriticalSection statusLock;
    juce::String status;
};

// Replaces the rack by the default rack, on "clearpatchthread" so the pump stays responsive.
class TavrelInterface::ClearPatchCommand final : public TavrelInterface::Command, public MessageThreadWorker
{
public:
    explicit ClearPatchCommand (bool runOnWorker = true);
    ~ClearPatchCommand() override;

    juce::String Invoke() override;
    bool IsFinished (juce::String&) override { return finished.load(); }
    void run() override;

private:
    std::atomic<bool> finished { false };
    const bool useWorker;
};

// Builds one module again from its own saved state on a worker of its own (TavrelInterface::ReloadModule); the rest
// of the rack is not touched.
class TavrelInterface::ReloadModuleCommand final : public TavrelInterface::Command, public MessageThreadWorker
{
public:
    ReloadModuleCommand (int slot, int32_t hostId);
    ~ReloadModuleCommand() override;

    juce::String Invoke() override;
    bool IsFinished (juce::String& message) override;
    void run() override;

private:
    const int slot;
    const int32_t hostId;
    std::atomic<bool> finished { false };
    juce::CriticalSection statusLock;
    juce::String status;
};

// Saves the rack as a patch under a typed name below the patches folder, or where the user chooses.
class TavrelInterface::SavePatchCommand : public TavrelInterface::Command
{
public:
    explicit SavePatchCommand (std::string patchName) : name (std::move (patchName)) {}

    juce::String Invoke() override;
    bool IsFinished (juce::String& message) override;
    // Whether the archive carries the resource files (an export).
    virtual bool IsHalvekSave() const { return false; }

private:
    void Finish (const juce::URL& chosen);

    std::atomic<bool> finished { false };
    std::unique_ptr<FileDialogs::Dialog> chooser;
    std::string name;
    juce::String errorText;
};

// Exports the rack as a patch archive with its resource files, where the user chooses.
class TavrelInterface::HalvekSavePatchCommand final : public TavrelInterface::SavePatchCommand
{
public:
    HalvekSavePatchCommand() : SavePatchCommand ({}) {}
    bool IsHalvekSave() const override { return true; }
};

/*
 * Runs interface commands that may outlast the call that starts them: audio setup, plugin scans,
 * file and folder choices, and loading, clearing, reloading and saving patches. Invoke does the
 * job directly, opens a dialog through the owner's FileDialogs, or starts a worker thread whose
 * run() does the slow part. Completion travels through a flag that is set last, after settings and
 * result text are in place, and the IsFinished methods here hand out text only once it is up.
 * Dialog callbacks capture the command itself, so it must outlive its dialog. A path that ends
 * without setting the flag would leave the command pending forever.
 */
#include "interface/TavrelInterfaceCommands.h"

#include "common/DataFolder.h"
#include "interface/PluginScanner.h"
#include "interface/TavrelInterfacePatch.h"
#include "common/Utf8Text.h"

juce::String TavrelInterface::SetupDedicatedAudioCommand::Invoke()
{
    owner->SetupDedicatedAudio();
    finished.store (true);
    return {};
}

//==============================================================================
juce::String TavrelInterface::ScanForPluginsCommand::Invoke()
{
    if (settingKey.empty())
    {
        // The scan starts before the flag goes up. In the other order IsFinished could see the
        // flag with no scanner yet and end the command before the scan began.
        owner->StartPluginScanner (clean);
        started.store (true);
        return {};
    }

    FileDialogs::Request request;
    request.mode = FileDialogs::Mode::chooseFolder;
    request.title = "Select a folder";
    request.initialLocation = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    request.pattern = "*";
    chooser = owner->GetFileDialogs().Launch (request, [this] (const juce::URL& chosen)
    {
        const auto path = chosen.isEmpty() ? juce::String() : chosen.getLocalFile().getFullPathName();
        if (path.isNotEmpty())
        {
            // Stored before the scan starts, so the new folder is already in the settings when the
            // scanner runs.
            owner->SetSetting (settingKey, path.toStdString());
            owner->StartPluginScanner (clean);
        }
        // Raised without a chosen folder too; otherwise a dismissed dialog would keep IsFinished
        // false for good.
        started.store (true);
    });
    return {};
}

// A null scanner alone proves nothing, since it is also null while the folder dialog is still
// open. The started flag tells "not begun" from "done".
bool TavrelInterface::ScanForPluginsCommand::IsFinished (juce::String&)
{
    return started.load() && owner->pluginScanner == nullptr;
}

//==============================================================================
juce::String TavrelInterface::SelectFolderCommand::Invoke()
{
    FileDialogs::Request request;
    request.mode = FileDialogs::Mode::chooseFolder;
    request.title = "Select a folder";
    request.initialLocation = juce::File::getSpecialLocation (juce::File::userDesktopDirectory);
    request.pattern = "*";
    chooser = owner->GetFileDialogs().Launch (request, [this] (const juce::URL& chosen)
    {
        // An empty or non-local choice changes no setting and leaves resourcesChanged alone, but
        // the command still finishes.
        if (! chosen.isEmpty() && chosen.isLocalFile())
        {
            // A new data folder takes effect at the next start: threads that are running keep the folder they use.
            const auto path = chosen.getLocalFile().getFullPathName().toStdString();
            owner->GetModuleAPI().SaveResourceLocation (settingKey, chosen);
            owner->SetSetting (settingKey, path);
            owner->resourcesChanged.store (true);
        }
        finished.store (true);
    });
    return {};
}

bool TavrelInterface::SelectFolderCommand::IsFinished (juce::String& message)
{
    if (! finished.load())
        return false;
    message = status;
    return true;
}

//==============================================================================
juce::String TavrelInterface::SelectWavCommand::Invoke()
{
    FileDialogs::Request request;
    request.mode = FileDialogs::Mode::saveFile;
    request.title = "Save .wav file";
    request.initialLocation = juce::File (ResolveDataFolder ("Recordings"));
    request.pattern = "*.wav";
    chooser = owner->GetFileDialogs().Launch (request, [this] (const juce::URL& chosen)
    {
        const bool named = ! chosen.isEmpty() && chosen.isLocalFile();
        // Without a usable file the setting is overwritten with the noFileChosen marker, so a path
        // from an earlier recording can't be mistaken for the answer to this dialog.
        owner->SetSetting (settingKey, named ? chosen.getLocalFile().getFullPathName().toStdString()
                                             : std::string (InterfaceCommandKind::noFileChosen));
        finished.store (true);
    });
    return {};
}

bool TavrelInterface::SelectWavCommand::IsFinished (juce::String& message)
{
    if (! finished.load())
        return false;
    message = status;
    return true;
}

//==============================================================================
TavrelInterface::BrowseResourceCommand::BrowseResourceCommand (int32_t playerSlot, std::string pattern)
    : MessageThreadWorker ("browseresource"), slot (playerSlot), filePattern (std::move (pattern))
{
}

// Lets go of the dialog while the command's members still exist, because the callback writes
// chosenPath and may start the thread.
TavrelInterface::BrowseResourceCommand::~BrowseResourceCommand()
{
    chooser.reset();
}

// Works in two stages: the dialog callback stores the path, then run() loads it on a worker
// thread.
juce::String TavrelInterface::BrowseResourceCommand::Invoke()
{
    FileDialogs::Request request;
    request.mode = FileDialogs::Mode::openFile;
    request.title = "Select a file";
    request.initialLocation = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    request.pattern = TextFromUtf8 (filePattern);
    chooser = owner->GetFileDialogs().Launch (request, [this] (const juce::URL& chosen)
    {
        // The path is assigned inside the last test, so it is only written for a local file.
        // Reordering these tests would ask a non-local URL for a file path.
        if (chosen.isEmpty() || ! chosen.isLocalFile()
            || (chosenPath = chosen.getLocalFile().getFullPathName()).isEmpty())
        {
            finished.store (true);
            return;
        }
        // If the thread doesn't start, run() never gets to raise the flag, so the callback reports
        // the failure and finishes here.
        if (! startThread (juce::Thread::Priority::normal))
        {
            const juce::ScopedLock lock (statusLock);
            status = "Could not start the resource loader.";
            finished.store (true);
        }
    });
    return {};
}

void TavrelInterface::BrowseResourceCommand::run()
{
    // Valid slots run from 0 to slotCount - 1. A slot such as -1 skips the lookup and ends in the
    // same message as a slot without a processor.
    const auto processor = slot >= 0 && slot < RackControl::slotCount ? owner->GetPlayer().GetSlotProcessor (slot)
                                                                      : nullptr;
    const auto text = processor != nullptr ? TextFromUtf8 (processor->LoadResource (chosenPath.toStdString()))
                                           : juce::String ("Loading resource to noone");
    {
        const juce::ScopedLock lock (statusLock);
        status = text;
    }
    // Raised after the text is stored, so a caller that sees the flag also gets this load's
    // message.
    finished.store (true);
}

bool TavrelInterface::BrowseResourceCommand::IsFinished (juce::String& message)
{
    if (! finished.load())
        return false;
    const juce::ScopedLock lock (statusLock);
    message = status;
    return true;
}

//==============================================================================
TavrelInterface::LoadPatchCommand::LoadPatchCommand (std::string patchName)
    : MessageThreadWorker ("loadpatchthread"), name (std::move (patchName))
{
}

TavrelInterface::LoadPatchCommand::~LoadPatchCommand()
{
    chooser.reset();
}

// Shared by the named and the dialog route. From a successful start on, name belongs to the
// worker, which may replace it in run().
void TavrelInterface::LoadPatchCommand::Start()
{
    if (! startThread (juce::Thread::Priority::normal))
    {
        const juce::ScopedLock lock (statusLock);
        status = "Could not start the patch loader.";
        finished.store (true);
    }
}

juce::String TavrelInterface::LoadPatchCommand::Invoke()
{
    if (! name.empty())
    {
        Start();
        return {};
    }

    FileDialogs::Request request;
    request.mode = FileDialogs::Mode::openFile;
    request.title = "Select the patch file to load...";
    request.initialLocation = juce::File (TextFromUtf8 (owner->GetModuleAPI().GetPatchesFolder()));
    request.pattern = "*.patch";
    chooser = owner->GetFileDialogs().Launch (request, [this] (const juce::URL& chosen)
    {
        const auto path = chosen.isEmpty() ? juce::String() : chosen.getLocalFile().getFullPathName();
        if (path.isEmpty())
        {
            finished.store (true);
            return;
        }
        // Must be set before Start(), because run() reads it on the other thread without a lock.
        name = path.toStdString();
        Start();
    });
    return {};
}

bool TavrelInterface::LoadPatchCommand::IsFinished (juce::String& message)
{
    if (! finished.load())
        return false;
    const juce::ScopedLock lock (statusLock);
    message = status;
    return true;
}

void TavrelInterface::LoadPatchCommand::run()
{
    // Remembered before name is replaced below, as the real patch name no longer shows that this
    // was the start patch. For example, "STARTUP" in a plug-in with instrument 20 becomes "BOLMAR
    // MINI".
    const bool startPatch = name == "STARTUP";
    if (startPatch)
        name = owner->GetModuleAPI().IsStandalone() ? "INTRODUCTION" : MiniPatchName (owner->GetModuleAPI());

    juce::String error;
    if (! name.empty())
    {
        // Marks the end of the load for whoever watches the log: the start patch is in place from here on.
        if (owner->LoadPatch (name, error))
        {
            // The start patch only fills a rack that nothing else did; any other is a patch someone chose.
            if (! startPatch)
                owner->ForgetRefusedHostState();
            // Reached only after a successful load; a failed one leaves the saved mark as it was
            // and passes on whatever text LoadPatch put in error.
            owner->MarkRackSaved();
            owner->Log ("Loaded Patch: " + TextFromUtf8 (name), false);
        }
    }
    else
        error = "Patch not found: " + juce::String (name);
    {
        const juce::ScopedLock lock (statusLock);
        status = error;
    }
    finished.store (true);
}

//==============================================================================
TavrelInterface::ClearPatchCommand::ClearPatchCommand (bool runOnWorker)
    : MessageThreadWorker ("clearpatchthread"), useWorker (runOnWorker)
{
}

TavrelInterface::ClearPatchCommand::~ClearPatchCommand() = default;

// A worker that cannot start clears inline, so the command always ends.
juce::String TavrelInterface::ClearPatchCommand::Invoke()
{
    // With useWorker false the thread is never tried and the rack is cleared on the calling
    // thread, before Invoke returns.
    if (! useWorker || ! startThread (juce::Thread::Priority::normal))
        run();
    return {};
}

void TavrelInterface::ClearPatchCommand::run()
{
    juce::String ignored;
    // The empty name asks for an empty rack. The refused host state and the saved mark change only
    // if that succeeds, while the command finishes either way.
    if (owner->LoadPatch ({}, ignored))
    {
        owner->ForgetRefusedHostState();
        owner->MarkRackSaved();
    }
    finished.store (true);
}

TavrelInterface::ReloadModuleCommand::ReloadModuleCommand (int playerSlot, int32_t moduleHostId)
    : MessageThreadWorker ("reloadmodulethread"), slot (playerSlot), hostId (moduleHostId)
{
}

TavrelInterface::ReloadModuleCommand::~ReloadModuleCommand() = default;

// A worker that cannot start reloads inline, so the command always ends.
juce::String TavrelInterface::ReloadModuleCommand::Invoke()
{
    if (! startThread (juce::Thread::Priority::normal))
        run();
    return {};
}

void TavrelInterface::ReloadModuleCommand::run()
{
    // Done outside the lock, which is held just long enough to store the text.
    const auto text = owner->ReloadModule (slot, hostId);
    {
        const juce::ScopedLock lock (statusLock);
        status = text;
    }
    finished.store (true);
}

bool TavrelInterface::ReloadModuleCommand::IsFinished (juce::String& message)
{
    if (! finished.load())
        return false;
    const juce::ScopedLock lock (statusLock);
    message = status;
    return true;
}

//==============================================================================
namespace
{
    // What failed, on which file, and what the user can do about it.
    juce::String SaveFailure (const juce::String& target, const juce::String& why)
    {
        // The reason lands in mid-sentence: "disk full" reads as "...: disk full. Choose another
        // name...", so it should come without its own full stop.
        return "Could not save the patch to " + target + ": " + why + ". Choose another name or folder and save again.";
    }
}

// A typed name is saved before Invoke returns; without one, a dialog opens and Finish does the
// saving. Refused names come back as the return value, while write failures go into errorText for
// IsFinished.
juce::String TavrelInterface::SavePatchCommand::Invoke()
{
    auto& api = owner->GetModuleAPI();
    const juce::File patchesFolder (TextFromUtf8 (api.GetPatchesFolder()));

    if (! name.empty())
    {
        juce::String typed = TextFromUtf8 (name);
        while (typed.endsWith ("\n"))
            typed = typed.dropLastCharacters (1);
        // getChildFile takes a leading slash as an absolute path and would drop the patches
        // folder. With both loops, "/Live/Set1\n" becomes "Live/Set1".
        while (typed.startsWith ("/") || typed.startsWith ("\\"))
            typed = typed.substring (1);
        // A typed name stays below the patches folder: no way up and no home-folder shortcut.
        if (typed.isEmpty() || typed.startsWith ("~") || typed.contains ("..") || typed.contains ("\\"))
        {
            finished.store (true);
            return "Invalid file name";
        }

        // Replaces an extension that was typed: "Lead" and "Lead.txt" both become "Lead.patch".
        const juce::File file = patchesFolder.getChildFile (typed).withFileExtension (".patch");
        // Tests the resolved path rather than the text, which also catches names the text checks
        // let through, such as a Windows drive path.
        if (! file.isAChildOf (patchesFolder))
        {
            finished.store (true);
            return "Invalid file name";
        }
        // "Live/Set1" needs the folder "Live", so missing folders are created before the write.
        const juce::File folder = file.getParentDirectory();
        if (! folder.isDirectory() && ! folder.createDirectory().wasOk())
        {
            finished.store (true);
            return "Could not create file directory";
        }

        juce::String why;
        if (owner->SavePatchToFile (juce::URL (file), IsHalvekSave(), &why))
        {
            owner->SetCurrentPatch (file.getFullPathName().toStdString());
            owner->MarkRackSaved();
        }
        else
            errorText = SaveFailure (file.getFullPathName(), why);
        finished.store (true);
        return {};
    }

    juce::File initial = patchesFolder;
    const auto current = TextFromUtf8 (owner->GetPatchRecord().name);
    // The dialog opens at the current patch only if that is a full path below the patches folder
    // and outside Factory. The prefix test comes first because a bare name such as "INTRODUCTION"
    // is no path to build a File from.
    if ((current.startsWith ("~") || current.startsWith ("/")) && juce::File (current).isAChildOf (patchesFolder)
        && ! current.contains ("/Factory/") && ! current.contains ("\\Factory\\"))
        initial = juce::File (current);

    FileDialogs::Request request;
    request.mode = FileDialogs::Mode::saveFile;
    request.title = IsHalvekSave() ? "Export the patch archive..." : "Save the patch file...";
    request.initialLocation = initial;
    request.pattern = "*.patch";
    chooser = owner->GetFileDialogs().Launch (request, [this] (const juce::URL& chosen) { Finish (chosen); });
    return {};
}

void TavrelInterface::SavePatchCommand::Finish (const juce::URL& picked)
{
    if (! picked.isEmpty())
    {
        // A plain name typed into the dialog saves as a patch file, as a typed name does.
        auto chosen = picked;
        // Only a missing extension is added here: "Lead" becomes "Lead.patch", but "Lead.txt"
        // stays, unlike in the typed route.
        if (picked.isLocalFile() && picked.getLocalFile().getFileExtension().isEmpty())
            chosen = juce::URL (picked.getLocalFile().withFileExtension (".patch"));
        juce::String why;
        if (! owner->SavePatchToFile (chosen, IsHalvekSave(), &why))
            errorText = SaveFailure (chosen.isLocalFile() ? chosen.getLocalFile().getFullPathName() : chosen.toString (false),
                                     why);
        else if (IsHalvekSave())
            owner->GetFileDialogs().Reveal (chosen.getLocalFile());
        else
        {
            owner->SetCurrentPatch (chosen.getLocalFile().getFullPathName().toStdString());
            owner->MarkRackSaved();
        }
    }
    finished.store (true);
}

// Needs no lock: errorText is written by Invoke or Finish before the flag goes up, not by a worker
// thread.
bool TavrelInterface::SavePatchCommand::IsFinished (juce::String& message)
{
    if (! finished.load())
        return false;
    message = errorText;
    return true;
}

std::string MiniPatchName (ModuleAPI& api)
{
    const int instrument = api.GetInstrument();
    if (instrument == 20)
        return "BOLMAR MINI";
    if (instrument == 30)
        return "RUSKEL MINI";
    // Instrument 0 is decided by the exact, case-sensitive product name: "Ruskel" gives "RUSKEL
    // MINI". Missing product info counts as an empty name and falls through to the default, so the
    // result is never empty.
    if (instrument == 0)
    {
        const auto product = api.GetProductInfo() != nullptr ? api.GetProductInfo()->productName : std::string();
        if (product == "Ruskel")
            return "RUSKEL MINI";
        if (product == "Bolmar")
            return "BOLMAR MINI";
    }
    return "TAVREL MINI";
}

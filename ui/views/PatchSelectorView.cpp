/*
 * Fills the file browser with patch entries and turns a chosen one into a command. The constructor
 * gathers the fixed entries and the patches found in the folder, then hands them to SetLocation
 * together with the current patch. ChooseFile tests the special names before the extension,
 * because several of them end in ".patch" and would otherwise be loaded by path.
 */
#include "ui/views/PatchSelectorView.h"

#include "common/Utf8Text.h"
#include "rack_api/ModuleAPI.h"
#include "state/ResourceLocation.h"
#include "ui/views/ProductFamily.h"
#include "ui/views/SaveWarningView.h"

namespace
{
    const char* const importEntry = "TAVREL 2 IMPORT";

    juce::StringArray MiniPatches (int32_t instrument)
    {
        switch (instrument)
        {
            case 10: return { "TAVREL MINI.patch" };
            case 17: return { "TAVREL MINI.patch", "STRING SEPARATION.patch" };
            case 20: return { "BOLMAR MINI.patch" };
            case 30: return { "RUSKEL MINI.patch" };
            case 50: return { "FLOSK MINI.patch" };
            default: return {};
        }
    }
}

PatchSelectorView::PatchSelectorView (ModuleAPI& api, RenderComponent& component) : FileSelectorView (api, component)
{
    const auto location = api.CreateResourceLocation ("patches", true);
    juce::String patches = location != nullptr ? TextFromUtf8 (location->GetPath()) : juce::String();
    // juce::File expects an absolute path, so an empty or relative one stays as it is. With an
    // empty folder the entries below are bare names.
    if (juce::File::isAbsolutePath (patches))
        patches = juce::File (patches).getFullPathName();
    const auto entry = [&patches] (const juce::String& name) { return patches.isEmpty() ? name : patches + "/" + name; };

    juce::StringArray paths;
    for (const char* name : { "NEW PATCH.patch", "INTRODUCTION.patch" })
        paths.add (entry (name));
    if (IsProductFamilyName (api.GetProductName()))
        for (const auto& name : MiniPatches (api.GetInstrument()))
            paths.add (entry (name));
    paths.add (entry ("_.patch"));
    if (location != nullptr)
    {
        juce::StringArray found;
        CollectPatchNames (*location, found, "*.patch", true);
        paths.addArray (found);
    }
    const auto* product = api.GetProductInfo();
    const std::string productName = api.GetProductName();
    // The import entry is offered when the product name starts with "Tavrel", except where the
    // product info gives a name ending in " Hex". Missing product info does not rule it out.
    if ((product == nullptr || ! product->productName.ends_with (" Hex")) && productName.starts_with ("Tavrel"))
    {
        paths.add (entry ("_.patch"));
        paths.add (entry (importEntry));
    }

    CurrentPatch current;
    api.ReadCurrentPatch (current);
    SetLocation (paths, patches, TextFromUtf8 (current.name), false);
}

juce::File PatchSelectorView::ImportFolder()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile ("Quorvane/Patches");
}

bool PatchSelectorView::ChooseFile (const juce::String& path)
{
    const auto file = juce::File::createFileWithoutCheckingPath (path);
    const auto name = file.getFileNameWithoutExtension();
    // A pick replaces the rack: over one changed since it was loaded or saved, the user is asked first.
    const auto replaceRack = [this] (SaveWarningView::Before before, int kind, const std::string& patch)
    {
        // The callback holds copies and is handed its ModuleAPI, so it needs nothing from this
        // view, which the caller is told to close.
        if (Api() != nullptr && renderComponent != nullptr)
            GoAheadOrAskToSave (*Api(), *renderComponent, before,
                                [kind, patch] (ModuleAPI& services) { services.PostInterfaceCommand (0, kind, patch); });
    };
    // Compared without folder or extension, so the entry matches wherever the patches folder lies.
    if (name == "NEW PATCH")
    {
        replaceRack (SaveWarningView::Before::clearing, InterfaceCommandKind::clearPatch, {});
        return false;
    }
    for (const char* factory : { "TAVREL MINI", "BOLMAR MINI", "RUSKEL MINI", "INTRODUCTION", "STRING SEPARATION" })
        if (name == factory)
        {
            // Factory patches are asked for by bare name, other patches by their full path.
            replaceRack (SaveWarningView::Before::loading, InterfaceCommandKind::loadPatch, factory);
            return false;
        }
    if (file.getFileName() == importEntry)
    {
        const auto folder = ImportFolder();
        // Without the import folder the present list simply stays.
        if (folder.isDirectory())
        {
            juce::StringArray imports;
            // The older program ran where file names ignore case.
            for (const auto& found : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFiles,
                                                                    juce::File::FollowSymlinks::no))
                if (found.getFile().getFileExtension().equalsIgnoreCase (".opatch"))
                    imports.add (found.getFile().getFullPathName());
            CurrentPatch current;
            if (Api() != nullptr)
                Api()->ReadCurrentPatch (current);
            SetLocation (imports, folder.getFullPathName(), TextFromUtf8 (current.name), false);
        }
        // Row textures are kept by item number, so without this the rows would go on showing the
        // names of the previous list.
        ForgetRows();
        return true;
    }
    if (file.getFileExtension().equalsIgnoreCase (".patch") || file.getFileExtension().equalsIgnoreCase (".opatch"))
    {
        replaceRack (SaveWarningView::Before::loading, InterfaceCommandKind::loadPatch, path.toStdString());
        return false;
    }
    // Whatever is no patch, such as a folder or the empty path of a missing row, keeps the browser
    // open.
    return true;
}

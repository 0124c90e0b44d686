/*
 * Starts the background plug-in scan and, as a separate step, builds the module catalogue from the
 * engine's plug-in lists.
 */
#include "interface/TavrelInterface.h"

#include "interface/PluginScanner.h"
#include "modules/catalogue/ModuleCatalogue.h"

void TavrelInterface::StartPluginScanner (bool clean)
{
    if (pluginScanner != nullptr)
        return;

    Log ("Scan for plugins", false);

    PluginScanner::Settings settings;
    settings.folders = PluginScanner::DefaultSearchFolders (juce::String (GetSetting ("vsts")));
    settings.describer = PluginScanner::DefaultDescriber();
    pluginScanAbortRequested.store (false);
    pluginScanRunning.store (true);
    pluginScanner = std::make_shared<PluginScanner> (clean, std::move (settings),
                                                     [this] (const juce::String& failure) { Log (failure, false); });

    if (! pluginScanner->startThread (juce::Thread::Priority::normal))
    {
        Log ("Could not start the plug-in scanner.", false);
        // The thread will not run, so the flag is set here for it. The scanner stays in place, and
        // further starts return early while it does.
        pluginScanner->finished.store (true);
    }
}

void TavrelInterface::BuildCatalogue()
{
    BuildModuleCatalogue (moduleApi, ownedEngine->knownPluginLists);
    cataloguePluginCount.store (ownedEngine->knownPluginLists[CatalogueListIndex (1)].getNumTypes());
    // Stored last, so a thread that reads true also sees the count stored above.
    catalogueBuilt.store (true);
}

/*
 * Writes a folder of plugin descriptions, then times how long BuildModuleCatalogue takes to fill
 * the lists from it. The files are written before the timed loop, so only the rebuild counts.
 */
#include "common/DataFolder.h"
#include "modules/catalogue/ModuleCatalogue.h"
#include "tests/patch/FakeModuleAPI.h"
#include "tests/support/TempFolder.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace
{
    // A rebuild of the whole catalogue with 1,000 scanner description files in "Plugins", a tenth of them in
    // sub-folders, half of them instruments.
    void CatalogueFromThousandDescriptions (benchmark::State& state)
    {
        // Static because the library may call this function several times while it settles on an
        // iteration count; later calls write the same file names into the same folder again.
        static TempFolder dataFolder ("quorvane-bench");
        // Has to be set before ResolveDataFolder is called, so that the descriptions land in the
        // temporary folder.
        setenv ("QUORVANE_DATA_DIR", dataFolder.GetFolder().getFullPathName().toRawUTF8(), 1);
        const juce::File plugins (juce::String (ResolveDataFolder ("Plugins")));
        for (int i = 0; i < 1000; ++i)
        {
            juce::PluginDescription description;
            description.name = "Plugin " + juce::String (i);
            description.pluginFormatName = "VST3";
            description.manufacturerName = "Maker " + juce::String (i % 37);
            description.fileOrIdentifier = "/usr/lib/vst3/Plugin" + juce::String (i) + ".vst3";
            description.isInstrument = i % 2 == 0;
            description.numOutputChannels = 2;
            // Every tenth file goes into the sub-folder: 20 becomes Group/VST3_Plugin20.txt, 21
            // stays at the top as VST3_Plugin21.txt.
            const auto file = plugins.getChildFile ((i % 10 == 0 ? "Group/" : "") + ("VST3_Plugin" + juce::String (i))
                                                    + ".txt");
            file.getParentDirectory().createDirectory();
            file.replaceWithText (description.createXml()->toString());
        }

        FakeModuleAPI api;
        CatalogueLists lists;
        for (auto _ : state)
            BuildModuleCatalogue (api, lists);
        state.counters["instruments"] = lists[CatalogueListIndex (1)].getNumTypes();
        state.counters["effects"] = lists[CatalogueListIndex (2)].getNumTypes();
    }
}

BENCHMARK (CatalogueFromThousandDescriptions)->Unit (benchmark::kMillisecond);

/*
 * Times a search in the module browser over a large made-up catalogue. The fake API is filled
 * before the browser is built, and each iteration then repeats the same search text, so the
 * figures cover only FindItem.
 */
#include "tests/views/BrowserScreen.h"
#include "ui/views/PluginSelectorView.h"

#include <benchmark/benchmark.h>

namespace
{
    // One type-ahead keystroke: column 1 rebuilt from 1,000 catalogue entries (200 in each of the five searched
    // lists) and 5,000 resources (1,000 in each of the five searched kinds), in µs.
    void TypeAhead (benchmark::State& state)
    {
        Screen screen;
        auto& api = screen.api;
        api.settings["show experimental"] = "enabled";
        for (const int list : { 0, 1, 2, 3, 4 })
            for (int i = 0; i < 200; ++i)
            {
                const auto name = "Module " + std::to_string (list) + "." + std::to_string (i);
                api.lists[(size_t) list].push_back ({ name, name, "QUORVANE", "Group/" + std::to_string (i % 7) });
            }
        // Each kind spreads its files over 20 folders: number 21 of Nam becomes /data/Nam/Folder
        // 1/File 21.wav.
        for (const char* kind : { "Sampler", "Nam", "Backing", "Cabinet", "Reverb" })
            for (int i = 0; i < 1000; ++i)
                api.resources[kind].push_back ("/data/" + std::string (kind) + "/Folder " + std::to_string (i % 20)
                                               + "/File " + std::to_string (i) + ".wav");
        HeaderPluginSelectorView browser (api, screen.component, 1, 1);
        // With case ignored, this text occurs in names such as Module 1.5 and File 12.wav, so it
        // can find both catalogue entries and resources.
        const std::string typed = "E 1";
        for (auto _ : state)
        {
            browser.FindItem (0, 0, typed);
            benchmark::DoNotOptimize (browser.columnEntries[1].size());
        }
        state.counters["hits"] = static_cast<double> (browser.columnEntries[1].size());
    }
}

BENCHMARK (TypeAhead)->Unit (benchmark::kMicrosecond);

/*
 * Times how long a file selector takes to show a patch inside a folder when its list is large. The
 * paths are only strings, and the list is handed over once before the loop, so each iteration
 * repeats ShowSelection for the same patch.
 */
#include "tests/framework/FrameworkFakes.h"
#include "ui/views/FileSelectorView.h"
#include "ui/views/RenderComponent.h"

#include <benchmark/benchmark.h>

namespace
{
    // Accepts any choice without acting on it, so no patch is loaded during the measurement.
    class Browser final : public FileSelectorView
    {
    public:
        using FileSelectorView::FileSelectorView;
        bool ChooseFile (const juce::String&) override { return true; }
    };

    // 5,000 paths: 50 folders of 99 patches each, and 50 patches at the top.
    juce::StringArray PatchPaths()
    {
        // Every folder is listed as an entry of its own ahead of its patches. That makes 5,050
        // strings: 50 folders, 4,950 patches inside them and 50 at the top.
        juce::StringArray paths;
        for (int f = 0; f < 50; ++f)
        {
            const juce::String folder = "/data/Patches/Folder " + juce::String (f);
            paths.add (folder);
            for (int p = 0; p < 99; ++p)
                paths.add (folder + "/Patch " + juce::String (p) + ".patch");
            paths.add ("/data/Patches/Top " + juce::String (f) + ".patch");
        }
        return paths;
    }

    // One rebuild of the three columns around a patch two levels down, in µs.
    void ShowSelection (benchmark::State& state)
    {
        FakeModuleAPI api;
        RenderComponent component { nullptr };
        Browser browser (api, component);
        browser.SetLocation (PatchPaths(), "/data/Patches", "", false);
        const juce::String patch = "/data/Patches/Folder 37/Patch 50.patch";
        for (auto _ : state)
        {
            browser.ShowSelection (patch);
            benchmark::DoNotOptimize (browser.columnPaths[1].size());
        }
        // The counters show how many entries the browser held, so a run over an empty list stands
        // out.
        state.counters["paths"] = static_cast<double> (browser.allPaths.size());
        state.counters["column1"] = static_cast<double> (browser.columnPaths[1].size());
    }
}

BENCHMARK (ShowSelection)->Unit (benchmark::kMicrosecond);

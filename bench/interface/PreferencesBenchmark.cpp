#include "common/DataFolder.h"
#include "interface/Preferences.h"
#include "state/FileLoading.h"
#include "state/FileTree.h"
#include "tests/support/TempFolder.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace
{
    // A "tavrel 3.txt" of lines the plug-in does not read (about 30 bytes each) inside its block, and one it reads.
    void WritePreferencesFile (int64_t lines)
    {
        static TempFolder dataFolder ("quorvane-bench");
        setenv ("QUORVANE_DATA_DIR", dataFolder.GetFolder().getFullPathName().toRawUTF8(), 1);
        std::string text = "tavrel 3 : Tavrel 3\n{\n";
        for (int64_t i = 0; i < lines; ++i)
            text += "   colour " + std::to_string (i) + " : a shade nobody reads\n";
        text += "   forcehex : busses\n}\n";
        juce::File (ResolveDataFolder (Preferences::folderName))
            .getChildFile (Preferences::fileName)
            .replaceWithData (text.data(), text.size());
    }

    // What a start costs for the file: the interface reading it (the plug-in entry reads it once more for the input
    // layout, the same way).
    void ReadPreferencesFile (benchmark::State& state)
    {
        WritePreferencesFile (state.range (0));
        std::unique_ptr<FileTree> folder (OpenFileTree (Preferences::folderName, false, true));
        for (auto _ : state)
        {
            Preferences::Values values;
            Preferences::ReadFile (*folder, values);
            benchmark::DoNotOptimize (values.file.keptLines.data());
        }
        state.SetComplexityN (state.range (0));
    }

    // What a shut-down costs for it: the lines kept written back with the interface's own.
    void WritePreferencesFileBack (benchmark::State& state)
    {
        WritePreferencesFile (state.range (0));
        std::unique_ptr<FileTree> folder (OpenFileTree (Preferences::folderName, false, true));
        Preferences::Values values;
        Preferences::ReadFile (*folder, values);
        for (auto _ : state)
            Preferences::WriteFile (values);
        state.SetComplexityN (state.range (0));
    }
}

BENCHMARK (ReadPreferencesFile)->Arg (100000)->Arg (200000)->Arg (400000)->Unit (benchmark::kMillisecond)->Complexity (benchmark::oN);
BENCHMARK (WritePreferencesFileBack)->Arg (100000)->Arg (200000)->Arg (400000)->Unit (benchmark::kMillisecond)->Complexity (benchmark::oN);

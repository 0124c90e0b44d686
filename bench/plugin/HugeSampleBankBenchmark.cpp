#include "tests/plugin/OfflineHostRun.h"
#include "tests/support/OfflineSamplerFixtures.h"
#include "tests/support/TempFolder.h"
#include "tests/support/pluck/FixtureRecording.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <utility>

namespace
{
    // The offline host over the phrase with a Sampler naming the bank in the data folder's own bank folder (where a
    // patch may name it, read where it lies), the bank beside pluck.wav: the run's processor time and peak memory; an
    // error for the benchmark when it did not run.
    std::string RunWithBank (const TempFolder& folder, const OfflineSamplerFixtures::HugeBank& bank, bool control,
                             const juce::File& written, OfflineHostUsage& usage)
    {
        const juce::File data = folder.GetChild ("data");
        data.deleteRecursively();
        const juce::File banks = data.getChildFile ("SampleBanks");
        if (! banks.createDirectory())
            return "cannot make " + banks.getFullPathName().toStdString();
        const juce::File file = banks.getChildFile (bank.file);
        if (! OfflineSamplerFixtures::WritePluck (banks.getChildFile ("pluck.wav"), 52, 1.0)
            || ! (control ? bank.WriteControl (file, written.getSize()) : written.copyFileTo (file)))
            return "cannot write the bank";
        const auto failed = RunOfflineHostMeasured (folder.GetChild ("phrase.wav").getFullPathName(),
                                                    { "--patch", folder.GetChild ("own.patch").getFullPathName(), "--out",
                                                      folder.GetChild ("out.wav").getFullPathName(), "--tempo", "120" },
                                                    data, usage);
        return failed.toStdString();
    }

    // What a patch whose Sampler names a bank of far more regions than a layer plays costs the offline host beside a
    // bank of the same length that plays (the control), through the built VST3, one bank to an argument: the run's
    // processor time (the time reported, and cpu_s), the control's and what the bank adds to it, and both runs' peak
    // memory. What it guards: EXS zones matched to their groups pair by pair took 110 s for a million, and one long
    // SFZ line was cut into all its opcodes before any was applied.
    void HugeSampleBankCost (benchmark::State& state)
    {
        TempFolder folder ("huge-sample-bank-bench");
        const std::string bankFolder = folder.GetChild ("data/SampleBanks").getFullPathName().toStdString();
        const auto bank = OfflineSamplerFixtures::HugeBanks (bankFolder)[(size_t) state.range (0)];
        state.SetLabel (bank.name);

        const auto phrase = OfflineSamplerFixtures::Phrase();
        const juce::File written = folder.GetChild ("huge-bank");
        {
            juce::FileOutputStream out (written);
            bank.write (out);
        }
        const auto patch = OfflineSamplerFixtures::OwnPatch (OfflineSamplerFixtures::Sampler (bankFolder + "/" + bank.file));
        if (! WriteFixtureRecording (folder.GetFolder(), "phrase", phrase.mono, OfflineSamplerFixtures::rate, phrase.truth)
            || ! folder.GetChild ("own.patch").replaceWithText (patch))
        {
            state.SkipWithError ("cannot write the phrase or the patch");
            return;
        }

        double cpu = 0.0, controlCpu = 0.0;
        int64_t peak = 0, controlPeak = 0;
        for (auto _ : state)
        {
            OfflineHostUsage controlUsage, usage;
            for (const auto& [control, used] : { std::pair { true, &controlUsage }, std::pair { false, &usage } })
                if (const auto failed = RunWithBank (folder, bank, control, written, *used); ! failed.empty())
                {
                    state.SkipWithError (failed.c_str());
                    return;
                }
            state.SetIterationTime (usage.cpuSeconds);
            cpu += usage.cpuSeconds;
            controlCpu += controlUsage.cpuSeconds;
            peak = std::max (peak, usage.peakBytes);
            controlPeak = std::max (controlPeak, controlUsage.peakBytes);
        }
        const auto runs = (double) state.iterations();
        state.counters["cpu_s"] = cpu / runs;
        state.counters["control_cpu_s"] = controlCpu / runs;
        state.counters["added_cpu_s"] = (cpu - controlCpu) / runs;
        state.counters["peak_mb"] = (double) (peak >> 20);
        state.counters["control_peak_mb"] = (double) (controlPeak >> 20);
    }
}

BENCHMARK (HugeSampleBankCost)->DenseRange (0, 4)->Unit (benchmark::kMillisecond)->Iterations (3)->UseManualTime();

#include "bench/support/DevicePriority.h"
#include "bench/support/ThreadClock.h"
#include "modules/scripting/LuaModule.h"
#include "modules/scripting/ScriptAllowList.h"
#include "state/LoadData.h"
#include "tests/support/CabledModuleAPI.h"

#include <benchmark/benchmark.h>
#include <juce_core/juce_core.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace
{
    // Every script hands its notes back an octave up.
    const std::string octaveUp = R"(
    local out = {}
    for nid, note in pairs(notes) do
        out[#out + 1] = { nid = nid, pitch = note.pitch + 12, pressure = note.pressure, brightness = note.brightness,
                          string = note.string, inputPitch = note.inputPitch }
    end
    return out
end
function Render() end
)";

    std::string Script (const std::string& held, const std::string& initialize, const std::string& everyBlock)
    {
        return held + "\nfunction Initialize()\n" + initialize + "\nend\nfunction Process(t, b, notes)\n" + everyBlock
               + octaveUp;
    }

    // 400,000 small tables held (38 MB of the module's 64 MiB).
    const std::string liveTables = "local live = {}";
    const std::string fillLiveTables = "    for i = 1, 400000 do live[i] = { i } end";
    const std::string smallGarbage = "    for i = 1, 2000 do local made = { i } end";
    // 36 MB of 1 KB strings held, and 100 KB of strings made and dropped every block.
    const std::string heldStrings = "local held, piece = {}, (\"x\"):rep(1000)";
    const std::string fillHeldStrings = "    for i = 1, 36000 do held[i] = piece .. i end";
    const std::string stringGarbage = "    for i = 1, 100 do local made = piece .. (t * 100 + i) end";
    const std::string keptTables = "local kept = {}";
    const std::string keepSmallTables = "    for i = 1, 50 do kept[#kept + 1] = {} end";
    const std::string dropSmallTables = "    local made = {}\n    for i = 1, 50 do made[#made + 1] = {} end";

    struct Performance
    {
        int64_t blocks = 0;
        // Blocks that played the script's notes of that block: an octave up of the block's own pitches.
        int64_t played = 0;
        // Blocks the script was not called in, that played other notes (its last ones played on).
        int64_t held = 0;
        // Blocks whose notes passed as without a script: late.
        int64_t passed = 0;
        // The audio thread's time in the note step, on its own clock and on the wall's.
        double longestMs = 0.0;
        double longestWallMs = 0.0;
        // When the longest block came, in seconds of audio.
        double longestAtSeconds = 0.0;
        int64_t overBudget = 0;
        int64_t overBudgetByMs = 0;
        int64_t overFiveMs = 0;
        // The block the script was switched off in, -1 when it played to the end.
        int64_t switchedOffAt = -1;
        std::string error;
        bool devicePriority = false;
    };

    // Whether every note of the block is the script's of this block's input note, an octave up.
    bool PlayedOctaveUp (const SkelmorFrame& in, const SkelmorFrame& out)
    {
        if (out.count != in.count)
            return false;
        for (int32_t v = 0; v < out.count; ++v)
        {
            const auto* source = std::find_if (in.voices, in.voices + in.count,
                                               [&out, v] (const SkelmorFrame::Voice& voice) { return voice.nid == out.voices[v].nid; });
            if (source == in.voices + in.count || out.voices[v].NewestPitch() != source->NewestPitch() + 12.0f)
                return false;
        }
        return true;
    }

    // The engine blocks of one host block, which run one after another at once (LUA_MEMORY_HOST_BLOCKS, 1 when unset).
    int64_t BlocksPerHostBlock()
    {
        const char* text = std::getenv ("LUA_MEMORY_HOST_BLOCKS");
        return text != nullptr ? std::max<int64_t> (1, std::atoll (text)) : 1;
    }

    // The script through the Lua module as a live stream plays it: a block of 128 frames every 2.67 ms (48 kHz), or a
    // host block's engine blocks at once every so many times that, the next at once when one ends late, on a thread
    // of a device's priority, with six held notes whose pitches move a little every block. Each block's note step is
    // timed on the audio thread's own clock and on the wall's.
    Performance Play (const std::string& script, double seconds)
    {
        const DevicePriority device;
        const auto file = juce::File::createTempFile (".lua");
        file.replaceWithText (script);
        ScriptAllowList::AllowPath (file.getFullPathName().toStdString());
        CabledModuleAPI api { 7 };
        LuaModule module (api, file.getFullPathName().toStdString(), LoadData {});
        Performance performance;
        performance.error = module.GetErrorText();
        performance.devicePriority = device.granted;
        SkelmorFrame frame;
        frame.count = 6;
        for (int32_t v = 0; v < frame.count; ++v)
            InitVoice (frame.voices[v], 1001 + v, 40 + 5 * v, false, v, 40.0f + 5.0f * (float) v, 60.0f, 0.5f);
        const auto blocks = (int64_t) (seconds * 48000.0 / 128.0);
        const double budgetMs = std::chrono::duration<double, std::milli> (LuaModule::blockBudget).count();
        const int64_t hostBlocks = BlocksPerHostBlock();
        const auto hostBlockLength = std::chrono::nanoseconds (hostBlocks * 128 * 1000000000LL / 48000);
        auto next = std::chrono::steady_clock::now();
        for (int64_t block = 0; block < blocks && performance.error.empty(); ++block)
        {
            if (block % hostBlocks == 0)
            {
                std::this_thread::sleep_until (next);
                next = std::max (next + hostBlockLength, std::chrono::steady_clock::now());
            }
            for (int32_t v = 0; v < frame.count; ++v)
            {
                SkelmorFrame::Voice& voice = frame.voices[v];
                PushHistory (voice.pitch, voice.pitchHead, (float) voice.key + 0.125f * (float) (block % 8));
                ++voice.age;
            }
            const auto wallStart = std::chrono::steady_clock::now();
            const double start = ThreadNanoseconds();
            const SkelmorFrame* out = module.ProcessNotes (&frame);
            const double ms = (ThreadNanoseconds() - start) / 1e6;
            const double wallMs = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - wallStart).count();
            const bool passed = out == &frame;
            const bool played = ! passed && PlayedOctaveUp (frame, *out);
            performance.passed += passed ? 1 : 0;
            performance.played += played ? 1 : 0;
            performance.held += ! passed && ! played ? 1 : 0;
            if (ms > performance.longestMs)
            {
                performance.longestMs = ms;
                performance.longestAtSeconds = (double) block * 128.0 / 48000.0;
            }
            performance.longestWallMs = std::max (performance.longestWallMs, wallMs);
            performance.overBudget += ms > budgetMs ? 1 : 0;
            performance.overBudgetByMs += ms > budgetMs + 1.0 ? 1 : 0;
            performance.overFiveMs += ms > 5.0 ? 1 : 0;
            ++performance.blocks;
            if (module.HasError())
            {
                performance.switchedOffAt = block;
                performance.error = module.GetErrorText();
            }
        }
        file.deleteFile();
        return performance;
    }

    void Report (benchmark::State& state, const char* name, const Performance& performance)
    {
        state.counters["blocks"] = (double) performance.blocks;
        state.counters["played"] = (double) performance.played;
        state.counters["held"] = (double) performance.held;
        state.counters["passed"] = (double) performance.passed;
        state.counters["longest_ms"] = performance.longestMs;
        state.counters["longest_wall_ms"] = performance.longestWallMs;
        state.counters["longest_at_s"] = performance.longestAtSeconds;
        state.counters["over_budget"] = (double) performance.overBudget;
        state.counters["over_budget_by_1ms"] = (double) performance.overBudgetByMs;
        state.counters["over_5ms"] = (double) performance.overFiveMs;
        state.counters["device_priority"] = performance.devicePriority ? 1.0 : 0.0;
        state.counters["switched_off_s"] = performance.switchedOffAt < 0 ? -1.0 : (double) performance.switchedOffAt * 128.0 / 48000.0;
        if (! performance.error.empty())
            std::fprintf (stderr, "%s: %s\n", name, performance.error.c_str());
    }

    double Seconds()
    {
        const char* text = std::getenv ("LUA_MEMORY_SECONDS");
        return text != nullptr ? std::atof (text) : 300.0;
    }

    void PlayScript (benchmark::State& state, const char* name, const std::string& script)
    {
        Performance performance;
        for (auto _ : state)
            performance = Play (script, Seconds());
        Report (state, name, performance);
    }
}

static void HoldingSmallTables (benchmark::State& state) { PlayScript (state, __func__, Script (liveTables, fillLiveTables, "")); }
BENCHMARK (HoldingSmallTables)->Iterations (1)->Unit (benchmark::kSecond)->UseRealTime();

static void HoldingSmallTablesMakingGarbage (benchmark::State& state)
{
    PlayScript (state, __func__, Script (liveTables, fillLiveTables, smallGarbage));
}
BENCHMARK (HoldingSmallTablesMakingGarbage)->Iterations (1)->Unit (benchmark::kSecond)->UseRealTime();

static void HoldingStringsMakingGarbage (benchmark::State& state)
{
    PlayScript (state, __func__, Script (heldStrings, fillHeldStrings, stringGarbage));
}
BENCHMARK (HoldingStringsMakingGarbage)->Iterations (1)->Unit (benchmark::kSecond)->UseRealTime();

static void KeepingSmallTables (benchmark::State& state) { PlayScript (state, __func__, Script (keptTables, "", keepSmallTables)); }
BENCHMARK (KeepingSmallTables)->Iterations (1)->Unit (benchmark::kSecond)->UseRealTime();

static void DroppingSmallTables (benchmark::State& state) { PlayScript (state, __func__, Script (keptTables, "", dropSmallTables)); }
BENCHMARK (DroppingSmallTables)->Iterations (1)->Unit (benchmark::kSecond)->UseRealTime();

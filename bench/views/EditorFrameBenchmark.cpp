#include "shell/MainComponent.h"
#include "shell/RenderSwitchComponent.h"
#include "shell/Ryn2AudioProcessor.h"
#include "interface/TavrelInterface.h"
#include "ui/views/WarningView.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <vector>

namespace
{
    std::atomic<bool> countingAllocations { false };
    std::atomic<int64_t> allocations { 0 };
}

void* operator new (std::size_t size)
{
    if (countingAllocations.load (std::memory_order_relaxed))
        allocations.fetch_add (1, std::memory_order_relaxed);
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void operator delete (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }

// The render thread's own work of one editor frame, without OpenGL: the frame's start (mouse, keys, start screen)
// and the views of the rack screen with a warning over it, drawn top-down as the sprite server draws them.
static void BM_RackWithWarningFrame (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    Ryn2AudioProcessor processor (Ryn2AudioProcessor::variantMono);
    RenderSwitchComponent renderSwitch (&processor.GetInterface());
    MainComponent& main = *renderSwitch.main;
    Sprite screen;
    screen.w = 1280.0f;
    screen.h = 800.0f;

    const auto frame = [&]
    {
        main.BeginFrame (1280, 800, 1, true, 100.0f, 60.0f);
        for (int32_t i = main.GetViewCount() - 1; i >= 0; --i)
            main.DrawViewAt (i, screen);
        main.CountFrame();
        main.ApplyViewChanges();
    };
    frame();
    main.PushView (new WarningView (processor.GetInterface().GetModuleAPI(), main,
                                    "A module could not be loaded.\nIts slot stays empty."));
    for (int i = 0; i < 200; ++i)
        frame();
    if (main.GetViewCount() != 2)
        state.SkipWithError ("the rack and the warning are not both open");

    std::vector<double> micros;
    micros.reserve (1 << 20);
    allocations.store (0);
    countingAllocations.store (true);
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        frame();
        const auto end = std::chrono::steady_clock::now();
        if (micros.size() < micros.capacity())
            micros.push_back (std::chrono::duration<double, std::micro> (end - start).count());
    }
    countingAllocations.store (false);

    std::sort (micros.begin(), micros.end());
    double sum = 0.0;
    for (const double m : micros)
        sum += m;
    state.counters["mean_us"] = micros.empty() ? 0.0 : sum / static_cast<double> (micros.size());
    state.counters["p99_us"] = micros.empty() ? 0.0 : micros[micros.size() * 99 / 100];
    state.counters["max_us"] = micros.empty() ? 0.0 : micros.back();
    state.counters["allocations"] = static_cast<double> (allocations.load());
}
BENCHMARK (BM_RackWithWarningFrame)->Iterations (20000);

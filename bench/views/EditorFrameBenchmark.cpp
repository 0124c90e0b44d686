/*
 * Measures the processor's work for editor frames, once for the whole editor with a warning open
 * and once for the rack view over fake services. Each benchmark builds its scene, runs untimed
 * frames, checks that the scene is what it means to measure, and then hands its frame function to
 * TimeFrames. The heap count comes from the replaced global operator new, which counts only while
 * TimeFrames has the flag raised.
 */
#include "shell/MainComponent.h"
#include "shell/RenderSwitchComponent.h"
#include "shell/Ryn2AudioProcessor.h"
#include "interface/TavrelInterface.h"
#include "rack_api/ModulationSource.h"
#include "rack_api/SlotInfo.h"
#include "tests/framework/FrameworkFakes.h"
#include "ui/rack/ModulesView.h"
#include "ui/views/KeyState.h"
#include "ui/views/MouseState.h"
#include "ui/views/WarningView.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <vector>

namespace
{
    // Both are atomic because the replaced operator new can run on any thread. Allocations that
    // other threads make while the flag is up are counted too.
    std::atomic<bool> countingAllocations { false };
    std::atomic<int64_t> allocations { 0 };

    // Times one frame per iteration, then reports the mean, 99th percentile and longest frame in µs and every heap
    // allocation the frames made.
    template <typename Frame>
    void TimeFrames (benchmark::State& state, Frame&& frame)
    {
        std::vector<double> micros;
        // Reserved before counting starts, and never outgrown because of the capacity check below,
        // so recording the times adds no allocation of its own. Frames beyond 1,048,576 still run
        // but are not recorded.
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

        // Sorting waits until counting has stopped. With 20,000 frames the 99th percentile is
        // entry 19,800 and the longest frame is the last entry. A run stopped by SkipWithError
        // records no frames, which is why the counters test for an empty list.
        std::sort (micros.begin(), micros.end());
        double sum = 0.0;
        for (const double m : micros)
            sum += m;
        state.counters["mean_us"] = micros.empty() ? 0.0 : sum / static_cast<double> (micros.size());
        state.counters["p99_us"] = micros.empty() ? 0.0 : micros[micros.size() * 99 / 100];
        state.counters["max_us"] = micros.empty() ? 0.0 : micros.back();
        // The total over the whole run, not a figure per frame.
        state.counters["allocations"] = static_cast<double> (allocations.load());
    }
}

// Replaces the allocator for the whole program, so allocations inside the libraries linked with it
// can be counted as well. The default array form of new also ends up here.
void* operator new (std::size_t size)
{
    if (countingAllocations.load (std::memory_order_relaxed))
        allocations.fetch_add (1, std::memory_order_relaxed);
    // malloc may return null for a size of zero, but operator new must return a usable pointer, so
    // at least one byte is requested.
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

// Both forms are replaced to match the operator new above: memory from malloc has to go back
// through free.
void operator delete (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }

// The render thread's own work of one editor frame, without OpenGL: the frame's start (mouse, keys, start screen)
// and the views of the rack screen with a warning over it, drawn top-down as the sprite server draws them.
static void BM_RackWithWarningFrame (benchmark::State& state)
{
    // Declared first so that JUCE is running before the processor and the components are built and
    // shuts down only after they are destroyed. The processor likewise precedes the component that
    // holds a pointer to its interface.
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
        // View changes are applied once the loop above has finished with the view indices.
        main.ApplyViewChanges();
    };
    frame();
    main.PushView (new WarningView (processor.GetInterface().GetModuleAPI(), main,
                                    "A module could not be loaded.\nIts slot stays empty."));
    // These frames run before the timing, so the work of the first frames after opening stays out
    // of the results.
    for (int i = 0; i < 200; ++i)
        frame();
    // The draw loop follows the view count, so a missing view would make the frames look cheaper.
    // After this call the timed loop runs no iteration.
    if (main.GetViewCount() != 2)
        state.SkipWithError ("the rack and the warning are not both open");

    TimeFrames (state, frame);
}
BENCHMARK (BM_RackWithWarningFrame)->Iterations (20000);

namespace
{
    // A rack of five chains of seven modules, every module face a panel of four knobs, with 50 cables between knobs
    // of neighbouring modules; the services the rack screen reads, shared by every API made from the first.
    class RackServices : public FakeModuleAPI
    {
    public:
        static constexpr int chains = 5;
        static constexpr int perChain = 7;

        // The first object is its own root and holds the data; the others point to it and leave
        // their own copies of the members unused.
        RackServices() : root (this)
        {
            patch = { "Bench", 1, 0, 0 };
            for (int c = 0; c < chains; ++c)
            {
                auto& chain = tree.children.emplace_back();
                for (int m = 0; m < perChain; ++m)
                {
                    // Ids run from 1 to 35 without gaps: module 3 of chain 2 gets 1 + 2 * 7 + 3 =
                    // 18. The id also serves as the slot index and the array position.
                    const int id = 1 + c * perChain + m;
                    chain.children.emplace_back().hostId = id;
                    slots[(size_t) id].hostId.store (id);
                    slots[(size_t) id].slotIndex.store (id);
                    slots[(size_t) id].name = "Module";
                    slots[(size_t) id].panelSize.width = 3.0f;
                }
            }
            // Each host takes two cables, on parameters 1 and 2, from the same parameters of the
            // host before it. Fifty are reached at host 26. Host 8 opens the second chain and
            // connects to host 7, the end of the first, so some cables run between chains.
            int made = 0;
            for (int host = 2; host < 35 && made < 50; ++host)
                for (int p = 1; p < 3 && made < 50; ++p, ++made)
                {
                    auto& cable = sources[(size_t) host][(size_t) p];
                    cable.kind = ModulationSource::Cable;
                    cable.cableHost = host - 1;
                    cable.cableParameter = p;
                }
        }
        // The root must outlive every object made this way, since all their answers are read from
        // it.
        explicit RackServices (RackServices* first) : root (first) {}

        ModuleAPI* CreateModuleAPI() override { return new RackServices (root); }
        void ReadCurrentPatch (CurrentPatch& out) override { out = root->patch; }
        const RackLayoutNode* GetRackLayout() override { return &root->tree; }
        SlotInfo* GetSlotInfo (int slot) override { return slot >= 0 && slot < 40 ? &root->slots[(size_t) slot] : nullptr; }
        void CollectHostIds (std::map<int, SlotInfo*>& out) override
        {
            // A host id of 0 marks an unused slot, which is left out of the map.
            for (auto& info : root->slots)
                if (const int id = info.hostId.load(); id != 0)
                    out[id] = &info;
        }
        ModulationSource* GetParameterSources (int host) override
        {
            return host >= 0 && host < 40 ? root->sources[(size_t) host].data() : nullptr;
        }

        RackServices* root;
        CurrentPatch patch;
        RackLayoutNode tree;
        std::array<SlotInfo, 40> slots;
        std::array<std::array<ModulationSource, 100>, 40> sources;
    };

    class KnobFace final : public View
    {
    public:
        KnobFace (ModuleAPI& api, RenderComponent& component, int32_t slot) : View (api, component, 0), host (slot) {}

        bool _Draw (const Sprite& area, const MouseState&, const KeyState&, RenderLoop& loop) override
        {
            // The four knobs are stacked, each a quarter of the face: on a face 200 high they
            // start at 0, 50, 100 and 150. Parameters 1 and 2 among them are the ones the cables
            // use.
            for (int32_t p = 0; p < 4; ++p)
            {
                ParameterArea knob { host, p, 7, area };
                knob.area.y = area.y + 0.25f * static_cast<float> (p) * area.h;
                knob.area.h = 0.25f * area.h;
                loop.parameterAreas.push_back (knob);
            }
            return true;
        }

        const int32_t host;
    };

    class RackComponent final : public RenderComponent
    {
    public:
        explicit RackComponent (ModuleAPI& services) : RenderComponent (nullptr), api (services) {}
        // Only kind 3 has a face here; any other kind gets null.
        View* OpenView (int32_t kind, int32_t slot) override
        {
            return kind == 3 ? new KnobFace (api, *this, slot) : nullptr;
        }

        ModuleAPI& api;
    };
}

// One frame of the rack screen alone, without OpenGL: the adaptive scale search, placing 35 modules in rows and the
// physics and records of 50 cable ropes.
static void BM_RackScreenFrame (benchmark::State& state)
{
    RackServices services;
    RackComponent component (services);
    ModulesView rack (services, component);
    Sprite screen;
    screen.w = 1280.0f;
    screen.h = 800.0f;
    const MouseState mouse;
    const KeyState keys;
    const auto frame = [&]
    {
        // The component's frame has to begin before the view is drawn with it as the render loop.
        component.BeginFrame (1280, 800, 1, true, 100.0f, 60.0f);
        rack.Draw (screen, Sprite {}, mouse, keys, component);
    };
    for (int i = 0; i < 10; ++i)
        frame();
    // Checked after ten frames, because without all 50 ropes the benchmark would time less work
    // than it claims.
    if (std::count_if (rack.ropes.begin(), rack.ropes.end(), [] (const auto& r) { return r != nullptr; }) != 50)
        state.SkipWithError ("the 50 cables have no ropes");

    TimeFrames (state, frame);
    // Read after the run, so it shows the scale the rack ended with.
    state.counters["rows"] = rack.scale;
}
BENCHMARK (BM_RackScreenFrame)->Iterations (20000);

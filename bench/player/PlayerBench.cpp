/*
 * Measures what the player itself costs per block by filling its rack with modules that add no
 * processing of their own. The rack is put together by hand: processors go into slots, a layout
 * tree refers to them by host id, and Process is then called on one unchanging mono block. The
 * time is Google Benchmark's own.
 */
#include "modules/framework/AudioBlock.h"
#include "modules/framework/ModuleHostProcessor.h"
#include "modules/framework/SkelmorModule.h"
#include "shell/engine/SkelmorEngine.h"
#include "shell/player/HalvekAmpWiring.h"
#include "shell/player/SkelmorPlayer.h"
#include "tests/framework/FrameworkFakes.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

namespace
{
    class PassThroughModule : public SkelmorModule
    {
    public:
        using SkelmorModule::SkelmorModule;
    };

    class PassThroughProcessor : public ModuleHostProcessor
    {
    public:
        PassThroughProcessor (ModuleAPI& api, PluginHostID hostId) : ModuleHostProcessor (api, "Pass", hostId)
        {
            module = new PassThroughModule (moduleApi);
        }
    };

    // Times one 128-frame player block with K pass-through modules spread over three parallel chains and the
    // master chain (K = 0: an empty rack with a pass-through tracker only).
    void PlayerBlock (benchmark::State& state)
    {
        FakeModuleAPI api;
        SkelmorEngine engine;
        engine.processingSampleRate.store (48000);
        auto player = std::make_shared<SkelmorPlayer> (engine, nullptr);
        player->SetOutputStage (std::make_shared<HalvekAmpWiring> (nullptr));
        // Set by hand, as no prepare call is made here.
        player->prepared.store (true);

        // The slot's info and its processor carry the same host id, which is also what the layout
        // nodes use to name a module.
        const auto install = [&] (int32_t slot, int32_t hostId) {
            auto& info = player->GetSlotInfo (slot);
            info.slotIndex.store (slot);
            info.hostId.store (hostId);
            player->GetPluginManager (slot).SetProcessor (std::make_shared<PassThroughProcessor> (api, hostId));
        };
        install (1, 1001);

        const int modules = (int) state.range (0);
        RackLayoutNode root;
        root.children.resize (modules > 0 ? 4 : 0);
        for (int i = 0; i < modules; ++i)
        {
            // Slots 0 and 1 are passed over, the tracker being in 1. Modules 0 to 29 take slots 2
            // to 31, and from 30 on the numbers jump to 94 and up.
            const int32_t slot = i < 30 ? 2 + i : 64 + i;
            install (slot, 2000 + i);
            // Dealt out in turn over the four children: 8 modules put two in each, while a single
            // one leaves three chains empty.
            root.children[(size_t) (i % 4)].children.push_back ({ {}, 2000 + i, 0 });
        }
        // Called once the slots are filled, so the host ids in the tree already have their
        // processors.
        player->SetLayout (root);

        AudioBlock input (AudioBlock::mono, 128);
        auto* mono = input.GetMono();
        mono->count = 128;
        for (int i = 0; i < 128; ++i)
            mono->samples[i] = 0.5f * std::sin (0.05f * (float) i);
        StereoBuffer output;
        output.count = 128;
        const Processor2::ControlChanges none;

        for (auto _ : state)
        {
            player->Process (input, output, -1, none, nullptr, 0.0f, 0, 48000, -1, -1, -1);
            benchmark::DoNotOptimize (output.left[0]);
        }
        state.SetLabel ("us per 128-frame block");
        // Lets go of the player while the engine and the API it was built on still exist.
        player.reset();
    }
}

BENCHMARK (PlayerBlock)->Arg (0)->Arg (1)->Arg (8)->Arg (24)->Unit (benchmark::kMicrosecond);

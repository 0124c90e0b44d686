// The Mixer in the real player: the output stage hands it three parallel chains as pairs, and the result is their
// weighted, panned sum.
#include "modules/effects/mixer/MixerModule.h"
#include "tests/player/PlayerTestSupport.h"
#include "tests/support/CabledModuleAPI.h"

#include "state/LoadData.h"
#include "shell/player/PluginManager.h"

#include <gtest/gtest.h>

#include <cmath>

TEST (MixerInPlayer, ThreeChainsOfGainModulesGiveTheirWeightedSum)
{
    RackFixture rack;
    rack.Install<TrackerModule> (1, 101);
    rack.Install<ScalingModule> (2, 102).gain = 1.0f;
    rack.Install<ScalingModule> (3, 103).gain = 2.0f;
    rack.Install<ScalingModule> (4, 104).gain = 4.0f;

    CabledModuleAPI mixerApi (105);
    auto mixer = std::make_shared<MixerProcessor> (mixerApi, 105, LoadData {});
    mixer->PrepareModule (48000, 128);
    const float volumes[] = { 0.7f, 0.35f, 1.0f, 0.7f, 0.5f, 0.0f, 1.0f };
    for (int i = 0; i < 7; ++i)
    {
        mixerApi.own[(size_t) i] = ModulationSource {};
        StoreModulationValue (mixerApi.own[(size_t) i], volumes[i]);
    }
    auto& info = rack.player->GetSlotInfo (5);
    info.slotIndex.store (5);
    info.hostId.store (105);
    rack.player->GetPluginManager (5).SetProcessor (mixer);

    rack.SetChains ({ { 102 }, { 103 }, { 104 }, { 105 } });
    rack.FillMono (0.1f);
    rack.Run();
    rack.Run();
    // Chain 1 at unity and centred, chain 2 at a quarter hard left, chain 3 at 2.0408 hard right.
    const double chain1 = 0.1 * 1.0, chain2 = 0.1 * 2.0 * 0.25, chain3 = 0.1 * 4.0 * std::pow (1.0 / 0.7, 2.0);
    EXPECT_NEAR (rack.output.left[64], chain1 * std::sqrt (0.5) + chain2, 1e-5);
    EXPECT_NEAR (rack.output.right[64], chain1 * std::sqrt (0.5) + chain3, 1e-5);
}

#include "shell/player/SkelmorRackBuilder.h"

#include "common/platform/LinuxPlatform.h"
#include "shell/engine/SkelmorEngine.h"
#include "shell/player/HalvekAmpWiring.h"
#include "shell/player/SkelmorPlayer.h"

RackBuilder::Rack SkelmorRackBuilder::Build (ModuleAPI& moduleApi, juce::FileLogger& log) const
{
    log.logMessage ("Initializing platform");
    auto engine = std::make_unique<SkelmorEngine>();
    engine->SetPlatform (std::make_unique<LinuxPlatform>());
    log.logMessage ("Initializing plugin formats");
    engine->pluginFormats.addDefaultFormats();
    engine->audioFormats.registerBasicFormats();
    log.logMessage ("Skelmor Engine is ready");

    auto player = std::make_shared<SkelmorPlayer> (*engine, &moduleApi);
    engine->AddObserver (player.get());
    player->engine = engine.get();
    engine->AddChild (player);

    auto outputStage = std::make_shared<HalvekAmpWiring> (&moduleApi);
    player->SetOutputStage (outputStage);
    return { std::move (engine), std::move (player), std::move (outputStage) };
}

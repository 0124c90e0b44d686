/*
 * Assembles a complete rack: an engine with platform, formats and external audio, then a player
 * attached to it, then the player's output stage. Ownership goes to the caller in the returned
 * Rack, and the builder keeps plain pointers.
 */
#include "shell/player/SkelmorRackBuilder.h"

#include "shell/platform/LinuxPlatform.h"
#include "shell/engine/ExternalAudioSystem.h"
#include "shell/engine/SkelmorEngine.h"
#include "shell/player/HalvekAmpWiring.h"
#include "shell/player/SkelmorPlayer.h"

RackBuilder::Rack SkelmorRackBuilder::Build (ModuleAPI& moduleApi, juce::FileLogger& log) const
{
    log.logMessage ("Initializing platform");
    auto newEngine = std::make_unique<SkelmorEngine>();
    newEngine->SetPlatform (std::make_unique<LinuxPlatform>());
    log.logMessage ("Initializing plugin formats");
    newEngine->pluginFormats.addDefaultFormats();
    newEngine->audioFormats.registerBasicFormats();
    newEngine->SetExternalAudio (std::make_unique<ExternalAudioSystem> (*newEngine));
    log.logMessage ("Skelmor Engine is ready");

    // The player refers to the engine object itself, whose address doesn't change when the
    // unique_ptr is moved into the result.
    auto newPlayer = std::make_shared<SkelmorPlayer> (*newEngine, &moduleApi);
    newEngine->AddObserver (newPlayer.get());
    newPlayer->engine = newEngine.get();
    newEngine->AddChild (newPlayer);

    auto outputStage = std::make_shared<HalvekAmpWiring> (&moduleApi);
    newPlayer->SetOutputStage (outputStage);
    // Taken before the moves below, which leave both smart pointers empty.
    engine = newEngine.get();
    player = newPlayer.get();
    return { std::move (newEngine), std::move (newPlayer), std::move (outputStage) };
}

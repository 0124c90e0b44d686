#pragma once

#include "common/SpscRing.h"
#include "common/TripleBuffer.h"
#include "modules/framework/ModuleHostProcessor.h"
#include "modules/framework/WaitingNotice.h"
#include "modules/framework/SkelmorModule.h"
#include "modules/scripting/LuaSandbox.h"
#include "modules/scripting/OutOfTimeWindow.h"
#include "modules/framework/ModuleLogLine.h"
#include "modules/scripting/RemoteLink.h"
#include "modules/scripting/RemotePrelude.h"

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <chrono>
#include <string>
#include <vector>
#include <cstdint>
#include <map>
#include <memory>

class DedicatedInputSource;
class SecretTexture;

// "Remote": every block's notes go through the data folder's "Lua/Example.lua" (sandboxed as the Lua module's scripts
// are), whose Render places boxes and knobs on the panel; the rest of the panel is drawn and steered by another
// program on this computer. That program sends frame numbers, sprite lists and textures as UDP datagrams to the
// listening port; the module answers with its mouse on the answer port of this computer. The thread "remoteclient"
// does the networking, bound to loopback unless the user turned network use on; the panel builds the textures and
// draws the shown frame, clipped to the panel. Without a script the notes pass, as they do in a block the script ran
// out of time in, and once a script whose Process failed, or that kept running out of its time budget, has been
// switched off; the audio is always silent.
class RemoteModule final : public SkelmorModule, private juce::Thread
{
public:
    static constexpr int32_t defaultListenPort = 2118;
    static constexpr int32_t defaultAnswerPort = 2117;
    static constexpr size_t ringCapacity = 10000;
    static constexpr size_t maxRemoteTextures = 256;

    static constexpr int32_t spriteSlots = 100;
    static constexpr int32_t maxNewVoices = 8;
    static constexpr size_t maxScriptBytes = 1000000;
    static constexpr size_t arenaBytes = size_t { 16 } << 20;
    // The CPU time the script may take in one block, its Process and Render together.
    static constexpr std::chrono::microseconds blockBudget { 2000 };
    // Entries read of the table Process returns.
    static constexpr int32_t maxReturnedEntries = 128;
    static constexpr const char* initializeFailure = "error running Lua function 'Initialize'";
    static constexpr const char* processFailure = "error running Lua function 'Process'";
    static constexpr const char* renderFailure = "Lua Render error";
    // A script without one of the functions it must define.
    static constexpr const char* noInitializeText = "the script defines no Initialize function";
    static constexpr const char* noProcessText = "the script defines no Process function";
    static constexpr const char* noRenderText = "the script defines no Render function";
    // The CPU time the whole of the script's loading may take: its chunk and Initialize.
    static constexpr std::chrono::microseconds setUpBudget { 500000 };
    static constexpr const char* defaultScript = "Lua/Example.lua";

    // An empty script path stands for the data folder's "Lua/Example.lua", written when missing. The engine, when
    // given, tells offline rendering.
    RemoteModule (ModuleAPI& moduleApi, int32_t listenPort = defaultListenPort, int32_t answerPort = defaultAnswerPort,
                  const std::string& scriptPath = {}, const DedicatedInputSource* engine = nullptr);
    ~RemoteModule() override;

    void Prepare (bool flag, int32_t sampleRate, int32_t blockSize) override;
    SkelmorFrame* ProcessNotes (SkelmorFrame* in) override;
    void ObserveFrame (SkelmorFrame* output) override;
    SkelmorFrame* Process (AudioBlock* audio, SkelmorFrame* frame, bool* extra) override;
    void DrawHeader (const std::string& title) override;
    void DrawParameter (int32_t index, Texture* texture, bool highlight) override;
    void Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop) override;
    PanelSize GetPanelSize (int32_t slot, int32_t columns) override;

    // The face's line about what it waits for: a script, or the audio blocks the script draws in.
    const WaitingNotice& Waiting() const { return waiting; }
    // Whether the link holds its port (false once binding failed).
    bool IsListening() const { return listening.load(); }
    // Whether the link has finished setting up its socket, bound or not.
    bool IsSetUp() const { return setUp.load(); }
    Texture* GetRemoteTexture (int32_t id) const;
    Texture* GetBoxTexture() const { return boxTexture; }
    uint32_t GetShownFrame() const { return frames.ShownFrame(); }
    bool HasScript() const { return sandbox != nullptr; }
    // Whether the script failed, or kept running out of time, and is no longer called.
    bool IsSwitchedOff() const { return switchedOff.load (std::memory_order_acquire); }
    // Why the script was switched off: the failing call's text and the script's message; empty while it runs.
    std::string GetErrorText();
    const std::string& GetParameterName (int32_t parameter) const { return parameterNames[(size_t) parameter]; }
    uint64_t RenderCount() const { return renderCounter.load(); }

private:
    void run() override;
    void LoadScript (const std::string& path);
    // The Lua text on the stack's top; empty when it holds none.
    std::string_view StackText() const;
    // Hands the block's notes to the script's Process and applies what it returns; false when it failed.
    bool CallProcess (const SkelmorFrame& in);
    void ApplyReturnedNotes (int result);
    // A block the script is not called in, or waits in for a collection, plays its last notes on, a block older.
    SkelmorFrame* HoldNotes();
    void QueueScriptSprites();
    // Audio thread, after a call: the first of a run of failures is handed to the panel, which shows it; the block's
    // first failure is kept with the script's message.
    void Report (bool failed, bool& failing, const char* text, std::string_view message);
    // A failure's text and the script's message after it.
    static std::array<char, 512> FailureText (std::string_view text, std::string_view message);
    // The script is called no more, and the notes pass; the text goes to the panel and the log.
    void SwitchOff (std::string_view text);
    void TakeRemoteInterface (const Sprite& area, RenderLoop& loop);
    void DrawScriptSprites (const Sprite& area, const MouseState& mouse, RenderLoop& loop);

    const int32_t listenPort;
    const int32_t answerPort;
    const bool networkUse;
    std::atomic<bool> listening { false };
    std::atomic<bool> setUp { false };

    // Link thread to panel.
    SpscRing<RemoteLink::SpriteItem> remoteSprites { ringCapacity };
    SpscRing<RemoteLink::TextureMessage> textureMessages { ringCapacity };
    // Panel to link thread.
    TripleBuffer<RemoteLink::MouseFields> mouseFields;
    std::atomic<bool> panelDrawn { false };

    // Panel.
    std::map<int32_t, std::unique_ptr<SecretTexture>> remoteTextures;
    RemoteLink::FrameShower frames;
    Texture* boxTexture = nullptr;
    WaitingNotice waiting { *api };

    // Script.
    const DedicatedInputSource* engine;
    std::unique_ptr<LuaSandbox> sandbox;
    std::array<RemoteSprite, spriteSlots> scriptSprites {};
    std::array<std::string, knobCount> parameterNames;
    int32_t sampleRate = 48000;
    SkelmorFrame outputFrame;
    std::array<int32_t, 64> seenIds {};
    int32_t seenCount = 0;
    bool processFailing = false;
    bool renderFailing = false;
    // The failure the panel is to show; a text of the program's own.
    std::atomic<const char*> failure { nullptr };
    std::array<char, 512> lastFailure {};
    OutOfTimeWindow recentBlocks;
    std::atomic<bool> switchedOff { false };
    TripleBuffer<std::array<char, 512>> errorText;
    ModuleLogLine logLine;
    // Panel.
    bool switchOffShown = false;
    std::atomic<uint64_t> renderCounter { 0 };
    // Whole frames of the script's sprites, each queued only when all of it fits.
    SpscRing<RemoteSprite> spriteQueue { spriteSlots + 1 };
    std::vector<RemoteSprite> takenSprites;
    std::vector<RemoteSprite> shownSprites;
    // Observation step.
    SkelmorFrame::Voice leadVoice {};
    double songPosition = 0.0;
};

class RemoteProcessor final : public ModuleHostProcessor
{
public:
    RemoteProcessor (ModuleAPI& motherApi, PluginHostID hostId, int32_t listenPort = RemoteModule::defaultListenPort,
                     int32_t answerPort = RemoteModule::defaultAnswerPort, const std::string& scriptPath = {},
                     const DedicatedInputSource* engine = nullptr);
    RemoteModule& GetRemote() const { return *static_cast<RemoteModule*> (module); }
};

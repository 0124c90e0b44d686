#pragma once

#include "common/TextRing.h"
#include "common/TripleBuffer.h"
#include "modules/framework/ModuleHostProcessor.h"
#include "modules/framework/WaitingNotice.h"
#include "modules/midi/DropOldestQueue.h"
#include "modules/scripting/LuaSandbox.h"
#include "modules/scripting/LuaPrelude.h"
#include "modules/scripting/OutOfTimeWindow.h"
#include "modules/scripting/PanelLauncher.h"
#include "modules/framework/ModuleLogLine.h"
#include "modules/scripting/WebSocketModule.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class DedicatedInputSource;
class FileTree;
struct LoadData;
struct lua_State;

// "Lua": a user's script (".lua", or a ".zip" holding one, or the ".lua" beside an ".html" page) gets every block's
// notes and returns the notes to play; it draws its panel through commands handed to the drawing side. The script
// runs in LuaJIT behind a prelude, in an environment of its own that holds only the toolkit and a few library names,
// with the JIT off and one budget of CPU time for all its calls of a block, and allocates only from its state's arena. A script runs only
// when the user allowed it (ScriptAllowList). A failed script keeps its error text, is never called again and lets
// the notes pass.
class LuaModule : public WebSocketModule
{
public:
    static constexpr int32_t spriteCapacity = 1000;
    static constexpr int32_t parameterSlots = 20;
    static constexpr int32_t descriptionSlots = 100;
    static constexpr int32_t describedSlots = 35;
    static constexpr int32_t commandCapacity = 100;
    static constexpr size_t maxCommandBytes = 256;
    static constexpr size_t maxRenderTextBytes = 64;
    static constexpr size_t maxScriptBytes = 1000000;
    static constexpr size_t maxShaderBytes = 65536;
    static constexpr size_t arenaBytes = size_t { 64 } << 20;
    static constexpr size_t maxErrorBytes = 512;
    // 60 s of stereo audio at 48 kHz.
    static constexpr size_t maxRecordedSamples = 2880000;
    // The CPU time a script may take in one block, all its calls together.
    static constexpr std::chrono::microseconds blockBudget { 2000 };
    // The CPU time the whole of a script's loading may take: its chunk, Initialize and the lists it gives.
    static constexpr std::chrono::microseconds setUpBudget { 500000 };
    // Page messages handed to the script in one block; the rest wait for the next.
    static constexpr int32_t maxMessagesPerBlock = 4;
    // Entries read of a table the script returns; the rest are not looked at.
    static constexpr int32_t maxReturnedEntries = 128;

    // One draw command on its way to the panel; a text command carries a copy of its text.
    struct RenderCommand
    {
        LuaSprite sprite {};
        std::array<char, maxRenderTextBytes> text {};
    };

    // The engine, when given, tells offline rendering.
    LuaModule (ModuleAPI& moduleApi, const std::string& scriptPath, const LoadData& state,
               int32_t port = WebSocketServer::defaultPort, const DedicatedInputSource* engine = nullptr);
    ~LuaModule() override;

    bool IsNoteEffect() const override { return true; }
    bool UsesStrings() const override { return true; }
    void Prepare (bool flag, int32_t sampleRate, int32_t blockSize) override;
    SkelmorFrame* ProcessNotes (SkelmorFrame* in) override;
    SkelmorFrame* Process (AudioBlock* audio, SkelmorFrame* frame, bool* extra) override;
    void ObserveFrame (SkelmorFrame* output) override;
    void DrawHeader (const std::string& title) override;
    void DrawPanel (const Sprite& area, const MouseState& mouse, const KeyState& keys, RenderLoop& loop) override;
    void DrawParameter (int32_t index, Texture* texture, bool highlight) override;
    PanelSize GetPanelSize (int32_t slot, int32_t columns) override;
    std::string GetDisplayName() const override;
    bool SaveState (ByteBuffer& writer, FileTree* patchArchive, bool embedResources) override;
    bool LoadState (const LoadData& state) override;
    void LoadFile (const std::string&) override {}

    // Frames between two looks at the script file's time.
    static constexpr int64_t scriptCheckInterval = 60;
    // Commands the panel keeps waiting at most; older ones are dropped.
    static constexpr size_t maxWaitingCommands = 199;
    static constexpr const char* savedVersion = "3.0.79";

    // The status text of an error: a line of the script's chunk is shown as the script's own line; other texts as
    // they are.
    static std::string StatusTextOf (const std::string& errorText);
    // A colour command's ARGB colour, each channel times 255.
    static uint32_t ColourOf (const LuaSprite& command);
    void SetLauncher (std::unique_ptr<PanelLauncher> replacement) { launcher = std::move (replacement); }
    // Whether the script waits for the user's leave to run, and the face's button that gives it.
    bool AwaitsAllowance() const { return ! pendingScript.empty(); }
    const Texture* AllowButton() const { return allowTexture; }
    // The maximised flag a loaded state carried; kept, not applied.
    bool WasSavedMaximised() const { return savedMaximised; }

    // The face's line about what it waits for: a script, or the audio blocks the script draws in.
    const WaitingNotice& Waiting() const { return waiting; }
    bool HasError() const { return errorFlag.load (std::memory_order_acquire); }
    // Drawing side: the latest error text, empty while there is none.
    std::string GetErrorText();
    const std::string& GetScriptPath() const { return scriptPath; }

    // Drawing side: asks the script for a frame in the next block, with the panel's mouse and shape.
    void RequestFrame (float windowWidth, float mouseX, float mouseY, int32_t clicks);
    bool PopRenderCommand (RenderCommand& out);
    bool PopCommand (std::string& out) { return commands.Pop (out); }
    // The notes the observation step saw: the note on each string 0..7 and the loudest.
    const SkelmorFrame::Voice& StringNote (int32_t string) const { return stringNotes[(size_t) string]; }
    const SkelmorFrame::Voice& LoudestNote() const { return loudestNote; }
    int32_t TimeCounter() const { return timeCounter.load(); }
    Texture* GetScriptTexture (int32_t number) const { return textures[(size_t) number]; }
    int32_t GetTextureShader (int32_t number) const { return textureShaders[(size_t) number]; }
    const std::string& GetKnobLabel (int32_t parameter) const { return knobLabels[(size_t) parameter]; }
    class CustomSelector;
    CustomSelector* GetSelector (int32_t parameter) const { return selectors[(size_t) parameter].get(); }

    // A selector a script's texture list asks for: its items, nothing stored when one is picked.
    class CustomSelector final : public SkelmorModule::DarkSlotMachineSelector
    {
    public:
        explicit CustomSelector (std::vector<std::string> itemTexts);
        int32_t Count() override { return (int32_t) items.size(); }
        std::string ItemText (int32_t item) override;
        void DoAction (int32_t) override {}
        int32_t Current() override { return 0; }

        const std::vector<std::string> items;
    };

private:
    // A function of the script's own that the module calls, and the text its failure starts with.
    struct ScriptFunction
    {
        const char* name;
        const char* failure;
    };
    static constexpr ScriptFunction initializeFunction { "Initialize", "error in Lua Initialize function" };
    static constexpr ScriptFunction messageFunction { "Message", "Lua message error: error running Lua function 'Message'" };
    static constexpr ScriptFunction processFunction { "Process", "Lua Process error: error running Lua function 'Process'" };
    static constexpr ScriptFunction recordingFunction { "Recording", "Lua: error running Lua function 'Recording'" };
    static constexpr ScriptFunction renderFunction { "Render", "Lua Render error: error running Lua function 'Render'" };

    // A call into the script under the running budget, of the script's function (none: the prelude's own), of what
    // build pushes (LuaSandbox::Call); false (the Lua message on the stack top) on failure.
    template <typename Build>
    bool Call (int32_t results, const ScriptFunction* function, Build&& build);
    // The text of a switch-off for lateness when no function of the script's own failed: the one that took the most
    // of the block's time ran out of it.
    std::string_view LateText();
    void Fail (std::string_view text, bool setFlag = true);
    // Fails the running script, and says so in the log.
    void SwitchOff (std::string_view text);
    void FailWithMessage (std::string_view prefix);
    // Whether the script defines the function of its own that the prelude calls; a script without it is switched off
    // with the failure text, which says so.
    bool Defines (const char* function, std::string_view failure);
    std::string ReadScript (const std::string& path);
    // A script the patch carries brings its page when the patch has one of the script's name: written beside the
    // script's copy, by the same road and the same checks as the script.
    void RestorePage (const std::string& scriptCopy, const LoadData& state);
    void LoadScript (const std::string& text);
    void DecodeShaders();
    void DecodeTextures();
    Texture* MakeTexture (int32_t number, int32_t kind, const std::string& entry);
    void AssignShader (int32_t number, int32_t shader);
    void ReplaySprites (int32_t count);
    void PushNotes (const SkelmorFrame& frame);
    void ApplyReturnedNotes();
    void HandleMessages();
    void QueryRecording();
    void RenderFrame (double position);
    void TakeCommands();
    // A block the script is not called in, or waits in for a collection, plays its last notes on, a block older:
    // passing the notes as they came would change a note it moved for that block and back, which a MIDI output
    // then plays as a new note.
    SkelmorFrame* HoldNotes();


    // Panel.
    void CheckScriptFile (int64_t frame);
    void OpenBrowserForCommands (RenderLoop& loop);
    void DrawAllowance (const Sprite& area, const MouseState& mouse, RenderLoop& loop);
    void DrawCommands (const Sprite& area, const MouseState& mouse, RenderLoop& loop);
    void DrawScriptTexture (const LuaSprite& command, const Sprite& area, const MouseState& mouse, RenderLoop& loop);
    void DrawHeaderButtons (const Sprite& area, const MouseState& mouse, RenderLoop& loop);
    bool ButtonClicked (const Sprite& button, Texture* texture, const MouseState& mouse, RenderLoop& loop);

    std::unique_ptr<LuaSandbox> sandbox;
    lua_State* lua = nullptr;
    std::atomic<bool> errorFlag { false };
    TripleBuffer<std::array<char, maxErrorBytes>> errorText;
    bool blockRunning = false;
    // A virtual machine's host can stretch a single call past the budget on the thread's own clock, which must not
    // end a sound script: a block out of time only passes its notes, unless its recent blocks were too late.
    OutOfTimeWindow recentBlocks;
    // The running block's first failure of a call out of time.
    std::array<char, maxErrorBytes> lateFailure {};
    size_t lateFailureLength = 0;
    // The latest call, and whether it found time left to run.
    const ScriptFunction* calledFunction = nullptr;
    bool calledFunctionRan = false;
    ModuleLogLine logLine;

    std::string scriptPath;
    int64_t scriptTime = 0;
    std::unique_ptr<FileTree> archive;
    juce::File scriptFolder;

    std::array<LuaSprite, spriteCapacity> sprites {};
    std::array<float, parameterSlots> parameterValues {};
    std::array<LuaModuleDesc, descriptionSlots> descriptions {};
    std::array<std::string, descriptionSlots> descriptionNames;

    TextRing commands { commandCapacity, maxCommandBytes };
    DropOldestQueue<RenderCommand, 1000> renderRing;
    std::atomic<int32_t> timeCounter { 0 };
    // Blocks whose notes the script processed, never set back: what the face waits for. The time counter restarts
    // every block while the transport stands, so the face seldom saw it move.
    std::atomic<int32_t> processedBlocks { 0 };
    std::array<float, 4> shaderValues { 0.1f, 0.3f, 0.5f, 0.7f };
    uint32_t currentColour = 0xff808080;
    std::array<Texture*, 256> textures {};
    std::array<int32_t, 256> shaderIds {};
    // The shader each script texture is drawn with (0 none).
    std::array<int32_t, 256> textureShaders {};
    std::array<int32_t, parameterSlots> textureKinds {};
    std::array<std::string, parameterSlots> knobLabels;
    std::array<std::unique_ptr<CustomSelector>, parameterSlots> selectors;

    // Audio side.
    const DedicatedInputSource* engine;
    int32_t sampleRate = 48000;
    SkelmorFrame inputCopy;
    SkelmorFrame outputFrame;
    double previousPosition = 0.0;
    std::array<int32_t, SkelmorFrame::voiceCapacity> keptIds {};
    int32_t keptCount = 0;
    std::string messageText;
    bool recording = false;
    bool recordingAsked = false;
    std::vector<float> recordedLeft;
    std::vector<float> recordedRight;
    std::array<float, 8> stringBends {};
    std::array<char, maxCommandBytes> commandText {};

    // Written by the drawing side.
    std::atomic<bool> renderRequest { false };
    WaitingNotice waiting { *api };
    std::atomic<float> windowWidth { 0.0f };
    std::atomic<float> mouseX { 0.0f };
    std::atomic<float> mouseY { 0.0f };
    std::atomic<int32_t> clicks { 0 };

    // Observation step.
    std::array<SkelmorFrame::Voice, 8> stringNotes {};
    SkelmorFrame::Voice loudestNote {};

    // Panel.
    std::unique_ptr<PanelLauncher> launcher = std::make_unique<PanelLauncher>();
    Texture* appOrMaximiseTexture = nullptr;
    Texture* codeTexture = nullptr;
    Texture* allowTexture = nullptr;
    int64_t frameCounter = 0;
    int64_t lastScriptCheck = 0;
    std::string shownStatus;
    // The text of a script that waits for the user's leave, and whether it came out of a patch (allowed by its
    // text, as each load writes it out anew) rather than from the user's own folders (allowed by its path).
    std::string pendingScript;
    bool pendingFromPatch = false;
    bool savedMaximised = false;
    // The first command of a frame the script is still rendering in the current block: drawn with that frame, at
    // the next panel frame.
    RenderCommand heldCommand;
    bool commandHeld = false;
};

// The rack node "Lua": the module list's Lua module (no script until one is chosen or the saved state names one), or
// a script file's.
class LuaProcessor final : public ModuleHostProcessor
{
public:
    LuaProcessor (ModuleAPI& motherApi, PluginHostID hostId, const LoadData& state, const std::string& scriptPath = {},
                  const DedicatedInputSource* engine = nullptr);

    // The module list's node says it shifts pitches; a script file's node reports what any module node does.
    ProcessorCapabilities GetCapabilities() override;

private:
    const bool fromModuleList;
};

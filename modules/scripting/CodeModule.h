#pragma once

#include "modules/framework/ModuleHostProcessor.h"
#include "rack_api/SkelmorFrame.h"
#include "modules/framework/SkelmorModule.h"
#include "ui/views/SlotMachineSelector.h"
#include "modules/scripting/CodeTree.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

// "Code": a sustain pedal for tracked notes. With its switch on, notes that end at the input go on sounding in its
// output, dying away over the release time ("PIANO-TYPE") or held as they were, admitting no new note ("HOLD CHORD").
// Its panel edits a program tree read from the data folder's "Skins/DIZI/Vevevir.skin".
class CodeModule final : public SkelmorModule
{
public:
    static constexpr int32_t releaseParameter = 3;
    static constexpr int32_t switchParameter = 7;
    static constexpr float defaultRelease = 0.7f;
    static constexpr int32_t maxHeldVoices = 8;
    static constexpr int32_t glyphCount = 95;
    // A character cell is this much of its height wide: the monospace face's own proportion, which its letters
    // need to be read at the rack's sizes.
    static constexpr float cellWidthPerHeight = 0.48f;
    // The renderer's text style of the monospace face.
    static constexpr int monospaceStyle = 3;
    // The editor shows at most 30 rows, fewer where the panel is too low for rows that can be read, and scrolls 73
    // more.
    static constexpr int32_t visibleRows = 30;
    static constexpr float smallestRowPixels = 14.0f;
    static constexpr float lowestScroll = -73.0f;

    // Where the face puts its parts, in the panel's units: under the header band the editor, then a row with the
    // release knob, the save button, the hold switch and the kind reel side by side.
    struct FaceLayout
    {
        Sprite editor, text, releaseKnob, save, holdSwitch, kindReel;
        int32_t rows = visibleRows;
        float cellHeight = 0.0f;
        float cellWidth = 0.0f;
    };
    static FaceLayout LayOut (const Sprite& panel);
    static constexpr const char* skinPath = "Skins/DIZI/Vevevir.skin";

    enum Kind : int32_t
    {
        pianoType = 0,
        holdChord = 1
    };

    class Selector final : public SkelmorModule::SlotMachineSelector
    {
    public:
        explicit Selector (CodeModule& owner) : SlotMachineSelector (3), module (owner) {}
        int32_t Count() override { return 2; }
        std::string ItemText (int32_t item) override;
        void DoAction (int32_t item) override { module.kind.store (item == holdChord ? holdChord : pianoType); }
        int32_t Current() override { return module.kind.load(); }

    private:
        CodeModule& module;
    };

    explicit CodeModule (ModuleAPI& moduleApi);

    bool IsNoteEffect() const override { return true; }
    void Prepare (bool flag, int32_t sampleRate, int32_t blockSize) override;
    SkelmorFrame* ProcessNotes (SkelmorFrame* in) override;
    SkelmorFrame* Process (AudioBlock*, SkelmorFrame* frame, bool*) override { return frame; }
    void DrawParameter (int32_t index, Texture* texture, bool highlight) override;
    void DrawPanel (const Sprite& area, const MouseState& mouse, const KeyState& keys, RenderLoop& loop) override;
    bool SaveSettings (ByteBuffer& writer) override;
    bool LoadState (const LoadData& state) override;
    PanelSize GetPanelSize (int32_t slot, int32_t columns) override;

    // The release knob's text: the release time in whole seconds and tenths, both cut short ("4.8s").
    static std::string ReleaseText (float control);
    // The factor a released note's pressure and brightness take each block.
    static double DecayFactor (bool switchOn, int32_t kind, float release, double msPerStep);
    // The tree of the shipped skin, written to the data folder when it is missing there.
    static const char* const exampleSkin;

    // Rebuilds the layout and keeps the program texts of the tree, which also go to the log.
    void SaveProgram();
    const std::vector<std::string>& GetProgramTexts() const { return programTexts; }
    CodeTreeEditor& GetEditor() { return editor; }
    // The texture of a character's cell; null outside 32 to 126.
    Texture* GlyphOf (char c) const { return c >= 32 && c <= 126 ? glyphs[(size_t) (c - 32)] : nullptr; }
    int32_t GetKind() const { return kind.load(); }
    float GetScroll() const { return scroll; }

    std::atomic<int32_t> kind { pianoType };
    Selector selector { *this };
    Texture* background = nullptr;
    Texture* saveButton = nullptr;
    Texture* scrollThumb = nullptr;
    Texture* selectorTexture = nullptr;

private:
    void ReadSkin();
    void DrawEditor (const FaceLayout& layout, const MouseState& mouse, RenderLoop& loop);

    SkelmorFrame held;
    int32_t sampleRate = 48000;
    std::atomic<float> level { 0.0f };

    CodeTreeEditor editor;
    std::vector<std::string> programTexts;
    float scroll = 0.0f;
    std::array<Texture*, glyphCount> glyphs {};
};

class CodeProcessor final : public ModuleHostProcessor
{
public:
    CodeProcessor (ModuleAPI& motherApi, PluginHostID hostId, const LoadData& state);
    CodeModule& GetCode() const { return *static_cast<CodeModule*> (module); }
};

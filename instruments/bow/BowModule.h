#pragma once

#include "instruments/bow/BowDisplaySnapshot.h"
#include "instruments/bow/BowEnsemble.h"
#include "modules/framework/AudioBlock.h"
#include "modules/framework/SkelmorModule.h"
#include "ui/views/SlotMachineSelector.h"
#include "modules/synths/keyboards/KeyboardInstrumentProcessor.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

// "Bow Section": the tracked notes played by a physically modelled string section, one dry solo player or two to
// eight players of one family or Mixed, in unison or divisi, seated in stereo with entry delays and a shared room.
// Its stereo output replaces the slot's audio; switched off, the guitar passes through. The notes pass on.
class BowModule final : public SkelmorModule
{
public:
    static constexpr const char* rackName = "Bow Section";
    static constexpr int32_t knobCount = 14;

    enum Knob : int32_t
    {
        enable = 0,
        technique = 1,
        dynamics = 2,
        weight = 3,
        contact = 4,
        separation = 5,
        pickAttack = 6,
        fretNoise = 7,
        divisi = 8,
        players = 9,
        tightness = 10,
        crescendo = 11,
        harmonicTouch = 12,
        lineup = 13
    };

    // A reel over one of the list knobs: a constant knob takes the chosen item, any other source only shows the item
    // its last evaluated value selects. It shows the one item chosen, at the reel's height: the selector row is a
    // ninth of the panel's height, in which three rows would not read.
    class BowSelector final : public SkelmorModule::DarkSlotMachineSelector
    {
    public:
        BowSelector (BowModule& owner, int32_t knob);
        int32_t Count() override;
        std::string ItemText (int32_t item) override;
        void DoAction (int32_t item) override;
        int32_t Current() override;

        BowModule& owner;
        const int32_t knob;
        // The index and the divisi texts (ensemble or solo) the reel was last drawn with.
        int32_t drawnIndex = -1;
        bool drawnEnsembleTexts = false;
    };

    static const char* Key (int32_t index);
    static const char* HelpText (int32_t index);
    static float DefaultValue (int32_t index);
    // The item a selector knob's value selects; NaN gives the knob's default item.
    static int32_t SelectorIndex (int32_t knob, float value);
    // 2 (pizzicato) from 0.75 up, else 0 (bowed).
    static int32_t TechniqueClass (float value) { return value >= 0.75f ? 2 : 0; }

    explicit BowModule (ModuleAPI& moduleApi);
    ~BowModule() override;

    float GetParameterValue (int32_t index, bool audioSide) override;
    // Builds the section for a new rate of 22050 to 192000 Hz, silences it for the same rate, frees it otherwise.
    void Prepare (bool flag, int32_t sampleRate, int32_t blockSize) override;
    SkelmorFrame* Process (AudioBlock* audio, SkelmorFrame* frame, bool* extra) override;
    bool SaveSettings (ByteBuffer& writer) override;
    bool LoadState (const LoadData& state) override;
    bool ParameterChanged (int32_t index) override;
    PanelSize GetPanelSize (int32_t slot, int32_t columns) override;
    void DrawHeader (const std::string& title) override;
    void DrawParameter (int32_t index, Texture* texture, bool highlight) override;
    void Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop) override;

    // The face's texts: the crescendo knob's swell time, the harmonic touch knob's place, and the notes a seated
    // player shows on the seating chart (the lower first, -1 for none).
    static std::string CrescendoText (float value);
    static std::string HarmonicTouchText (float value);
    static std::string PlayerNotesText (int32_t first, int32_t second);
    // 2 (pizzicato) when the technique knob shows 0.75 or more, else 0.
    int32_t CurrentTechniqueClass();

    // The value last evaluated on the audio thread.
    float KnobValue (int32_t index) const { return knobValues[(size_t) index].load (std::memory_order_relaxed); }
    // The value the face shows: the knob's own for a constant, else the one last evaluated.
    float ShownValue (int32_t index);
    BowSelector& Selector (int32_t knob);
    // The newest snapshot the audio side published; never waits.
    const BowDisplaySnapshot& ReadSnapshot();
    // Hands a snapshot to the face, as the audio side does after each block; never waits.
    void PublishSnapshot (const BowDisplaySnapshot& snapshot);
    // The picture's marker images and drawings, for the face's tests.
    struct PictureTextures
    {
        std::array<Texture*, 4> families;
        Texture* seating;
        Texture* bar;
        Texture* finger;
        Texture* openString;
        Texture* touch;
        Texture* pluck;
        Texture* idle;
        std::array<Texture*, 8> players;
    };
    PictureTextures Pictures() const
    {
        return { familyPictures, seatingChart, barImage, fingerImage, openStringImage, touchImage, pluckImage, idleDot, playerTexts };
    }
    const BowEnsemble* Ensemble() const { return ensemble.get(); }
    int32_t PreparedRate() const { return preparedRate; }

    // A note's controls from the section's knobs (lead: store the values the face shows; noteFlag: evaluate the
    // technique even without a voice).
    BowNoteControls EvaluateNoteControls (const SkelmorFrame::Voice* voice, bool lead, bool noteFlag);

private:
    float Evaluate (int32_t knob, const SkelmorFrame::Voice* voice, bool store);
    void ResetModel();
    void Publish (const BowSnapshotVoices& voices);
    void PublishEmpty();
    // Makes the snapshot the audio side has filled the newest, and takes the one the face left as its next.
    void HandOverSnapshot();
    // One block's chair voices after the lead and the partner are known; true when a chord assignment was made.
    bool AssignChord (const SkelmorFrame& frame, int32_t frameCount, const SkelmorFrame::Voice* lead, bool partnerFound,
                      bool stringInput);
    void AssignChairsWithoutChord (const SkelmorFrame::Voice* lead, const SkelmorFrame::Voice* partner,
                                   std::optional<BowFamily> leadFamily, std::optional<BowFamily> partnerFamily,
                                   bool divisiMode);
    // What both render paths take from the block: the string plane (none without six-string input), the frame that
    // may give double stops, the block's lead and its pick attack, and the fret-noise amount.
    struct BlockInput
    {
        const StringBuffer* strings;
        const SkelmorFrame* doubleStops;
        const SkelmorFrame::Voice* lead;
        double pickAttack;
        double fretNoise;
    };
    void RenderSolo (StereoBuffer& out, int32_t n, const SkelmorFrame::Voice* lead, const BlockInput& input);
    void RenderSection (StereoBuffer& out, int32_t n, const SkelmorFrame::Voice* groupLead, const BlockInput& input,
                        float looseness, float roomTarget);

    // The face (BowModuleFace.cpp).
    void PlaceSelector (BowSelector& selector, const Sprite& area, const MouseState& mouse);
    void PlaceGridKnob (const Sprite& lower, int32_t row, int32_t column, int32_t knob, const MouseState& mouse);
    struct PictureFrame;
    void DrawPicture (const Sprite& picture, int32_t lineupIndex, const Sprite& panel, RenderLoop& loop);
    void DrawSeatingChart (PictureFrame& frame);
    void DrawStringDiagram (PictureFrame& frame, int32_t lineupIndex);
    void DrawPictureBar (PictureFrame& frame, float x1, float x2, float y, float thickness);
    void DrawStringMarkers (PictureFrame& frame, int32_t family, const BowVoiceView& voice);
    void AddPictureSprite (PictureFrame& frame, Texture* texture, float x, float y, float w, float h, float meter = 0.0f);
    void DrawMarkerImages();

    Texture* cableIcon = nullptr;
    std::array<Texture*, 4> familyPictures {};
    Texture* barImage = nullptr;
    Texture* fingerImage = nullptr;
    Texture* openStringImage = nullptr;
    Texture* touchImage = nullptr;
    Texture* pluckImage = nullptr;
    Texture* seatingChart = nullptr;
    Texture* idleDot = nullptr;
    std::array<Texture*, 8> playerTexts {};
    std::array<std::array<int32_t, 2>, 8> playerTextNotes {};
    std::array<BowDisplaySnapshot, 3> displaySnapshots {};
    std::atomic<int32_t> sharedSnapshot { 2 };
    std::atomic<int32_t> writeSnapshot { 0 };
    std::atomic<int32_t> readSnapshot { 1 };
    bool faceReady = false;
    BowSelector lineupSelector, playersSelector, divisiSelector, techniqueSelector;
    std::unique_ptr<BowEnsemble> ensemble;
    std::array<std::atomic<float>, knobCount> knobValues {};
    std::array<int32_t, 4> drawnTechnique { -1, -1, -1, -1 };
    int32_t preparedRate = 0;
    bool wasEnabled = false;

    // One block's working records.
    std::array<const SkelmorFrame::Voice*, BowEnsemble::chairCount> chairVoices {};
    BowPickEvent pickEvent;
    std::array<float, 128> scratch {};
    std::array<float, 65> halfScratch {};
};

using BowProcessor = KeyboardInstrumentProcessor<BowModule, 4>;

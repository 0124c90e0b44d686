#pragma once

#include "instruments/brass/BrassEngine.h"
#include "instruments/brass/StringAttackTracker.h"
#include "instruments/brass/VoiceInstrumentProcessor.h"
#include "modules/framework/SkelmorModule.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

class RenderLoop;
class Texture;
struct MouseState;
struct Sprite;

namespace brass
{
    // What the six solo modules differ in: the voice, the name, the playing range, the knob after the first six (an
    // octave shift, the lip vibrato with the trumpet's straight mute, or the horn's bell hand) and the face.
    enum class SoloExtra
    {
        none,
        octave,
        vibrato,
        bellHand
    };

    struct SoloTenorTrombone
    {
        using Voice = TenorTromboneVoice;
        static constexpr const char* rackName = "Tenor Trombone";
        static constexpr double low = 39.5, high = 70.5;
        static constexpr SoloExtra extra = SoloExtra::none;
        static constexpr bool straightMute = false;
        static constexpr int32_t picture = tenorTrombone;
        static constexpr const char* idleCaption = "Slide";
    };
    struct SoloBassTrombone
    {
        using Voice = BassTrombone;
        static constexpr const char* rackName = "Bass Trombone";
        static constexpr double low = 21.5, high = 70.5;
        static constexpr SoloExtra extra = SoloExtra::octave;
        static constexpr bool straightMute = false;
        static constexpr int32_t picture = bassTrombone;
        static constexpr const char* idleCaption = "Slide + rotors";
    };
    struct SoloTrumpet
    {
        using Voice = TrumpetVoice;
        static constexpr const char* rackName = "Bb Trumpet";
        static constexpr double low = 51.5, high = 82.5;
        static constexpr SoloExtra extra = SoloExtra::vibrato;
        static constexpr bool straightMute = true;
        static constexpr int32_t picture = trumpet;
        static constexpr const char* idleCaption = "Valves";
        // The vibrato knob's full swing in cents.
        static constexpr double vibratoCents = 42.0;
    };
    struct SoloFlugelhorn
    {
        using Voice = FlugelhornVoice;
        static constexpr const char* rackName = "Flugelhorn";
        static constexpr double low = 51.5, high = 82.5;
        static constexpr SoloExtra extra = SoloExtra::vibrato;
        static constexpr bool straightMute = false;
        static constexpr int32_t picture = flugelhorn;
        static constexpr const char* idleCaption = "Valves";
        static constexpr double vibratoCents = 32.0;
    };
    struct SoloFrenchHorn
    {
        using Voice = FrenchHornVoice;
        static constexpr const char* rackName = "French Horn";
        static constexpr double low = 34.5, high = 77.5;
        static constexpr SoloExtra extra = SoloExtra::bellHand;
        static constexpr bool straightMute = false;
        static constexpr int32_t picture = frenchHorn;
        static constexpr const char* idleCaption = "Valves";
    };
    struct SoloTuba
    {
        using Voice = TubaVoice;
        static constexpr const char* rackName = "Tuba";
        static constexpr double low = 19.5, high = 65.5;
        static constexpr SoloExtra extra = SoloExtra::octave;
        static constexpr bool straightMute = false;
        static constexpr int32_t picture = tuba;
        static constexpr const char* idleCaption = "Valves";
    };
}

namespace brass
{
    // The solo panel's picture area: the instrument's picture on its dark card with a base line, its marks from the
    // display word's mechanism bits (the mute or hand at extra), and a level bar along the base line (level 0..255).
    // Nothing in an area narrower or lower than a pixel.
    void DrawSoloBrassPicture (RenderLoop& loop, const Sprite& area, int32_t instrument, uint32_t word, uint32_t level,
                               Texture* picture, Texture* bar, Texture* mechanism, float extra);
}

// A single brass instrument on the newest tracked note in its range, which it follows through bends past the range;
// when that note ends it slurs to an older held one. A crescendo of up to three seconds, the instrument's own knobs,
// and a face with the instrument's mechanism, a caption of the note and partial, and a level bar. Mono output
// replaces the slot's audio; the notes pass on.
template <typename Member>
class SoloBrassModule final : public SkelmorModule
{
public:
    using Voice = typename Member::Voice;
    static constexpr const char* rackName = Member::rackName;
    static constexpr int32_t parameterCount = Member::straightMute ? 8 : Member::extra == brass::SoloExtra::none ? 6 : 7;

    enum Parameter : int32_t
    {
        enable = 0,
        breath = 1,
        embouchure = 2,
        tongue = 3,
        crescendo = 4,
        pickAttack = 5,
        extra = 6,
        straightMute = 7
    };

    static const char* Key (int32_t index);
    static const char* Label (int32_t index);
    static const char* HelpText (int32_t index);
    static float DefaultValue (int32_t index);
    // The knob's value text for a plain value v ("" where the knob shows its percentage).
    static std::string KnobText (int32_t index, float v);
    // The caption for a display word: note, octave and partial, or what the idle mechanism is.
    static std::string CaptionText (uint32_t word);
    // The octave shift (-2, -1 or 0) of an octave knob value; concert pitch when it is not a number.
    static int32_t OctaveShift (float v);

    explicit SoloBrassModule (ModuleAPI& moduleApi);

    // Prepares the voice for a rate of 22050 to 192000 Hz, else leaves the module silent.
    void Prepare (bool flag, int32_t sampleRate, int32_t blockSize) override;
    SkelmorFrame* Process (AudioBlock* audio, SkelmorFrame* frame, bool* extra) override;
    bool SaveSettings (ByteBuffer& writer) override;
    bool LoadState (const LoadData& state) override;
    void DrawParameter (int32_t index, Texture* texture, bool highlight) override;
    void Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop) override;
    PanelSize GetPanelSize (int32_t slot, int32_t columns) override;

    // The knob's value for the face: the last evaluated one for a modulated knob, else the knob's own.
    float ShownValue (int32_t index);

    std::array<std::atomic<float>, 8> knobValues {};
    // Bits 0-11 the mechanism, 12-19 the level, 20-26 the followed note, 27-31 the partial.
    std::atomic<uint32_t> displayWord { 0 };
    std::unique_ptr<Voice> voice = std::make_unique<Voice>();
    brass::StringAttackTracker tracker;
    bool prepared = false;
    int32_t sampleRate = 0;
    int32_t followedNoteId = 0;
    int32_t followedAge = 0;
    int32_t octaveShift = 0;
    bool running = false;
    Texture* pictureTexture = nullptr;
    Texture* barTexture = nullptr;
    Texture* mechanismTexture = nullptr;
    Texture* captionTexture = nullptr;
    int32_t shownCaptionKey = -1;

private:
    float Evaluate (int32_t index, const SkelmorFrame::Voice* note, bool store = true);
    // Silences the voice and clears the note bookkeeping, without recomputing anything: safe on the audio thread.
    void SwitchOff();
};

using SoloTenorTromboneModule = SoloBrassModule<brass::SoloTenorTrombone>;
using SoloBassTromboneModule = SoloBrassModule<brass::SoloBassTrombone>;
using SoloTrumpetModule = SoloBrassModule<brass::SoloTrumpet>;
using SoloFlugelhornModule = SoloBrassModule<brass::SoloFlugelhorn>;
using SoloFrenchHornModule = SoloBrassModule<brass::SoloFrenchHorn>;
using SoloTubaModule = SoloBrassModule<brass::SoloTuba>;

using SoloTenorTromboneProcessor = VoiceInstrumentProcessor<SoloTenorTromboneModule>;
using SoloBassTromboneProcessor = VoiceInstrumentProcessor<SoloBassTromboneModule>;
using SoloTrumpetProcessor = VoiceInstrumentProcessor<SoloTrumpetModule>;
using SoloFlugelhornProcessor = VoiceInstrumentProcessor<SoloFlugelhornModule>;
using SoloFrenchHornProcessor = VoiceInstrumentProcessor<SoloFrenchHornModule>;
using SoloTubaProcessor = VoiceInstrumentProcessor<SoloTubaModule>;

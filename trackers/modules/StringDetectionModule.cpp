/*
 * Assigns each new input voice to a guitar string by comparing the harmonics in the audio with a
 * template for every string and fret, and puts out a frame with at most one voice per string.
 * Process feeds the transform, then either learns templates and passes the input through, or runs
 * Detect to admit new voices and Update to follow the admitted ones. Render draws the knob, the
 * string rows and the templates, and starts or stops learning. The drawing and processing sides
 * share the templates, the learning requests, the activity flags and the takeover counts as
 * atomics.
 */
#include "trackers/modules/StringDetectionModule.h"

#include "modules/framework/ModuleParameterText.h"
#include "modules/framework/PanelWidgets.h"
#include "state/LoadData.h"
#include "state/TextTree.h"
#include "ui/render/Texture.h"
#include "ui/views/MouseState.h"
#include "ui/views/RenderLoop.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <string>

namespace
{
    constexpr uint32_t barGrey = 0xffb3b3b3;
    constexpr int32_t seededEntries = 16;
    constexpr const char* helpText = "String detection generally doesnt work, but may be used for creative purposes.";
    const std::string lostNote = "String detetion: string takeover, lost note";
    const std::string skipNote = "String detetion: string takeover, skip note";
    const SkelmorFrame noVoices;

    // Frequency in Hz of a pitch in semitones: 69 gives 6.875 * 2^(72/12) = 440.
    float HarmonicBase (float pitch)
    {
        return 6.875f * std::pow (2.0f, (pitch + 3.0f) / 12.0f);
    }

    // Keeps the order of the remaining voices by moving the later ones down a place, so a pointer
    // to the removed voice then points at its successor. The index must be below the frame's
    // count.
    void RemoveVoice (SkelmorFrame& frame, int32_t index)
    {
        std::move (frame.voices + index + 1, frame.voices + frame.count, frame.voices + index);
        --frame.count;
    }

    void Queue (RenderLoop& loop, Texture* texture, float x, float y, float w, float h, uint8_t kind)
    {
        if (texture == nullptr)
            return;
        loop.layers[loop.currentLayer == 1 ? 1 : 0].push_back ({ x, y, w, h, texture, 1.0f, kind, loop.currentColour });
    }
}

StringDetectionModule::StringDetectionModule (ModuleAPI& moduleApi) : SkelmorModule (moduleApi)
{
    for (int32_t s = 0; s < stringCount; ++s)
        for (int32_t k = 0; k < fretCount; ++k)
        {
            float entries[entryCount];
            // Every fret starts with a modelled template, so strings can be told apart before
            // anything is learnt.
            ModelTemplate (api->GetStringTuning (s) + k, k, entries);
            for (int32_t j = 0; j < entryCount; ++j)
                templates[s][k][j].store (entries[j], std::memory_order_relaxed);
        }

    if (sources != nullptr)
        StoreModulationValue (sources[pickupParameter], 0.5f);
    api->SetParameterHelpText (api->GetHostId(), pickupParameter, helpText);

    barTexture = api->CreateTexture (1);
    if (barTexture != nullptr)
    {
        barTexture->SetColour (barGrey);
        barTexture->DrawRectangle (0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
    }
}

StringDetectionModule::~StringDetectionModule() = default;

// Harmonic j weighs 1 / j^(fret / 3): equal weights on the open string, a fall with the fourth
// power at fret 12. Entry 1 gets the same weight as entry 2, 0.0625 each at fret 12 before
// scaling. Entry 0, the zero frequency, stays 0.
void StringDetectionModule::ModelTemplate (int32_t note, int32_t fret, float (&entries)[entryCount])
{
    std::fill (std::begin (entries), std::end (entries), 0.0f);
    const double f0 = 6.875 * std::pow (2.0, (note + 3) / 12.0);
    // Counts the harmonics up to 13 kHz: note 40 is about 82.4 Hz and has 157. A fundamental above
    // that limit leaves the template all zero, which BestString can't choose.
    const int32_t n = (int32_t) std::floor (13000.0 / f0);
    if (n < 1)
        return;

    const double exponent = fret / 3.0;
    double sum = std::pow (2.0, -exponent);
    entries[1] = (float) sum;
    for (int32_t j = 2; j <= n; ++j)
    {
        const double weight = std::pow (1.0 / j, exponent);
        // The sum also takes in harmonics past the last entry, so the kept entries may add up to
        // less than 1. For note 40 on an open string each becomes 1/157.
        sum += weight;
        if (j < entryCount)
            entries[j] = (float) weight;
    }
    for (auto& entry : entries)
        entry = (float) (entry / sum);
}

void StringDetectionModule::Prepare (bool, int32_t rate, int32_t)
{
    if (rate <= 0)
        return;
    // Above about 88 kHz the window would outgrow the transform; it is held at the transform's length.
    const auto window = (uint32_t) std::clamp ((int64_t) std::floor (rate / 21.6), (int64_t) 2, (int64_t) fftSize);
    stft = std::make_unique<STFT> (window, (uint32_t) fftSize, 17u);
    // Bins are spaced by the transform's length, not the window's, so a frequency times this
    // factor is its bin. The window itself is 2222 samples at 48 kHz.
    binsPerHz = (float) fftSize / (float) rate;
}

void StringDetectionModule::StartLearning (int32_t string)
{
    if (string < 0 || string >= stringCount)
        return;
    // The clear request goes first: once Process sees the new learning string, the request to
    // empty its templates is already there. Process does the clearing, so the drawing side never
    // writes templates while audio runs.
    pendingClear.exchange (string);
    learnString.exchange (string);
}

void StringDetectionModule::StopLearning()
{
    learnString.exchange (-1);
}

// Reads the newest spectrum at multiples of the pitch's fundamental, entry 0 being the
// zero-frequency bin. Harmonics past the last bin read 0, and without a transform all entries do,
// which makes BestString answer -1. Each call runs a whole analysis and overwrites magnitudes.
void StringDetectionModule::SampleHarmonics (float pitch, float (&values)[entryCount])
{
    std::fill (std::begin (values), std::end (values), 0.0f);
    if (stft == nullptr)
        return;
    stft->AnalyseZeroPhase (magnitudes, nullptr, binCount);
    const float f0 = HarmonicBase (pitch);
    for (int32_t j = 0; j < entryCount; ++j)
    {
        // Adding 0.5 before the floor picks the nearest bin: 37.6 becomes 38.
        const auto bin = (int64_t) std::floor ((float) j * f0 * binsPerHz + 0.5f);
        values[j] = bin >= 0 && bin < binCount ? magnitudes[bin] : 0.0f;
    }
}

SkelmorFrame* StringDetectionModule::Process (AudioBlock* audio, SkelmorFrame* frame, bool*)
{
    if (audio == nullptr || audio->count != blockSize)
        return nullptr;

    MixToMono (*audio, mono);
    if (stft != nullptr)
        stft->PushSamples (mono, blockSize, 1.0f);

    // A missing frame counts as one without voices, so Update ends whatever is still sounding in
    // the output.
    const SkelmorFrame& input = frame != nullptr ? *frame : noVoices;

    const int32_t learning = learnString.load();
    if (learning >= 0)
    {
        // Taking the request by exchange keeps later blocks from clearing again and wiping the
        // frets learnt since.
        if (pendingClear.exchange (-1) == learning)
            for (auto& fret : templates[learning])
                for (auto& entry : fret)
                    entry.store (0.0f, std::memory_order_relaxed);
        Learn (input, learning);
        // While learning, the output frame is left as it was; voices that ended meanwhile are
        // dropped by the first Update afterwards.
        return frame;
    }

    // Detect comes first so that a voice it admits gets its measured pitch and pressure from
    // Update in the same block. It also means that a voice whose input has just ended still holds
    // its string during Detect.
    Detect (input);
    Update (input);
    return &output;
}

// Stores the harmonics of each voice of age 1 as the template of the fret its key has on this
// string: key 45 on a string tuned to 40 teaches fret 5. A repeated fret is overwritten, not
// averaged, and keys outside the string's range are ignored.
void StringDetectionModule::Learn (const SkelmorFrame& input, int32_t string)
{
    const int32_t count = std::clamp (input.count, 0, SkelmorFrame::voiceCapacity);
    for (int32_t i = 0; i < count; ++i)
    {
        const auto& voice = input.voices[i];
        if (voice.age != 1)
            continue;
        const int32_t fret = voice.key - api->GetStringTuning (string);
        if (fret < 0 || fret >= fretCount)
            continue;

        float values[entryCount];
        SampleHarmonics (voice.NewestPitch(), values);
        float sum = 0.0f;
        for (auto& value : values)
        {
            // The root narrows the gap between strong and weak harmonics: magnitudes 9 and 1
            // become 3 and 1, stored as 0.75 and 0.25 if the others are zero. With no signal at
            // all the template becomes zero instead of dividing by zero.
            value = std::sqrt (value);
            sum += value;
        }
        for (int32_t j = 0; j < entryCount; ++j)
            templates[string][fret][j].store (sum > 0.0f ? values[j] / sum : 0.0f, std::memory_order_relaxed);
    }
}

int32_t StringDetectionModule::BestString (float pitch)
{
    float values[entryCount];
    SampleHarmonics (pitch, values);
    float valueNorm = 0.0f;
    for (int32_t j = 1; j < entryCount; ++j)
        valueNorm += values[j] * values[j];
    valueNorm = std::sqrt (valueNorm);

    const auto key = (int32_t) std::lround (pitch);
    int32_t best = -1;
    float bestScore = 0.0f;
    for (int32_t s = 0; s < stringCount; ++s)
    {
        const int32_t fret = key - api->GetStringTuning (s);
        if (fret < 0 || fret >= fretCount)
            continue;
        float dot = 0.0f, templateNorm = 0.0f;
        for (int32_t j = 1; j < entryCount; ++j)
        {
            const float t = templates[s][fret][j].load (std::memory_order_relaxed);
            dot += t * values[j];
            templateNorm += t * t;
        }
        templateNorm = std::sqrt (templateNorm);
        const float score = templateNorm > 0.0f && valueNorm > 0.0f ? dot / (templateNorm * valueNorm) : 0.0f;
        // A tie stays with the lower string index. A fret cleared for learning and not yet played
        // scores 0, so its string can't be chosen for that key.
        if (score > bestScore)
        {
            best = s;
            bestScore = score;
        }
    }
    return best;
}

void StringDetectionModule::Detect (const SkelmorFrame& input)
{
    const int32_t count = std::clamp (input.count, 0, SkelmorFrame::voiceCapacity);
    for (int32_t i = 0; i < count; ++i)
    {
        const auto& voice = input.voices[i];
        if (voice.age != 1)
            continue;
        const int32_t best = BestString (voice.NewestPitch());
        if (best < 0)
            continue;

        // Pressures below 1 count as 1 on both sides, so two very quiet notes tie and the sounding
        // one stays. Against a sounding 50, a new 60 takes the string over and another 50 is
        // skipped.
        const float pressure = std::max (voice.NewestPressure(), 1.0f);
        const auto sounding = std::find_if (output.voices, output.voices + output.count,
                                            [best] (const SkelmorFrame::Voice& v) { return v.string == best; });
        if (sounding != output.voices + output.count)
        {
            if (pressure > std::max (sounding->NewestPressure(), 1.0f))
            {
                RemoveVoice (output, (int32_t) (sounding - output.voices));
                // Only counted here; LogTakeovers writes the message later from Render.
                lostNotes.fetch_add (1, std::memory_order_relaxed);
            }
            else
            {
                skippedNotes.fetch_add (1, std::memory_order_relaxed);
                continue;
            }
        }

        if (voice.key < 2 || voice.key > 127 || pressure > 10000.0f || output.count > SkelmorFrame::admissionLimit)
            continue;
        auto& added = output.voices[output.count++];
        added = SkelmorFrame::Voice {};
        added.string = best;
        added.nid = voice.nid;
        added.key = voice.key;
        added.legato = voice.legato;
        added.strike = pressure;
        // Fills the histories with steady values, so looking back from the first block finds the
        // key and the strike pressure. Update then adds the measured values, with pressure held to
        // 1000: a strike of 5000 is seeded as 5000 and followed by 1000.
        for (int32_t n = 0; n < seededEntries; ++n)
        {
            PushHistory (added.pitch, added.pitchHead, (float) voice.key);
            PushHistory (added.pressure, added.pressureHead, pressure);
            PushHistory (added.brightness, added.brightnessHead, 0.5f);
            PushHistory (added.aux, added.auxHead, 0.0f);
        }
    }
}

// Follows each output voice by the nid of its input voice while keeping the string Detect gave it.
// A voice whose nid is no longer in the input isn't listed as kept and so ends here.
void StringDetectionModule::Update (const SkelmorFrame& input)
{
    std::array<float, stringCount> activity {};
    const int32_t inputCount = std::clamp (input.count, 0, SkelmorFrame::voiceCapacity);
    size_t kept = 0;
    for (int32_t i = 0; i < output.count; ++i)
    {
        auto& voice = output.voices[i];
        const auto source = std::find_if (input.voices, input.voices + inputCount,
                                          [&voice] (const SkelmorFrame::Voice& v) { return v.nid == voice.nid; });
        if (source == input.voices + inputCount)
            continue;
        voice.inputPitch = source->inputPitch;
        PushHistory (voice.pitch, voice.pitchHead, std::clamp (source->NewestPitch(), 1.0f, 127.0f));
        PushHistory (voice.pressure, voice.pressureHead, std::clamp (source->NewestPressure(), 1.0f, 1000.0f));
        PushHistory (voice.brightness, voice.brightnessHead, source->NewestBrightness());
        ++voice.age;
        keptIds[kept++] = voice.nid;
        if (voice.string >= 0 && voice.string < stringCount)
            activity[(size_t) voice.string] = 1.0f;
    }
    // Voices are removed only after the loop, since removing them inside it would shift the ones
    // still to be visited.
    KeepListedVoices (output, std::span<const int32_t> (keptIds.data(), kept));
    output.msPerStep = input.msPerStep;
    for (int32_t s = 0; s < stringCount; ++s)
        stringActivity[(size_t) s].store (activity[(size_t) s], std::memory_order_relaxed);
}

void StringDetectionModule::DrawParameter (int32_t index, Texture* texture, bool highlight)
{
    if (index == pickupParameter)
        DrawParameterKnob (index, texture, highlight, "PICKUP", false);
}

bool StringDetectionModule::SaveSettings (ByteBuffer& writer)
{
    WriteModuleParameter (*this, writer, "pickup", pickupParameter);
    return true;
}

// A null state or one without a pickup child leaves the parameter as it is and still counts as
// loaded.
bool StringDetectionModule::LoadState (const LoadData& state)
{
    if (state.state != nullptr)
        for (int32_t i = 0; i < state.state->childCount; ++i)
            if (const TextTreeNode* child = state.state->children[i]; child != nullptr && child->name == "pickup")
                ReadModuleParameter (*this, *child, pickupParameter, ModulationSource {});
    return true;
}

void StringDetectionModule::LogTakeovers()
{
    // Exchanging with 0 turns any number of takeovers since the last drawing into a single
    // message.
    if (lostNotes.exchange (0) > 0)
        api->Log (lostNote, true);
    if (skippedNotes.exchange (0) > 0)
        api->Log (skipNote, true);
}

void StringDetectionModule::Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop)
{
    LogTakeovers();
    SkelmorModule::Render (area, mouse, loop);
    const float x = area.x, y = area.y, w = area.w, h = area.h;
    if (w <= 0.0f || h <= 0.0f)
        return;

    Sprite knobArea;
    SubSprite (knobArea, area, 0.0f, 0.77f, 0.5f, 0.22f);
    const Sprite knob = FitSquare (knobArea);
    HandleKnobMouse (*this, knob, pickupParameter, mouse);
    if (Texture* texture = parameterTextures[pickupParameter])
    {
        texture->SetSize (knob.w, knob.h);
        loop.layers[loop.currentLayer == 1 ? 1 : 0].push_back (
            { knob.x, knob.y, knob.w, knob.h, texture, GetParameterValue (pickupParameter, false), area.kind,
              loop.currentColour });
    }

    // The rows fill the band from 22% to 44% of the height, string 5 on top and string 0 at the
    // bottom. In a band 60 high, a mouse 25 below its top is in row floor(2.5) = 2, which is
    // string 3. The bottom edge itself gives -1, which StartLearning and the check before the
    // template bars turn away.
    const float top = y + 0.22f * h;
    const float panelHeight = 0.22f * h;
    const float row = panelHeight / (float) stringCount;
    const Sprite panel { x, top, w, panelHeight };
    const bool overPanel = MouseInside (mouse, panel);
    const float mouseX = (float) (mouse.x + mouse.dragDistanceX);
    const float mouseY = (float) (mouse.y + mouse.dragDistanceY);
    // Rows are counted down from the top: truncating 5 - 6u would give the row of the string below.
    const auto stringUnderMouse = 5 - (int32_t) std::floor (6.0f * (mouseY - top) / panelHeight);

    if (overPanel && mouse.clicked > 0 && mouse.mouseTaken == 0)
    {
        // While learning, a click on any row stops it; a second click is needed to start another
        // string.
        if (learnString.load() >= 0)
            StopLearning();
        else
            StartLearning (stringUnderMouse);
    }

    if (barTexture != nullptr)
        barTexture->SetSize (w, row);
    const bool learning = learnString.load() >= 0;
    for (int32_t s = 0; s < stringCount; ++s)
    {
        const float rowTop = top + (float) (5 - s) * row;
        if (! learning)
        {
            // The bar is centred in its row: with rows 10 high, a sounding string gets a bar 3
            // high placed 3.5 down.
            const float d = GetStringActivity (s) != 0.0f ? 0.3f : 0.1f;
            Queue (loop, barTexture, x, rowTop + 0.5f * (1.0f - d) * row, w, d * row, area.kind);
            continue;
        }
        // One mark for each fret whose template has a fundamental. Since learning empties its own
        // string first, the marks there show which frets have been learnt so far.
        for (int32_t k = 0; k < fretCount; ++k)
            if (GetTemplate (s, k, 1) > 0.0f)
                Queue (loop, barTexture, x + (float) k * w / 24.0f + 0.075f * w / 24.0f, rowTop + 0.35f * row,
                       0.85f * w / 24.0f, 0.3f * row, area.kind);
    }

    if (! overPanel)
        return;
    // The width is divided into 24 frets: 55 into a width of 240 gives 5.5, hence fret 5.
    const auto fret = (int32_t) (24.0f * (mouseX - x) / w);
    if (stringUnderMouse < 0 || stringUnderMouse >= stringCount || fret < 0 || fret >= fretCount)
        return;
    // Draws the template under the mouse as bars rising from the bottom edge. Entries are shares
    // of a sum and don't exceed 1, so a bar is never taller than the area.
    for (int32_t j = 0; j < entryCount; ++j)
    {
        const float value = GetTemplate (stringUnderMouse, fret, j) * h;
        Queue (loop, barTexture, x + (float) j * w / 12.0f, y + h - value, w / 12.0f, value, area.kind);
    }
}

StringDetectionProcessor::StringDetectionProcessor (ModuleAPI& motherApi, PluginHostID hostId)
    : ModuleHostProcessor (motherApi, "String Detection", hostId)
{
    // Made in the body, once moduleApi exists, because the module's constructor already asks for
    // tunings and a texture.
    module = new StringDetectionModule (moduleApi);
}

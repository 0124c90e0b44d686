/*
 * Plays groups of a sample bank in a fixed number of layers and draws the panel on which they are
 * chosen. A bank is read aside by ReadBank and put in place by InstallBank, which empties the
 * layers; a group is then built for the engine's rate and handed to the engine, which Process runs
 * on the audio buffer. Bank and rate must therefore be known before a layer is built. The panel
 * works on the table sources and Process on audioSources, while selectors and saved state refer to
 * groups by their names in bank.
 */
#include "modules/media/SFZSamplerModule.h"

#include "common/Utf8Text.h"
#include "modules/framework/AudioBlock.h"
#include "modules/framework/ModuleParameterText.h"
#include "modules/framework/PanelWidgets.h"
#include "modules/framework/PitchNames.h"
#include "modules/framework/SkelmorModule.h"
#include "ui/views/SlotMachineSelectorView.h"
#include "modules/media/CafAudioFormat.h"
#include "modules/media/SampleBankResources.h"
#include "modules/media/SamplerLayerBuilding.h"
#include "state/ByteBuffer.h"
#include "state/FileTree.h"
#include "state/LoadData.h"
#include "state/QuotedName.h"
#include "state/ResourceConfinement.h"
#include "state/TextTree.h"
#include "ui/render/Texture.h"
#include "ui/views/MouseState.h"
#include "ui/views/RenderComponent.h"
#include "ui/views/Style.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace
{
    constexpr const char* bankFilePattern = "*.sfz;*.sfz.bookmark;*.flac;*.flac.bookmark;*.exs;*exs.bookmark";
    constexpr const char* noticeText = "SAMPLER IS UNDER CONSTRUCTION!";
    constexpr const char* buildError = "Error loading sampler";

    // An opaque grey of the given level, rounded half away from zero.
    uint32_t Grey (double level)
    {
        // 0.5 gives 127.5, rounded to 128, and so 0xff808080. The clamp keeps a level outside 0 to
        // 1 from spilling into the neighbouring channels.
        const auto v = (uint32_t) std::lround (std::clamp (level, 0.0, 1.0) * 255.0);
        return 0xff000000u | v << 16 | v << 8 | v;
    }

    std::string Formatted (const char* format, int32_t value)
    {
        // A longer text is cut at 47 characters. The format must take exactly one int.
        char text[48];
        std::snprintf (text, sizeof (text), format, (int) value);
        return text;
    }

    const TextTreeNode* FirstValue (const TextTreeNode& node)
    {
        return node.childCount > 0 ? node.children[0] : nullptr;
    }
}

//==============================================================================
SFZSamplerModule::GroupSelector::GroupSelector (SFZSamplerModule& module, int32_t layerIndex)
    : DarkSlotMachineSelector (1), owner (module), layer (layerIndex)
{
}

int32_t SFZSamplerModule::GroupSelector::Count()
{
    // Item 0 is "-", no group, and item n stands for bank[n - 1]: a bank of 4 groups gives 5
    // items.
    return (int32_t) owner.bank.size() + 1;
}

std::string SFZSamplerModule::GroupSelector::ItemText (int32_t item)
{
    if (item <= 0 || item > (int32_t) owner.bank.size())
        return "-";
    return owner.bank[(size_t) item - 1].name;
}

void SFZSamplerModule::GroupSelector::DoAction (int32_t item)
{
    // A group that cannot be built leaves the layer with the group it had, since BuildLayer sets
    // the layer last.
    if (item <= 0)
        owner.ClearLayer (layer);
    else
        owner.BuildLayer (layer, item - 1, owner.EngineRate());
}

int32_t SFZSamplerModule::GroupSelector::Current()
{
    // The engine holds a group built separately, not an entry of bank, so the two are matched by
    // name. Of several groups with one name the first is shown.
    const SamplerLibraryGroup* group = owner.LayerGroup (layer);
    if (group == nullptr)
        return 0;
    for (size_t g = 0; g < owner.bank.size(); ++g)
        if (owner.bank[g].name == group->name)
            return (int32_t) g + 1;
    return 0;
}

bool SFZSamplerModule::GroupSelector::HandleClick()
{
    // Just a note for Render, which opens the list on its next pass and clears the note.
    owner.focusedLayer = layer;
    return true;
}

float SFZSamplerModule::GroupSelector::HitTest (const Sprite& area, const MouseState& mouse)
{
    // With the mouse elsewhere the answer follows the engine's state of the layer, so 1 does not
    // by itself mean that the mouse is over the reel.
    if (MouseInside (mouse, area))
        return 1.0f;
    return owner.engine.LayerActive (layer) ? 1.0f : 0.0f;
}

void SFZSamplerModule::GroupSelector::DrawItem (int32_t item, Texture* texture, const Style*, double offset)
{
    if (texture == nullptr)
        return;
    const std::string text = ItemText (item);
    // At least one row, as the count divides below. With 4 rows, item 2 and offset 0 the text is
    // placed at 2 / 4 = 0.5.
    const double rows = std::max (1, reel.rows);
    texture->SetColour (Grey (0.7));
    texture->DrawText (text.c_str(), 3, 1, 0.05f, (float) ((item + offset) / rows), 0.9f, (float) (1.0 / rows));
}

//==============================================================================
SFZSamplerModule::TriggerSelector::TriggerSelector (const char* first, const char* itemFormat, int32_t* strike)
    : DarkSlotMachineSelector (1), firstText (first), format (itemFormat), threshold (strike)
{
}

std::string SFZSamplerModule::TriggerSelector::ItemText (int32_t item)
{
    // Item 3 of the strike reel reads "STRIKE > 30". The fade reels have no first text, so item 0
    // of one reads "FADE-IN AT 0 MS".
    if (item == 0 && firstText != nullptr)
        return firstText;
    return Formatted (format, 10 * item);
}

void SFZSamplerModule::TriggerSelector::DoAction (int32_t item)
{
    // Of a layer's reels the strike reel alone has a threshold to write to; the others are made
    // with null and store nothing here.
    if (threshold != nullptr)
        *threshold = 10 * item;
}

int32_t SFZSamplerModule::TriggerSelector::Current()
{
    if (threshold == nullptr || *threshold < -9)
        return 0;
    // A loaded threshold need not be a multiple of ten: 57 shows item 5, and 128 gives 12, which
    // is held to 9.
    return std::min (*threshold / 10, 9);
}

// strikeSelector keeps the address of this Layer's own strikeThreshold, so a Layer must stay where
// it was made; the module holds each one through a unique_ptr.
SFZSamplerModule::Layer::Layer (SFZSamplerModule& owner, int32_t index)
    : groupSelector (owner, index), pitchSelector ("ANY PITCH", "PITCH > %d", nullptr),
      strikeSelector ("ANY STRIKE", "STRIKE > %d", &strikeThreshold),
      brightnessSelector ("ANY BRIGHT", "BRIGHT > %d", nullptr), fadeInSelector (nullptr, "FADE-IN AT %d MS", nullptr),
      fadeOutSelector (nullptr, "FADE-OUT AT %d MS", nullptr)
{
    reelTexture = owner.api->CreateTexture (1);
}

//==============================================================================
SFZSamplerModule::SFZSamplerModule (ModuleAPI& moduleApi, const std::string& path, const LoadData& loadData)
    : FileBasedSkelmorModule (moduleApi, bankFilePattern, "Select a Sample Bank or Sample file", 1), bankPath (path)
{
    // Needed before a bank is read or a layer built, as both are handed this manager. It takes
    // ownership of the format registered next.
    formats.registerBasicFormats();
    formats.registerFormat (new CafAudioFormat(), false);
    pickFolderKey = "samplebanks";
    // Made before a bank is installed, because InstallBank reaches into each layer's selector.
    for (int32_t l = 0; l < layerCount; ++l)
        layers[(size_t) l] = std::make_unique<Layer> (*this, l);
    fillTexture = api->CreateTexture (1);
    noticeTexture = api->CreateTexture (1);
    previewTexture = api->CreateTexture (1);

    // Both tables get the same start values and either may be null. 0.5 on the gain knob is unity
    // gain in Process.
    for (ModulationSource* table : { sources, audioSources })
        if (table != nullptr)
        {
            StoreModulationValue (table[enableSwitch], 1.0f);
            StoreModulationValue (table[gainKnob], 0.5f);
            StoreModulationValue (table[crossfadeSlider], 0.5f);
            StoreModulationValue (table[glideKnob], 0.5f);
            table[strikeKnob] = NoteDrivenSource (ModulationSource::Strike);
            // Brightness starts on the strike of a note as well, not on a source of its own.
            table[brightnessKnob] = NoteDrivenSource (ModulationSource::Strike);
            table[pressureKnob] = NoteDrivenSource (ModulationSource::Pressure);
        }
    api->SetParameterState (0, enableSwitch, 7);
    for (int32_t i = strikeKnob; i <= glideKnob; ++i)
        api->SetParameterState (0, i, 6);
    api->SetParameterState (0, crossfadeSlider, 3);
    api->StoreParameterDefaults (api->GetHostId());

    currentPath = juce::String (bankPath);
    ResolveResourceFile (*this, "samplebanks", "", false);

    // A saved "file" names the bank the state loads; reading the path as well would only read it twice.
    const bool stateNamesBank = loadData.state != nullptr && loadData.state->FindChild ("file") != nullptr;
    if (! path.empty() && ! stateNamesBank)
    {
        SampleBank read;
        if (! ReadBankForLoad (path, loadData.confinement, read))
            return;
        InstallBank (path, std::move (read));
    }

    int rate = 0, blockSize = 0;
    api->GetAudioFormat (rate, blockSize);
    // Keeps the rate as reported, even 0, which LoadFile takes as not ready; the engine gets 48000
    // in its place. It is set before the saved state is read, since the saved layers are built at
    // this rate.
    engineRate = rate;
    engine.Prepare (rate > 0 ? rate : 48000.0);

    if (loadData.state != nullptr && LoadState (loadData))
        return;
    // Reached without a state or when LoadState gave up. With no binary data either, the first
    // group goes into layer 0; a bank that the state named but that could not be read leaves bank
    // empty, and nothing is built.
    if (loadData.binaryBegin != nullptr && loadData.binaryEnd > loadData.binaryBegin)
        LoadBinaryState (loadData.binaryBegin, (int32_t) (loadData.binaryEnd - loadData.binaryBegin));
    else if (! bank.empty())
        BuildSavedLayer (0, 0);
}

SFZSamplerModule::~SFZSamplerModule() = default;

// reason doubles as the result: it must be empty on entry, since nothing here clears it and
// success is an empty reason at the end.
bool SFZSamplerModule::ReadBank (const std::string& path, SampleBank& into, std::string& reason)
{
    std::vector<std::string> errors;
    const bool read = LoadSampleBank (path, into, errors, &formats);
    // A built-in bank has no file either, but it reads to groups, so a missing file counts as a
    // problem just when the read failed or gave nothing.
    const bool exists = juce::File::createFileWithoutCheckingPath (TextFromUtf8 (path)).existsAsFile();
    // The first reason that applies wins: an error of the reader, a missing file, a failed read,
    // no region. all_of is true for a bank without groups, so an empty bank counts as one without
    // regions.
    if (! errors.empty())
        reason = errors.front();
    // The SFZ reader reads a vanished file as an empty bank; a bank that is gone is no bank.
    else if (! exists && (! read || into.empty()))
        reason = "The file " + path + " is missing.";
    else if (! read)
        reason = path + " could not be read.";
    // A bank read to nothing would play nothing, unheard of.
    else if (std::all_of (into.begin(), into.end(), [] (const auto& group) { return group.regions.empty(); }))
        reason = "the bank holds no region";
    return reason.empty();
}

// When the answer is false, read may hold a bank in part or one that was refused; callers drop it,
// and the installed bank is untouched because InstallBank runs afterwards.
bool SFZSamplerModule::ReadBankForLoad (const std::string& path, const ResourceConfinement* confinement,
                                        SampleBank& read)
{
    std::string reason;
    if (! ReadBank (path, read, reason))
    {
        KeepUnplayableFile (path, reason);
        return false;
    }
    // A patch from elsewhere reads no sample outside the places it may name, however its bank names it.
    if (confinement != nullptr)
        if (const auto refusal = SampleRefusal (read, *confinement); ! refusal.empty())
        {
            RefuseFile (path, refusal);
            return false;
        }
    return true;
}

void SFZSamplerModule::InstallBank (const std::string& path, SampleBank&& read)
{
    // The layers hold groups built from the old bank, so they are emptied before it is replaced.
    // Whoever calls this builds the new layers afterwards.
    for (int32_t l = 0; l < layerCount; ++l)
        engine.SetLayer (l, nullptr);
    bank = std::move (read);
    bankPath = path;
    currentPath = TextFromUtf8 (path);
    // The reels show names taken from bank and must be redrawn once it has changed.
    for (auto& layer : layers)
        layer->groupSelector.Invalidate();
}

// Answers the absolute path of the bank that a saved "file" names; an empty answer means there is
// no bank to read. sampleConfinement is filled just when the patch itself is confined; where it
// stays null, ReadBankForLoad checks no sample.
std::string SFZSamplerModule::RestoreBankFile (const TextTreeNode* value, const LoadData& state,
                                               std::unique_ptr<ResourceConfinement>& sampleConfinement)
{
    if (value == nullptr || value->childCount != 1 || value->children[0] == nullptr)
        return {};
    const std::string named = value->children[0]->GetText (true);
    std::vector<std::string> allowed = state.confinement != nullptr ? state.confinement->GetFolders()
                                                                      : std::vector<std::string> {};
    // Builds the confinement from the list as it stands at the call, so it must run after the last
    // folder has been added to allowed.
    const auto confine = [&]
    {
        if (state.confinement != nullptr)
            sampleConfinement = std::make_unique<ResourceConfinement> (allowed);
    };

    // A bank in the patch's resource folder on disk is read where it lies, with its samples around it.
    const bool plainName = IsConfinedFileName (named) && named.find ('/') == std::string::npos && named != ".";
    const juce::String resourceFolder = state.archive != nullptr ? TextFromUtf8 (state.archive->GetPath()) : juce::String();
    // Needs an archive that is a real folder. One without an absolute path, or one that is a
    // single file, falls through to RestoreFile.
    if (plainName && juce::File::isAbsolutePath (resourceFolder) && juce::File (resourceFolder).isDirectory())
    {
        const std::string path = juce::File (resourceFolder).getChildFile (TextFromUtf8 (named)).getFullPathName().toStdString();
        // This tests the path of the bank; the samples it names are tested later, in
        // ReadBankForLoad.
        if (state.confinement != nullptr)
            if (const auto refusal = state.confinement->Refusal (path); ! refusal.empty())
            {
                RefuseFile (path, refusal);
                return {};
            }
        confine();
        return path;
    }

    std::string path = RestoreFile (value, state, "Sampler", "");
    if (path.empty())
    {
        // A refusal has been recorded already; other failures are recorded here under the name the
        // patch gave.
        if (! FileRefused())
            KeepUnplayableFile (named);
        return {};
    }
    if (path != named)
    {
        // Taken out of the patch: the samples the bank names beside it come out with it.
        SampleBank names;
        std::vector<std::string> ignored;
        // Read for the sample names alone, without formats. Its errors are dropped here, as
        // ReadBankForLoad reads the same file again and reports them.
        LoadSampleBank (path, names, ignored, nullptr);
        const std::string folder = juce::File (TextFromUtf8 (path)).getParentDirectory().getFullPathName().toStdString();
        if (const auto problem = ExtractBankSamples (names, folder, *state.archive); ! problem.empty())
        {
            KeepUnplayableFile (path, problem);
            return {};
        }
        // The samples now lie in this folder. Without the entry a confined patch could have the
        // samples it brought along refused.
        allowed.push_back (folder);
    }
    confine();
    // A relative path counts from the working directory. It has to leave here absolute, as
    // ParseSFZ reads a relative one as nothing.
    return juce::File::getCurrentWorkingDirectory().getChildFile (TextFromUtf8 (path)).getFullPathName().toStdString();
}

void SFZSamplerModule::Prepare (bool, int32_t sampleRate, int32_t)
{
    // Kept for the layers built from now on. The fallback of 48000 goes to the engine alone, not
    // into engineRate.
    engineRate = sampleRate;
    engine.Prepare (sampleRate > 0 ? sampleRate : 48000.0);
}

// False leaves the layer's group in place, as the engine is given the new one after it has been
// built. An index out of range gives false without a reason. A reason can also come with true: the
// layer then plays, but not with all of its group.
bool SFZSamplerModule::BuildLayer (int32_t layer, int32_t groupIndex, double rate, std::string* reason)
{
    if (layer < 0 || layer >= layerCount || groupIndex < 0 || groupIndex >= (int32_t) bank.size())
        return false;
    engine.RequestDropVoices();
    auto group = BuildSamplerLayerGroup (bank[(size_t) groupIndex], rate, formats, reason);
    if (group == nullptr)
        return false;
    engine.SetLayer (layer, std::move (group));
    layers[(size_t) layer]->groupSelector.Invalidate();
    return true;
}

void SFZSamplerModule::BuildSavedLayer (int32_t layer, int32_t groupIndex)
{
    std::string reason;
    // Three outcomes: a failure records the bank as unplayable with "Error loading sampler: "
    // before the reason, a success with a reason is noted as a bank played in part, and a plain
    // success says nothing.
    if (! BuildLayer (layer, groupIndex, engineRate, &reason))
        KeepUnplayableFile (bankPath, buildError + std::string (": ") + reason);
    else if (! reason.empty())
        NoteFileProblem ("Could not play all of " + bankPath + ": " + reason);
}

void SFZSamplerModule::ClearLayer (int32_t layer)
{
    // A null group empties the layer; its selector then finds no group and goes back to item 0,
    // "-".
    engine.SetLayer (layer, nullptr);
    if (layer >= 0 && layer < layerCount)
        layers[(size_t) layer]->groupSelector.Invalidate();
}

void SFZSamplerModule::LoadFile (const std::string& path)
{
    // Layers are built for a certain rate, and 0 means that none is known yet.
    if (engineRate.load() == 0.0 || path.empty())
        return;
    const std::string absolute = juce::File::getCurrentWorkingDirectory().getChildFile (TextFromUtf8 (path))
                                     .getFullPathName().toStdString();
    // The new bank and its first layer are made aside: the module changes only once both are whole.
    SampleBank read;
    std::string reason;
    if (! ReadBank (absolute, read, reason))
    {
        api->ShowMessage (reason);
        return;
    }
    std::shared_ptr<SamplerLibraryGroup> first;
    // The first group alone is built; the other layers stay empty until a group is chosen for
    // them. reason may be filled although first is not null, and is then shown at the end.
    if (! read.empty() && (first = BuildSamplerLayerGroup (read[0], engineRate, formats, &reason)) == nullptr)
    {
        api->ShowMessage (buildError + std::string (": ") + reason);
        return;
    }
    engine.RequestDropVoices();
    // InstallBank empties the layers, so the first group has to be set after it.
    InstallBank (absolute, std::move (read));
    if (first != nullptr)
        engine.SetLayer (0, std::move (first));
    if (! reason.empty())
        api->ShowMessage ("Could not play all of " + absolute + ": " + reason);
}

SkelmorFrame* SFZSamplerModule::Process (AudioBlock* audio, SkelmorFrame* frame, bool*)
{
    // Switched off, the module passes the chain's audio on as it came.
    if (audio == nullptr || audioSources == nullptr || GetParameterValue (enableSwitch, true) <= 0.5f)
        return frame;
    StereoBuffer* out = audio->GetStereo();
    if (out == nullptr)
        return frame;
    // Without a frame the engine still runs, on one without notes, so that voices already sounding
    // can go on.
    static const SkelmorFrame noNotes {};
    const float time = api->GetSongPosition();
    // The engine and the gain loop share this length: a count of 0 is taken as 1, and one above
    // maxSamples is cut to it.
    const int32_t n = std::clamp (audio->count, 1, AudioBlock::maxSamples);
    engine.Process (*out, n, frame != nullptr ? *frame : noNotes, audioSources, time);

    // The knob reads -10 dB to +10 dB, 0 dB at its middle.
    const float v = EvaluateModulationSource (&audioSources[gainKnob], time);
    // v = 0.75 gives 10^0.25 = 1.78, which is +5 dB. At exactly 0.5 the power is 1 and the loop is
    // skipped. The knob is read once a block, so the gain is constant within it.
    const float gain = std::pow (10.0f, (v - 0.5f));
    if (gain != 1.0f)
        for (int32_t m = 0; m < n; ++m)
        {
            out->left[m] *= gain;
            out->right[m] *= gain;
        }
    return frame;
}

bool SFZSamplerModule::SaveState (ByteBuffer& writer, FileTree* patchArchive, bool embedResources)
{
    // One of the two stores the bank; the ordinary way is taken when the bank does not go along
    // with its samples.
    if (! StoreBankWithSamples (writer, patchArchive, embedResources))
        StoreResourceInPatch (*this, writer, patchArchive, embedResources, ".flac", embedLimitBytes);
    const std::pair<const char*, int32_t> knobs[] { { "enable", enableSwitch }, { "gain", gainKnob },
                                                    { "strike", strikeKnob },   { "pressure", pressureKnob },
                                                    { "brightness", brightnessKnob }, { "glide", glideKnob } };
    for (const auto& [name, index] : knobs)
        WriteModuleParameter (*this, writer, name, index);
    for (int32_t l = 0; l < layerCount; ++l)
    {
        // A layer without a group is left out. The group is saved by name rather than by index, so
        // LoadState still finds it when the order of the groups in the bank has changed.
        const SamplerLibraryGroup* group = LayerGroup (l);
        if (group == nullptr)
            continue;
        AppendText (writer, ("layer" + std::to_string (l) + " :\n").c_str());
        AppendText (writer, "{\n");
        AppendText (writer, ("group : " + QuoteName (group->name) + "\n").c_str());
        // Written as a range whose first number is the threshold, 30 .. 128 for 30; LoadState
        // reads that first number back. 1 and less are left out.
        if (layers[(size_t) l]->strikeThreshold > 1)
            AppendText (writer, ("strike : " + std::to_string (layers[(size_t) l]->strikeThreshold) + " .. 128\n").c_str());
        AppendText (writer, "}\n");
    }
    return true;
}

bool SFZSamplerModule::StoreBankWithSamples (ByteBuffer& writer, FileTree* patchArchive, bool embedResources)
{
    const juce::File file = juce::File::createFileWithoutCheckingPath (currentPath);
    // A copy taken out of a patch goes with this instance: only carried along does it outlive it.
    const bool extractedCopy = file.getParentDirectory().getFileName().toStdString() == GetInstanceFolder();
    // Each of these cases leaves the saving to StoreResourceInPatch: no archive to write to, no
    // reason to carry the bank along, no file on disk, a flac, or a bank without groups.
    if (patchArchive == nullptr || ! (embedResources || extractedCopy) || currentPath.isEmpty() || ! FileExists()
        || file.hasFileExtension ("flac") || bank.empty())
        return false;
    const auto problem = StoreBankInArchive (bankPath, bank, writer, *patchArchive, embedLimitBytes);
    if (problem.empty())
        return true;
    // The save itself goes on: after this false SaveState stores the bank in the ordinary way.
    api->Log (file.getFileName().toStdString() + " cannot go with the patch, which names it by its path: " + problem, true);
    return false;
}

// False comes before a knob is read, so a state without a readable bank changes neither knobs nor
// layers, and the constructor goes on to its other sources.
bool SFZSamplerModule::LoadState (const LoadData& state)
{
    const TextTreeNode* node = state.state;
    if (node == nullptr)
        return false;
    // The bank comes first, wherever "file" stands in the state, because the layers below look up
    // their groups in it. Without "file" the bank read from the path stays.
    const TextTreeNode* file = node->FindChild ("file");
    if (file != nullptr)
    {
        std::unique_ptr<ResourceConfinement> sampleConfinement;
        const std::string path = RestoreBankFile (file, state, sampleConfinement);
        SampleBank read;
        if (path.empty() || ! ReadBankForLoad (path, sampleConfinement.get(), read))
            return false;
        InstallBank (path, std::move (read));
    }

    const std::pair<const char*, int32_t> knobs[] { { "enable", enableSwitch }, { "gain", gainKnob },
                                                    { "glide", glideKnob },     { "strike", strikeKnob },
                                                    { "pressure", pressureKnob }, { "brightness", brightnessKnob } };
    // The children may come in any order, and names that are neither a knob nor a layer are passed
    // over.
    for (int32_t c = 0; c < node->childCount; ++c)
    {
        const TextTreeNode* child = node->children[c];
        if (child == nullptr)
            continue;
        for (const auto& [name, index] : knobs)
            if (child->name == name)
                // A saved number goes into the knob's own kind of source: STRIKE, PRESSURE and BRIGHTNESS stay
                // note-driven.
                if (sources != nullptr)
                    ReadModuleParameter (*this, *child, index, sources[index]);
        for (int32_t l = 0; l < layerCount; ++l)
        {
            if (child->name != "layer" + std::to_string (l))
                continue;
            if (const TextTreeNode* group = child->FindChild ("group"); group != nullptr && FirstValue (*group) != nullptr)
            {
                std::string name = FirstValue (*group)->name;
                if (StripQuotes (name) && ! name.empty())
                {
                    name = UnquoteName (name);
                    // The first group of that name is taken, as in GroupSelector::Current. A name
                    // the bank lacks builds nothing.
                    const auto found = std::find_if (bank.begin(), bank.end(), [&] (const auto& g) { return g.name == name; });
                    if (found != bank.end())
                        BuildSavedLayer (l, (int32_t) (found - bank.begin()));
                }
            }
            if (const TextTreeNode* strike = child->FindChild ("strike"))
            {
                const int value = ParseIntOrZero (FirstValue (*strike));
                // Numbers outside 1 to 128 leave the threshold as it was.
                if (value >= 1 && value <= 128)
                    layers[(size_t) l]->strikeThreshold = value;
            }
        }
    }
    return true;
}

PanelSize SFZSamplerModule::GetPanelSize (int32_t, int32_t)
{
    PanelSize size;
    size.width = 4.0f;
    size.colour = 0xff000000;
    return size;
}

void SFZSamplerModule::DrawParameter (int32_t index, Texture* texture, bool highlight)
{
    if (texture == nullptr || sources == nullptr || index < 0 || index >= knobCount)
        return;
    const Style* style = GetStyle();
    const ModulationSource& source = sources[index];
    // A knob driven by a cable is drawn without a value.
    const bool cabled = source.kind == ModulationSource::Cable;
    // Read at index - strikeKnob, so this order must match the enumerators from strikeKnob to
    // glideKnob, which must follow one another without a gap.
    static const char* const labels[] { "STRIKE", "PRESSURE", "BRIGHTNESS", "GLIDE" };
    if (index == enableSwitch)
    {
        if (cabled)
            texture->DrawKnob (highlight, 0, style, nullptr);
        else
            texture->DrawGlyphButton (32, false, highlight ? 1 : 0, style);
    }
    else if (index == 1)
    {
        texture->DrawGlyphButton (73, false, highlight ? 1 : 0, style);
    }
    else if (index >= strikeKnob && index <= glideKnob)
    {
        const char* label = labels[index - strikeKnob];
        if (cabled)
        {
            texture->DrawKnob (highlight, 0, style, label);
            return;
        }
        // The engine's value rather than that of the source, as these knobs can follow the notes
        // played; 0.456 reads "46".
        const float v = engine.DisplayValue (index);
        const std::string text = std::to_string ((int) std::lround (100.0f * v));
        texture->DrawParameterKnob (highlight, style, label, text.c_str(), 0, v);
    }
    else if (index == gainKnob)
    {
        if (cabled)
        {
            texture->DrawKnob (highlight, 0, style, "GAIN");
            return;
        }
        const float v = EvaluateModulationSource (&source, api->GetSongPosition());
        // floor after adding 0.5 rounds to the nearest dB below zero as well, where a plain cast
        // would cut towards 0: v = 0.26 is -4.8 dB and reads "-5dB".
        const std::string text = Formatted ("%ddB", (int32_t) std::floor ((v - 0.5f) * 20.0f + 0.5f));
        texture->DrawParameterKnob (highlight, style, "GAIN", text.c_str(), 0, v);
    }
    else if (index == crossfadeSlider)
    {
        const float v = EvaluateModulationSource (&source, api->GetSongPosition());
        texture->DrawSlider (false, style, nullptr, nullptr, v, false);
    }
    else if (index >= 6 && index <= 8)
    {
        texture->DrawKnob (highlight, 0, style, nullptr);
    }
}

void SFZSamplerModule::RenderPreview (const Sprite& zone, const MouseState& mouse, RenderLoop& loop)
{
    if (MouseInside (mouse, zone) && zone.w > 0.0f && zone.h > 0.0f)
    {
        const float u = ((float) (mouse.x + mouse.dragDistanceX) - zone.x) / zone.w;
        const float v = ((float) (mouse.y + mouse.dragDistanceY) - zone.y) / zone.h;
        // Three equal bands from top to bottom, one for each row; the clamp takes in the lower
        // edge, where 3 * v reaches 3.
        const int32_t row = std::clamp ((int32_t) (3.0f * v), 0, layerCount - 1);
        // Keys run from left to right: u = 0.6 gives floor (60.6 + 0.17) = 60.
        const int32_t key = (int32_t) std::floor (101.0f * u - 0.33f + 0.5f);
        const SamplerLibraryGroup* group = LayerGroup (row);
        if (key >= 0 && group != nullptr)
        {
            const SamplerLibraryEntry* nearest = nullptr;
            // With the strict comparison a root at most 9 keys away is found, and of two equally
            // near the first stays. For key 60 and the roots 55 and 66 it is 55. The difference is
            // taken in 64 bits because a root from a bank may lie anywhere in the int32_t range.
            int64_t distance = 10;
            for (const auto& region : group->regions)
                if (std::abs ((int64_t) region.rootKey - key) < distance)
                {
                    distance = std::abs ((int64_t) region.rootKey - key);
                    nearest = &region;
                }
            // Redrawn when the root or the row changes, not at each frame. With no region near the
            // mouse the last picture stays.
            if (nearest != nullptr && previewTexture != nullptr && (nearest->rootKey != previewKey || row != previewRow))
            {
                previewKey = nearest->rootKey;
                previewRow = row;
                ++previewDraws;
                previewTexture->Clear();
                // At most a tenth of a second, 4410 samples at 44100 Hz, and no more than the end
                // frame and the samples at hand allow, so the drawing does not read past them.
                const int32_t count = std::min<int32_t> (
                    { nearest->endFrame, (int32_t) std::floor (0.1 * nearest->sampleRate + 0.5),
                      (int32_t) nearest->leftSamples.size() });
                const std::string caption = group->name + " " + PitchName (nearest->rootKey);
                previewTexture->DrawTextIn (caption.c_str(), Grey (0.7), 0.0f, 0.0f, 1.0f, 0.25f);
                if (count >= 2)
                    previewTexture->DrawDots (nearest->leftSamples.data(), count, 0.0f, 0.0f, 1.0f, 1.0f, 0.02f);
            }
        }
    }
    Sprite placed;
    PlaceSprite (placed, zone, previewTexture, 0.0f, 0.0f, 1.0f, 1.0f);
    QueueTextured (loop, placed, previewTexture);
}

void SFZSamplerModule::Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop)
{
    FileBasedSkelmorModule::Render (area, mouse, loop);
    const Style* style = GetStyle();

    for (int32_t l = 0; l < layerCount; ++l)
    {
        Layer& layer = *layers[(size_t) l];
        // A click on the reel asked for its list in the frame before.
        if (focusedLayer == l)
        {
            // Cleared before the view is pushed, so one click opens the list once. If loop is no
            // RenderComponent the click is dropped.
            focusedLayer = -1;
            if (auto* component = dynamic_cast<RenderComponent*> (&loop))
                component->PushView (new SlotMachineSelectorView (*api, *component, layer.groupSelector));
        }
        Sprite reel;
        SubSprite (reel, area, 0.25f, 0.23f + 0.11f * (float) l, 0.5f, 0.08f);
        PlaceSlotMachineSelector (layer.groupSelector, &loop, reel, layer.reelTexture, mouse, style, -1);
    }

    Sprite zone;
    SubSprite (zone, area, 0.25f, 0.55f, 0.5f, 0.22f);
    RenderPreview (zone, mouse, loop);

    for (const auto& [index, y] : { std::pair { (int32_t) pressureKnob, 0.33f }, std::pair { (int32_t) brightnessKnob, 0.55f } })
    {
        Sprite box;
        SubSprite (box, area, 0.0f, y, 0.25f, 0.22f);
        const Sprite knob = FitSquare (box);
        HandleKnobMouse (*this, knob, index, mouse);
        // The knob shows the live value of the loudest note.
        float& shown = shownKnobValues[index == pressureKnob ? 0 : 1];
        const bool moved = shown != engine.DisplayValue (index);
        // The live value can move while the parameter stays the same, so ParameterChanged alone
        // would miss it. An empty texture has yet to be drawn.
        if (parameterTextures[index] != nullptr && (moved || ParameterChanged (index) || parameterTextures[index]->IsEmpty()))
        {
            shown = engine.DisplayValue (index);
            parameterTextures[index]->Clear();
            DrawParameter (index, parameterTextures[index], false);
        }
        QueueTextured (loop, knob, parameterTextures[index]);
        RegisterParameterArea (*this, 0, index, knob);
    }

    // Filled once and then stretched for the separators, the slider's track and its handle. Grey
    // clamps its level, so a background below 0.05 gives black.
    if (fillTexture != nullptr && fillTexture->IsEmpty())
    {
        fillTexture->SetColour (Grey ((style != nullptr ? style->backgroundLevel : 0.2f) - 0.05));
        fillTexture->DrawRectangle (0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
    }
    // x, y, width and height as fractions of the panel: two upright bars, then two level ones.
    const float separators[][4] { { 0.2425f, 0.66f, 0.0075f, 0.33f }, { 0.75f, 0.66f, 0.0075f, 0.33f },
                                  { 0.25f, 0.43f, 0.75f, 0.008f },     { 0.25f, 0.65f, 0.75f, 0.008f } };
    for (const auto& s : separators)
    {
        Sprite bar;
        PlaceSprite (bar, area, fillTexture, s[0], s[1], s[2], s[3]);
        QueueTextured (loop, bar, fillTexture);
    }

    Sprite slider;
    SubSprite (slider, area, 0.75f, 0.275f, 0.25f, 0.33f);
    HandleSliderMouse (*this, slider, crossfadeSlider, mouse, false);
    const float p = sources != nullptr ? EvaluateModulationSource (&sources[crossfadeSlider], api->GetSongPosition()) : 0.5f;
    Sprite track;
    // In pixels: 5% of the slider's height, which is 0.33 of the panel's. With area.h 400 and
    // slider.w 100 that is 6.6 pixels or 0.066 of the width, and the track starts at 0.467,
    // centred. std::max keeps a slider without width from dividing by zero.
    const float trackWidth = 0.05f * 0.33f * area.h;
    PlaceSprite (track, slider, fillTexture, 0.5f - 0.5f * trackWidth / std::max (slider.w, 1.0f), 0.0f,
                 trackWidth / std::max (slider.w, 1.0f), 1.0f);
    QueueTextured (loop, track, fillTexture);
    Sprite handle;
    PlaceSprite (handle, slider, fillTexture, 0.3f, std::clamp ((0.8f - p), 0.0f, 1.0f), 0.4f, 0.04f);
    QueueTextured (loop, handle, fillTexture);
    RegisterParameterArea (*this, 0, crossfadeSlider, slider);

    PlaceEnableSwitch (*this, area, mouse, true, ' ');

    // Drawn while the texture is still empty; later frames just place it.
    if (noticeTexture != nullptr && noticeTexture->IsEmpty())
        noticeTexture->DrawTextIn (noticeText, Grey (0.7), 0.0f, 0.0f, 1.0f, 1.0f);
    Sprite notice;
    PlaceSprite (notice, area, noticeTexture, 0.05f, 0.83f, 0.9f, 0.11f);
    QueueTextured (loop, notice, noticeTexture);
}

//==============================================================================
SamplerProcessor::SamplerProcessor (ModuleAPI& motherApi, PluginHostID hostId, const LoadData& state,
                                    const juce::String& path)
    : ModuleHostProcessor (motherApi, "Sampler", "Sampler", hostId)
{
    // The constructor of the module does the loading, and a bank named in the saved state goes
    // before path.
    module = new SFZSamplerModule (moduleApi, path.toStdString(), state);
}

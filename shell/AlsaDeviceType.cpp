/*
 * Keeps names and ALSA ids of each direction in parallel lists, filled from ALSA's hints and two
 * probed extras, and turns a chosen name back into an id by its position. Whatever adds to or
 * reorders a list of names must do the same to its ids. A scan has to come before the lookups, and
 * one object scans once.
 */
#include "shell/AlsaDeviceType.h"

#include "shell/AlsaPcm.h"

#include <alsa/asoundlib.h>

namespace
{
    void SilentErrors (const char*, int, const char*, int, const char*, ...) {}

    // ALSA allocates the text, so it is freed once copied; a field the hint lacks comes back null
    // and gives an empty string.
    juce::String Hint (const void* hint, const char* field)
    {
        char* text = snd_device_name_get_hint (hint, field);
        const auto value = juce::String::fromUTF8 (text);
        ::free (text);
        return value;
    }
}

AlsaDeviceType::AlsaDeviceType (AlsaAudioDevice::Reporter deviceReporter)
    : juce::AudioIODeviceType (typeName), reporter (std::move (deviceReporter))
{
    // Devices that cannot open are told by what opening them answers, not on the terminal.
    snd_lib_error_set_handler (&SilentErrors);
}

AlsaDeviceType::~AlsaDeviceType()
{
    // The handler is one for the whole process; null puts ALSA's own back.
    snd_lib_error_set_handler (nullptr);
}

void AlsaDeviceType::ReplaceJucesIn (juce::AudioDeviceManager& manager, AlsaAudioDevice::Reporter reporter)
{
    juce::AudioIODeviceType* juces = nullptr;
    // Both types bear the same name, so the cast tells them apart. A second call finds none of
    // JUCE's and changes nothing.
    for (auto* type : manager.getAvailableDeviceTypes())
        if (type->getTypeName() == typeName && dynamic_cast<AlsaDeviceType*> (type) == nullptr)
            juces = type;
    if (juces == nullptr)
        return;
    // A device of the type goes with it.
    if (manager.getCurrentAudioDeviceType() == typeName)
        manager.closeAudioDevice();
    manager.removeAudioDeviceType (juces);
    auto ours = std::make_unique<AlsaDeviceType> (std::move (reporter));
    // JUCE wants a type scanned before its names are asked for, so the lists are filled before the
    // manager gets it.
    ours->scanForDevices();
    manager.addAudioDeviceType (std::move (ours));
}

void AlsaDeviceType::AddWhenUsable (const juce::String& id, const juce::String& outputName,
                                    const juce::String& inputName)
{
    // Each direction is judged by itself, so an id may enter one pair of lists only. Unlike the
    // hints this opens the device, and a busy one is left out.
    const auto capture = AlsaPcm::Probe (id, true);
    const auto playback = AlsaPcm::Probe (id, false);
    if (capture.maxChannels > 0 && ! capture.rates.isEmpty())
    {
        inputNames.add (inputName);
        inputIds.add (id);
    }
    if (playback.maxChannels > 0 && ! playback.rates.isEmpty())
    {
        outputNames.add (outputName);
        outputIds.add (id);
    }
}

void AlsaDeviceType::PutFirst (const juce::String& id)
{
    for (auto* lists : { &outputIds, &inputIds })
    {
        auto& names = lists == &outputIds ? outputNames : inputNames;
        // An id that is not listed gives -1, for which move() leaves the lists as they are.
        const int index = lists->indexOf (id);
        lists->move (index, 0);
        names.move (index, 0);
    }
}

void AlsaDeviceType::scanForDevices()
{
    // Later scans keep the first one's lists, so names and indices hold for the object's life.
    if (scanned)
        return;
    scanned = true;
    inputNames.clear();
    inputIds.clear();
    outputNames.clear();
    outputIds.clear();

    // What "aplay -L" lists, without opening the devices, so that busy ones are listed too.
    void** hints = nullptr;
    // -1 asks for all cards; the list that comes back ends with a null entry.
    if (snd_device_name_hint (-1, "pcm", &hints) == 0)
    {
        for (auto** hint = hints; *hint != nullptr; ++hint)
        {
            const auto id = Hint (*hint, "NAME");
            const auto description = Hint (*hint, "DESC");
            // ALSA gives no direction for a device that does both, so an empty one passes both
            // tests below.
            const auto direction = Hint (*hint, "IOID");
            // The prefixes end in a colon, so a plain "default" is kept.
            if (id.isEmpty() || id.startsWith ("default:") || id.startsWith ("sysdefault:") || id.startsWith ("plughw:")
                || id == "null")
                continue;
            // Descriptions may span lines: "Card\nFront" is listed as "Card; Front".
            const auto name = description.isEmpty() ? id : description.replace ("\n", "; ");
            // Mixing devices are listed both ways, but dmix does not capture and dsnoop does not play.
            if (direction != "Output" && ! id.startsWith ("dmix"))
            {
                inputNames.add (name);
                inputIds.add (id);
            }
            if (direction != "Input" && ! id.startsWith ("dsnoop"))
            {
                outputNames.add (name);
                outputIds.add (id);
            }
        }
        snd_device_name_free_hint (hints);
    }
    if (! outputIds.contains ("default"))
        AddWhenUsable ("default", "Default ALSA Output", "Default ALSA Input");
    if (! outputIds.contains ("pulse"))
        AddWhenUsable ("pulse", "Pulseaudio output", "Pulseaudio input");
    // The last one moved ends up in front: "default" first, then "pulse".
    PutFirst ("pulse");
    PutFirst ("default");
    // createDevice() finds a device by name, so equal names must differ: two called "USB" become
    // "USB (1)" and "USB (2)".
    inputNames.appendNumbersToDuplicates (false, true);
    outputNames.appendNumbersToDuplicates (false, true);
}

juce::StringArray AlsaDeviceType::getDeviceNames (bool wantInputNames) const
{
    return wantInputNames ? inputNames : outputNames;
}

int AlsaDeviceType::getDefaultDeviceIndex (bool forInput) const
{
    // Without a "default" the first device is taken, and 0 is also the answer for an empty list.
    return std::max (0, (forInput ? inputIds : outputIds).indexOf ("default"));
}

int AlsaDeviceType::getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const
{
    // Compared by id, not by name; a null device or one of another type gives -1.
    if (auto* alsa = dynamic_cast<AlsaAudioDevice*> (device))
        return asInput ? inputIds.indexOf (alsa->inputId) : outputIds.indexOf (alsa->outputId);
    return -1;
}

juce::AudioIODevice* AlsaDeviceType::createDevice (const juce::String& outputDeviceName,
                                                   const juce::String& inputDeviceName)
{
    const int inputIndex = inputNames.indexOf (inputDeviceName);
    const int outputIndex = outputNames.indexOf (outputDeviceName);
    if (inputIndex < 0 && outputIndex < 0)
        return nullptr;
    // One direction may be missing: its index is -1, for which StringArray gives an empty string,
    // the id that means no device. The caller owns the result.
    return new AlsaAudioDevice (outputIndex >= 0 ? outputDeviceName : inputDeviceName, getTypeName(),
                                inputIds[inputIndex], outputIds[outputIndex], reporter);
}

/*
 * Lists and opens MIDI devices, asking JUCE only after one of the sequencer's device files is
 * found. An opened output is wrapped in a port with its own thread: Send packs each event as a
 * length byte plus its data into a byte ring, and run() unpacks the records in order and sends
 * them. An opened input is wrapped more thinly, and JUCE delivers its messages straight to the
 * caller's callback. Each open method returns null when the sequencer or the device is
 * unavailable.
 */
#include "modules/midi/JuceMidiDeviceService.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace
{
    class QueuedMidiOutputPort final : public MidiOutputPort, private juce::Thread
    {
    public:
        explicit QueuedMidiOutputPort (std::unique_ptr<juce::MidiOutput> opened)
            : juce::Thread ("MIDI output sender"), output (std::move (opened))
        {
            // Started in the body, when the ring and fifo that run() reads are already
            // constructed.
            startThread();
        }

        // The thread must end before the members are destroyed, since its loop uses the ring and
        // the output.
        ~QueuedMidiOutputPort() override { stopThread (1000); }

        juce::String GetName() const override { return output->getName(); }

        void Send (const juce::MidiBuffer& events) override
        {
            // Several modules may share a port; a writer that finds the ring busy waits only for another
            // writer's copy, never for the sender.
            const juce::SpinLock::ScopedLockType lock (writerLock);
            for (const auto event : events)
            {
                // The length must fit one byte, and a full ring drops the event rather than making
                // the caller wait. A 3-byte note-on needs 4 free bytes.
                if (event.numBytes <= 0 || event.numBytes > 255 || fifo.getFreeSpace() < event.numBytes + 1)
                    continue;
                // Length and bytes go in with one write, so the sender never sees half a message.
                std::array<uint8_t, 256> record {};
                record[0] = (uint8_t) event.numBytes;
                std::memcpy (record.data() + 1, event.data, (size_t) event.numBytes);
                Write (record.data(), event.numBytes + 1);
            }
        }

    private:
        void Write (const void* data, int count)
        {
            // The scope publishes the bytes when it is destroyed, so both copies must finish
            // inside it. A record may wrap: 4 bytes starting at index 65534 split into 2 at the
            // end and 2 at index 0.
            const auto scope = fifo.write (count);
            const auto* bytes = static_cast<const uint8_t*> (data);
            std::memcpy (ring.data() + scope.startIndex1, bytes, (size_t) scope.blockSize1);
            std::memcpy (ring.data() + scope.startIndex2, bytes + scope.blockSize1, (size_t) scope.blockSize2);
        }

        void Read (void* data, int count)
        {
            const auto scope = fifo.read (count);
            auto* bytes = static_cast<uint8_t*> (data);
            std::memcpy (bytes, ring.data() + scope.startIndex1, (size_t) scope.blockSize1);
            std::memcpy (bytes + scope.blockSize1, ring.data() + scope.startIndex2, (size_t) scope.blockSize2);
        }

        void run() override
        {
            std::array<uint8_t, 256> message {};
            while (! threadShouldExit())
            {
                // Data being ready means a whole record is, so the two reads below need no further
                // check.
                while (fifo.getNumReady() > 0)
                {
                    uint8_t size = 0;
                    Read (&size, 1);
                    Read (message.data(), size);
                    // Sample positions are not stored in the ring, so events leave as soon as they
                    // are reached, in queue order.
                    output->sendMessageNow (juce::MidiMessage (message.data(), size));
                }
                // Send does not wake this thread; it looks again after about 1 ms, while
                // stopThread ends the wait early.
                wait (1);
            }
        }

        static constexpr int ringSize = 1 << 16;
        std::unique_ptr<juce::MidiOutput> output;
        std::array<uint8_t, ringSize> ring {};
        juce::AbstractFifo fifo { ringSize };
        // Serialises writers only; the fifo itself allows one writer alongside one reader.
        juce::SpinLock writerLock;
    };

    class JuceMidiInputPort final : public MidiInputPort
    {
    public:
        explicit JuceMidiInputPort (std::unique_ptr<juce::MidiInput> opened) : input (std::move (opened)) {}
        ~JuceMidiInputPort() override { input->stop(); }
        juce::String GetName() const override { return input->getName(); }
        void Start() override { input->start(); }
        void Stop() override { input->stop(); }

    private:
        std::unique_ptr<juce::MidiInput> input;
    };
}

JuceMidiDeviceService::JuceMidiDeviceService (juce::StringArray sequencer) : sequencerFiles (std::move (sequencer)) {}

bool JuceMidiDeviceService::HasSequencer() const
{
    // One existing path is enough, and an empty list counts as no sequencer. Checked on every
    // call, so a device file that appears later is noticed.
    return std::any_of (sequencerFiles.begin(), sequencerFiles.end(),
                        [] (const juce::String& path) { return juce::File (path).exists(); });
}

juce::Array<juce::MidiDeviceInfo> JuceMidiDeviceService::GetOutputDevices()
{
    return HasSequencer() ? juce::MidiOutput::getAvailableDevices() : juce::Array<juce::MidiDeviceInfo>();
}

std::unique_ptr<MidiOutputPort> JuceMidiDeviceService::OpenOutput (const juce::String& identifier)
{
    if (! HasSequencer())
        return nullptr;
    auto output = juce::MidiOutput::openDevice (identifier);
    return output != nullptr ? std::make_unique<QueuedMidiOutputPort> (std::move (output)) : nullptr;
}

std::unique_ptr<MidiOutputPort> JuceMidiDeviceService::CreateVirtualOutput (const juce::String& name)
{
    if (! HasSequencer())
        return nullptr;
    auto output = juce::MidiOutput::createNewDevice (name);
    return output != nullptr ? std::make_unique<QueuedMidiOutputPort> (std::move (output)) : nullptr;
}

juce::Array<juce::MidiDeviceInfo> JuceMidiDeviceService::GetInputDevices()
{
    return HasSequencer() ? juce::MidiInput::getAvailableDevices() : juce::Array<juce::MidiDeviceInfo>();
}

std::unique_ptr<MidiInputPort> JuceMidiDeviceService::OpenInput (const juce::String& identifier,
                                                                 juce::MidiInputCallback* callback)
{
    if (! HasSequencer())
        return nullptr;
    // Opening does not start delivery: the callback gets messages only after Start() on the port,
    // and must outlive it.
    auto input = juce::MidiInput::openDevice (identifier, callback);
    return input != nullptr ? std::make_unique<JuceMidiInputPort> (std::move (input)) : nullptr;
}

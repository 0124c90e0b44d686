#include "bench/support/HopTimer.h"
#include "tests/tracker_modules/QuilletDatagrams.h"
#include "tests/tracker_modules/TavrelTestAPI.h"
#include "trackers/modules/QuilletModule.h"

#include <juce_core/juce_core.h>

#include <thread>

// One engine block of the network tracker with four datagrams handed over by its reception thread: three stereo
// audio blocks and a note datagram of six notes; the decoding, the backlog trimming and the note update.
static void ProcessWithFourDatagrams (benchmark::State& state)
{
    TavrelTestAPI api;
    QuilletModule module (api, 0);
    juce::DatagramSocket sender;
    const auto audio = AudioDatagram (2, [] (int channel, int i) { return (int16_t) (channel * 100 + i); });
    std::vector<NoteRecord> notes;
    for (int32_t n = 0; n < 6; ++n)
        notes.push_back ({ 10 + n, 1, n, 40.0f + 5.0f * (float) n, 3.0f, 0.5f });

    AudioBlock block (AudioBlock::none, 128);
    SkelmorFrame incoming;
    module.Process (&block, &incoming, nullptr);
    HopTimer timer;
    for (auto _ : state)
    {
        for (int n = 0; n < 3; ++n)
            sender.write ("127.0.0.1", module.GetBoundPort(), audio.data(), (int) audio.size());
        const auto datagram = NoteDatagram (notes, NetworkClockMilliseconds());
        sender.write ("127.0.0.1", module.GetBoundPort(), datagram.data(), (int) datagram.size());
        for (auto& note : notes)
            ++note.age;
        while (module.GetReception().Waiting() < 4)
            std::this_thread::yield();
        timer.Time ([&] { benchmark::DoNotOptimize (module.Process (&block, &incoming, nullptr)); });
    }
    timer.Report (state);
}
BENCHMARK (ProcessWithFourDatagrams);

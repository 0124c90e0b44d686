/*
 * Moves datagrams from a socket to the audio thread through a ring with one writer and one reader.
 * The reading thread fills a slot and then advances written; HandTo passes the filled slots on and
 * then advances taken. Each side stores only its own count, so neither needs a lock or waits for
 * the other.
 */
#include "trackers/modules/QuilletReception.h"

#include "common/Ipv4Address.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <chrono>

QuilletReception::~QuilletReception()
{
    // A std::thread destroyed while joinable ends the program, so the reader is joined first.
    Stop();
}

void QuilletReception::Start (juce::DatagramSocket& socket)
{
    if (reader.joinable())
        return;
    stopping.store (false);
    reader = std::thread ([this, &socket] { Read (socket); });
}

void QuilletReception::Stop()
{
    stopping.store (true);
    if (reader.joinable())
        reader.join();
}

void QuilletReception::Read (juce::DatagramSocket& socket)
{
    juce::Thread::setCurrentThreadName ("Tavrel Network");
    std::array<uint8_t, QuilletReceiver::maxDatagramBytes> datagram {};
    juce::String sender;
    int senderPort = 0;
    while (! stopping.load())
    {
        const int ready = socket.waitUntilReady (true, waitMilliseconds);
        // After an error the wait may return at once; the sleep keeps the loop from spinning.
        if (ready < 0)
            std::this_thread::sleep_for (std::chrono::milliseconds (waitMilliseconds));
        if (ready != 1)
            continue;
        for (;;)
        {
            const int size = socket.read (datagram.data(), (int) datagram.size(), false, sender, senderPort);
            // Checking the flag here too lets Stop end the thread while datagrams keep coming.
            if (size <= 0 || stopping.load())
                break;
            const uint32_t address = ParseIpv4 (sender.toStdString());
            const uint32_t filter = senderFilter.load (std::memory_order_relaxed);
            if (filter != 0 && address != filter)
            {
                filtered.fetch_add (1, std::memory_order_relaxed);
                continue;
            }
            lastSender.store (address, std::memory_order_relaxed);

            const uint32_t w = written.load (std::memory_order_relaxed);
            // The unsigned difference stays right when written wraps: 2 - 4294967294 gives 4
            // waiting.
            if (w - taken.load (std::memory_order_acquire) >= (uint32_t) slots)
            {
                dropped.fetch_add (1, std::memory_order_relaxed);
                continue;
            }
            Slot& slot = ring[w % slots];
            std::copy_n (datagram.begin(), size, slot.bytes.begin());
            slot.size = size;
            slot.arrivalMs = NetworkClockMilliseconds();
            written.store (w + 1, std::memory_order_release);
        }
    }
}

int32_t QuilletReception::HandTo (QuilletReceiver& receiver)
{
    const uint32_t end = written.load (std::memory_order_acquire);
    uint32_t t = taken.load (std::memory_order_relaxed);
    int32_t count = 0;
    for (; t != end; ++t, ++count)
    {
        const Slot& slot = ring[t % slots];
        receiver.Receive (slot.bytes.data(), slot.size, slot.arrivalMs);
    }
    // Stored only after the slots were read; any earlier, the reader could overwrite one still in
    // use.
    taken.store (t, std::memory_order_release);
    return count;
}

#pragma once

#include "trackers/modules/QuilletReceiver.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <thread>

namespace juce { class DatagramSocket; }

// Reads the network tracker's socket on a thread of its own and hands each datagram to the audio thread through a
// fixed ring of slots, so that no datagram burst can lengthen an audio block: the audio thread takes at most the
// slots that were full when it looked, and a datagram that finds the ring full is dropped and counted.
//
// The optional sender filter keeps only datagrams from one IPv4 address; the reading thread remembers the address
// of the last datagram it kept for the face.
class QuilletReception
{
public:
    static constexpr int32_t slots = 64;
    // How long a read waits for a datagram before looking at the stop flag again.
    static constexpr int waitMilliseconds = 50;

    QuilletReception() = default;
    ~QuilletReception();
    QuilletReception (const QuilletReception&) = delete;
    QuilletReception& operator= (const QuilletReception&) = delete;

    // Starts reading the bound socket; it stays the caller's and must outlive Stop.
    void Start (juce::DatagramSocket& socket);
    // Ends the reading thread; returns within about waitMilliseconds.
    void Stop();
    bool IsRunning() const { return reader.joinable(); }

    // 0 keeps every sender; set before Start.
    void SetSenderFilter (uint32_t address) { senderFilter.store (address, std::memory_order_relaxed); }
    uint32_t GetSenderFilter() const { return senderFilter.load (std::memory_order_relaxed); }

    // Audio thread: passes each waiting datagram to the receiver, oldest first, and answers how many.
    int32_t HandTo (QuilletReceiver& receiver);

    // Datagrams handed over and not yet taken by the audio thread.
    int32_t Waiting() const
    {
        return (int32_t) (written.load (std::memory_order_acquire) - taken.load (std::memory_order_acquire));
    }
    // The IPv4 address of the last datagram kept (first byte highest), 0 before any.
    uint32_t GetLastSender() const { return lastSender.load (std::memory_order_relaxed); }
    int64_t GetDroppedCount() const { return dropped.load (std::memory_order_relaxed); }
    int64_t GetFilteredCount() const { return filtered.load (std::memory_order_relaxed); }

private:
    struct Slot
    {
        std::array<uint8_t, QuilletReceiver::maxDatagramBytes> bytes {};
        int32_t size = 0;
        uint32_t arrivalMs = 0;
    };

    void Read (juce::DatagramSocket& socket);

    std::thread reader;
    std::atomic<bool> stopping { false };
    std::array<Slot, slots> ring;
    // Counts that only grow: written is the reader's, taken the audio thread's.
    std::atomic<uint32_t> written { 0 };
    std::atomic<uint32_t> taken { 0 };
    std::atomic<uint32_t> senderFilter { 0 };
    std::atomic<uint32_t> lastSender { 0 };
    std::atomic<int64_t> dropped { 0 };
    std::atomic<int64_t> filtered { 0 };
};

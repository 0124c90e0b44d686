#pragma once

#include <array>
#include <cstdint>

// A recent pick (or other trigger) that a key may take over: written by the instrument's detector, claimed by the
// key tracker. Times are the instrument's running sample counter; ages are unsigned differences, so the counter may
// wrap around.
struct TriggerEvent
{
    enum State : int32_t { inactive = 0, pending = 1, claimed = 2 };

    // 0 until the event is attributed to a note.
    int64_t noteId = 0;
    uint32_t time = 0;
    float bandPeak = 0.0f;
    float level = 0.0f;
    int32_t state = inactive;
};

struct TriggerEventSource
{
    static constexpr int32_t eventCount = 8;
    static constexpr int32_t claimCapacity = 8;

    struct Claim
    {
        uint32_t time = 0;
        int32_t value = 0;
    };

    // Appends {time, currentValue} while the log has room.
    void LogClaim (uint32_t time);

    std::array<TriggerEvent, eventCount> events {};
    uint32_t maximumAge = 0;
    // The newest event, modulo eventCount.
    uint32_t head = 0;
    std::array<Claim, claimCapacity> claims {};
    int32_t claimCount = 0;
    int32_t currentValue = 0;
};

// The pending event of noteId, newest first, or (with allowUnassigned) the oldest pending event without a note;
// null when there is none. Events older than the source's maximum age expire on the way.
TriggerEvent* ClaimTriggerEvent (TriggerEventSource& source, int64_t noteId, bool allowUnassigned, uint32_t now);

// The 73-key manual (MIDI keys 24 to 96) that the keyboard instruments play from tracked notes: which keys are
// pressed, re-struck and released each block, with a hysteresis that lets a bent note keep its key, the level of each
// held key, and the claim of a trigger event by each pressed or released key.
class KeyboardKeyTracker
{
public:
    static constexpr int32_t keyCount = 73;
    static constexpr int32_t firstKey = 24;
    static constexpr int32_t maxVoices = 16;
    // A voice keeps its key while its pitch stays closer than this to it, in semitones.
    static constexpr double keepDistance = 0.64;

    struct Entry
    {
        int32_t noteId = 0;
        int32_t age = 0;
        int32_t key = 0;
    };

    struct Key
    {
        uint32_t eventTime = 0;
        uint8_t held = 0;
        uint8_t claimed = 0;
        uint8_t allowUnassigned = 0;
        float level = 1.0f;
    };

    struct Voice
    {
        int32_t noteId = 0;
        int32_t age = 0;
        // MIDI semitones.
        double pitch = 0.0;
        // Strike / 127.
        float strike = 0.0f;
        uint8_t legato = 0;
        float level = 1.0f;
    };

    // The owner's sound engine, told of every press, re-strike (held 1) and release (held 0) in key order, right
    // after the key's record changed; claimed is the trigger event the key took, or null.
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void KeyEvent (int32_t key, TriggerEvent* claimed) = 0;
    };

    KeyboardKeyTracker() { Reset(); }

    void Reset();

    // One block. With a source, a pressed key offers the id of its first voice of this block and a released key the
    // id its voice had in the block before, with allowUnassigned for every key.
    void Update (const Voice* voices, int32_t count, TriggerEventSource* source, uint32_t now, bool allowUnassigned,
                 Listener& listener);

    std::array<Key, keyCount> keys {};
    std::array<Entry, maxVoices> entries {};
    int32_t entryCount = 0;
    uint8_t hadVoices = 0;

    // The last block's scratch values per key, read by listeners.
    std::array<uint8_t, keyCount> down {};
    std::array<uint8_t, keyCount> continuing {};
    std::array<float, keyCount> strike {};
    std::array<float, keyCount> level {};

private:
    std::array<int32_t, keyCount> keyNote {};
};

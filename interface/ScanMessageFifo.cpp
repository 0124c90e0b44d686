/*
 * A mutex-guarded ring of strings, where push advances only the write position and pop only the
 * read position.
 */
#include "interface/ScanMessageFifo.h"

int ScanMessageFifoPush (ScanMessageFifo& fifo, const juce::String& message)
{
    const std::scoped_lock lock (fifo.mutex);
    const int32_t write = fifo.writePosition.load();
    const int32_t next = (write + 1) % ScanMessageFifo::capacity;
    // Equal positions mean empty, so a full ring stops one short: with read 0 and write 99, next
    // is 0 and the push is refused.
    if (next == fifo.readPosition.load())
        return 0;
    fifo.messages[write] = message;
    fifo.writePosition.store (next);
    return 1;
}

int ScanMessageFifoPop (ScanMessageFifo& fifo, juce::String& out)
{
    const std::scoped_lock lock (fifo.mutex);
    const int32_t read = fifo.readPosition.load();
    if (read == fifo.writePosition.load())
        return 0;
    out = fifo.messages[read];
    fifo.messages[read] = {};
    fifo.readPosition.store ((read + 1) % ScanMessageFifo::capacity);
    return 1;
}

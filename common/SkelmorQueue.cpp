/*
 * Copies sample blocks into and out of a circular array, in two pieces when a block runs past the
 * array's end. The fifo only hands out index ranges; the samples are moved here.
 */
#include "common/SkelmorQueue.h"

#include <algorithm>
#include <cstring>

JuceSkelmorQueue::JuceSkelmorQueue (int32_t count)
    : channelCount (count >= 2 ? count : 1)
{
}

bool JuceSkelmorQueue::Ring::Write (const float* source, int32_t count)
{
    // Checked first because prepareToWrite would otherwise grant a shorter range and the block
    // would be cut.
    if (count <= 0 || fifo.getFreeSpace() < count)
        return false;

    int start1, size1, start2, size2;
    fifo.prepareToWrite (count, start1, size1, start2, size2);
    std::memcpy (samples + start1, source, (size_t) size1 * sizeof (float));
    if (size2 > 0)
        std::memcpy (samples + start2, source + size1, (size_t) size2 * sizeof (float));
    // Advancing the fifo only after both copies keeps the reader from seeing unwritten samples.
    fifo.finishedWrite (size1 + size2);
    return true;
}

bool JuceSkelmorQueue::Ring::Read (float* destination, int32_t count)
{
    if (count <= 0)
        return false;

    int start1, size1, start2, size2;
    // The range shrinks to what is ready, so a short read leaves the rest of the destination
    // untouched.
    fifo.prepareToRead (count, start1, size1, start2, size2);
    if (size1 + size2 == 0)
        return false;

    std::memcpy (destination, samples + start1, (size_t) size1 * sizeof (float));
    if (size2 > 0)
        std::memcpy (destination + size1, samples + start2, (size_t) size2 * sizeof (float));
    fifo.finishedRead (size1 + size2);
    return true;
}

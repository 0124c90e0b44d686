/*
 * Carries note ages and partial levels from one hop's hypothesis to the next. A note's row is
 * found from its rank in notes, so the mask and the rows have to change together.
 */
#include "trackers/recognition/search/NoteHypothesis.h"

#include <algorithm>
#include <iterator>

namespace
{
    uint8_t Older (uint8_t age) noexcept
    {
        // Wrapping from 255 to 0 would mark a held note as absent.
        return age == NoteHypothesis::kOldestAge ? age : static_cast<uint8_t> (age + 1);
    }
}

void NoteHypothesis::Init (int32_t frameNumber, NoteMask previous, NoteMask current,
                           const uint8_t (&previousAge)[64]) noexcept
{
    frame = frameNumber;
    previousNotes = previous;
    notes = current;
    score = 0.0;
    // previousAge must belong to another hypothesis, since age is cleared before previousAge is
    // read.
    std::fill (std::begin (age), std::end (age), uint8_t { 0 });

    if (CountBits64 (previous) == 1 && CountBits64 (current) == 1)
    {
        const int32_t bit = std::countr_zero (current);
        // A step down: when 45 at age 30 becomes 44, the previous mask is the current one shifted
        // up, and 44 gets age 31.
        if (previous == current << 1)
        {
            age[bit] = Older (previousAge[bit + 1]);
            return;
        }
        if (previous == current >> 1)
        {
            age[bit] = Older (previousAge[bit - 1]);
            return;
        }
    }
    for (NoteMask rest = current; rest != 0; rest &= rest - 1)
    {
        const int32_t bit = std::countr_zero (rest);
        age[bit] = Older (previousAge[bit]);
    }
}

const float* NoteHypothesis::RowOf (int32_t note) const noexcept
{
    if (! HasNote (notes, note))
        return nullptr;
    // With 40, 45 and 52 held, one note lies below 45, so its row is 1. A seventh note has no row.
    const int32_t row = CountBits64 (notes & (NoteBit (note) - 1));
    return row < kMaximumNotes ? notePartials[row] : nullptr;
}

void NoteHypothesis::FloorPartials (int32_t note, float (&row)[12]) const noexcept
{
    if (const float* previous = RowOf (note))
        for (int32_t j = 1; j <= kPartials; ++j)
            row[j] = std::max (row[j], previous[j - 1]);
}

void NoteHypothesis::CapPartials (int32_t note, float (&row)[12]) const noexcept
{
    if (const float* previous = RowOf (note))
        for (int32_t j = 1; j <= kPartials; ++j)
            row[j] = std::min (row[j], previous[j - 1]);
}

bool CompareHypothesesByScore (const NoteHypothesis* a, const NoteHypothesis* b) noexcept
{
    return a->score > b->score;
}

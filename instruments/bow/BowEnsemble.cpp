/*
 * Owns the section's players and decides which of them sit and which family takes a note in a
 * mixed lineup; it also holds the half-rate upsampler and the room echoes. The ensemble's
 * constructor builds a player for each family and seat, and SelectPlayers then merely points the
 * chairs at them. ChooseMixedFamily relies on the chairs and family counts that SelectPlayers
 * leaves. The chairs hold pointers to the players, so these must stay where they are.
 */
#include "instruments/bow/BowEnsemble.h"

#include <algorithm>
#include <cmath>

namespace
{
    struct ChairPlan
    {
        BowFamily family;
        int32_t seat;
    };

    // A smaller section takes the first entries: four players are one of each family, and a fifth
    // adds a second violin.
    constexpr std::array<ChairPlan, BowEnsemble::chairCount> mixedPlan { {
        { BowFamily::Cello, 0 }, { BowFamily::Violin, 1 }, { BowFamily::Viola, 2 }, { BowFamily::DoubleBass, 3 },
        { BowFamily::Violin, 4 }, { BowFamily::Viola, 5 }, { BowFamily::Cello, 6 }, { BowFamily::Violin, 7 },
    } };

    constexpr std::array<BowFamily, 4> buildOrder { BowFamily::Cello, BowFamily::Viola, BowFamily::Violin,
                                                    BowFamily::DoubleBass };

    BowInstrument BuildInstrument (BowFamily family, int32_t seat, double rate)
    {
        const BowSeat& row = bowSeats[(size_t) seat];
        // The first seat ignores its table row for these values and plays without detune.
        if (seat == 0)
            return BowInstrument ((uint32_t) family, rate, 0.48, 1.0, 0.0);
        return BowInstrument ((uint32_t) family, rate, row.bowStart, row.bodyScale, row.detune);
    }
}

// Doubles the rate. Each input yields the sample eight steps old, then the point halfway to the
// next newer one, interpolated from all 16 samples in the ring.
int32_t BowHalfRateState::Upsample (const float* input, int32_t count, float* output, int32_t length)
{
    int32_t written = 0;
    const auto emit = [&] (float y) {
        if (written < length)
            output[written++] = y;
        else
        {
            // There is room for one sample only, so count may overshoot length by no more than
            // one. With length 5, three inputs make six samples and the last waits; the next block
            // then needs just two inputs.
            carried = y;
            hasCarried = true;
        }
    };
    if (hasCarried && length > 0)
    {
        output[written++] = carried;
        hasCarried = false;
    }
    for (int32_t n = 0; n < count; ++n)
    {
        const int32_t newest = writeIndex;
        ring[(size_t) newest] = input[n];
        writeIndex = (writeIndex + 1) & 15;
        // The mask wraps negative indices too: newest 2 and age 8 give -6, which becomes 10.
        const auto aged = [&] (int32_t age) { return ring[(size_t) ((newest - age) & 15)]; };
        float interpolated = 0.0f;
        for (int32_t k = 0; k < 8; ++k)
            interpolated += coefficients[(size_t) k] * (aged (7 - k) + aged (8 + k));
        emit (aged (8));
        emit (interpolated);
    }
    return written;
}

// The instrument runs at half rate when asked, but the entry delay is sized for the full rate. The
// squares of the two gains add up to 2 for any pan from -1 to 1, so panning keeps the power.
BowPlayer::BowPlayer (BowFamily playerFamily, int32_t seat, double rate, bool half)
    : family (playerFamily),
      instrument (BuildInstrument (playerFamily, seat, half ? rate / 2.0 : rate)),
      entryDelay ((size_t) std::ceil (rate * 0.001 * bowSeats[(size_t) seat].entryDelayMs) + 2, 0.0f),
      gainLeft ((float) std::sqrt (1.0 - bowSeats[(size_t) seat].pan)),
      gainRight ((float) std::sqrt (1.0 + bowSeats[(size_t) seat].pan))
{
    if (half)
        halfRate.emplace();
}

void BowPlayer::Reset()
{
    instrument.Silence();
    instrument.cello.articulation.ResetState();
    // Assigning through the optional clears the history and the carried sample but leaves it
    // engaged; emptying the optional itself would lose the player's half-rate mode.
    if (halfRate.has_value())
        *halfRate = {};
    std::fill (entryDelay.begin(), entryDelay.end(), 0.0f);
    delayWriteIndex = 0;
    delaySamples = 0;
    level = 0.0f;
}

BowEnsemble::BowEnsemble (double rate)
    : sampleRate (rate),
      roomRampStep ((float) (1.0 / (rate * 0.022))),
      roomDelays { (int32_t) (rate * 0.011), (int32_t) (rate * 0.017), (int32_t) (rate * 0.029), (int32_t) (rate * 0.043) },
      roomLine ((size_t) (int32_t) (rate * 0.043) + 1, std::array<float, 2> {})
{
    // Reserving first keeps the players from being moved while later ones are added.
    players.reserve (32);
    for (const BowFamily family : buildOrder)
        for (int32_t seat = 0; seat < chairCount; ++seat)
        {
            // Cellos and basses behind the first seat run at half rate, once the full rate is at
            // least 44100 Hz; the first seat stays at full rate.
            const bool low = family == BowFamily::Cello || family == BowFamily::DoubleBass;
            players.emplace_back (family, seat, rate, low && seat != 0 && rate >= 44100.0);
        }
    SelectPlayers (mixedChoice, 4);
}

void BowEnsemble::SelectPlayers (int32_t choice, int32_t count)
{
    const int32_t n = std::clamp (count, 1, chairCount);
    // The empty first chair lets the constructor's call through even if choice and count already
    // match.
    if (activePlayers[0] != nullptr && choice == instrumentChoice && n == playerCount)
        return;
    chordLatch = 0;
    const bool sameChoice = choice == instrumentChoice;
    if (! sameChoice || focusChair >= n)
        focusChair = 0;
    instrumentChoice = choice;
    playerCount = n;
    familyCounts = {};
    const BowFamily chosen = bowInstrumentChoiceFamilies[(size_t) std::clamp (choice, 0, 4)];
    for (int32_t k = 0; k < chairCount; ++k)
    {
        BowPlayer& planned = choice == mixedChoice ? PlayerAt (mixedPlan[(size_t) k].family, mixedPlan[(size_t) k].seat)
                                                   : PlayerAt (chosen, k);
        const bool active = k < n;
        // A chair keeps its note state only if the same player stays active in it: going from four
        // to six players leaves chairs 0 to 3 undisturbed.
        if (! sameChoice || activePlayers[(size_t) k] != &planned || ! active)
            chairState[(size_t) k] = {};
        // Chairs beyond the count get a player as well, so a loop over the chairs has to stop at
        // playerCount.
        activePlayers[(size_t) k] = &planned;
        if (active)
            ++familyCounts[(size_t) planned.family];
    }
}

// Lineup and player count are kept. BowPlayer::Reset puts the level back to 0, so a second call
// passes over the players already cleared.
void BowEnsemble::Reset()
{
    for (BowPlayer& player : players)
        if (player.level != 0.0f)
            player.Reset();
    std::fill (roomLine.begin(), roomLine.end(), std::array<float, 2> {});
    roomWriteIndex = 0;
    focusChair = 0;
    renderedSamples = 0;
    previousLeadNid = 0;
    previousPartnerNid = 0;
    chordLatch = 0;
    chairState = {};
    roomGain = 1.0f;
    outputGain = 1.0f;
}

void BowEnsemble::AddRoom (float* left, float* right, int32_t n, float target)
{
    const auto size = (int32_t) roomLine.size();
    // The line is one frame longer than the longest delay, so adding size once is enough to keep
    // the index from going negative: from w = 0 the longest delay reads index 1, the oldest frame.
    const auto tap = [&] (int32_t w, int32_t k) -> const std::array<float, 2>& {
        return roomLine[(size_t) ((w - roomDelays[(size_t) k] + size) % size)];
    };
    for (int32_t j = 0; j < n; ++j)
    {
        const int32_t w = roomWriteIndex;
        // The dry input is stored before the echoes are added, so they don't feed back and each
        // sounds once.
        roomLine[(size_t) w] = { left[j], right[j] };
        // The gain moves by at most one step per sample, 22 ms from 0 to 1, and lands on the
        // target when closer than a step, so it can't swing around it.
        roomGain = std::abs (target - roomGain) <= roomRampStep ? target : roomGain + std::copysign (roomRampStep, target - roomGain);
        left[j] += roomGain * (0.1f * tap (w, 0)[0] + 0.065f * tap (w, 2)[1] + 0.035f * tap (w, 3)[0]);
        right[j] += roomGain * (0.09f * tap (w, 1)[1] + 0.07f * tap (w, 2)[0] + 0.04f * tap (w, 3)[1]);
        roomWriteIndex = (w + 1) % size;
    }
}

// Allows 0.12 beyond both ends of the range, so a slightly flat or sharp note still fits: with a
// lowest open note of 36 and no extension, 35.9 passes and 35.8 doesn't.
bool FitsInstrument (const BowInstrument& instrument, float pitch)
{
    const double p = pitch;
    return std::isfinite (p) && p >= instrument.data->openNotes[0] - instrument.data->lowStringExtension - 0.12
           && p <= instrument.topNote + 0.12;
}

// Tries three things in turn: the family already playing this note, a fresh choice by range, and
// last the avoided family if it has a second player.
std::optional<BowFamily> ChooseMixedFamily (const BowEnsemble& ensemble, const SkelmorFrame::Voice& voice,
                                            const SkelmorFrame::Voice* other, std::optional<BowFamily> avoid)
{
    const int32_t seated = std::min (ensemble.playerCount, BowEnsemble::chairCount);
    const float pitch = voice.NewestPitch();
    const auto fits = [&] (BowFamily family) {
        for (int32_t i = 0; i < seated; ++i)
        {
            const BowPlayer* player = ensemble.activePlayers[(size_t) i];
            if (player != nullptr && player->family == family && FitsInstrument (player->instrument, pitch))
                return true;
        }
        return false;
    };
    const auto count = [&] (BowFamily family) { return ensemble.familyCounts[(size_t) family]; };

    for (int32_t i = 0; i < seated; ++i)
    {
        const BowChairState& chair = ensemble.chairState[(size_t) i];
        // A chair whose note is older than the voice holds an earlier note with the same id and
        // doesn't count.
        if (chair.nid <= 0 || chair.nid != voice.nid || chair.age > voice.age || ensemble.activePlayers[(size_t) i] == nullptr)
            continue;
        const BowFamily family = ensemble.activePlayers[(size_t) i]->family;
        // One player can't serve both notes here, so the voice goes on to a fresh choice.
        if (avoid.has_value() && *avoid == family && count (family) < 2)
            break;
        return family;
    }

    const bool noCello = ! (voice.nid > 0 && fits (BowFamily::Cello));
    // The other note has the cello and lies higher, so this one goes to the bass if it fits.
    const bool under = avoid == BowFamily::Cello && other != nullptr && other->NewestPitch() > pitch;
    const auto allowed = [&] (BowFamily family) { return ! avoid.has_value() || *avoid != family; };
    if (ensemble.playerCount > 0 && voice.nid > 0)
    {
        // Otherwise the bass gets only notes that no seated cello reaches or whose key is below
        // 36.
        if (allowed (BowFamily::DoubleBass) && fits (BowFamily::DoubleBass) && (noCello || under || voice.key < 36))
            return BowFamily::DoubleBass;
        // The order settles overlaps: a pitch that all three can play goes to the violin.
        for (const BowFamily family : { BowFamily::Violin, BowFamily::Viola, BowFamily::Cello })
            if (allowed (family) && fits (family))
                return family;
    }
    if (avoid.has_value() && ensemble.playerCount > 0 && count (*avoid) >= 2 && voice.nid > 0 && fits (*avoid))
        return *avoid;
    return std::nullopt;
}

// Puts higher pitches first and, at equal pitch, the larger note id. A voice never comes before
// itself, as sorting requires.
bool VoicePitchOrder (const SkelmorFrame::Voice& a, const SkelmorFrame::Voice& b)
{
    const float pa = a.NewestPitch(), pb = b.NewestPitch();
    if (pa > pb)
        return true;
    return pa == pb && a.nid > b.nid;
}

#include "instruments/bow/BowInstrument.h"

#include "instruments/bow/BowMath.h"

#include <algorithm>
#include <cmath>

BowInstrument::BowInstrument (uint32_t familyNumber, double rate, double bowStart, double bodyScale, double detune)
    : family (familyNumber),
      data (&GetBowFamilyData (familyNumber)),
      topNote (std::min (69.0 + 12.0 * std::log2 (rate / 7040.0), data->openNotes[3] + 24.0)),
      sampleRate (rate),
      slowSmoothing (CornerCoefficient (55.0, rate)),
      fastSmoothing (CornerCoefficient (1500.0, rate)),
      cello (*data, rate, bowStart, bodyScale, detune),
      control (MakeDefaultBowControl (*data))
{
    // One period of the lowest reachable note and 10 ms.
    const double lowest = std::exp2 (-data->lowStringExtension / 12.0) * cello.tunedFrequency[0];
    eventRing.entries.assign (static_cast<std::size_t> (std::ceil ((1.0 / lowest + 0.01) * rate)) + 3,
                              std::array<float, 4> {});
}

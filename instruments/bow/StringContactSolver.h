#pragma once

#include "instruments/bow/BowDelayLine.h"
#include "instruments/bow/StringContact.h"

#include <array>

// The implicit system of up to seven contact points on a string: their kernel overlaps K plus 2Z/g on the diagonal,
// g each point's conductance. Factored as L·D·Lᵀ in point order without pivoting; a point of no conductance gets an
// inverse pivot of 0 and drops out, so nothing divides by a conductance.
struct ContactSystem
{
    static constexpr int maxPoints = 7;
    using Vector = std::array<double, maxPoints>;

    int count = 0;
    std::array<Vector, maxPoints> factor {}; // lower triangle: the entries left by eliminating the earlier points
    Vector inversePivots {};

    void Factor (int count, const std::array<Vector, maxPoints>& overlaps, const Vector& conductances, double twoZ);
    // x = (K + diag(2Z/g))⁻¹·b by forward and backward substitution.
    Vector Solve (const Vector& b) const;
};

// Resolves, for one sample and one polarisation, the contacts on a string together: up to two damper bands (each
// spread over three points), the stopping finger and the plucking finger, implicitly against the string's response,
// and writes their impulses into the rails. The normal pass (across the fingerboard) presses the finger onto the
// string and the string onto the fingerboard, has no plucking finger, and its bands hold the string still; the
// lateral pass pulls the string towards the bands' drives, lets the finger's pad hold it by friction and the pluck
// pull it. Either finger may be null. Z is the string's wave impedance, T the sample period.
void ResolveStringContacts (BowLineSet& lines, const StringContactParams& params, const StringContactState& state,
                            StoppingFinger* finger, bool normalPass, PluckingFinger* pluck, double Z, double T);

#pragma once

// One-point contacts solved implicitly over one sample of T seconds: p0 is the penetration at the start of the
// sample (positive while the bodies overlap), v the approach velocity before the contact force, mu the combined
// mobility (the approach velocity drops by mu·F under a force F). Both return the force at the end of the sample.

// A felt of width w with a soft toe, 900·x²/w near 0, joining the linear stiffness K at its knee, damped as
// F = Fs(x)·(1 + 1.6·u), never negative. w must exceed 1e-12. Newton's steps start from a guess of the force, best
// the last sample's, which the law moves little from one sample to the next.
double HuntCrossleyContact (double T, double K, double p0, double v, double mu, double w, double guess = 0.0);

// The linear spring F = K·x·(1 + 1.6·u) in closed form, for a felt of no width.
double LinearContact (double T, double K, double p0, double v, double mu);

#pragma once

#include <cstdint>

// The rosin's friction coefficient at a temperature (°C): 1.11 at 16 °C and below, falling smoothly to 0.28 at 62 °C.
double RosinCoefficient (double celsius);

// The velocity the friction takes out of a slip dv (m/s) under a normal force (N), with the rosin coefficient c and
// the contact's mobility factor a = Z/q: dv itself while the string sticks. The hyperbolic law (mode 1) keeps its
// stick-slip hysteresis in slipDirection (+1 or -1 while slipping, 0 while sticking); the linear law clears it.
double FrictionVelocity (double dv, double normalForce, double c, double a, int32_t mode, int32_t& slipDirection);

#pragma once

#include <complex>
#include <vector>

// Forward complex transforms in double precision, in place and unscaled: X_k = sum over j of x_j e^(-2 pi i j k / n).
// Both allocate their tables and plans for each call: call them off the audio thread. The inverse is the forward
// transform between two conjugations, divided by n by the caller.

// Throws std::domain_error "Length is not a power of 2" (0 included), leaving the data unchanged.
void FftRadix2 (std::vector<std::complex<double>>& data);

// Any length, through a circular convolution of power-of-two transforms (Bluestein's chirp). An empty list is left
// alone; std::length_error "Vector too large" when the padded length cannot be formed.
void FftAnyLength (std::vector<std::complex<double>>& data);

// FftRadix2 for powers of two, FftAnyLength for every other non-empty length.
void FftOfAnyLength (std::vector<std::complex<double>>& data);

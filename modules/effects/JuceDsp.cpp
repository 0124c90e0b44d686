#include <juce_dsp/juce_dsp.cpp>

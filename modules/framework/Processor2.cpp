/*
 * Supplies default behaviour built on the name, program and parameter calls that subclasses must
 * provide. The methods that fill a list append to it, so callers clear it first if they reuse it.
 */
#include "modules/framework/Processor2.h"

void Processor2::GetProgramNames (std::vector<std::string>& names)
{
    for (int i = 0; i < GetNumPrograms(); ++i)
        names.push_back (GetProgramName (i));
}

std::string Processor2::LoadResource (const std::string&)
{
    return "Invalid resource loaded";
}

void Processor2::GetParameterLayout (int columns, std::vector<int>& layout)
{
    if (columns <= 0)
        return;

    const int count = GetNumParameters();
    // Rounded up: 10 parameters in 4 columns make 3 rows, so -2 precedes 3, 6 and 9, and -1 the
    // others after 0. Without parameters rows is 0, but the loop dividing by it does not run.
    const int rows = (count + columns - 1) / columns;
    for (int i = 0; i < count; ++i)
    {
        if (i > 0)
            layout.push_back (i % rows == 0 ? -2 : -1);
        layout.push_back (i);
    }
    // Pads when there are fewer parameters than columns: 2 in 4 columns give 0, -2, 1, -1, -1.
    for (int i = count; i < columns; ++i)
        layout.push_back (-1);
}

void Processor2::GetParameterNames (std::vector<std::string>& names)
{
    for (int i = 0; i < GetNumParameters(); ++i)
    {
        auto name = GetParameterName (i);
        names.push_back (name.empty() ? "Unnamed" : std::move (name));
    }
}

double Processor2::GetParameterChecksum()
{
    double sum = 1.0;
    for (int i = 0; i < GetNumParameters(); ++i)
        sum += GetParameter (i);
    return sum;
}

void Processor2::GetParameterRange (int, double& minimum, double& maximum, double& step, bool& flag)
{
    minimum = 0.0;
    maximum = 1.0;
    step = 0.01;
    flag = false;
}

std::string Processor2::GetParameterText (int parameter)
{
    return std::to_string (GetParameter (parameter));
}

int32_t Processor2::Process (AudioBlock&, StereoBuffer&, int32_t, const ControlChanges&, juce::AudioPlayHead*, float,
                             int32_t, int32_t, int64_t, int64_t, int32_t)
{
    return -1;
}

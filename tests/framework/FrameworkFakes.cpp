/*
 * Implements the drawing log of RecordingTexture and the scripted answers of FakeModuleAPI.
 * Recorded operations go through Record into one list in call order, and Find reads that list back
 * by name. The API methods log what they are asked or answer from public fields that a test sets
 * beforehand.
 */
#include "tests/framework/FrameworkFakes.h"

void RecordingTexture::SetGradient (GradientSpec g)
{
    Record ("SetGradient", { double (g.count), g.x1, g.y1, g.x2, g.y2, double (g.radial), double (g.colour1),
                             double (g.colour2), double (g.colour3), double (g.position1), double (g.position2),
                             double (g.position3) });
}

// The pointers refer into calls, so the next recorded operation or a Clear can leave them
// dangling.
std::vector<const TextureCall*> RecordingTexture::Find (const std::string& operation) const
{
    std::vector<const TextureCall*> found;
    for (const auto& call : calls)
        if (call.operation == operation)
            found.push_back (&call);
    return found;
}

void RecordingTexture::Record (const char* operation, std::vector<double> numbers, const char* text)
{
    calls.push_back ({ operation, std::move (numbers), text });
}

float FakeModuleAPI::GetParameterValue (int host, int parameter, bool audioSide)
{
    parameterCalls.push_back ({ host, parameter, audioSide });
    return parameterValue;
}

ModulationSource* FakeModuleAPI::SetParameterValue (int host, int parameter, float)
{
    parameterCalls.push_back ({ host, parameter, false });
    return nullptr;
}

Texture* FakeModuleAPI::CreateTexture (int)
{
    // The pool refuses at its limit: with textureLimit 3 the fourth request gets null.
    if (textures.size() >= textureLimit)
        return nullptr;
    textures.push_back (std::make_unique<RecordingTexture>());
    return textures.back().get();
}

bool FakeModuleAPI::GetHoveredParameter (int& host, int& parameter)
{
    host = hoveredHost;
    parameter = hoveredParameter;
    return true;
}

void FakeModuleAPI::SetParameterHelpText (int host, int index, const std::string& text)
{
    log.push_back ("help " + std::to_string (host) + " " + std::to_string (index) + " '" + text + "'");
}

bool FakeModuleAPI::GetCableSource (const ModulationSource* record, int& host, int& parameter)
{
    // cableRecord starts as null, so without the null test a null record would match and report
    // host 0, parameter 0.
    if (record == nullptr || record != cableRecord)
        return false;
    host = cableHost;
    parameter = cableParameter;
    return true;
}

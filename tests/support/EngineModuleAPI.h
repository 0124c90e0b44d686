#pragma once

#include "tests/support/CabledModuleAPI.h"

#include <string>
#include <vector>

// A cabled module API whose engine runs at a rate and block size (a rate of 0 is an engine not yet running), and
// which keeps the messages shown to the user.
class EngineModuleAPI : public CabledModuleAPI
{
public:
    EngineModuleAPI (int host, int engineRate, int engineBlockSize = 128)
        : CabledModuleAPI (host), rate (engineRate), blockSize (engineBlockSize)
    {
    }

    bool GetAudioFormat (int& r, int& b) override
    {
        r = rate;
        b = blockSize;
        return rate > 0;
    }
    void ShowMessage (const std::string& text) override { messages.push_back (text); }

    int rate;
    int blockSize;
    std::vector<std::string> messages;
};

#pragma once

#include <gtest/gtest.h>

#include <clocale>
#include <string>

// Tests run in the numeric locale of a host: C, or a German one, whose numbers have a decimal comma (the parameter),
// set for the whole process as a host that takes its user's locale sets it, and put back afterwards.
class HostLocaleTest : public ::testing::TestWithParam<const char*>
{
protected:
    void SetUp() override
    {
        kept = std::setlocale (LC_ALL, nullptr);
        ASSERT_NE (std::setlocale (LC_ALL, GetParam()), nullptr) << "no locale " << GetParam();
    }
    void TearDown() override { std::setlocale (LC_ALL, kept.c_str()); }

private:
    std::string kept;
};

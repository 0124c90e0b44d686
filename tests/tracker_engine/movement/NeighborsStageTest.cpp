#include <gtest/gtest.h>
TEST (NeighborsStageTest, Placeholder) {}

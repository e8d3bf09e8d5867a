#include "support.h"

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    if (const int childExit = runChildMode(); childExit >= 0)
        return childExit;
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

#include "ui/ui_world.h"

#include <gtest/gtest.h>

#pragma once

#include "rig/rig.h"

#include <gtest/gtest.h>

// A suite of tests over one rig: started before the suite's first test with
// the servers `Suite::startServers(ProxyRig &)` asks for, ended after its
// last. Where the rig cannot run, every test fails with the reason.
template <typename Suite>
class RigSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!ProxyRig::missingPrerequisite().isEmpty())
            return;
        rig = new ProxyRig;
        rig->exportClientEnvironment();
        Suite::startServers(*rig);
    }
    static void TearDownTestSuite()
    {
        delete rig;
        rig = nullptr;
    }
    void SetUp() override
    {
        if (!rig)
            FAIL() << "the proxy rig cannot run here: " << ProxyRig::missingPrerequisite().toStdString();
    }

    static inline ProxyRig *rig = nullptr;
};

// Shared fixture: the real plug-in binary loaded through the test host kit.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "testhost/TestHost.h"

inline const char* pluginPath() { return VELLUMCREST_PLUGIN_PATH; }

// The library stays loaded for the whole test program; each test gets a
// fresh instance.
inline testhost::Library& pluginLibrary() {
    static testhost::Library library(pluginPath());
    return library;
}

class PluginTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(pluginLibrary().ok()) << pluginLibrary().error();
        instance = std::make_unique<testhost::Instance>(pluginLibrary());
        ASSERT_NE(instance->open(), nullptr);
    }
    void TearDown() override { instance.reset(); }

    vst::AEffect* effect() { return instance->effect(); }

    std::unique_ptr<testhost::Instance> instance;
};

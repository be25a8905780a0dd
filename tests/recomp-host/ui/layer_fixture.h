// A context on the CPU raster with the Lato faces loaded, made and shut down per test.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "raster.h"
#include "rml/core.h"

namespace ui_test {

class LayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        raster = std::make_unique<CpuRaster>(480, 240);
        Rml::SetRenderInterface(raster.get());
        ASSERT_TRUE(Rml::Initialise());
        ASSERT_TRUE(Rml::LoadFontFace(UI_FONTS_DIR "/LatoLatin-Regular.ttf"));
        ASSERT_TRUE(Rml::LoadFontFace(UI_FONTS_DIR "/LatoLatin-Bold.ttf"));
        context = Rml::CreateContext("test", {480, 240});
        ASSERT_NE(context, nullptr);
    }
    void TearDown() override {
        Rml::Shutdown();
        Rml::SetRenderInterface(nullptr);
    }
    std::unique_ptr<CpuRaster> raster;
    Rml::Context *context = nullptr;
};

} // namespace ui_test

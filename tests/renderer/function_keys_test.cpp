// The window's function keys arrive on the thread that pumps the window's events while the
// display-list and render threads read the switches they flip: F4 (texture replacements) pressed
// on one thread while frames look their textures up on another. Built under ThreadSanitizer in CI,
// where a switch that is not an atomic shows as a race.
#include <SDL.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "null_device.h"
#include "prism/application.h"
#include "prism/command_worker.h"
#include "prism/shader_library.h"
#include "prism/texture_cache.h"
#include "prism/tmem_hash.h"

namespace {

using namespace lattice;

bool pressF4(Prism::Application &app) {
    SDL_Event event{};
    event.type = SDL_KEYDOWN;
    event.key.keysym.scancode = SDL_SCANCODE_F4;
    return app.sdlEventFilter(&event);
}

TEST(FunctionKeys, F4FlipsReplacementsWhileFramesLookTexturesUp) {
    auto log = std::make_shared<NullLog>();
    std::unique_ptr<RenderInterface> renderInterface = CreateNullInterface(log);
    std::unique_ptr<RenderDevice> device = renderInterface->createDevice("");
    Prism::ShaderLibrary library(false, false);
    library.setup(renderInterface.get(), device.get());
    Prism::CommandWorker direct(device.get(), "Texture Direct", RenderCommandListType::DIRECT);
    Prism::CommandWorker copy(device.get(), "Texture Copy", RenderCommandListType::COPY);

    Prism::ApplicationConfiguration config;
    config.useUserPath = false;
    config.useConfigurationFile = false;
    Prism::Application app(Prism::Application::Core{}, config);
    app.textureCache = std::make_unique<Prism::TextureCache>(&direct, &copy, 1, &library);
    Prism::TextureCache &cache = *app.textureCache;

    constexpr uint64_t hash = 0x1234;
    std::vector<uint8_t> tmem(Prism::TMEMSize, 0x5A);
    Prism::TileDescriptor tile;
    tile.siz = 2;
    tile.line = 2;
    cache.queueTMEMUpload(hash, 1, tmem.data(), Prism::TMEMSize, 8, 4, 0, tile, true);
    cache.waitForUploads();

    std::atomic<bool> done{false};
    std::atomic<uint64_t> lookups{0};
    std::thread frames([&] {
        uint64_t frame = 2;
        while (!done.load()) {
            Prism::TextureUse use;
            if (cache.useTexture(hash, frame++, use)) lookups.fetch_add(1);
        }
    });
    // An odd number of presses leaves replacements off; every press is the application's.
    int consumed = 0;
    for (int i = 0; i < 51; i++) {
        if (pressF4(app)) consumed++;
        std::this_thread::yield();
    }
    while (lookups.load() == 0) std::this_thread::yield();
    done.store(true);
    frames.join();

    EXPECT_EQ(consumed, 51);
    EXPECT_FALSE(cache.textureMap.replacementsEnabled.load());
    EXPECT_TRUE(pressF4(app));
    EXPECT_TRUE(cache.textureMap.replacementsEnabled.load());
}

} // namespace

// The application's choices at set-up: the driver rules that move a Direct3D 12 device to
// Vulkan, the resolve and colour-precision switches, and the result of each way the graphics API
// can fail to come up, with the lines it prints.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "lattice/render_interface.h"
#include "prism/application.h"

namespace {

using Prism::SetupResult;
using Prism::UserConfiguration;
using ::testing::HasSubstr;
using ::testing::Not;
using API = UserConfiguration::GraphicsAPI;
using ColorFormat = UserConfiguration::InternalColorFormat;

// Builds a description with only the vendor, the name and the driver version set. Every other
// field keeps its default.
lattice::RenderDeviceDescription device(uint32_t vendor, const char *name, uint64_t driver) {
    lattice::RenderDeviceDescription d;
    d.vendor = vendor;
    d.name = name;
    d.driverVersion = driver;
    return d;
}

// Each row gives a device, the HDR preference, the colour format and whether the API was chosen
// explicitly. deviceNeedsVulkanFallback must return the expected fallback for it.
TEST(DeviceWorkarounds, FallBackToVulkanByVendorDriverAndChoice) {
    using Prism::driverVersion;
    struct Case {
        const char *what;
        lattice::RenderDeviceDescription description;
        bool preferHDR;
        ColorFormat format;
        bool explicitAPI;
        bool fallsBack;
    };
    // Pairs of rows differ by one in the last part of the driver version to pin each cutoff, as
    // with AMD 24.20.11016.4 and .5. The outcome depends on name, version, format and explicit
    // choice together. For the RX 9070, Automatic falls back even on the newer driver. For the
    // NVIDIA driver, Automatic falls back and an explicit choice does not, which is the opposite
    // of the Intel row. The HDR row for RX 7 matches a name written with "(TM)".
    const Case cases[] = {
        {"AMD old driver", device(0x1002, "AMD Radeon RX 580", driverVersion(24, 20, 11016, 4)), false,
         ColorFormat::Automatic, true, true},
        {"AMD current driver", device(0x1002, "AMD Radeon RX 580", driverVersion(24, 20, 11016, 5)), false,
         ColorFormat::Automatic, false, false},
        {"RX 90 under Automatic", device(0x1002, "AMD Radeon RX 9070", driverVersion(32, 0, 31041, 1005)), false,
         ColorFormat::Automatic, false, true},
        {"RX 90 explicit, new driver", device(0x1002, "AMD Radeon RX 9070", driverVersion(32, 0, 31041, 1005)),
         false, ColorFormat::Automatic, true, false},
        {"RX 90 explicit, old driver", device(0x1002, "AMD Radeon RX 9070", driverVersion(32, 0, 31041, 1004)),
         false, ColorFormat::Automatic, true, true},
        {"RX 7 with HDR, automatic format", device(0x1002, "AMD Radeon(TM) RX 7600", driverVersion(31, 0, 0, 0)),
         true, ColorFormat::Automatic, false, true},
        {"RX 7 with HDR, standard format", device(0x1002, "AMD Radeon RX 7900", driverVersion(31, 0, 0, 0)), true,
         ColorFormat::Standard, false, false},
        {"RX 7 with HDR, explicit", device(0x1002, "AMD Radeon RX 7900", driverVersion(31, 0, 0, 0)), true,
         ColorFormat::Automatic, true, false},
        {"Intel old driver, explicit", device(0x8086, "Intel Arc", driverVersion(31, 0, 101, 2115)), false,
         ColorFormat::Automatic, true, true},
        {"Intel current driver", device(0x8086, "Intel Arc", driverVersion(31, 0, 101, 2116)), false,
         ColorFormat::Automatic, false, false},
        {"NVIDIA old driver, Automatic", device(0x10DE, "GeForce", driverVersion(30, 0, 14, 7514)), false,
         ColorFormat::Automatic, false, true},
        {"NVIDIA old driver, explicit", device(0x10DE, "GeForce", driverVersion(30, 0, 14, 7514)), false,
         ColorFormat::Automatic, true, false},
        {"lavapipe", device(0x10005, "llvmpipe (LLVM 19.1.7, 256 bits)", 0), true, ColorFormat::Automatic, false,
         false},
    };
    for (const Case &c : cases) {
        // All capabilities keep their defaults except preferHDR.
        lattice::RenderDeviceCapabilities capabilities;
        capabilities.preferHDR = c.preferHDR;
        EXPECT_EQ(Prism::deviceNeedsVulkanFallback(c.description, capabilities, c.format, c.explicitAPI), c.fallsBack)
            << c.what;
    }
}

TEST(DeviceWorkarounds, HardwareResolveAndColourPrecision) {
    using HR = UserConfiguration::HardwareResolve;
    // These two drivers differ by one in their last part. Automatic disables hardware resolve only
    // on Direct3D 12 with the newer driver. Enabled and Disabled ignore both the driver and the
    // API.
    const auto newNvidia = device(0x10DE, "GeForce", Prism::driverVersion(32, 0, 15, 6590));
    const auto oldNvidia = device(0x10DE, "GeForce", Prism::driverVersion(32, 0, 15, 6589));
    EXPECT_FALSE(Prism::hardwareResolveEnabled(HR::Automatic, newNvidia, API::D3D12));
    EXPECT_TRUE(Prism::hardwareResolveEnabled(HR::Automatic, newNvidia, API::Vulkan));
    EXPECT_TRUE(Prism::hardwareResolveEnabled(HR::Automatic, oldNvidia, API::D3D12));
    EXPECT_TRUE(Prism::hardwareResolveEnabled(HR::Enabled, newNvidia, API::D3D12));
    EXPECT_FALSE(Prism::hardwareResolveEnabled(HR::Disabled, oldNvidia, API::Vulkan));

    lattice::RenderDeviceCapabilities hdr;
    hdr.preferHDR = true;
    const lattice::RenderDeviceCapabilities sdr;
    // Automatic follows preferHDR, while High and Standard hold regardless of it.
    EXPECT_TRUE(Prism::highPrecisionColorEnabled(ColorFormat::Automatic, hdr));
    EXPECT_FALSE(Prism::highPrecisionColorEnabled(ColorFormat::Automatic, sdr));
    EXPECT_TRUE(Prism::highPrecisionColorEnabled(ColorFormat::High, sdr));
    EXPECT_FALSE(Prism::highPrecisionColorEnabled(ColorFormat::Standard, hdr));
}

// An interface that exists but finds no device.
class DevicelessInterface : public lattice::RenderInterface {
public:
    // Returns no device for any name, so set-up finds a working interface that has no device in
    // it.
    std::unique_ptr<lattice::RenderDevice> createDevice(const std::string &) override { return nullptr; }
    const std::vector<std::string> &getDeviceNames() const override { return names_; }
    const lattice::RenderInterfaceCapabilities &getCapabilities() const override { return capabilities_; }

private:
    std::vector<std::string> names_;
    lattice::RenderInterfaceCapabilities capabilities_;
};

// Which APIs set-up asked the factory for, and what it printed.
struct SetupRun {
    SetupResult result;
    std::vector<API> asked;
    std::string errors;
    API chosen;
};

// `vulkanInterface`: the factory gives a device-less Vulkan interface; Direct3D 12 never has one.
SetupRun runSetup(API configured, bool vulkanInterface) {
    // The Core is built by hand, so no SDL window is created for set-up.
    Prism::Application::Core core;
    core.window.system = vurk::platform::WindowSystem::x11; // the host's window, which SDL has not made here
    core.window.handle = 1;
    Prism::ApplicationConfiguration config;
    // Without a user path or a configuration file, userConfig keeps its defaults except for the
    // graphics API set below.
    config.useUserPath = false;
    config.useConfigurationFile = false;
    Prism::Application app(core, config);
    app.userConfig.graphicsAPI = configured;
    SetupRun run{};
    // Replaces the factory. A null return means the API itself cannot start. A DevicelessInterface
    // means the API starts but finds no device.
    app.interfaceFactory = [&](API api) -> std::unique_ptr<lattice::RenderInterface> {
        run.asked.push_back(api);
        if (api == API::Vulkan && vulkanInterface) return std::make_unique<DevicelessInterface>();
        return nullptr;
    };
    ::testing::internal::CaptureStderr();
    // stderr is captured only around setup, so errors holds just its lines.
    run.result = app.setup(0);
    run.errors = ::testing::internal::GetCapturedStderr();
    run.chosen = app.chosenAPI;
    return run;
}

TEST(ApplicationSetup, MetalIsRefusedBeforeAnyInterfaceExists) {
    // Metal is rejected before the factory is called even once.
    const SetupRun run = runSetup(API::Metal, true);
    EXPECT_EQ(run.result, SetupResult::InvalidGraphicsAPI);
    EXPECT_TRUE(run.asked.empty());
    EXPECT_THAT(run.errors, HasSubstr("Metal is not supported on this platform. Please select a different Graphics API.\n"));
}

TEST(ApplicationSetup, Direct3D12EndsWithItsNotFoundResult) {
    // The factory has no Direct3D 12 interface, so set-up reports that the API was not found and
    // never tries Vulkan.
    const SetupRun run = runSetup(API::D3D12, true);
    EXPECT_EQ(run.result, SetupResult::GraphicsAPINotFound);
    EXPECT_EQ(run.asked, std::vector<API>{API::D3D12});
    EXPECT_THAT(run.errors, HasSubstr("Unable to initialize graphics API.\n"));
    EXPECT_THAT(run.errors, Not(HasSubstr("Falling back")));
}

TEST(ApplicationSetup, AutomaticIsVulkanAndFallsBackOnceWhenItHasNoDevice) {
    // Automatic asks for Vulkan first. When Vulkan has no device, set-up falls back once to
    // Direct3D 12, which also fails. The result is API-not-found, with Direct3D 12 recorded as the
    // chosen API.
    const SetupRun run = runSetup(API::Automatic, true);
    EXPECT_EQ(run.asked, (std::vector<API>{API::Vulkan, API::D3D12}));
    EXPECT_THAT(run.errors, HasSubstr("Unable to initialize a Vulkan device. Falling back to D3D12.\n"));
    EXPECT_THAT(run.errors, HasSubstr("Unable to initialize graphics API.\n"));
    EXPECT_EQ(run.result, SetupResult::GraphicsAPINotFound);
    EXPECT_EQ(run.chosen, API::D3D12);
}

TEST(ApplicationSetup, AnExplicitVulkanWithoutADeviceGetsNoFallback) {
    // An explicit Vulkan with an interface but no device ends with device-not-found, and there is
    // no fallback. Without an interface at all, the result is API-not-found.
    const SetupRun run = runSetup(API::Vulkan, true);
    EXPECT_EQ(run.result, SetupResult::GraphicsDeviceNotFound);
    EXPECT_EQ(run.asked, std::vector<API>{API::Vulkan});
    EXPECT_THAT(run.errors, HasSubstr("Unable to find compatible graphics device.\n"));
    EXPECT_THAT(run.errors, Not(HasSubstr("Falling back")));

    const SetupRun none = runSetup(API::Vulkan, false);
    EXPECT_EQ(none.result, SetupResult::GraphicsAPINotFound);
}

} // namespace

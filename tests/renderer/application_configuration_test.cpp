// The application's configuration file: where it lives, when it is read and written, and that a
// failed write leaves the previous file whole.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "prism/application.h"

namespace {

namespace fs = std::filesystem;
using Prism::UserConfiguration;

// Reads the whole file as bytes, with no newline translation, so it can be compared byte for byte
// with the serializer's output.
std::string readFile(const fs::path &path) {
    std::ifstream stream(path, std::ios::binary);
    std::ostringstream text;
    text << stream.rdbuf();
    return text.str();
}

class ApplicationConfigurationFile : public ::testing::Test {
protected:
    void SetUp() override {
        const auto *test = ::testing::UnitTest::GetInstance()->current_test_info();
        // Each test gets its own folder, named after the test, under gtest's temp directory. It is
        // removed first, so files left by an earlier run cannot change the result.
        root = fs::path(::testing::TempDir()) / ("prism-" + std::string(test->name()));
        fs::remove_all(root);
    }
    void TearDown() override { fs::remove_all(root); }

    // useUserPath is false and userPath points under root, which keeps every file the application
    // touches inside the test folder. useFile switches reading and writing of the configuration
    // file.
    Prism::ApplicationConfiguration config(bool useFile) const {
        Prism::ApplicationConfiguration c;
        c.useUserPath = false;
        c.userPath = root / "user" / "prism";
        c.useConfigurationFile = useFile;
        return c;
    }

    fs::path root;
};

TEST_F(ApplicationConfigurationFile, TheUserFolderIsCreatedAndTheFileWrittenThenReadBack) {
    Prism::Application writer({}, config(true));
    // Constructing the Application creates the user folder, including parent folders that did not
    // exist.
    EXPECT_TRUE(fs::is_directory(root / "user" / "prism")) << "missing parents are created";
    EXPECT_EQ(writer.userPaths.configurationPath, root / "user" / "prism" / "prism.json");
    writer.userConfig.antialiasing = UserConfiguration::Antialiasing::MSAA2X;
    writer.userConfig.refreshRateTarget = 120;
    writer.userConfig.developerMode = true;
    ASSERT_TRUE(writer.writeUserConfiguration());

    std::ostringstream expected;
    // The expected text comes from the same stream writer, so the file must match the serializer's
    // output exactly.
    Prism::writeUserConfigurationStream(writer.userConfig, expected);
    EXPECT_EQ(readFile(writer.userPaths.configurationPath), expected.str());
    // After a successful write, no temporary file is left beside the configuration file.
    EXPECT_FALSE(fs::exists(writer.userPaths.configurationPath.string() + ".tmp"));

    // A second Application reads the file the first one wrote.
    Prism::Application reader({}, config(true));
    ASSERT_TRUE(reader.readUserConfiguration());
    EXPECT_EQ(reader.userConfig.antialiasing, UserConfiguration::Antialiasing::MSAA2X);
    EXPECT_EQ(reader.userConfig.refreshRateTarget, 120);
    EXPECT_TRUE(reader.userConfig.developerMode);
}

TEST_F(ApplicationConfigurationFile, AMissingFileLeavesTheConfigurationAndABrokenOneGivesDefaults) {
    Prism::Application app({}, config(true));
    app.userConfig.refreshRateTarget = 75;
    // A missing file returns false and leaves values set in memory untouched.
    EXPECT_FALSE(app.readUserConfiguration());
    EXPECT_EQ(app.userConfig.refreshRateTarget, 75) << "unchanged when there is no file";

    // Truncated JSON. stderr is captured so the parse error message can be checked.
    std::ofstream(app.userPaths.configurationPath) << "{\"configuration\": {\"refreshRateTarget\": ";
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(app.readUserConfiguration());
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("JSON parsing error: "), std::string::npos);
    // A broken file resets the values to their defaults, where refreshRateTarget is 60.
    EXPECT_EQ(app.userConfig.refreshRateTarget, 60) << "the defaults replace a broken file's values";
}

TEST_F(ApplicationConfigurationFile, WithTheFileSwitchedOffNothingIsReadOrWritten) {
    Prism::Application app({}, config(false));
    fs::create_directories(app.userPaths.userPath);
    // A valid file sits at the path, but with the file switched off, reading fails and keeps the
    // default 60. Writing fails and leaves the file's bytes as they were.
    std::ofstream(app.userPaths.configurationPath) << "{\"configuration\": {\"refreshRateTarget\": 99}}";
    EXPECT_FALSE(app.readUserConfiguration());
    EXPECT_EQ(app.userConfig.refreshRateTarget, 60);
    app.userConfig.refreshRateTarget = 30;
    EXPECT_FALSE(app.writeUserConfiguration());
    EXPECT_EQ(readFile(app.userPaths.configurationPath), "{\"configuration\": {\"refreshRateTarget\": 99}}");

    Prism::ApplicationConfiguration noFolder = config(true);
    // An empty userPath leaves configurationPath empty, and both reading and writing then return
    // false.
    noFolder.userPath.clear();
    Prism::Application withoutFolder({}, noFolder);
    EXPECT_TRUE(withoutFolder.userPaths.configurationPath.empty());
    EXPECT_FALSE(withoutFolder.readUserConfiguration());
    EXPECT_FALSE(withoutFolder.writeUserConfiguration());
}

TEST_F(ApplicationConfigurationFile, AFailedWriteLeavesThePreviousFileWhole) {
    Prism::Application app({}, config(true));
    app.userConfig.refreshRateTarget = 144;
    ASSERT_TRUE(app.writeUserConfiguration());
    const std::string before = readFile(app.userPaths.configurationPath);

    // The temporary beside the file cannot be created: a folder with something in it stands there.
    const fs::path blocker = app.userPaths.configurationPath.string() + ".tmp";
    // A folder that is not empty stands at the temporary path. The temporary file cannot be
    // created there, so the write must fail before it touches the real file.
    fs::create_directories(blocker / "inside");
    app.userConfig.refreshRateTarget = 30;
    EXPECT_FALSE(app.writeUserConfiguration());
    EXPECT_EQ(readFile(app.userPaths.configurationPath), before);

    // Once the folder is gone, the same values write and read back, so the earlier failure left no
    // lasting state.
    fs::remove_all(blocker);
    EXPECT_TRUE(app.writeUserConfiguration());
    Prism::Application reader({}, config(true));
    ASSERT_TRUE(reader.readUserConfiguration());
    EXPECT_EQ(reader.userConfig.refreshRateTarget, 30);
}

} // namespace

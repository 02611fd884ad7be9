#include "platform/camera/v4l2_camera.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// A folder standing in for /dev: empty, or holding files named like video
// nodes that are no devices.
class NoCameraTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dir = fs::path(::testing::TempDir()) /
                ("nocam_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }
    std::string Touch(const char* name)
    {
        fs::path p = m_dir / name;
        std::ofstream(p) << "not a camera";
        return p.string();
    }
    fs::path m_dir;
};

TEST_F(NoCameraTest, EnumerationFindsNoneCleanly)
{
    EXPECT_EQ(platform::FindFirstCamera(m_dir.c_str()), "");
    // Nodes named like cameras that are not devices are passed over.
    std::string fake = Touch("video0");
    Touch("video12");
    Touch("videox");
    EXPECT_EQ(platform::FindFirstCamera(m_dir.c_str()), "");
    EXPECT_TRUE(platform::ListCameraModes(fake).empty());
    EXPECT_TRUE(platform::ListCameraModes("").empty());
    EXPECT_TRUE(platform::ListCameraModes((m_dir / "video7").string()).empty());
    EXPECT_EQ(platform::FindFirstCamera((m_dir / "missing").c_str()), "");
}

TEST_F(NoCameraTest, OpenFailsWithTheReason)
{
    std::string error;
    std::string missing = (m_dir / "video3").string();
    EXPECT_EQ(platform::CameraDevice::Open(missing, 640, 480, &error), nullptr);
    EXPECT_NE(error.find(missing), std::string::npos) << error;
    EXPECT_NE(error.find("cannot open"), std::string::npos) << error;

    std::string fake = Touch("video0");
    error.clear();
    EXPECT_EQ(platform::CameraDevice::Open(fake, 640, 480, &error), nullptr);
    EXPECT_NE(error.find("no streaming video-capture device"), std::string::npos) << error;
}

TEST(CameraHost, ThisMachinesDevicesListWithoutFault)
{
    // Whatever /dev holds (no camera on the build machines), the search
    // ends and any camera it finds has sizes.
    std::string first = platform::FindFirstCamera();
    if (!first.empty()) {
        EXPECT_FALSE(platform::ListCameraModes(first).empty());
    }
}

} // namespace

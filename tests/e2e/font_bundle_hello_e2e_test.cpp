// The hello tells the controller the size of the font bundle the viewer
// keeps, so that a controller whose bundle has that size sends none. A file
// in the bundle's place that the font server refuses to load (larger than
// any bundle can be) counts as no bundle: announced, it would keep the
// controller from sending the bundle that replaces it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/e2e_codes.h"
#include "viewer_test.h"

namespace {

namespace fs = std::filesystem;
using namespace kestrel_e2e::codes;

using kestrel_test::RecordReader;
using kestrel_test::WireRecord;

// The hello's word that gives the size of the viewer's font bundle.
constexpr size_t kHelloBundleWord = 7;
// The largest bundle file: a name of at most 25,000 bytes, five words and a
// packed stream of at most 20,000,000 bytes.
constexpr uintmax_t kLargestBundle = 4 + 25000 + 20 + 20000000;

class FontBundleHelloE2E : public kestrel_e2e::ViewerTest, public ::testing::WithParamInterface<uintmax_t> {
protected:
    FontBundleHelloE2E() : ViewerTest("kestrel-bundle-hello-e2e") {}
    fs::path Bundle() const { return m_temp.Path() / "cache" / "MORV Home Systems" / "MORV Vantor" / "KESTREL.FONT"; }
};

TEST_P(FontBundleHelloE2E, TheHelloAnnouncesOnlyABundleTheViewerWouldLoad)
{
    const uintmax_t size = GetParam();
    fs::create_directories(Bundle().parent_path());
    {
        std::ofstream(Bundle()) << "bundle";
    }
    // Sparse: the size without the bytes.
    fs::resize_file(Bundle(), size);
    ASSERT_NO_FATAL_FAILURE(StartViewer());
    WireRecord hello;
    ASSERT_TRUE(controller.WaitForRecord(kMsgHello, 0, &hello));
    RecordReader in(hello.data);
    for (size_t i = 0; i < kHelloBundleWord; ++i)
        in.U32();
    EXPECT_EQ(in.U32(), size <= kLargestBundle ? uint32_t(size) : 0u);
}

INSTANTIATE_TEST_SUITE_P(Sizes, FontBundleHelloE2E,
                         ::testing::Values(uintmax_t(1000), kLargestBundle, kLargestBundle + 1, uintmax_t(1) << 31));

} // namespace

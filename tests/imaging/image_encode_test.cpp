#include "imaging/image_encode.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace orvelin {
namespace {

// A sink that fails part-way (a full disk, say): the encoder stops and hands
// on that very failure, with no thread or library state left behind.
TEST(ImageEncodeTest, AFailingSinkStopsTheEncoderWithItsOwnError) {
  struct Case {
    const char* name;
    void (*encode)(const RgbaImage&, Dpi, const ByteSink&);
  };
  const Case cases[] = {{"PNG", encode_png}, {"JPEG", encode_jpeg}};
  RgbaImage image(2000, 1500);  // noise, so that even the JPEG takes several writes
  for (size_t i = 0; i < image.pixels.size(); ++i)
    image.pixels[i] = static_cast<std::uint8_t>(i * 2654435761u >> 13);
  for (const Case& c : cases) {
    int writes = 0;
    c.encode(image, Dpi{300, 300}, [&](std::span<const std::uint8_t>) { ++writes; });
    ASSERT_GE(writes, 2) << c.name;
    for (int fail_at : {0, writes / 2, writes - 1}) {
      SCOPED_TRACE(testing::Message() << c.name << ", call " << fail_at);
      int calls = 0;
      const ByteSink sink = [&](std::span<const std::uint8_t>) {
        if (calls++ == fail_at) throw std::runtime_error("disk full");
      };
      try {
        c.encode(image, Dpi{300, 300}, sink);
        FAIL() << "the failure was swallowed";
      } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "disk full");
      }
    }
  }
}

}  // namespace
}  // namespace orvelin

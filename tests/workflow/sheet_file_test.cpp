#include "workflow/sheet_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <random>

#include "imaging/composite.h"

namespace orvelin {
namespace {

// The background is laid band by band; the seams must not show.
TEST(SheetFileTest, LaysTheBackgroundInBandsExactlyAsOverTheWholeSheet) {
  RgbaImage sheet(3001, 250);  // several bands, the last one short
  std::mt19937 random(3);
  for (auto& byte : sheet.pixels) byte = static_cast<std::uint8_t>(random());
  char pattern[] = "/tmp/orvelin-sheet-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::filesystem::path dir = pattern;

  write_sheet_file(dir / "sheet.png", sheet, "green", Dpi{300.0, 300.0});
  const RgbaImage expected =
      composite_over(sheet, solid_image(sheet.width, sheet.height, Rgba{0, 128, 0, 255}));
  EXPECT_EQ(ImageFile::open((dir / "sheet.png").string()).to_rgba(), expected);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace orvelin

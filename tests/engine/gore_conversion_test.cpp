/*
 * Tests the conversion of an image into a sheet of gores, from the pure rounding helpers up to
 * whole runs with worker processes. Expected sheets come from the single steps done by hand, from
 * flat gores that must rebuild the source, or from a second run to compare with. Most tests go
 * through convert, which fixes the parameters they don't vary. Tests that convert use
 * ConversionTest, whose TearDown switches the global diagnostic flag off again and fails if a
 * child process is left. The last two take threads or a worker away while a conversion runs.
 */
#include "engine/gore_conversion.h"

#include <gmock/gmock.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/diagnostics.h"
#include "engine/strip_warp.h"
#include "engine/system_info.h"
#include "engine/worker_count.h"
#include "imaging/composite.h"
#include "imaging/resample.h"
#include "tests/engine/child_processes.h"
#include "tests/support/privileges.h"

namespace orvelin {
namespace {

using testing::HasSubstr;
using testing::MatchesRegex;
using testing_support::child_processes;

// The RGBA bytes of sheet background that no gore has covered.
constexpr std::uint8_t kTransparentWhite[4] = {255, 255, 255, 0};

// Red grows with x, green with y, and blue is noise from a fixed seed, so equal arguments give
// equal images. With a width of 301, column 150 gets red 150 * 255 / 300 = 127. The max keeps a
// single row or column from dividing by zero.
RgbaImage gradient_with_noise(int width, int height, unsigned seed = 1) {
  std::mt19937 random(seed);
  RgbaImage image(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = image.at(x, y);
      p[0] = static_cast<std::uint8_t>(x * 255 / std::max(1, width - 1));
      p[1] = static_cast<std::uint8_t>(y * 255 / std::max(1, height - 1));
      p[2] = static_cast<std::uint8_t>(random() & 0xff);
      p[3] = 255;
    }
  return image;
}

// Opaque vertical bands of distinct colours, `band` columns each.
RgbaImage bands(int count, int band, int height) {
  RgbaImage image(count * band, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < image.width; ++x) {
      const int i = x / band;
      std::uint8_t* p = image.at(x, y);
      // Red climbs by 11 a band, so it stays distinct without wrapping up to band 23 (253). Band
      // 19, the last one used here, is 209, 122, 97.
      p[0] = static_cast<std::uint8_t>(i * 11);
      p[1] = static_cast<std::uint8_t>(255 - i * 7);
      p[2] = static_cast<std::uint8_t>(i * 3 + 40);
      p[3] = 255;
    }
  return image;
}

// Compares whole pixels, four bytes at a time; an image without pixels passes.
bool all_transparent_white(const RgbaImage& image) {
  for (std::size_t i = 0; i < image.pixels.size(); i += 4)
    if (!std::equal(kTransparentWhite, kTransparentWhite + 4, image.pixels.begin() + static_cast<long>(i)))
      return false;
  return true;
}

// Holds the remaining shape parameters at one set of values, so that tests differ in gore count,
// mode and the highres switch alone.
RgbaImage convert(const RgbaImage& image, long long gores, const std::string& mode = "cos",
                  bool highres = false) {
  return convert_to_curved_gores_symmetric_cv2_parallel(image, gores, mode, 1.0, 0.0, 0.3, 0.7, 0.5, 0.3, 2,
                                                        false, 1.0, 1.0, 1.0, highres);
}

// Gets the reference message by giving the worker function a strip of width 0 in this process.
// Returns an empty string if nothing is thrown.
std::string empty_strip_failure(int height) {
  WarpTask empty;
  empty.mode = "cos";
  empty.image_segment = RgbaImage(0, height);
  try {
    _warp_worker(empty);
  } catch (const std::invalid_argument& e) {
    return e.what();
  }
  return {};
}

// Conversions start real workers; none may be left once a test ends.
class ConversionTest : public testing::Test {
 protected:
  // The flag is global and the tests share a process, so one left on would make later conversions
  // print. Zombies are listed as children too, so a worker that ended but was not waited for also
  // fails here.
  void TearDown() override {
    diagnostic_flag = false;
    EXPECT_THAT(child_processes(), testing::IsEmpty()) << "a worker was left behind";
  }
};

TEST(GoreEdges, RoundHalfToEven) {
  struct Case {
    int width;
    long long gores;
    std::vector<int> edges;
  };
  // 10 / 4 puts the inner edges at 2.5, 5 and 7.5, which become 2, 5 and 8: ties go to the even
  // neighbour. 1000 / 3 has no ties, and 666.67 becomes 667.
  const Case cases[] = {{10, 4, {0, 2, 5, 8, 10}},
                        {5, 2, {0, 2, 5}},
                        {1000, 3, {0, 333, 667, 1000}},
                        {7, 1, {0, 7}},
                        {3, 3, {0, 1, 2, 3}}};
  for (const Case& c : cases) EXPECT_EQ(gore_edges(c.width, c.gores), c.edges) << c.width << " / " << c.gores;
}

TEST(WidthCorrection, SpreadsTheDifferenceAndRoundsHalfToEven) {
  struct Case {
    std::vector<int> raw;
    int target;
    double factor;
    std::vector<int> corrected;
  };
  // The factor is the target over the sum of the raw widths: 12 * 79 = 948, and 79 * 960 / 948 is
  // exactly 80. In the last case 1 * 10 / 1001 rounds to 0 and is raised to 1, so the widths add
  // up to 11. With no gores there is no sum to divide by, and the factor is 1.0.
  const Case cases[] = {
      {std::vector<int>(12, 79), 960, 960.0 / 948.0, std::vector<int>(12, 80)},
      {{2, 2, 2, 2}, 10, 1.25, {2, 2, 2, 2}},  // 2.5 goes to 2: two columns stay empty
      {{1, 1, 2}, 6, 1.5, {2, 2, 3}},          // 1.5 goes to 2: one column too many
      {{3, 4, 3}, 10, 1.0, {3, 4, 3}},
      {{}, 10, 1.0, {}},
      {{1, 1000}, 10, 10.0 / 1001.0, {1, 10}},  // never narrower than one column
  };
  for (const Case& c : cases) {
    const WidthCorrection correction = correct_gore_widths(c.raw, c.target);
    EXPECT_EQ(correction.scale_correction, c.factor);
    EXPECT_EQ(correction.widths, c.corrected);
  }
}

TEST_F(ConversionTest, SheetIsTheStepsDoneOneByOne) {
  // Tall enough that each gore is corrected in several bands of rows, with
  // translucent pixels so that the resize and the paste both show.
  RgbaImage image = gradient_with_noise(301, 1200);
  // Alpha runs through many values, starting 21, 49, 77, and wraps at 256.
  for (std::size_t i = 3; i < image.pixels.size(); i += 4) image.pixels[i] = static_cast<std::uint8_t>(i * 7);
  const long long gores = 2;

  // 301 / 2 = 150.5 rounds to 150, so the edges are 0, 150 and 301 and the two strips differ in
  // width by one column.
  const std::vector<int> edges = gore_edges(image.width, gores);
  std::vector<RgbaImage> warped;
  std::vector<int> widths;
  for (std::size_t i = 0; i + 1 < edges.size(); ++i) {
    WarpTask task;
    // The other fields keep the defaults of WarpTask; the final comparison relies on these
    // agreeing with the values convert passes.
    task.mode = "cos";
    task.image_segment = RgbaImage(edges[i + 1] - edges[i], image.height);
    // The column ranges are half open: strip 0 takes 0 to 149 and strip 1 takes 150 to 300, so no
    // column is lost or taken twice.
    for (int y = 0; y < image.height; ++y)
      std::copy(image.at(edges[i], y), image.at(edges[i + 1], y), task.image_segment.row(y));
    warped.push_back(_warp_worker(task));
    widths.push_back(warped.back().width);
  }
  const WidthCorrection correction = correct_gore_widths(widths, image.width);
  RgbaImage expected = solid_image(image.width, image.height, Rgba{255, 255, 255, 0});
  int x = 0;
  // Gores are laid from left to right by their corrected widths, not the warped ones, so each
  // begins where the one before it ended. The height is left as it is.
  for (std::size_t i = 0; i < warped.size(); ++i) {
    paste_with_alpha_mask(expected, resize_lanczos(warped[i], correction.widths[i], warped[i].height), x, 0);
    x += correction.widths[i];
  }

  EXPECT_EQ(convert(image, gores), expected);
}

TEST_F(ConversionTest, OneGoreFillsTheWholeWidth) {
  const RgbaImage sheet = convert(gradient_with_noise(40, 20), 1);
  ASSERT_EQ(sheet.width, 40);
  ASSERT_EQ(sheet.height, 20);
  // In the middle row the gore reaches across all 40 columns, while the top row, at the tip, stays
  // empty.
  for (int x = 0; x < 40; ++x) EXPECT_GT(sheet.at(x, 10)[3], 0) << "column " << x;
  for (int x = 0; x < 40; ++x) EXPECT_EQ(sheet.at(x, 0)[3], 0) << "column " << x;
}

TEST_F(ConversionTest, OneColumnStripsGiveOneColumnRowsThatStayEmpty) {
  // Rows one pixel wide are narrower than the minimum row width of 2.
  const RgbaImage sheet = convert(gradient_with_noise(6, 8), 6);
  EXPECT_EQ(sheet.width, 6);
  EXPECT_EQ(sheet.height, 8);
  EXPECT_TRUE(all_transparent_white(sheet));
}

TEST_F(ConversionTest, MoreGoresThanColumnsFailsWithTheEmptyStripFailure) {
  const RgbaImage image = gradient_with_noise(6, 8);
  // With 7 gores the edges of 6 columns are 0, 1, 2, 3, 3, 4, 5, 6, so the fourth strip is empty.
  // The huge count has to fail in the same way, although a list of that many int edges would take
  // terabytes.
  for (const long long gores : {7LL, 1'000'000'000'000LL}) {
    try {
      convert(image, gores);
      FAIL() << gores << " gores of a 6-column image";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(e.what(), empty_strip_failure(8));
    }
  }
}

TEST_F(ConversionTest, FlatGoresRebuildTheImageInStripOrder) {
  // 20 gores, more than there are workers; flat gores come back as their
  // strips, so the sheet is the source when every gore is in its place. One
  // row high, too.
  for (const int height : {1, 9}) {
    // Each gore is one band of 3 columns in its own colour, so two gores in the wrong order would
    // change the sheet.
    const RgbaImage image = bands(20, 3, height);
    EXPECT_EQ(convert(image, 20, "flat"), image) << "height " << height;
  }
}

TEST_F(ConversionTest, HighresChangesNothingButTheWorkerCountAndQuietPrintsNothing) {
  const RgbaImage image = gradient_with_noise(96, 48);
  testing::internal::CaptureStdout();
  const RgbaImage preview = convert(image, 12, "cos", false);
  const RgbaImage save = convert(image, 12, "cos", true);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(preview, save);
  // Two blank sheets would be equal as well; this rules that out.
  EXPECT_FALSE(all_transparent_white(preview));
}

TEST_F(ConversionTest, HalfTransparentPixelIsMixedTowardWhite) {
  RgbaImage image(4, 2);
  for (std::size_t i = 0; i < image.pixels.size(); i += 4) image.pixels[i + 3] = 128;
  const RgbaImage sheet = convert(image, 1, "flat");
  // Black at alpha 128 laid over transparent white with its own alpha as the mask: colour 255 *
  // 127 / 255 = 127, alpha 128 * 128 / 255 = 64.25. The tolerance of 1 leaves room for rounding.
  for (std::size_t i = 0; i < sheet.pixels.size(); i += 4) {
    EXPECT_NEAR(sheet.pixels[i], 127, 1);
    EXPECT_NEAR(sheet.pixels[i + 1], 127, 1);
    EXPECT_NEAR(sheet.pixels[i + 2], 127, 1);
    EXPECT_NEAR(sheet.pixels[i + 3], 64, 1);
  }
}

TEST_F(ConversionTest, ZeroGoresFailsBeforeAnythingElse) {
  // With diagnostics on, empty output shows that the failure comes before the first diagnostic
  // line.
  diagnostic_flag = true;
  testing::internal::CaptureStdout();
  try {
    convert(gradient_with_noise(10, 10), 0);
    FAIL() << "zero gores converted";
  } catch (const std::domain_error& e) {
    EXPECT_THAT(e.what(), HasSubstr("division by zero"));
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(ConversionTest, NegativeGoresGiveTheTransparentSheet) {
  diagnostic_flag = true;
  testing::internal::CaptureStdout();
  const RgbaImage sheet = convert(gradient_with_noise(10, 4), -3);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(sheet.width, 10);
  EXPECT_EQ(sheet.height, 4);
  EXPECT_TRUE(all_transparent_white(sheet));
  // No strips means empty lists and sums of 0, yet the corrected sum is still the sheet's width
  // and the factor 1.0. The lines before this block are left out of the match.
  EXPECT_THAT(out, HasSubstr("=== DEBUG: 解像度チェック ===\n"
                             "元画像の幅: 10\n"
                             "各ゴアの幅: []\n"
                             "合計ゴア幅: 0\n"
                             "ゴアごとの出力幅: []\n"
                             "合計再構成幅: 0\n"
                             "変換後画像の幅: 10\n"
                             "★補正前 幅合計: 0\n"
                             "★補正後 幅合計: 10\n"
                             "★補正係数: 1.0\n"));
}

TEST_F(ConversionTest, PreviewPrintsTheTwelveDiagnosticLines) {
  diagnostic_flag = true;
  testing::internal::CaptureStdout();
  const RgbaImage sheet = convert(gradient_with_noise(960, 480), 12);
  const std::string out = testing::internal::GetCapturedStdout();
  // The first two lines depend on the machine, so they are built from the same queries. The rest
  // is fixed: strips of 960 / 12 = 80 columns come back 79 wide, 948 in all, and 960 / 948 is the
  // factor printed.
  const std::string expected = "使用コア数: " + std::to_string(logical_processor_count()) + "\n" +
                               "max_workers: " + std::to_string(get_max_workers({960, 480}, false)) +
                               " for image size: (960, 480), highres=False\n"
                               "=== DEBUG: 解像度チェック ===\n"
                               "元画像の幅: 960\n"
                               "各ゴアの幅: [80, 80, 80, 80, 80, 80, 80, 80, 80, 80, 80, 80]\n"
                               "合計ゴア幅: 960\n"
                               "ゴアごとの出力幅: [79, 79, 79, 79, 79, 79, 79, 79, 79, 79, 79, 79]\n"
                               "合計再構成幅: 948\n"
                               "変換後画像の幅: 960\n"
                               "★補正前 幅合計: 948\n"
                               "★補正後 幅合計: 960\n"
                               "★補正係数: 1.0126582278481013\n";
  EXPECT_EQ(out, expected);
  EXPECT_EQ(sheet.width, 960);
  EXPECT_EQ(sheet.height, 480);
}

// A gore of one column on a sheet 100000 wide: the factor is 100000.0,
// which the shortest form alone would print as 1e+05.
TEST_F(ConversionTest, CorrectionFactorPrintsInFixedNotationUpTo1e16) {
  diagnostic_flag = true;
  testing::internal::CaptureStdout();
  // Called directly because convert fixes the last two shape values at 1.0, while this case needs
  // them at 0.0 to get a gore one column wide.
  convert_to_curved_gores_symmetric_cv2_parallel(RgbaImage(100000, 1), 1, "frustum", 1.0, 0.0, 0.3, 0.7, 0.5,
                                                 0.3, 2, false, 1.0, 0.0, 0.0);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_THAT(out, HasSubstr("ゴアごとの出力幅: [1]\n"));
  EXPECT_THAT(out, HasSubstr("★補正係数: 100000.0\n"));
}

// The assembly spreads its bands over as many threads as the machine has;
// when the system refuses some of them, those it did start do all the work.
// A user of its own with a limit of four tasks leaves room for the pool (one
// worker and its serving thread beside the sheet's thread) but not for the
// assembly's threads. Root ignores the limit, hence the unprivileged user,
// who starts the workers from a copy of this executable that it may reach.
TEST_F(ConversionTest, AssemblyGetsByWithTheThreadsTheSystemAllows) {
  if (!testing_support::running_as_root())
    GTEST_SKIP() << "needs root to make a user of its own: the limit counts every task of the user, and "
                    "those of the user running the tests are many and change all the time";
  if (testing_support::rerun_in_reachable_copy()) return;
  const RgbaImage image = gradient_with_noise(400, 3000);
  // Made before the fork and without the limit, so the child has a full-strength result to compare
  // with.
  const RgbaImage expected = convert(image, 1);
  // Gives a user id from 40000 to 59999 that varies with the process, so that test runs side by
  // side are unlikely to share one task count.
  const uid_t user = 40000 + static_cast<uid_t>(getpid() % 20000);
  const pid_t pid = fork();
  if (pid == 0) {
    const rlimit four{4, 4};
    // The order matters: groups and group id can be changed only while still root, so setuid comes
    // after them. The limit is set last, and lowering it needs no privilege.
    if (setgroups(0, nullptr) != 0 || setgid(user) != 0 || setuid(user) != 0 ||
        setrlimit(RLIMIT_NPROC, &four) != 0)
      std::_Exit(3);
    try {
      // The child reports by exit status: 0 equal, 1 different, 2 an exception, 3 no user or
      // limit. _Exit keeps the forked copy from running the test process's exit handlers or
      // returning into the test runner.
      std::_Exit(convert(image, 1) == expected ? 0 : 1);
    } catch (...) {
      std::_Exit(2);
    }
  }
  int status = 0;
  // Also reaps the child, which TearDown would otherwise find as a zombie.
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(ConversionTest, KilledWorkerFailsTheConversion) {
  // Kills the first worker that shows up while the conversion runs.
  std::atomic<bool> done{false};
  std::atomic<pid_t> killed{0};
  // Looks for a child every millisecond, kills the first one found and ends; `done` stops it if
  // the conversion finishes before a worker was seen.
  std::thread killer([&] {
    while (!done) {
      const std::vector<pid_t> children = child_processes();
      if (!children.empty()) {
        kill(children.front(), SIGKILL);
        killed = children.front();
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  try {
    // A large image and 128 gores keep the workers busy long enough for the killer to find one.
    convert(gradient_with_noise(2000, 1500), 128, "cos", true);
    done = true;
    killer.join();
    FAIL() << "the conversion survived the death of a worker";
  } catch (const std::runtime_error& e) {
    // The thread has to be joined before it goes out of scope, since destroying a joinable
    // std::thread ends the process. The join also makes sure that `killed` is set before it is
    // read below.
    done = true;
    killer.join();
    // The message must name the very process that was killed, not just some worker of the pool.
    EXPECT_THAT(e.what(), MatchesRegex("worker [0-9]+ \\(process " + std::to_string(killed.load()) +
                                       "\\) was killed by signal 9 \\(Killed\\)"));
  }
}

}  // namespace
}  // namespace orvelin

/*
 * Checks loading, saving and defaulting of the settings record against exact file contents and
 * exact error texts. The file tests put something at config.json, call load_config or save_config
 * and look at what is there afterwards. CONFIG_PATH is relative, so they depend on the fixture
 * having made the temporary folder the working directory. Saves that must meet permission limits
 * run in a child process, which can report back only through its exit status.
 */
#include "core/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>

#include "tests/core/temp_dir.h"
#include "tests/support/file_nodes.h"

namespace orvelin {
namespace {

namespace fs = std::filesystem;
class SettingsFile : public testing::TempDirTest {
 protected:
  // Run as an unprivileged user: root would write through the permissions.
  void expect_save_refused_as_nobody() const {
    // Status 0 means the expected refusal, 1 that the save went through and 2 that the message
    // differed. run_as_nobody adds 98 for any other exception, 99 when the privileges could not be
    // dropped and -1 when the child did not exit normally, so a failed expectation shows which of
    // these happened.
    const int status = run_as_nobody([] {
      try {
        save_config(JsonObject{{"bg_color", "black"}});
        return 1;
      } catch (const SettingsError& e) {
        return std::string(e.what()) == "cannot write settings file config.json: Permission denied" ? 0 : 2;
      }
    });
    EXPECT_EQ(status, 0);
  }
};

TEST(Defaults, SixteenEntriesInOrderWithTheirTypes) {
  // The comparison is made on the written text, so the order of the entries counts, and so does
  // integer against double: 12 has no decimal point, while 1.0 keeps its own.
  const std::string expected =
      "{\n  \"gores\": 12,\n  \"curve_mode\": \"cos\",\n  \"invert\": false,\n  \"strength\": 1.0,\n"
      "  \"bias\": 0.0,\n  \"frequency\": 1.0,\n  \"bezier_p1\": 0.3,\n  \"bezier_p2\": 0.7,\n"
      "  \"flat_center\": 0.5,\n  \"slope_width\": 0.3,\n  \"f_top\": 1.0,\n  \"f_bottom\": 1.0,\n"
      "  \"min_row_width\": 2,\n  \"preview_max_width\": 960,\n  \"preview_max_height\": 480,\n"
      "  \"language\": \"ja\"\n}";
  EXPECT_EQ(write_json(DEFAULTS), expected);
}

TEST_F(SettingsFile, NoFileGivesAnEmptyRecordAndTheFirstWriteHoldsOnlyTheColour) {
  // A missing file is no error. The defaults are not merged into the empty record either, or the
  // first save would write them out too.
  JsonObject record = load_config();
  EXPECT_TRUE(record.empty());
  record.set("bg_color", "white");
  save_config(record);
  EXPECT_EQ(read_text(CONFIG_PATH), "{\n  \"bg_color\": \"white\"\n}");
}

TEST_F(SettingsFile, RewriteKeepsEveryValueByteForByte) {
  write_text(CONFIG_PATH,
             "{\"gores\": 8, \"unknown\": {\"nested\": [1, 2.5, [], {}, [true, false, null]], \"empty\": {}},"
             " \"text\": \"日本語 \\\"q\\\" \\\\ \\n\\t\\r\\b\\f\\u0001\\u001f/\", \"raw\": \"\x7f\xC2\x85\","
             " \"f\": 1.50, \"small\": 1e-05, \"tiny\": 1.5e-7, \"big\": 1e16, \"fixed\": 1e15,"
             " \"seventeen\": -1.1030161663305387, \"inf\": Infinity, \"ninf\": -Infinity, \"nz\": -0.0,"
             " \"arr\": [], \"language\": null}");
  JsonObject record = load_config();
  // A new key goes to the end of the record, whereas setting the existing gores changes its value
  // and leaves it in first place.
  record.set("bg_color", "white");
  record.set("gores", 9);
  save_config(record);
  EXPECT_EQ(read_text(CONFIG_PATH),
            "{\n"
            "  \"gores\": 9,\n"
            "  \"unknown\": {\n"
            "    \"nested\": [\n"
            "      1,\n"
            "      2.5,\n"
            "      [],\n"
            "      {},\n"
            "      [\n"
            "        true,\n"
            "        false,\n"
            "        null\n"
            "      ]\n"
            "    ],\n"
            "    \"empty\": {}\n"
            "  },\n"
            "  \"text\": \"日本語 \\\"q\\\" \\\\ \\n\\t\\r\\b\\f\\u0001\\u001f/\",\n"
            "  \"raw\": \"\x7f\xC2\x85\",\n"
            "  \"f\": 1.5,\n"
            "  \"small\": 1e-05,\n"
            "  \"tiny\": 1.5e-07,\n"
            "  \"big\": 1e+16,\n"
            "  \"fixed\": 1000000000000000.0,\n"
            "  \"seventeen\": -1.1030161663305387,\n"
            "  \"inf\": Infinity,\n"
            "  \"ninf\": -Infinity,\n"
            "  \"nz\": -0.0,\n"
            "  \"arr\": [],\n"
            "  \"language\": null,\n"
            "  \"bg_color\": \"white\"\n"
            "}");
  EXPECT_EQ(load_config(), record);
  EXPECT_TRUE(record.find("gores")->is_integer());
  EXPECT_TRUE(record.find("f")->is_double());
}

TEST_F(SettingsFile, NumbersBeyondTheDoublesAreReadAndWrittenAsPythonWouldWriteThem) {
  // This is 10^320, beyond the largest double of about 1.8e308. With the exponent e-320 the value
  // is exactly 1.0, so a reader that converted the digits first and scaled them afterwards would
  // overflow. As a plain integer all 321 digits must survive. 1e400 turns into Infinity, but
  // 0.000e500 stays zero in spite of its exponent.
  const std::string digits = "1" + std::string(320, '0');
  write_text(CONFIG_PATH, "{\"strength\": 1e400, \"bias\": 0.000e500, \"frequency\": " + digits +
                              ".0e-320, \"gores\": " + digits + "}");
  save_config(load_config());
  EXPECT_EQ(read_text(CONFIG_PATH),
            "{\n  \"strength\": Infinity,\n  \"bias\": 0.0,\n  \"frequency\": 1.0,\n"
            "  \"gores\": " +
                digits + "\n}");
}

TEST_F(SettingsFile, UnreadableFilesFailNamingTheFile) {
  // Offsets count from 0 and columns from 1. In the bad UTF-8 case seven characters come before
  // the byte C3, which gives offset 7 and column 8. The text with the NUL is built with its
  // length, 16, because a plain C string would end at the NUL.
  const struct {
    const char* name;
    std::function<void()> make;
    const char* message;
  } cases[] = {
      {"folder", [] { fs::create_directory(CONFIG_PATH); }, "Is a directory"},
      {"byte-order mark", [] { write_text(CONFIG_PATH, "\xEF\xBB\xBF{}"); },
       "it begins with a UTF-8 byte-order mark"},
      {"bad UTF-8", [] { write_text(CONFIG_PATH, "{\"a\": \"\xC3\x28\"}"); },
       "Invalid UTF-8 encoding: line 1, column 8 (offset 7)"},
      {"empty", [] { write_text(CONFIG_PATH, ""); }, "the file is empty"},
      {"malformed", [] { write_text(CONFIG_PATH, "{\"a\": 1 \"b\": 2}"); },
       "Missing a comma or '}' after an object member: line 1, column 9 (offset 8)"},
      {"top-level array", [] { write_text(CONFIG_PATH, "[1, 2]"); },
       "its top-level value is not a JSON object"},
      {"NUL in a string", [] { write_text(CONFIG_PATH, std::string("{\"gores\": \"x\0y\"}", 16)); },
       "Invalid control character U+0000 inside a string: line 1, column 13 (offset 12)"},
      // Sparse: the size alone refuses it, before anything is read.
      {"2 GiB",
       [] {
         write_text(CONFIG_PATH, "{}");
         fs::resize_file(CONFIG_PATH, 2ull << 30);
       },
       "the file is too large: 2147483648 bytes (the limit is 16777216)"},
  };
  for (const auto& c : cases) {
    // The first case leaves a folder at this path, which write_text could not open as a file. In
    // the first round there is nothing to remove, and remove_all accepts that.
    fs::remove_all(CONFIG_PATH);
    c.make();
    try {
      load_config();
      ADD_FAILURE() << c.name;
    } catch (const SettingsError& e) {
      EXPECT_EQ(e.what(), std::string("cannot read settings file config.json: ") + c.message) << c.name;
    }
  }
}

TEST_F(SettingsFile, ReadOnlyFileIsRefusedAndLeftUnchanged) {
  write_text(CONFIG_PATH, "{\"gores\": 8}");
  ::chmod(CONFIG_PATH, 0444);
  // The folder itself is writable here, so putting a new file in place of the old one would be
  // permitted. The refusal therefore has to follow from the mode of the file, and the check of the
  // entries shows that no helper file stays behind.
  expect_save_refused_as_nobody();
  EXPECT_EQ(read_text(CONFIG_PATH), "{\"gores\": 8}");
  EXPECT_EQ(entries(), (std::set<std::string>{CONFIG_PATH}));
}

TEST_F(SettingsFile, AWritableFileInAReadOnlyFolderIsWrittenInPlace) {
  write_text(CONFIG_PATH, "{\"gores\": 8}");
  ::chmod(dir_.c_str(), 0555);
  // With mode 0555 no file can be created beside the settings file, so the save can succeed only
  // by writing into the existing one. TearDown gives the owner bits back before it deletes the
  // folder.
  EXPECT_EQ(run_as_nobody([] {
              save_config(JsonObject{{"bg_color", "black"}});
              return 0;
            }),
            0);
  EXPECT_EQ(read_text(CONFIG_PATH), "{\n  \"bg_color\": \"black\"\n}");
  EXPECT_EQ(entries(), (std::set<std::string>{CONFIG_PATH}));

  // Neither way is open for a file that may not be written.
  ::chmod(CONFIG_PATH, 0444);
  expect_save_refused_as_nobody();
  EXPECT_EQ(read_text(CONFIG_PATH), "{\n  \"bg_color\": \"black\"\n}");
}

TEST_F(SettingsFile, AFailedWriteThroughALinkNamesTheLinksEnd) {
  // The link is dangling and even the folder it points into is missing, so the save cannot create
  // the file. The message has to give the link and its target, since the reason lies at the
  // target.
  fs::create_symlink("../nodir/config.json", CONFIG_PATH);
  try {
    save_config(JsonObject{{"bg_color", "white"}});
    ADD_FAILURE();
  } catch (const SettingsError& e) {
    EXPECT_STREQ(e.what(),
                 "cannot write settings file config.json (a link to ../nodir/config.json): "
                 "No such file or directory");
  }
}

TEST(SettingOrDefault, PresentValuesUnchangedDefaultsNotAddedUnknownKeysRefused) {
  // Values are handed back without a check of their type: the string for gores and the null for
  // bezier_p1 both win over the defaults. Which keys are known is decided by the defaults, not by
  // the record, so bg_color and extra are refused although the record holds them.
  const JsonObject record{{"gores", "many"}, {"bezier_p1", nullptr}, {"bg_color", "red"}, {"extra", 1}};
  EXPECT_EQ(setting_or_default(record, "gores"), Json("many"));
  EXPECT_TRUE(setting_or_default(record, "bezier_p1").is_null());
  EXPECT_EQ(setting_or_default(record, "preview_max_width"), Json(960));
  EXPECT_EQ(setting_or_default(record, "strength"), Json(1.0));
  EXPECT_TRUE(setting_or_default(record, "strength").is_double());
  EXPECT_EQ(record.size(), 4u);
  EXPECT_THROW(setting_or_default(record, "bg_color"), std::out_of_range);
  EXPECT_THROW(setting_or_default(record, "debug"), std::out_of_range);
  EXPECT_THROW(setting_or_default(record, "extra"), std::out_of_range);
}

TEST(JsonTruth, FollowsPythonsRule) {
  // Only null, false, zeros and empty strings, arrays or objects are false. NaN is not equal to
  // zero and so is true, as is the non-empty string "false". The last number does not fit into 64
  // bits, so integers of that size are covered too.
  const struct {
    const char* text;
    bool truth;
  } cases[] = {
      {"true", true},      {"false", false},     {"null", false},
      {"0", false},        {"0.0", false},       {"-0.0", false},
      {"\"\"", false},     {"[]", false},        {"{}", false},
      {"\"false\"", true}, {"\"0\"", true},      {"1", true},
      {"-1", true},        {"0.5", true},        {"NaN", true},
      {"[0]", true},       {"{\"a\": 0}", true}, {"-123456789012345678901", true},
  };
  for (const auto& c : cases) EXPECT_EQ(json_truth(parse_json(c.text)), c.truth) << c.text;
}

TEST_F(SettingsFile, AFifoIsNeitherReadNorReplacedAndALinkToNoFileCreatesIt) {
  // A plain open of a FIFO waits for the other end, so code that did not look at the kind of node
  // first could hang here instead of failing.
  testing::make_fifo(CONFIG_PATH);
  const std::pair<std::function<void()>, const char*> cases[] = {
      {[] { load_config(); }, "cannot read settings file config.json: Not a regular file"},
      {[] {
         save_config(JsonObject{{"bg_color", "white"}});
       },
       "cannot write settings file config.json: Not a regular file"},
  };
  for (const auto& [action, message] : cases) {
    try {
      action();
      ADD_FAILURE() << message;
    } catch (const SettingsError& e) {
      EXPECT_STREQ(e.what(), message);
    }
  }
  EXPECT_EQ(testing::describe_entry(CONFIG_PATH), "FIFO");
  EXPECT_EQ(entries(), (std::set<std::string>{CONFIG_PATH}));

  // A link whose target does not exist yet, in a folder that does, counts as no file when loading.
  // Saving creates the target and must leave the link itself in place.
  fs::remove(CONFIG_PATH);
  fs::create_directory("kept");
  fs::create_symlink("kept/config.json", CONFIG_PATH);
  EXPECT_TRUE(load_config().empty());
  save_config(JsonObject{{"bg_color", "white"}});
  EXPECT_EQ(testing::describe_entry(CONFIG_PATH),
            "link to kept/config.json, file holding \"{\n  \"bg_color\": \"white\"\n}\"");
}

}  // namespace
}  // namespace orvelin

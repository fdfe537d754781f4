// The GraXpert result record and settings arithmetic: every miss reason of a record,
// a written record read back, settings compared within 1e-4, their text, the output
// hash, and numbers that are not finite read as missing.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>

#include "errorOf.h"
#include "graxpert/gxCacheRecord.h"
#include "testData.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;

constexpr ResultVersion kResults{1, 1};

// The settings object a record stores and compares; target defaults to "object".
json::value settings(double strength, const char* target = "object") {
  json::value v(json::type::object);
  v("target") = target;
  v("strength") = strength;
  return v;
}

// Writes the given bytes, one "x" by default, so the file exists and is not empty.
void touchFile(const fs::path& path, const std::string& bytes = "x") { std::ofstream(path, std::ios::binary) << bytes; }

TEST(GxCacheRecordTest, ReadsBackWhatWasWrittenAndNamesEveryMiss) {
  // The leading zero byte shows gxHashText pads to 16 hex digits.
  constexpr uint64_t hash = 0x00ab12cd34ef5678ull;
  const std::string hashText = gxHashText(hash);
  EXPECT_EQ(hashText, "00ab12cd34ef5678");

  struct Case {
    const char* name;
    std::function<void(const fs::path&)> prepare;
    int width, height;
    int expected;
    std::string why;
  };
  // Each prepare step from here writes image.fit and a 300x200 record holding the given settings.
  const auto record = [&](const json::value& s) {
    return [s](const fs::path& folder) {
      touchFile(folder / "image.fit");
      writeCacheMeta(folder, hash, kResults, 300, 200, s);
    };
  };
  // readCacheMeta gives 0 when the folder has no usable record, 1 when a record is read but its
  // size or hash differs, and 2 when it can be used; why stays empty only where no reason is
  // given.
  const Case cases[] = {
      {"empty", [](const fs::path&) {}, 0, 0, 0, "no result.bson"},
      {"no image", [&](const fs::path& f) { writeCacheMeta(f, hash, kResults, 300, 200, settings(1)); }, 0, 0, 0,
       "no image.fit"},
      {"garbage", [](const fs::path& f) { touchFile(f / "image.fit"), touchFile(f / "result.bson", "nonsense"); }, 0,
       0, 0, "bad result.bson"},
      {"incomplete",
       [](const fs::path& f) {
         touchFile(f / "image.fit");
         json::value v(json::type::object);
         v("frame") = "00ab12cd34ef5678";
         v("width") = 300;
         v.to_bson_file((f / "result.bson").string());
       },
       0, 0, 0, "incomplete result.bson"},
      {"string settings", record(json::value("strength=1")), 0, 0, 0, "settings are not an object"},
      {"record linked",
       [&](const fs::path& f) {
         fs::create_directory(f / "elsewhere");
         record(settings(1))(f / "elsewhere");
         fs::create_symlink(f / "elsewhere" / "result.bson", f / "result.bson");
         touchFile(f / "image.fit");
       },
       0, 0, 0, "symbolic link refused: <folder>/result.bson"},
      {"image linked to a light",
       [&](const fs::path& f) {
         record(settings(1))(f);
         fs::remove(f / "image.fit");
         touchFile(f / "light.fit");
         fs::create_symlink(f / "light.fit", f / "image.fit");
       },
       0, 0, 0, "symbolic link refused: <folder>/image.fit"},
      {"record of 1 GiB",
       [](const fs::path& f) {
         touchFile(f / "image.fit");
         touchFile(f / "result.bson");
         // The file stays sparse, so the size check must refuse it before any read.
         fs::resize_file(f / "result.bson", uint64_t(1) << 30);  // sparse
       },
       0, 0, 0, "file too large: <folder>/result.bson (more than 64 KiB)"},
      {"other size", record(settings(1)), 301, 200, 1, "size 301x200 cache 300x200"},
      {"other input", record(settings(1)), 300, 200, 1, ""},
      {"usable", record(settings(1)), 300, 200, 2, ""},
      {"usable, size unknown", record(settings(1)), 0, 0, 2, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir folder;
    c.prepare(folder.path());
    // A size of 0x0 asks without a known size; on a hit both are filled from the record.
    int width = c.width, height = c.height;
    json::value stored;
    // Starting from a non-empty text proves every outcome sets why, empty included.
    std::string why = "old";
    const bool otherInput = std::string(c.name) == "other input";
    // Only "other input" asks for a different hash, so its reason is built here from both hash
    // texts.
    const std::string asked = otherInput ? gxHashText(hash + 1) : hashText;
    EXPECT_EQ(readCacheMeta(folder.path(), asked, kResults, width, height, stored, why), c.expected);
    std::string expected = otherInput ? "hash " + asked + " cache " + hashText : c.why;
    if (const size_t at = expected.find("<folder>"); at != std::string::npos)
      expected.replace(at, 8, folder.path().string());
    EXPECT_EQ(why, expected);
    if (c.expected == 2) {
      EXPECT_EQ(width, 300);
      EXPECT_EQ(height, 200);
      EXPECT_EQ(stored, settings(1));
      // A usable record leaves no temporary file beside it.
      EXPECT_FALSE(fs::exists(folder.path() / "result.bson.tmp"));
    }
  }
}

TEST(GxCacheRecordTest, AFolderThatCannotTakeTheRecordFails) {
  EXPECT_EQ(test::errorOf([] { writeCacheMeta("/nonexistent/graxpert", 1, kResults, 2, 2, settings(1)); }),
            "cannot write GraXpert cache metadata");
}

// Strength 0.5 matches 0.50009 (a difference of 9e-5) but not 0.5002 (2e-4); integer 1 equals 1.0,
// key order does not matter, an extra key does.
TEST(GxCacheRecordTest, SettingsCompareWithinATenThousandth) {
  json::value integer(json::type::object);
  integer("target") = "object";
  integer("strength") = 1;
  json::value reordered(json::type::object);
  reordered("strength") = 0.5;
  reordered("target") = "object";
  json::value extra = settings(0.5);
  extra("fwhm") = 3.5;
  const struct {
    json::value a, b;
    bool same;
  } cases[] = {
      {settings(0.5), settings(0.50009), true},
      {settings(0.5), settings(0.5002), false},
      {settings(1), integer, true},
      {settings(0.5), reordered, true},
      {settings(0.5, "object"), settings(0.5, "stars"), false},
      {settings(0.5), extra, false},
      {settings(0.5), json::value("strength=0.5"), false},
      {json::value(), json::value(), false},
      {settings(std::nan("")), settings(std::nan("")), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sameSettings(c.a, c.b), c.same) << settingsText(c.a) << " vs " << settingsText(c.b);
    // Each pair is checked both ways, so the comparison must be symmetric.
    EXPECT_EQ(sameSettings(c.b, c.a), c.same) << settingsText(c.b) << " vs " << settingsText(c.a);
  }
}

TEST(GxCacheRecordTest, SettingsTextAndHash) {
  json::value odd = settings(0.123456789);
  odd("flag") = true;
  // Numbers are written to eight significant digits and other value types as "?"; a value that is
  // not an object gives "?" alone.
  EXPECT_EQ(settingsText(odd), "target=object strength=0.12345679 flag=?");
  EXPECT_EQ(settingsText(json::value(3)), "?");

  const uint64_t base = gxResultHash(42, settings(0.5));
  // The hash is nonzero and stable, and it changes with the input hash, any setting, or settings
  // that are not an object.
  EXPECT_NE(base, 0u);
  EXPECT_EQ(base, gxResultHash(42, settings(0.5)));
  EXPECT_NE(base, gxResultHash(43, settings(0.5)));
  EXPECT_NE(base, gxResultHash(42, settings(0.6)));
  EXPECT_NE(base, gxResultHash(42, settings(0.5, "stars")));
  EXPECT_NE(base, gxResultHash(42, json::value()));
}

TEST(GxCacheRecordTest, NumbersThatAreNotFiniteReadAsMissing) {
  json::value v(json::type::object);
  v("nan") = std::numeric_limits<double>::quiet_NaN();
  v("inf") = -std::numeric_limits<double>::infinity();
  v("int") = 3;
  v("long") = int64_t{7};
  v("double") = 0.25;
  v("text") = "0.5";
  v("huge") = 1e300;
  // Non-finite numbers, text and missing keys all read as 0; 32- and 64-bit integers convert to
  // float.
  EXPECT_EQ(gxSettingNumber(v, "nan"), 0.0f);
  EXPECT_EQ(gxSettingNumber(v, "inf"), 0.0f);
  EXPECT_EQ(gxSettingNumber(v, "int"), 3.0f);
  EXPECT_EQ(gxSettingNumber(v, "long"), 7.0f);
  EXPECT_EQ(gxSettingNumber(v, "double"), 0.25f);
  EXPECT_EQ(gxSettingNumber(v, "text"), 0.0f);
  EXPECT_EQ(gxSettingNumber(v, "missing"), 0.0f);
  // Beyond the float range: its end, which the node then clamps to its own.
  EXPECT_EQ(gxSettingNumber(v, "huge"), std::numeric_limits<float>::max());
}

}  // namespace
}  // namespace kelvo

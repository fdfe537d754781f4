#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "fileIO/collectFramePaths.h"
#include "fileIO/sequence.h"
#include "fitsFile.h"
#include "imageTestSupport.h"
#include "testData.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;
using test::errorOf;

class SequenceTest : public ::testing::Test {
protected:
  // An empty file (or one of the given bytes) at a path relative to the folder.
  std::string touch(const std::string& relative, const std::vector<uint8_t>& bytes = {0}) {
    const fs::path path = dir_.path() / relative;
    fs::create_directories(path.parent_path());
    test::writeFileBytes(path, bytes);
    return path.string();
  }
  std::string at(const std::string& relative) const { return (dir_.path() / relative).string(); }

  test::TempDir dir_;
};

TEST_F(SequenceTest, CollectsFoldersAndFiles) {
  touch("a.FIT");
  touch("b.fit");
  touch("notes.txt");
  touch("sub/c.fits");
  touch("frame10.fts");
  touch("frame9.fts");
  EXPECT_EQ(collectFramePaths({dir_.path().string()}),
            (std::vector<std::string>{at("a.FIT"), at("b.fit"), at("frame10.fts"), at("frame9.fts"),
                                      at("sub/c.fits")}));
  // Named files keep their spelling; empty inputs are skipped.
  EXPECT_EQ(collectFramePaths({"", at("b.fit"), at("a.FIT")}),
            (std::vector<std::string>{at("a.FIT"), at("b.fit")}));

  EXPECT_EQ(errorOf([&] { collectFramePaths({at("notes.txt")}); }), "unsupported extension '.txt'");
  EXPECT_EQ(errorOf([&] { collectFramePaths({at("missing.fit")}); }),
            "failed to open '" + at("missing.fit") + "'");
  EXPECT_EQ(errorOf([&] { collectFramePaths({}); }), "no supported files");
  fs::create_directories(dir_.path() / "empty");
  touch("empty/readme.md");
  EXPECT_EQ(errorOf([&] { collectFramePaths({at("empty")}); }), "no supported files");
  ASSERT_EQ(mkfifo(at("pipe.fit").c_str(), 0600), 0);
  EXPECT_EQ(errorOf([&] { collectFramePaths({at("pipe.fit")}); }),
            "failed to open '" + at("pipe.fit") + "'");
}

TEST_F(SequenceTest, CaseSensitiveNamesAreTwoFrames) {
  // On a case-sensitive file system these are two files: both stay, in a stable order.
  touch("Light_001.FIT");
  touch("light_001.fit");
  touch("LIGHT_002.fit");
  const std::vector<std::string> expected = {at("Light_001.FIT"), at("light_001.fit"),
                                             at("LIGHT_002.fit")};
  EXPECT_EQ(collectFramePaths({dir_.path().string()}), expected);
  EXPECT_EQ(collectFramePaths({at("light_001.fit"), at("LIGHT_002.fit"), at("Light_001.FIT")}),
            expected);
}

TEST_F(SequenceTest, OneEntryPerFile) {
  const std::string a = touch("a.fit");
  touch("z.fit");
  ASSERT_EQ(symlink(a.c_str(), at("link.fit").c_str()), 0);
  ASSERT_EQ(symlink(at("gone.fit").c_str(), at("dangling.fit").c_str()), 0);
  const std::string dotted = (dir_.path() / "." / "a.fit").string();
  // The same path twice, another spelling of it, and a link to it: one entry. A dangling
  // link is no frame and does not end the walk.
  EXPECT_EQ(collectFramePaths({a, a, dotted}), std::vector<std::string>{dotted});
  EXPECT_EQ(collectFramePaths({dir_.path().string()}), (std::vector<std::string>{a, at("z.fit")}));
  // Links to folders are not followed.
  fs::create_directories(dir_.path() / "real");
  touch("real/r.fit");
  test::TempDir other;
  ASSERT_EQ(symlink((dir_.path() / "real").c_str(), (other.path() / "linked").c_str()), 0);
  touch("../" + other.path().filename().string() + "/o.fit");
  EXPECT_EQ(collectFramePaths({other.path().string()}),
            std::vector<std::string>{(other.path() / "o.fit").string()});
}

TEST_F(SequenceTest, Names) {
  struct Case {
    std::vector<std::string> files;
    std::string name;
  };
  const std::vector<Case> cases = {
      {{"data/m31/night1/a.fit", "data/m31/night2/b.fit"}, "m31"},
      {{"data/M31/x.fit", "data/m31/y.fit"}, "M31"},  // the first in sorted order
      {{"data/m31/night1/a.fit"}, "night1"},
      {{"data/m31/night1/a.fit", "other/b.fit"}, dir_.path().filename().string()},
  };
  for (const Case& c : cases) {
    std::vector<std::string> inputs;
    for (const std::string& f : c.files) inputs.push_back(touch(f));
    EXPECT_EQ(Sequence(inputs).name(), c.name) << c.files.front();
  }
  // A dropped folder comes whole, perhaps with a trailing separator.
  touch("data/m31/night2/b.fit");
  EXPECT_EQ(Sequence({at("data/m31/night2") + "/"}).name(), "night2");

  // A folder or files named from the working folder ("kelvo ." in a terminal, a path
  // through ".."): the folder they lie in, as when named whole.
  const struct {
    std::vector<std::string> inputs;
    std::string name;
  } relative[] = {
      {{"."}, "night1"},
      {{"./"}, "night1"},
      {{"a.fit"}, "night1"},
      {{"./a.fit"}, "night1"},
      {{".."}, "m31"},
      {{"../"}, "m31"},
      {{"../night2"}, "night2"},
      {{"../night2/"}, "night2"},
      {{"../night2/./b.fit"}, "night2"},
      {{"a.fit", "../night2/b.fit"}, "m31"},
      {{"../../m31/night1/../night1"}, "night1"},
  };
  const fs::path cwd = fs::current_path();
  fs::current_path(dir_.path() / "data/m31/night1");
  for (const auto& c : relative) EXPECT_EQ(Sequence(c.inputs).name(), c.name) << c.inputs.front();
  fs::current_path(cwd);
}

TEST_F(SequenceTest, IdentityAndSize) {
  const std::string a = touch("a.fit"), b = touch("b.fit"), c = touch("c.fit");
  const Sequence ab({a, b});
  EXPECT_EQ(ab.count(), 2);
  EXPECT_EQ(ab.path(1), b);
  EXPECT_EQ(errorOf([&] { ab.path(2); }), "frame index 2 is out of range");
  EXPECT_EQ(errorOf([&] { ab.path(-1); }), "frame index -1 is out of range");
  EXPECT_EQ(Sequence({b, a}).identity(), ab.identity());  // sorted: the same list
  EXPECT_NE(Sequence({a, c}).identity(), ab.identity());
  EXPECT_NE(Sequence({a}).identity(), ab.identity());
  EXPECT_NE(Sequence({a, b, c}).identity(), ab.identity());

  // A file of another size, or of another modification time at the same size: a new
  // identity, so caches keyed on it miss.
  touch("b.fit", {1, 2});
  const uint64_t resized = Sequence({a, b}).identity();
  EXPECT_NE(resized, ab.identity());
  struct timespec times[2] = {{0, UTIME_OMIT}, {12345, 678}};
  ASSERT_EQ(utimensat(AT_FDCWD, b.c_str(), times, 0), 0);
  EXPECT_NE(Sequence({a, b}).identity(), resized);

  int w = -1, h = -1;
  Sequence s({a, b});
  EXPECT_FALSE(s.dimensions(w, h));
  EXPECT_EQ(w, -1);
  s.lockSize(4000, 3000, a);
  s.lockSize(4000, 3000, b);
  EXPECT_EQ(errorOf([&] { s.lockSize(3000, 4000, b); }),
            "sequence size mismatch at '" + b + "' (3000x4000) expected (4000x3000)");
  ASSERT_TRUE(s.dimensions(w, h));
  EXPECT_EQ(w, 4000);
  EXPECT_EQ(h, 3000);

  int planes = -1;
  EXPECT_FALSE(s.planes(planes));
  s.lockPlanes(3, a);
  s.lockPlanes(3, b);
  EXPECT_EQ(errorOf([&] { s.lockPlanes(1, b); }), "sequence channel mismatch at '" + b + "' (1 plane) expected (3 planes)");
  ASSERT_TRUE(s.planes(planes));
  EXPECT_EQ(planes, 3);
}

// The same files keep their identity whichever path reaches them: relative to the
// working folder, through a link to their folder, or in their folder moved whole. A
// file renamed, or another folder of like files, does not.
TEST_F(SequenceTest, TheSameFilesByAnotherPathKeepTheirIdentity) {
  touch("night/lights/a.fit", {1});
  touch("night/lights/b.fit", {2, 3});
  const uint64_t identity = Sequence({at("night/lights")}).identity();
  fs::create_directory_symlink(dir_.path() / "night", dir_.path() / "link");
  const fs::path before = fs::current_path();
  fs::current_path(dir_.path());
  const uint64_t relative = Sequence({"night/lights"}).identity();
  const uint64_t dotted = Sequence({"./night/../night/lights/"}).identity();
  fs::current_path(before);
  EXPECT_EQ(relative, identity);
  EXPECT_EQ(dotted, identity);
  EXPECT_EQ(Sequence({at("link/lights")}).identity(), identity);
  fs::rename(dir_.path() / "night", dir_.path() / "moved");
  EXPECT_EQ(Sequence({at("moved/lights")}).identity(), identity);

  fs::rename(at("moved/lights/b.fit"), at("moved/lights/c.fit"));
  EXPECT_NE(Sequence({at("moved/lights")}).identity(), identity);
  // Like files written at another time.
  for (const auto& [name, bytes] : {std::pair{"other/a.fit", std::vector<uint8_t>{1}}, {"other/b.fit", {2, 3}}}) {
    const std::string file = touch(name, bytes);
    struct timespec times[2] = {{0, UTIME_OMIT}, {12345, 678}};
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  }
  EXPECT_NE(Sequence({at("other")}).identity(), identity);
}

// The settled size is the one most frames share, wherever the odd frames sort, and it
// replaces a size a first load locked; unreadable files count for nothing.
TEST_F(SequenceTest, SettledSizeIsTheCommonOne) {
  const auto fits = [&](const std::string& name, int width, int height) {
    const fs::path path = dir_.path() / name;
    test::writeFitsFile(path, test::imageCards(8, width, height), std::string(size_t(width) * height, '\0'));
    return path.string();
  };
  struct Case {
    std::vector<std::pair<int, int>> sizes;  // of a.fit, b.fit, ... in order
    int width, height;
  };
  const Case cases[] = {
      {{{30, 20}, {40, 30}, {40, 30}, {40, 30}}, 40, 30},  // odd one first
      {{{40, 30}, {40, 30}, {30, 20}}, 40, 30},            // odd one last
      {{{30, 20}, {40, 30}}, 40, 30},                      // a tie: the larger
      {{{30, 20}, {30, 20}, {40, 30}}, 30, 20},
  };
  for (const Case& c : cases) {
    std::vector<std::string> paths;
    for (size_t i = 0; i < c.sizes.size(); ++i) {
      paths.push_back(fits(std::string(1, char('a' + i)) + ".fit", c.sizes[i].first, c.sizes[i].second));
    }
    paths.push_back(touch("z.fit"));  // not a FITS file
    Sequence s(paths);
    s.lockSize(c.sizes[0].first, c.sizes[0].second, paths[0]);
    s.settleShape();
    int w = 0, h = 0;
    ASSERT_TRUE(s.dimensions(w, h));
    EXPECT_EQ(w, c.width) << c.sizes.size();
    EXPECT_EQ(h, c.height) << c.sizes.size();
    for (const std::string& path : paths) fs::remove(path);
  }
}

// The settled shape is the size and color planes most frames share together: a mosaic
// counts as color; among equally many the larger size, then the color frames, win.
TEST_F(SequenceTest, SettledPlanesAreTheCommonOnes) {
  struct Frame {
    int width, height;
    const char* kind;  // "grey", "rgb" or "rggb"
  };
  const auto fits = [&](const std::string& name, const Frame& f) {
    const fs::path path = dir_.path() / name;
    const bool rgb = std::string(f.kind) == "rgb";
    const std::vector<std::string> bayer = {test::fitsCard("BAYERPAT", "'RGGB'")};
    test::writeFitsFile(path, test::imageCards(8, f.width, f.height, rgb ? 3 : 0, std::string(f.kind) == "rggb" ? bayer : std::vector<std::string>{}),
                        std::string(size_t(f.width) * f.height * (rgb ? 3 : 1), '\0'));
    return path.string();
  };
  struct Case {
    std::vector<Frame> frames;  // a.fit, b.fit, ... in order
    int width, height, planes;
  };
  const Case cases[] = {
      {{{40, 30, "rgb"}, {40, 30, "grey"}, {40, 30, "grey"}}, 40, 30, 1},  // odd one first
      {{{40, 30, "grey"}, {40, 30, "rgb"}}, 40, 30, 3},                    // a tie: color
      {{{40, 30, "rggb"}, {40, 30, "grey"}, {40, 30, "rgb"}}, 40, 30, 3},  // a mosaic is color
      // Size and planes together: three grey frames outnumber the two that share both
      // the common size and the common planes.
      {{{40, 30, "grey"}, {40, 30, "grey"}, {40, 30, "grey"}, {40, 30, "rgb"}, {40, 30, "rgb"}, {30, 20, "rgb"},
        {30, 20, "rgb"}},
       40, 30, 1},
  };
  for (const Case& c : cases) {
    std::vector<std::string> paths;
    for (size_t i = 0; i < c.frames.size(); ++i) paths.push_back(fits(std::string(1, char('a' + i)) + ".fit", c.frames[i]));
    Sequence s(paths);
    s.lockPlanes(3, paths[0]);
    s.settleShape();
    int w = 0, h = 0, planes = 0;
    ASSERT_TRUE(s.dimensions(w, h));
    ASSERT_TRUE(s.planes(planes));
    EXPECT_EQ(w, c.width) << c.frames.size();
    EXPECT_EQ(h, c.height) << c.frames.size();
    EXPECT_EQ(planes, c.planes) << c.frames.size();
    for (const std::string& path : paths) fs::remove(path);
  }
}

// The settled value scale is the one most frames of the settled shape take, in place
// of one a first load locked; 0-1 on a tie. Each frame then takes the scale it was
// judged to have, whatever a later load shows, and a frame of the other one fails.
// Frames without a finite value have no scale and do not count, nor does a frame of
// another shape.
TEST_F(SequenceTest, SettledValueScaleIsTheCommonOne) {
  const auto fits = [&](const std::string& name, const char* kind) {
    const fs::path path = dir_.path() / name;
    const std::string type(kind);
    const int width = type == "small" ? 4 : 8;
    const std::vector<float> values(size_t(width) * 6, type == "void" ? std::nanf("") : 2600.0f);
    if (type == "u16") {
      test::writeFitsFile(path, test::imageCards(16, width, 6, 0, {test::fitsCard("BZERO", "32768")}),
                          std::string(values.size() * 2, '\x0a'));
    } else {
      test::writeFitsFile(path, test::imageCards(-32, width, 6), test::bigEndian(values));
    }
    return path.string();
  };
  struct Case {
    std::vector<const char*> frames;  // a.fit, b.fit, ...: "u16", "f32", "void" or "small" (4 x 6, f32)
    ValueScale scale;
  };
  const Case cases[] = {
      {{"u16", "f32", "f32"}, ValueScale::Camera},                   // odd one first
      {{"f32", "u16", "u16", "f32", "u16"}, ValueScale::Unit},
      {{"f32", "u16"}, ValueScale::Unit},                            // a tie
      {{"void", "void", "f32"}, ValueScale::Camera},                 // no scale, no vote
      {{"u16", "u16", "f32", "small", "small"}, ValueScale::Unit},  // not of the settled shape
  };
  for (const Case& c : cases) {
    std::vector<std::string> paths;
    for (size_t i = 0; i < c.frames.size(); ++i) paths.push_back(fits(std::string(1, char('a' + i)) + ".fit", c.frames[i]));
    Sequence s(paths);
    ValueScale scale = ValueScale::Unknown;
    EXPECT_FALSE(s.valueScale(scale));
    EXPECT_EQ(s.judgeScale(0, {}, paths[0]), ValueScale::Unknown);
    EXPECT_FALSE(s.valueScale(scale));
    const ValueScale other = c.scale == ValueScale::Unit ? ValueScale::Camera : ValueScale::Unit;
    const ScaleEvidence shown{other, ScaleGround::Declared, 0};
    EXPECT_EQ(s.judgeScale(0, shown, paths[0]), other);
    s.settleShape();
    ASSERT_TRUE(s.valueScale(scale));
    EXPECT_EQ(valueScaleText(scale), valueScaleText(c.scale)) << c.frames.size();
    for (size_t i = 0; i < paths.size(); ++i) {
      const std::string kind = c.frames[i];
      const ValueScale judged = kind == "void" ? ValueScale::Unknown : kind == "u16" ? ValueScale::Unit : ValueScale::Camera;
      const std::string expected = judged == other ? "sequence value scale mismatch at '" + paths[i] + "' (" +
                                                         valueScaleText(other) + ") expected (" +
                                                         valueScaleText(c.scale) + ")"
                                                   : "(no error)";
      // What the load shows counts only for a frame the survey found no scale in.
      EXPECT_EQ(errorOf([&] { s.judgeScale(int(i), judged == ValueScale::Unknown ? ScaleEvidence{} : shown, paths[i]); }),
                expected)
          << kind;
    }
    for (const std::string& path : paths) fs::remove(path);
  }
}

// Without a survey the frames loaded so far are judged together: weak evidence takes
// the scale structure showed, a lock resting on weak evidence gives way, and a scale
// other than a firm lock fails.
TEST_F(SequenceTest, LoadedFramesAreJudgedTogether) {
  const ScaleEvidence cameraStars{ValueScale::Camera, ScaleGround::Structure, 900};
  const ScaleEvidence unitStars{ValueScale::Unit, ScaleGround::Structure, 0.8f};
  const ScaleEvidence sixteenBit{ValueScale::Unit, ScaleGround::Declared, 0};
  const ScaleEvidence blank{ValueScale::Unit, ScaleGround::Bound, 1.5f};
  const ScaleEvidence hotDark{ValueScale::Camera, ScaleGround::Bound, 800};
  const std::string mismatch = "sequence value scale mismatch at 'b.fit' (values in camera units) expected (values in 0-1)";
  struct Load {
    int index;
    ScaleEvidence evidence;
    std::string outcome;  // the scale's text or the error
  };
  struct Case {
    const char* name;
    std::vector<Load> loads;
  };
  const std::string unit = valueScaleText(ValueScale::Unit), camera = valueScaleText(ValueScale::Camera);
  const Case cases[] = {
      {"a clouded frame first", {{0, blank, unit}, {1, cameraStars, camera}, {0, blank, camera}}},
      {"weak darks", {{0, blank, unit}, {1, hotDark, camera}, {0, blank, camera}}},
      {"a clouded frame after stars", {{0, cameraStars, camera}, {1, blank, camera}}},
      {"camera values beside 16-bit ones", {{0, sixteenBit, unit}, {1, hotDark, mismatch}}},
      {"stars of both scales", {{0, unitStars, unit}, {1, cameraStars, mismatch}}},
      {"no finite value", {{0, {}, valueScaleText(ValueScale::Unknown)}, {1, cameraStars, camera}}},
  };
  for (const Case& c : cases) {
    Sequence s({touch("a.fit"), touch("b.fit")});
    for (const Load& load : c.loads) {
      const std::string path = load.index == 0 ? "a.fit" : "b.fit";
      std::string outcome;
      const std::string error = errorOf([&] { outcome = valueScaleText(s.judgeScale(load.index, load.evidence, path)); });
      EXPECT_EQ(error == "(no error)" ? outcome : error, load.outcome) << c.name << " " << load.index;
    }
  }
}

TEST_F(SequenceTest, SerSequence) {
  test::SerHeader header;
  header.frames = 3;
  const std::string ser = touch("movie.SER", test::serFileBytes(header, std::vector<uint8_t>(3 * 4, 7)));
  const Sequence s({ser});
  ASSERT_NE(s.ser(), nullptr);
  EXPECT_EQ(s.count(), 3);
  EXPECT_EQ(s.path(2), ser);
  EXPECT_EQ(errorOf([&] { s.path(3); }), "frame index 3 is out of range");

  const std::string fit = touch("a.fit");
  EXPECT_EQ(errorOf([&] { Sequence({ser, fit}); }), "'" + ser + "' is not a single-frame image");
  const Sequence files({fit});
  EXPECT_EQ(files.ser(), nullptr);
}

}  // namespace
}  // namespace kelvo

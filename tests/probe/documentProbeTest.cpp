/*
 * Tests kelvo-probe's document command. Each fixture document, kept as JSON, is written out as
 * BSON in a temporary folder; the probe loads it, saves it back and reports as JSON whether the
 * saved bytes are identical and where they first differ. One test runs every fixture in the
 * folder. One edits a node's type so that the save must differ. One checks that an output path
 * naming the document itself, or a file its nodes read, is refused and that file is left
 * untouched.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "common/json.h"
#include "runProbe.h"
#include "testData.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;

// The fixture documents, kept as JSON text for review, written out as BSON.
fs::path writeFixture(const fs::path& json, const fs::path& folder) {
  json::value document;
  std::string error;
  EXPECT_TRUE(document.from_json_file(json.string(), &error)) << json << ": " << error;
  const fs::path file = folder / json.stem();  // "m31.kelvoproj.json" -> "m31.kelvoproj"
  // A failed conversion is recorded, but the path is still returned, so the probe run that follows
  // fails visibly rather than the test stopping here.
  EXPECT_TRUE(document.to_bson_file(file.string()));
  return file;
}

json::value probe(const fs::path& file) {
  const test::ProbeOutput out = test::runProbe("document '" + file.string() + "'");
  EXPECT_EQ(out.code, 0) << out.text;
  return test::parseProbeJson(out.text);
}

TEST(DocumentProbeTest, EveryFixtureSavesBackTheSameDocument) {
  test::TempDir dir;
  int fixtures = 0;
  // Every entry in the fixture folder is taken as a fixture, in whatever order the filesystem
  // lists them.
  for (const auto& entry : fs::directory_iterator(KELVO_SOURCE_DIR "/tests/probe/documents")) {
    const fs::path file = writeFixture(entry.path(), dir.path());
    const json::value result = probe(file);
    EXPECT_TRUE(result("identical").as_bool()) << result.to_string();
    EXPECT_EQ(result("firstDifference").get_type(), json::type::null) << result.to_string();
    // The first element of "bytes" must equal the size of the BSON file the probe was given.
    EXPECT_EQ(result("bytes")[0].as_int(), static_cast<int>(fs::file_size(file)));
    ++fixtures;
  }
  // Pins the fixture folder to three documents, so adding a fixture means changing this count.
  EXPECT_EQ(fixtures, 3);
}

// A node whose type the factory does not know is dropped: the probe says where.
TEST(DocumentProbeTest, ReportsTheFirstDifference) {
  test::TempDir dir;
  const fs::path file = writeFixture(KELVO_SOURCE_DIR "/tests/probe/documents/sources.kelvoflow.json", dir.path());
  json::value flow;
  // The BSON just written is read back so that one field can be changed in it.
  ASSERT_TRUE(json::value::bson_reader::parse_file(file.string(), flow));
  flow("nodes")[0]("type") = "mystery";
  ASSERT_TRUE(flow.to_bson_file(file.string()));
  const json::value result = probe(file);
  EXPECT_FALSE(result("identical").as_bool());
  EXPECT_EQ(result("firstDifference").as_string(), ".nodes[0].id");
  EXPECT_EQ(result("nodes").as_int(), 1);
  // The node with the unknown type is dropped, leaving 1 node, and the saved copy goes beside the
  // input with "roundtrip" inserted before the extension.
  EXPECT_EQ(result("saved").as_string(), (dir.path() / "sources.roundtrip.kelvoflow").string());
}

// Saving over the document or over a file its nodes read is refused before anything
// is written.
TEST(DocumentProbeTest, SavingOverWhatItReadsIsRefused) {
  test::TempDir dir;
  const fs::path project = writeFixture(KELVO_SOURCE_DIR "/tests/probe/documents/m31.kelvoproj.json", dir.path());
  const fs::path flow = writeFixture(KELVO_SOURCE_DIR "/tests/probe/documents/sources.kelvoflow.json", dir.path());
  // The project's Image node reads "stack.fits" beside it.
  const fs::path image = dir.path() / "stack.fits";
  // The content is arbitrary: only the file's size and write time are compared.
  std::ofstream(image) << "the stack's bytes";
  const struct {
    const char* what;
    fs::path document;
    fs::path out;
  } cases[] = {
      {"the project itself", project, project},
      {"the project's image", project, image},
      {"the flow itself", flow, dir.path() / "." / flow.filename()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Size and write time are taken before the run, so a rewrite of the same size is still caught
    // by the time.
    const auto size = fs::file_size(c.out);
    const auto written = fs::last_write_time(c.out);
    const test::ProbeOutput out =
        test::runProbe("document '" + c.document.string() + "' '" + c.out.string() + "' 2>&1");
    EXPECT_EQ(out.code, 1) << out.text;
    EXPECT_NE(out.text.find("export would replace its source file '" + c.out.string() + "'"), std::string::npos)
        << out.text;
    // The refused target must be left exactly as it was.
    EXPECT_EQ(fs::file_size(c.out), size);
    EXPECT_EQ(fs::last_write_time(c.out), written);
  }
}

}  // namespace
}  // namespace kelvo

/*
 * Tests the probe's document command. Each JSON fixture is written out as a BSON file and handed
 * to the probe, whose JSON report says whether the document it saves back is identical, where the
 * two first differ, the byte sizes, the node count and where the copy was saved. writeFixture must
 * run before probe, because the probe reads only the BSON file.
 */
#include <gtest/gtest.h>

#include <filesystem>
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
  // KELVO_SOURCE_DIR names the source tree; the directory's order does not matter because every
  // fixture is checked the same way.
  for (const auto& entry : fs::directory_iterator(KELVO_SOURCE_DIR "/tests/probe/documents")) {
    const fs::path file = writeFixture(entry.path(), dir.path());
    const json::value result = probe(file);
    EXPECT_TRUE(result("identical").as_bool()) << result.to_string();
    EXPECT_EQ(result("firstDifference").get_type(), json::type::null) << result.to_string();
    // The first byte count reported must equal the size of the BSON file written.
    EXPECT_EQ(result("bytes")[0].as_int(), static_cast<int>(fs::file_size(file)));
    ++fixtures;
  }
  // The count guards against an empty or partly read folder and must change when a fixture is
  // added.
  EXPECT_EQ(fixtures, 3);
}

// A node whose type the factory does not know is dropped: the probe says where.
TEST(DocumentProbeTest, ReportsTheFirstDifference) {
  test::TempDir dir;
  const fs::path file = writeFixture(KELVO_SOURCE_DIR "/tests/probe/documents/sources.kelvoflow.json", dir.path());
  json::value flow;
  ASSERT_TRUE(json::value::bson_reader::parse_file(file.string(), flow));
  // Renaming the first node's type makes the probe report one node left and its first difference
  // at that node's id.
  flow("nodes")[0]("type") = "mystery";
  ASSERT_TRUE(flow.to_bson_file(file.string()));
  const json::value result = probe(file);
  EXPECT_FALSE(result("identical").as_bool());
  EXPECT_EQ(result("firstDifference").as_string(), ".nodes[0].id");
  EXPECT_EQ(result("nodes").as_int(), 1);
  // The copy is written beside the input, with roundtrip inserted before the extension.
  EXPECT_EQ(result("saved").as_string(), (dir.path() / "sources.roundtrip.kelvoflow").string());
}

}  // namespace
}  // namespace kelvo

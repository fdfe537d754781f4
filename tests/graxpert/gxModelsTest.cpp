// The model table: its order and install paths, and presence by size, or of a model
// placed by hand where the table gives no size and digest.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/serviceAddresses.h"
#include "graxpert/gxModels.h"
#include "scopedAppData.h"
#include "scopedServiceAddresses.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;

// Index i must map to id i, and to the label, the path under this scoped app data folder and the
// URL of row i of the service table; a SHA-256 digest written in hex is 64 characters.
TEST(GxModelsTest, TableOrderAndInstallPaths) {
  test::ScopedAppData appData;
  struct Row {
    const char* label;
    const char* relative;
  };
  const Row rows[] = {
      {"background", "graxpert/bge-ai-models/1.0.1/model.onnx"},
      {"denoise", "graxpert/denoise-ai-models/3.0.2/model.onnx"},
      {"object deconvolution", "graxpert/deconvolution-object-ai-models/1.0.1/model.onnx"},
      {"stellar deconvolution", "graxpert/deconvolution-stars-ai-models/1.0.0/model.onnx"},
  };
  // The four rows assume exactly four models, and ASSERT stops the test before rows could be read
  // past its end.
  ASSERT_EQ(gxModelCount(), 4);
  for (int i = 0; i < gxModelCount(); ++i) {
    const gxModelId id = gxModelAt(i);
    EXPECT_EQ(static_cast<int>(id), i);
    EXPECT_EQ(gxModelDescOf(id).label, rows[i].label);
    EXPECT_EQ(gxModelPath(id), appData.folder() / rows[i].relative);
    EXPECT_EQ(gxModelDescOf(id).url, serviceAddresses().graxpertModels[i].url);
    EXPECT_EQ(gxModelDescOf(id).sha256.size(), 64u);
  }
}

// The sized rows need the file's exact byte count: "12345" is 5 bytes, "1234" is 4 and "123456" is
// 6. With the placeholder digest any non-empty regular file counts, even a 10-byte file against a
// size of 5. A directory at the path never counts, nor does an empty file.
TEST(GxModelsTest, PresenceBySizeOrByHandPlacedFile) {
  const std::string placeholder(64, '0');
  const std::string digest(64, 'a');
  const struct {
    const char* name;
    uint64_t size;       // in the table
    std::string sha256;  // in the table
    const char* file;    // at the model's path; null for a folder there
    bool present;
  } cases[] = {
      {"expected size", 5, digest, "12345", true},
      {"short", 5, digest, "1234", false},
      {"long", 5, digest, "123456", false},
      {"folder", 5, digest, nullptr, false},
      // Placeholders in the table: any model placed by hand counts.
      {"placed by hand", 0, placeholder, "onnx bytes", true},
      {"empty file placed by hand", 0, placeholder, "", false},
      {"folder placed by hand", 0, placeholder, nullptr, false},
      {"size without digest", 5, placeholder, "onnx bytes", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScopedAppData appData;
    ServiceAddresses table = serviceAddresses();
    // Only row 1 is edited, and that row is the denoise model checked below.
    table.graxpertModels[1].size = c.size;
    table.graxpertModels[1].sha256 = c.sha256;
    test::ScopedServiceAddresses addresses(table);
    const fs::path path = gxModelPath(gxModelId::denoise);
    // Each case has its own empty app data folder, so the model starts out absent.
    EXPECT_FALSE(gxModelPresent(gxModelId::denoise));
    fs::create_directories(path.parent_path());
    if (c.file) {
      std::ofstream(path, std::ios::binary) << c.file;
    } else {
      fs::create_directories(path);
    }
    EXPECT_EQ(gxModelPresent(gxModelId::denoise), c.present);
  }
}

// The shipped table is left unedited, and each model must count as present once any file is
// written at its path.
TEST(GxModelsTest, ShippedTableModelPlacedByHandIsPresent) {
  test::ScopedAppData appData;
  for (int i = 0; i < gxModelCount(); ++i) {
    const gxModelId id = gxModelAt(i);
    fs::create_directories(gxModelPath(id).parent_path());
    std::ofstream(gxModelPath(id), std::ios::binary) << "onnx bytes";
    EXPECT_TRUE(gxModelPresent(id)) << i;
  }
}

}  // namespace
}  // namespace kelvo

// The model table: its order and install paths, and presence by size, or of a model
// placed by hand where the table gives no size and digest.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/serviceAddresses.h"
#include "graxpert/gxModels.h"
#include "scopedAppData.h"
#include "scopedServiceAddresses.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;

// Each index maps to the id of the same value, in the order background, denoise, object
// deconvolution and stellar deconvolution. Each model lives under a versioned folder of the
// application data, takes the download address from the same row of the service table, and has a
// 64-character SHA-256 digest.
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

// The cases expect a size given in the table to be matched exactly. With a placeholder digest, any
// non-empty file counts, even one of 10 bytes against a size of 5. A folder at the model's path
// never counts.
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
    // Each case gets its own application data folder, so the model is absent before the file is
    // written.
    test::ScopedAppData appData;
    ServiceAddresses table = serviceAddresses();
    // Row 1 of the service table is the denoise model, as the table order test shows.
    table.graxpertModels[1].size = c.size;
    table.graxpertModels[1].sha256 = c.sha256;
    test::ScopedServiceAddresses addresses(table);
    // The path is taken after the scoped table is in force, so it belongs to this case's folder.
    const fs::path path = gxModelPath(gxModelId::denoise);
    EXPECT_FALSE(gxModelPresent(gxModelId::denoise));
    fs::create_directories(path.parent_path());
    if (c.file) {
      std::ofstream(path, std::ios::binary) << c.file;
    } else {
      // A null file puts a folder at the model's path instead of a file.
      fs::create_directories(path);
    }
    EXPECT_EQ(gxModelPresent(gxModelId::denoise), c.present);
  }
}

// With the service table as shipped, a hand-placed file is expected to count for every model.
TEST(GxModelsTest, ShippedTableModelPlacedByHandIsPresent) {
  test::ScopedAppData appData;
  for (int i = 0; i < gxModelCount(); ++i) {
    const gxModelId id = gxModelAt(i);
    fs::create_directories(gxModelPath(id).parent_path());
    std::ofstream(gxModelPath(id), std::ios::binary) << "onnx bytes";
    EXPECT_TRUE(gxModelPresent(id)) << i;
  }
}


TEST(GxModelsTest, TheHandPlacementHintNamesEveryFolderAndWhatIsMissing) {
  const std::string folders =
      "\nbge-ai-models/1.0.1 (background)\ndenoise-ai-models/3.0.2 (denoise)"
      "\ndeconvolution-object-ai-models/1.0.1 (object deconvolution)"
      "\ndeconvolution-stars-ai-models/1.0.0 (stellar deconvolution)";
  const struct {
    const char* name;
    std::vector<int> placed;  // models placed by hand
    bool configured;          // the table gives every model's size and digest
    const char* missing;      // null: no hint
  } cases[] = {
      {"none placed", {}, false, "background, denoise, object deconvolution, stellar deconvolution"},
      {"the background model placed", {0}, false, "denoise, object deconvolution, stellar deconvolution"},
      {"one left", {0, 1, 3}, false, "object deconvolution"},
      {"all four", {0, 1, 2, 3}, false, nullptr},
      // Models the installer can fetch need no hand.
      {"downloadable", {}, true, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScopedAppData appData;
    ServiceAddresses table = serviceAddresses();
    // Every row gets the same address. Configured rows get a 64-character digest and size 10; the
    // others get the placeholder digest and size 0.
    for (ServedFile& model : table.graxpertModels)
      model = {"https://models.invalid/m", std::string(64, c.configured ? 'a' : '0'), c.configured ? 10u : 0u};
    test::ScopedServiceAddresses addresses(table);
    for (int i : c.placed) {
      fs::create_directories(gxModelPath(gxModelAt(i)).parent_path());
      std::ofstream(gxModelPath(gxModelAt(i)), std::ios::binary) << "onnx bytes";
    }
    // A hint appears only while some model is missing and the table cannot fetch it. The hint is
    // empty once all four models are placed, and empty whenever the table is configured.
    const std::string hint = gxPlaceByHandHint();
    if (!c.missing) {
      EXPECT_EQ(hint, "");
      continue;
    }
    // The expected text lists all four folders under the graxpert folder, each with its label,
    // then the missing labels in table order joined by commas.
    EXPECT_EQ(hint, "The GraXpert nodes need all four models, each as model.onnx in its folder under " +
                        (appData.folder() / "graxpert").string() + ":" + folders + "\nMissing: " + c.missing + ".");
  }
}

}  // namespace
}  // namespace kelvo

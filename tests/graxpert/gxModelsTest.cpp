// The model table: its order and install paths, and presence by size alone.
#include <gtest/gtest.h>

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

TEST(GxModelsTest, PresentMeansARegularFileOfTheExpectedSize) {
  test::ScopedAppData appData;
  ServiceAddresses table = serviceAddresses();
  table.graxpertModels[1].size = 5;
  test::ScopedServiceAddresses addresses(table);
  const fs::path path = gxModelPath(gxModelId::denoise);
  EXPECT_FALSE(gxModelPresent(gxModelId::denoise));
  fs::create_directories(path);  // a folder at the path
  EXPECT_FALSE(gxModelPresent(gxModelId::denoise));
  fs::remove(path);
  std::ofstream(path, std::ios::binary) << "1234";
  EXPECT_FALSE(gxModelPresent(gxModelId::denoise));
  std::ofstream(path, std::ios::binary) << "12345";
  EXPECT_TRUE(gxModelPresent(gxModelId::denoise));
  std::ofstream(path, std::ios::binary) << "123456";
  EXPECT_FALSE(gxModelPresent(gxModelId::denoise));
}

}  // namespace
}  // namespace kelvo

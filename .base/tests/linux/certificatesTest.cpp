/*
 * Checks that the system root bundle and deliberately damaged bundles are read into DER
 * certificates. A small PEM splitter counts the bundle's certificate blocks so the reader's output
 * can be compared against that count. OpenSSL's d2i_X509 confirms that each DER buffer is exactly
 * one whole certificate. Both bundle tests skip where the system bundle file is absent.
 */
#include <gtest/gtest.h>
#include <openssl/x509.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "certificates.h"
#include "common/platform.h"
#include "testData.h"

namespace kelvo {
namespace {

const char* kSystemBundle = "/etc/ssl/certs/ca-certificates.crt";

// True only when OpenSSL parses a certificate and the parse consumed every byte, so both trailing
// bytes and a truncated encoding fail. The pointer is only compared after being freed, never used.
bool parses(const std::vector<uint8_t>& der) {
  const unsigned char* cursor = der.data();
  X509* certificate = d2i_X509(nullptr, &cursor, long(der.size()));
  X509_free(certificate);
  return certificate && cursor == der.data() + der.size();
}

// The PEM blocks of a bundle, each from its BEGIN line through its END line.
std::vector<std::string> pemBlocks(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::vector<std::string> blocks;
  std::string block;
  for (std::string line; std::getline(in, line);) {
    // A BEGIN line starts a fresh block and drops whatever was gathered since the last END, such
    // as comment lines. A block is kept only when its END line arrives, so an unterminated tail is
    // never returned.
    if (line.rfind("-----BEGIN CERTIFICATE-----", 0) == 0) block.clear();
    block += line + "\n";
    if (line.rfind("-----END CERTIFICATE-----", 0) == 0) blocks.push_back(block);
  }
  return blocks;
}

TEST(Certificates, SystemBundleGivesDerRoots) {
  if (!std::filesystem::exists(kSystemBundle)) GTEST_SKIP() << "no " << kSystemBundle;
  const auto certificates = systemRootCertificates();
  EXPECT_EQ(certificates.size(), pemBlocks(kSystemBundle).size());
  EXPECT_GT(certificates.size(), 50u);
  for (const auto& der : certificates) EXPECT_TRUE(parses(der));
}

TEST(Certificates, DamagedBlocksAreSkipped) {
  if (!std::filesystem::exists(kSystemBundle)) GTEST_SKIP() << "no " << kSystemBundle;
  const auto blocks = pemBlocks(kSystemBundle);
  ASSERT_GE(blocks.size(), 3u);
  const auto expected = readCertificateBundle(kSystemBundle);

  std::string corrupt = blocks[1];
  corrupt[corrupt.find('\n') + 5] = '!';     // not base64
  std::string truncated = blocks[2];
  truncated.resize(truncated.size() / 2);      // decodes, but not to a whole certificate
  truncated += "-----END CERTIFICATE-----\n";
  const std::string unterminated = "-----BEGIN CERTIFICATE-----\nMIIB\n";

  const test::TempDir dir;
  const auto bundle = dir.path() / "bundle.pem";
  // The bundle holds a comment, good blocks 0, 1 and 2, and four bad blocks between them: broken
  // base64, a truncated copy, an unterminated BEGIN and an empty pair. Only the three good ones
  // may survive, in order, equal to the first three the reader gives for the system bundle.
  std::ofstream(bundle) << "# comment\n" << blocks[0] << corrupt << truncated << unterminated << blocks[1]
                        << "-----BEGIN CERTIFICATE-----\n-----END CERTIFICATE-----\n" << blocks[2];
  const auto certificates = readCertificateBundle(bundle);
  ASSERT_EQ(certificates.size(), 3u);
  EXPECT_EQ(certificates[0], expected[0]);
  EXPECT_EQ(certificates[1], expected[1]);
  EXPECT_EQ(certificates[2], expected[2]);

  // A missing file yields an empty list rather than an error.
  EXPECT_TRUE(readCertificateBundle(dir.path() / "missing.pem").empty());
}

}  // namespace
}  // namespace kelvo

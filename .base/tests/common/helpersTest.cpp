/*
 * Tests the small shared helpers. These are error_t message formatting and its cut length,
 * format_memsize unit steps, format_string's per-thread buffer, and full thread names. They also
 * cover the FNV-1a mixing functions behind disk-cache keys, and mat3 mapping, composition and
 * inversion. Each test stands alone.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "common/contentHash.h"
#include "common/error.h"
#include "common/format.h"
#include "common/threadName.h"
#include "common/vecmath.h"

namespace kelvo {
namespace {

TEST(ErrorTest, MessageIsFormattedAndCutAt4095) {
  EXPECT_STREQ(error_t("failed to open '%s'", "a.fit").what(), "failed to open 'a.fit'");
  const std::string longText(5000, 'x');
  // 5000 characters come back cut to 4095.
  EXPECT_EQ(std::string(error_t("%s", longText.c_str()).what()).size(), 4095u);
  // A null format gives an empty message.
  EXPECT_STREQ(error_t(nullptr).what(), "");
  try {
    throw error_t("code %d", 7);
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "code 7");
  }
}

TEST(FormatTest, MemsizeSteps) {
  struct Case {
    uint64_t bytes;
    const char* text;
  };
  // Below 1024 bytes the count is shown whole; at and above it two decimals are shown. 1048575 is
  // still 1024.00 KB, and the unit only moves to MB at exactly 1048576.
  const Case cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.00 KB"},
      {1536, "1.50 KB"},
      {1048575, "1024.00 KB"},
      {1048576, "1.00 MB"},
      {1073741824ull, "1.00 GB"},
      {1099511627776ull, "1.00 TB"},
      {5ull * 1099511627776ull, "5.00 TB"},
  };
  for (const auto& c : cases) EXPECT_STREQ(format_memsize(c.bytes), c.text) << c.bytes;
}

TEST(FormatTest, StringIsPerThreadAndCut) {
  // The result points into a buffer owned by the calling thread, so it stays valid after another
  // thread formats.
  const char* first = format_string("%d-%s", 12, "ab");
  EXPECT_STREQ(first, "12-ab");
  std::string other;
  std::thread([&] { other = format_string("thread %d", 2); }).join();
  EXPECT_STREQ(first, "12-ab");  // another thread's call leaves ours alone
  EXPECT_EQ(other, "thread 2");
  const std::string longText(5000, 'y');
  EXPECT_EQ(std::string(format_string("%s", longText.c_str())).size(), 4095u);
}

TEST(ThreadNameTest, FullNameKeptBeyondFifteenCharacters) {
  std::string seen;
  std::thread([&] {
    // A new thread starts with an empty name.
    EXPECT_STREQ(getThreadName(), "");
    // The name is longer than the 15 characters a Linux thread name holds, yet getThreadName must
    // return it whole.
    setThreadName("a-rather-long-thread-name");
    seen = getThreadName();
  }).join();
  EXPECT_EQ(seen, "a-rather-long-thread-name");
}

TEST(ContentHashTest, MixingStep) {
  EXPECT_EQ(hashMix(0, kFnvOffsetBasis), 1u);  // h == v gives 1, never 0
  EXPECT_EQ(hashMix(5, 5), 1u);
  // A zero hash starts from the offset basis, so (0 ^ 0) becomes basis · prime. That is also why
  // hashMix(0, basis) gives 0, which is replaced by 1.
  EXPECT_EQ(hashMix(0, 0), kFnvOffsetBasis * kFnvPrime);
  EXPECT_EQ(hashMix(3, 1), (3ull ^ 1ull) * kFnvPrime);
  // A 64-bit hash goes in as its low then its high word.
  const uint64_t h = 0x1122334455667788ull;
  // The 64-bit value goes in as two 32-bit words, low first, then high.
  EXPECT_EQ(hashMixHash(9, h), hashMix(hashMix(9, 0x55667788u), 0x11223344u));
  // "\xff" is mixed as 255, not as a sign-extended −1.
  EXPECT_EQ(hashMixBytes(0, "\xff"), hashMix(0, 0xffu));  // bytes are unsigned
  // A float is mixed by its bit pattern; 1.0f has the bits 0x3f800000.
  EXPECT_EQ(hashMixFloat(0, 1.0f), hashMix(0, 0x3f800000u));
}

// Disk caches are keyed on this hash: the published FNV-1a 64-bit values, so a typo
// in either constant cannot pass by agreeing with itself.
TEST(ContentHashTest, MatchesPublishedFnv1aVectors) {
  EXPECT_EQ(hashMix(0, 0), 0xaf63bd4c8601b7dfull);
  EXPECT_EQ(hashMixBytes(0, "a"), 0xaf63dc4c8601ec8cull);
  EXPECT_EQ(hashMixBytes(0, "foobar"), 0x85944171f73967e8ull);
}

TEST(Mat3Test, MapsHomogeneouslyAndComposes) {
  EXPECT_EQ(mat3::identity().map({3, 4}), (vec2{3, 4}));
  // m[6] and m[7] hold the translation and m[8] holds w.
  mat3 shift;  // x + 2, y - 1
  shift.m[6] = 2;
  shift.m[7] = -1;
  mat3 scale;
  scale.m[0] = 2;
  scale.m[4] = 3;
  // (A * B) applies B first. scale then shift takes (1, 1) to (2, 3) and then (4, 2). The other
  // order takes it to (3, 0) and then (6, 0).
  EXPECT_EQ((shift * scale).map({1, 1}), (vec2{4, 2}));
  EXPECT_EQ((scale * shift).map({1, 1}), (vec2{6, 0}));
  mat3 projective;
  projective.m[8] = 2;  // w = 2
  // With w = 2, map divides by w: (4, 6) becomes (2, 3).
  EXPECT_EQ(projective.map({4, 6}), (vec2{2, 3}));
}

TEST(Mat3Test, InverseUndoesTheMapOrIsTheIdentity) {
  mat3 m;  // rotation, scale and shift
  m.m[0] = 0.8f, m.m[1] = 0.6f, m.m[3] = -1.2f, m.m[4] = 1.6f, m.m[6] = 5, m.m[7] = -3;
  // 0.8·1.6 − 0.6·(−1.2) = 1.28 + 0.72 = 2.0.
  EXPECT_NEAR(determinant(m), 2.0, 1e-6);
  const vec2 back = inverseOrIdentity(m).map(m.map({7, -2}));
  EXPECT_NEAR(back.x, 7, 1e-5);
  EXPECT_NEAR(back.y, -2, 1e-5);
  mat3 flat;
  // A zero scale on y makes the determinant 0, so inverseOrIdentity returns the identity.
  flat.m[4] = 0;
  EXPECT_EQ(determinant(flat), 0);
  EXPECT_EQ(inverseOrIdentity(flat).map({3, 4}), (vec2{3, 4}));
}

}  // namespace
}  // namespace kelvo

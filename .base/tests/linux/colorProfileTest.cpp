/*
 * Checks the built-in sRGB profile: it is the same cached object on each call, Little CMS parses
 * it as an RGB display profile, and a 50% grey maps to the expected luminance.
 */
#include <gtest/gtest.h>
#include <lcms2.h>

#include "common/platform.h"

namespace kelvo {
namespace {

TEST(SrgbProfile, IsAnRgbDisplayProfileBuiltOnce) {
  const std::vector<uint8_t>& profile = systemSrgbProfile();
  ASSERT_GT(profile.size(), 128u);
  // The same address on a second call shows that the profile is built once and then held.
  EXPECT_EQ(&systemSrgbProfile(), &profile);
  cmsHPROFILE parsed = cmsOpenProfileFromMem(profile.data(), cmsUInt32Number(profile.size()));
  ASSERT_NE(parsed, nullptr);
  EXPECT_EQ(cmsGetColorSpace(parsed), cmsSigRgbData);
  EXPECT_EQ(cmsGetDeviceClass(parsed), cmsSigDisplayClass);
  // Mid grey maps to the sRGB curve's value in XYZ (Y of 50% sRGB is about 0.214).
  cmsHPROFILE xyz = cmsCreateXYZProfile();
  cmsHTRANSFORM transform = cmsCreateTransform(parsed, TYPE_RGB_DBL, xyz, TYPE_XYZ_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
  ASSERT_NE(transform, nullptr);
  const double grey[3] = {0.5, 0.5, 0.5};
  cmsCIEXYZ out;
  cmsDoTransform(transform, grey, &out, 1);
  EXPECT_NEAR(out.Y, 0.214, 0.005);
  cmsDeleteTransform(transform);
  cmsCloseProfile(xyz);
  cmsCloseProfile(parsed);
}

}  // namespace
}  // namespace kelvo

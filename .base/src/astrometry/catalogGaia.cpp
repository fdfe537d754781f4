/*
 * Builds the Gaia DR3 cone query, parses its tab-separated reply into coloured star objects, and
 * keeps them in a text cache on disk. Both the reply parser and the cache reader drop malformed
 * rows and count out-of-range ones as impossible. Both stop after kGaiaConeRows rows. Colours come
 * from the effective temperature, and gaia_dr3_source_key gives each star its stored id.
 */
#include "astrometry/catalogGaia.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "astrometry/catalogText.h"
#include "astrometry/simbadText.h"
#include "common/format.h"
#include "common/platform.h"

namespace kelvo {

namespace {

// Must be the first line of a cache file; a file with any other first line reads as kBadHeader.
constexpr const char* kCacheHeader = "KELVO_CATALOG_V13";
constexpr double kBrightestG = -2, kFaintestG = 25;

double cosDeg(double degrees) { return std::cos(degrees * std::numbers::pi / 180.0); }

long long roundedKey(double value) { return std::llround(value); }

bool hasGaiaColumns(std::string_view text) {
  return text.find("source_id") != std::string_view::npos && text.find("phot_g_mean_mag") != std::string_view::npos &&
         text.find("teff_gspphot") != std::string_view::npos;
}

// Leading spaces, tabs and one '+' are skipped, since from_chars accepts none of them. Text after
// the digits is ignored, so "3x" reads as 3.
bool parseInteger(std::string_view text, long long& value) {
  const char* first = text.data();
  const char* last = first + text.size();
  while (first != last && (*first == ' ' || *first == '\t')) ++first;
  if (first != last && *first == '+') ++first;
  const auto [end, ec] = std::from_chars(first, last, value);
  return ec == std::errc() && end != first;
}

}  // namespace

std::string gaiaConeAdql(const WCSField& field, float mag) {
  // The radius is at least 1e-4 degrees. The RA half-width is the radius divided by the cosine at
  // the band edge farthest from the equator. An edge at or past a pole uses 90 degrees, which
  // gives a cosine near 0, a span of 180 and no RA clause.
  const double r = std::max(field.radiusDeg, 1e-4);
  const double decLo = field.decDeg - r;
  const double decHi = field.decDeg + r;
  const double a = decLo > -90 ? std::fabs(decLo) : 90;
  const double b = decHi < 90 ? std::fabs(decHi) : 90;
  const double c = cosDeg(std::max(a, b));
  const double span = c > 1e-4 ? r / c : 180;
  std::string raClause;
  if (span < 180) {
    double lo = field.raDeg - span;
    double hi = field.raDeg + span;
    // A range crossing 0 or 360 wraps into an OR: RA 0.5, Dec 40 and radius 1 give a span of about
    // 1.325 and the clause ra >= 359.175 OR ra <= 1.825.
    if (lo < 0) {
      lo += 360;
      raClause = format_string("(ra >= %.8f OR ra <= %.8f) AND ", lo, hi);
    } else if (hi > 360) {
      hi -= 360;
      raClause = format_string("(ra >= %.8f OR ra <= %.8f) AND ", lo, hi);
    } else {
      raClause = format_string("ra BETWEEN %.8f AND %.8f AND ", lo, hi);
    }
  }
  // The declination band is clamped to [-90, 90], and the circle test still applies alongside it.
  // Rows are capped at kGaiaConeRows, brightest first.
  return format_string(
      "SELECT TOP %zu source_id, ra, dec, phot_g_mean_mag, teff_gspphot FROM gaiadr3.gaia_source WHERE %sdec "
      "BETWEEN %.8f AND %.8f AND CONTAINS(POINT('ICRS', ra, dec), CIRCLE('ICRS', %.8f, %.8f, %.6f)) = 1 AND "
      "phot_g_mean_mag <= %.2f ORDER BY phot_g_mean_mag",
      kGaiaConeRows, raClause.c_str(), std::max(decLo, -90.0), std::min(decHi, 90.0), field.raDeg, field.decDeg, r,
      static_cast<double>(mag));
}

bool gaiaReplyRejected(std::string_view body) {
  // An error status in either of the two forms checked, or a reply lacking the three column names,
  // counts as rejected.
  return body.find("QUERY_STATUS: ERROR") != std::string_view::npos ||
         body.find("QUERY_STATUS\" value=\"ERROR\"") != std::string_view::npos || !hasGaiaColumns(body);
}

bool gaiaStarPossible(double& raDeg, double decDeg, double g) {
  return sky_position_valid(raDeg, decDeg) && g >= kBrightestG && g <= kFaintestG;
}

GaiaReply parseGaiaReply(std::string_view body, float mag) {
  GaiaReply reply;
  size_t rows = 0;
  for_each_line(body, [&](std::string_view raw) {
    if (reply.cut) return;
    const std::string_view line = trim_view(raw);
    if (line.empty() || line.front() == '#') return;
    // The first non-comment line carrying all three column names is the header. Lines before it
    // are skipped, and rows are counted only after it.
    if (!reply.headerSeen) {
      reply.headerSeen = hasGaiaColumns(line);
      return;
    }
    // The count includes rows that are rejected later; the first row beyond kGaiaConeRows sets
    // cut, and every later line is ignored.
    if (++rows > kGaiaConeRows) {
      reply.cut = true;
      return;
    }
    std::vector<std::string_view> fields = split_tabs(line);
    if (fields.size() < 5) return;
    for (std::string_view& field : fields) field = trim_view(field);
    if (fields[0].empty() || fields[0].find('-') != std::string_view::npos) return;
    double ra = 0, dec = 0, g = 0, kelvin = 0;
    if (!parse_finite(fields[1], ra) || !parse_finite(fields[2], dec) || !parse_finite(fields[3], g)) return;
    // A position or magnitude out of range is counted as impossible, while a star fainter than mag
    // is dropped without being counted.
    if (!gaiaStarPossible(ra, dec, g)) {
      ++reply.impossible;
      return;
    }
    if (g > mag) return;
    // A missing or unparsable temperature becomes 0 and so drops the star, as does one outside
    // 1000..40000 K.
    if (!parse_finite(fields[4], kelvin)) kelvin = 0;
    if (kelvin < 1000 || kelvin > 40000) return;
    CatalogObject star;
    star.id = gaia_dr3_source_key(fields[0]);
    star.ra = ra;
    star.dec = dec;
    star.mag = g;
    star.kind = kCatalogStar;
    star.origin = kOriginGaiaDr3;
    const std::array<float, 3> rgb = rgb_reference_from_temperature(kelvin);
    star.r = rgb[0];
    star.g = rgb[1];
    star.b = rgb[2];
    reply.stars.push_back(std::move(star));
  });
  return reply;
}

std::string gaia_dr3_source_key(std::string_view text) {
  std::string trimmed = trim_copy(text);
  for (size_t at = trimmed.find("\xC2\xA0"); at != std::string::npos; at = trimmed.find("\xC2\xA0", at)) {
    trimmed.replace(at, 2, " ");
  }
  trimmed = trim_copy(trimmed);
  size_t bestStart = 0, bestLength = 0;
  // The longest run of digits wins, the first one on a tie, and it is the key only when longer
  // than 5 digits: "Gaia DR3 1234567890" gives "1234567890", while "DR3 12345" stays whole.
  for (size_t i = 0; i < trimmed.size();) {
    if (trimmed[i] < '0' || trimmed[i] > '9') {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < trimmed.size() && trimmed[end] >= '0' && trimmed[end] <= '9') ++end;
    if (end - i > bestLength) {
      bestStart = i;
      bestLength = end - i;
    }
    i = end;
  }
  if (bestLength > 5) return trimmed.substr(bestStart, bestLength);
  return trimmed;
}

std::array<float, 3> rgb_reference_from_temperature(double t) {
  const std::array<float, 3> white{1, 1, 1};
  // Below 1000 K, NaN, or 25000 K and above give white.
  if (!(t >= 1000) || t >= 25000) return white;
  double x = 0;
  if (t < 1667) {
    static const double table[8][2] = {{0.6499, 0.3474}, {0.6361, 0.3594}, {0.6226, 0.3703}, {0.6095, 0.3801},
                                       {0.5966, 0.3887}, {0.5841, 0.3962}, {0.5720, 0.4025}, {0.5601, 0.4076}};
    // Interpolates linearly between table rows 100 K apart: 1250 K gives row 2 and f 0.5, halfway
    // between rows 2 and 3. The row is capped at 6, so row + 1 stays inside the table.
    const int row = std::min(6, static_cast<int>((t - 1000) / 100));
    const double f = (t - (1000 + 100 * row)) / 100;
    x = table[row][0] + (table[row + 1][0] - table[row][0]) * f;
  } else if (t < 4000) {
    x = -2.661239e8 / (t * t * t) - 234358.9 / (t * t) + 877.6956 / t + 0.17991;
  } else {
    x = -3.0258469e9 / (t * t * t) + 2107037.9 / (t * t) + 222.6347 / t + 0.24039;
  }
  double y = 0;
  if (t < 2222) {
    y = -1.1063814 * x * x * x - 1.3481102 * x * x + 2.18555832 * x - 0.20219683;
  } else if (t < 4000) {
    y = -0.9549476 * x * x * x - 1.37418593 * x * x + 2.09137015 * x - 0.16748867;
  } else {
    y = 3.081758 * x * x * x - 5.8733867 * x * x + 3.75112997 * x - 0.37001483;
  }
  // A chromaticity that would divide by y, or leave no room for Z, gives white instead.
  if (y <= 1e-9 || x <= 1e-9 || x + y >= 1) return white;
  // The chromaticity becomes a colour with Y = 1 and passes through three fixed matrices into RGB.
  // Negative components are clipped to 0, and the result is divided by its largest component, so
  // the brightest channel is 1.
  const double bigX = x / y, bigY = 1, bigZ = (1 - x - y) / y;
  const double rho = (0.8951 * bigX + 0.2664 * bigY - 0.1614 * bigZ) * 1.0479298208405488;
  const double gamma = (-0.7502 * bigX + 1.7135 * bigY + 0.0367 * bigZ) * 0.990434484573249;
  const double beta = (0.0389 * bigX - 0.0685 * bigY + 1.0296 * bigZ) * 0.752131635474606;
  const double x2 = 0.9869929 * rho - 0.1470543 * gamma + 0.1599627 * beta;
  const double y2 = 0.4323053 * rho + 0.5183603 * gamma + 0.0492912 * beta;
  const double z2 = -0.0085287 * rho + 0.0400428 * gamma + 0.9684867 * beta;
  const double red = std::max(0.0, 3.1338561 * x2 - 1.6168667 * y2 - 0.4906146 * z2);
  const double green = std::max(0.0, -0.9787684 * x2 + 1.9161415 * y2 + 0.033454 * z2);
  const double blue = std::max(0.0, 0.0719453 * x2 - 0.2289914 * y2 + 1.4052427 * z2);
  const double m = std::max({red, green, blue});
  if (m <= 1e-12) return white;
  return {static_cast<float>(red / m), static_cast<float>(green / m), static_cast<float>(blue / m)};
}

std::string catalog_user_error(const std::string& text) {
  // Only "bad response" and texts starting with "HTTP " pass through, since rfind at 0 is a prefix
  // test; everything else shows as "network error".
  if (text == "bad response" || text.rfind("HTTP ", 0) == 0) return text;
  return "network error";
}

std::string gaiaCachePath(const WCSField& field, float mag) {
  // The name rounds RA and Dec to 1/1000 degree, the radius to 1/10000 and the magnitude to 1/10.
  // RA 10.6847, Dec 41.269, radius 0.5 and mag 12 give gaia-dr3_10685_41269_5000_120.tsv, so
  // nearby fields share a file.
  const std::string name = format_string("gaia-dr3_%lld_%lld_%lld_%d.tsv", roundedKey(field.raDeg * 1000),
                                         roundedKey(field.decDeg * 1000), roundedKey(field.radiusDeg * 10000),
                                         static_cast<int>(std::lround(mag * 10.0f)));
  return (appDataDir() / "cache" / "catalog" / name).string();
}

// Positions to 10 significant digits (1e-7 degrees at RA 359) and colors to a float's
// 9, so that a disk hit gives what the network gave.
std::string gaiaCacheText(const std::vector<CatalogObject>& stars) {
  std::string text = kCacheHeader;
  text += '\n';
  char line[512];
  for (const CatalogObject& star : stars) {
    // Kinds outside 0..4 are written as 5. Each line holds the id, eight tab-led values and a
    // trailing tab, then the otype.
    const int kind = star.kind >= 0 && star.kind <= 4 ? star.kind : 5;
    const int length = std::snprintf(line, sizeof line, "\t%.10g\t%.10g\t%.10g\t%.9g\t%.9g\t%.9g\t%d\t%d\t", star.ra,
                                     star.dec, star.mag, static_cast<double>(star.r), static_cast<double>(star.g),
                                     static_cast<double>(star.b), kind, static_cast<int>(star.origin));
    text += star.id;
    // snprintf returns the length it wanted, so the clamp keeps the append within the buffer on
    // truncation and at 0 on an error.
    text.append(line, static_cast<size_t>(std::clamp(length, 0, static_cast<int>(sizeof line) - 1)));
    text += star.otype;
    text += '\n';
  }
  return text;
}

GaiaCache readGaiaCache(const std::string& path) {
  GaiaCache cache;
  std::string text;
  if (!read_whole_file(path, text, kCatalogCacheLimit)) {
    cache.status = GaiaCacheStatus::kMissing;
    return cache;
  }
  const std::string_view body(text);
  const size_t headerEnd = std::min(body.find('\n'), body.size());
  if (trim_view(body.substr(0, headerEnd)) != kCacheHeader) {
    cache.status = GaiaCacheStatus::kBadHeader;
    return cache;
  }
  size_t rows = 0;
  for_each_line(body.substr(std::min(headerEnd + 1, body.size())), [&](std::string_view line) {
    // Every non-empty line counts toward kGaiaConeRows, even one later dropped as malformed; lines
    // past the limit are ignored.
    if (line.empty() || rows == kGaiaConeRows) return;
    ++rows;
    const std::vector<std::string_view> fields = split_tabs(line);
    if (fields.size() < 9) return;
    CatalogObject star;
    double values[6];
    for (int i = 0; i < 6; ++i) {
      if (!parse_finite(fields[1 + i], values[i])) return;
    }
    long long kind = 0, origin = 0;
    if (!parseInteger(fields[7], kind) || !parseInteger(fields[8], origin)) return;
    // Colors are fractions of the largest component.
    const bool colorPossible = std::all_of(values + 3, values + 6, [](double c) { return c >= 0 && c <= 1; });
    if (!gaiaStarPossible(values[0], values[1], values[2]) || !colorPossible) {
      ++cache.impossible;
      return;
    }
    star.id = std::string(fields[0]);
    star.ra = values[0];
    star.dec = values[1];
    star.mag = values[2];
    star.r = static_cast<float>(values[3]);
    star.g = static_cast<float>(values[4]);
    star.b = static_cast<float>(values[5]);
    // Kind is held to 0..5. Origin becomes 0, 1 or 2: any value above 1 reads as 2, and any below
    // 1 reads as 0.
    star.kind = static_cast<CatalogObjectKind>(std::clamp<long long>(kind, 0, 5));
    star.origin = origin == 1 ? 1 : origin > 1 ? 2 : 0;
    if (fields.size() > 9) star.otype = simbad_normalize_otype(fields[9]);
    cache.stars.push_back(std::move(star));
  });
  cache.status = cache.stars.empty() ? GaiaCacheStatus::kEmpty : GaiaCacheStatus::kHit;
  return cache;
}

}  // namespace kelvo

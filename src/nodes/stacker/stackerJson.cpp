/*
 * Converts the stacker's cached results between JSON and their structures. Plain numbers and flags
 * go through lenient readers that turn anything missing or malformed into 0 or false. Frame
 * measures, transforms, CFA phases, hash lists and flat levels are checked strictly and throw when
 * a value could not come from a real frame. Frame records carry their astrometry alongside them.
 * registrationFromJson and calibrationFromJson assemble whole cache documents from these pieces,
 * and both read the input stamp block through madeFromJson, whose writer overload produces the
 * matching block. The writers here emit the keys and positional orders their readers index.
 */
#include "nodes/stacker/stackerJson.h"

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <stdexcept>

#include "common/error.h"
#include "nodes/parameters.h"
#include "nodes/stacker/stackerResultVersions.h"

namespace kelvo {

// Only the three numeric JSON types count: strings, booleans and nulls are refused, and so is a
// non-finite number. On refusal out is left as it was, so callers keep their own fallback.
bool readNumber(const json::value& value, double& out) {
  double number = 0;
  switch (value.get_type()) {
    case json::type::int32:
    case json::type::int64:
    case json::type::float64:
      number = value.as_double();
      break;
    default:
      return false;
  }
  if (!std::isfinite(number)) return false;
  out = number;
  return true;
}

// Lenient reader: any value readNumber refuses, including a missing or textual one, reads as 0, so
// a damaged field gives 0 rather than an error.
double jsonNumber(const json::value& value) {
  double number = 0;
  readNumber(value, number);
  return number;
}

int32_t jsonInt(const json::value& value) {
  // Integer types go straight through as_int. A float is passed through a fresh JSON number for
  // conversion, and anything that is not a finite number reads as 0.
  if (value.get_type() == json::type::int32 || value.get_type() == json::type::int64) return value.as_int();
  double number = 0;
  if (!readNumber(value, number)) return 0;
  return json::value(number).as_int();
}

// Only a JSON boolean true reads as true; a number 1 or the string "true" reads as false.
bool jsonBool(const json::value& value) { return value.get_type() == json::type::boolean && value.as_bool(); }

namespace {

// Through the node's one number reader: beyond the float range reads as its end, never
// as an infinity.
float jsonFloat(const json::value& value) {
  constexpr float kLimit = std::numeric_limits<float>::max();
  return readParameter(value, -kLimit, kLimit, 0);
}

// A measure that grading and weighting rest on. A stored value that is not finite, or
// outside anything a frame gives, can only come from a damaged file: read, it would turn
// a limit or a weight into an infinity or leave a frame out, so the record is refused.
// Missing reads as 0 (refused where 0 is out of range).
constexpr float kMaxPixels = 1e6f;  // star sizes, in pixels
constexpr float kMaxScale = 1e6f;   // photometric scales
// Just above 0, for measures that are positive whenever they exist.
constexpr double kPositive = std::numeric_limits<float>::denorm_min();

// Integer types are read through as_int64 and widened, and any other type leaves number at 0, so a
// missing measure passes only where 0 lies in [low, high]. The negated test also refuses NaN,
// since every comparison with it is false. Example: a missing roundness reads 0, below kPositive,
// and throws; a missing fwhm reads 0 and passes.
float measureFromJson(const json::value& value, const char* name, double low, double high, int position) {
  double number = 0;
  switch (value.get_type()) {
    case json::type::int32:
    case json::type::int64: number = static_cast<double>(value.as_int64()); break;
    case json::type::float64: number = value.as_double(); break;
    default: break;
  }
  if (!(number >= low && number <= high)) throw error_t("frame %d %s is implausible", position, name);
  return static_cast<float>(number);
}

// A count of stars or pairs: never negative.
int32_t countFromJson(const json::value& value, const char* name, int position) {
  // jsonInt gives 0 for a missing or non-numeric count, which passes; only a stored negative
  // number is refused.
  const int32_t count = jsonInt(value);
  if (count < 0) throw error_t("frame %d %s is implausible", position, name);
  return count;
}

// The frame's background level is the luminance of its colour levels (the register's
// own weighting), so the two must agree.
void checkBackground(const FrameRecord& r, int position) {
  const vec3& mean = r.state.bgMean;
  // These are the Rec. 709 luma weights over the three colour means, floored at 0. Example: bgMean
  // (0.1, 0.2, 0.1) gives 0.02126 + 0.14304 + 0.00722 = 0.17152.
  const float level = std::max(0.0f, 0.2126f * mean.x + 0.7152f * mean.y + 0.0722f * mean.z);
  // The tolerance is absolute (1e-5) for levels up to 1 and relative above: a level of 1000 allows
  // 0.01. A NaN background fails the comparison and is refused.
  if (!(std::abs(level - r.state.background) <= 1e-5f * std::max(1.0f, level)))
    throw error_t("frame %d background does not match its colour levels", position);
}

bool isArray(const json::value& value, size_t size) {
  // Both the type and the exact element count must match; a longer or shorter array is refused
  // like a non-array.
  return value.get_type() == json::type::array && value.array().size() == size;
}

}  // namespace

json::value thresholdsJson(const DSOQualityThresholds& thresholds) {
  json::value object(json::type::object);
  // The four float thresholds are widened to double; thresholdsFromJson reads back the same keys.
  object("minStars") = static_cast<double>(thresholds.minStars);
  object("minRoundness") = static_cast<double>(thresholds.minRoundness);
  object("maxWeightedFwhm") = static_cast<double>(thresholds.maxWeightedFwhm);
  object("maxBackground") = static_cast<double>(thresholds.maxBackground);
  return object;
}

DSOQualityThresholds thresholdsFromJson(const json::value& value, DSOQualityThresholds base) {
  // Only keys present in value overwrite base, so a document lacking some threshold keeps the
  // caller's values for it. Present values go through jsonFloat and never become infinite.
  const auto take = [&value](const char* key, float& field) {
    if (value.has_key(key)) field = jsonFloat(value(key));
  };
  take("minStars", base.minStars);
  take("minRoundness", base.minRoundness);
  take("maxWeightedFwhm", base.maxWeightedFwhm);
  take("maxBackground", base.maxBackground);
  return base;
}

json::value matrixJson(const mat3& matrix) {
  json::value array(json::type::array);
  // The nine entries are written in the storage order of matrix.m, which matrixFromJson reads back
  // by the same index.
  for (float v : matrix.m) array.append(json::value(static_cast<double>(v)));
  return array;
}

mat3 matrixFromJson(const json::value& value) {
  if (!isArray(value, 9)) throw std::runtime_error("registration transform is invalid");
  // Strict, unlike other fields: a number read as 0 or clamped would still place a frame.
  mat3 matrix;
  for (size_t i = 0; i < 9; ++i) {
    double number = 0;
    // A value beyond the float range would become an infinity when narrowed, so it is refused
    // together with non-numbers and non-finite values.
    if (!readNumber(value[i], number) || std::abs(number) > std::numeric_limits<float>::max())
      throw std::runtime_error("registration transform is not finite");
    matrix.m[i] = static_cast<float>(number);
  }
  return matrix;
}

json::value doublesJson(const std::vector<double>& values) {
  json::value array(json::type::array);
  for (double v : values) array.append(json::value(v));
  return array;
}

std::vector<double> doublesFromJson(const json::value& value) {
  // Only the container is checked: a non-numeric element reads as 0 through jsonNumber, and an
  // empty array gives an empty vector.
  if (value.get_type() != json::type::array) throw std::runtime_error("WCS coefficients are invalid");
  std::vector<double> values;
  values.reserve(value.array().size());
  for (const json::value& element : value.array()) values.push_back(jsonNumber(element));
  return values;
}

std::string hashText(uint64_t hash) {
  char text[17];
  // Zero-padded to 16 lowercase hex digits, with the buffer's 17th byte holding the terminator.
  // Example: 255 is written as 00000000000000ff.
  std::snprintf(text, sizeof text, "%016" PRIx64, hash);
  return text;
}

uint64_t hashFromJson(const json::value& value) {
  if (value.get_type() != json::type::string) return 0;
  // Non-strings read as 0. strtoull stops at the first non-hex character and gives 0 when no digit
  // leads, so malformed text is not refused here; isHashText does that where hash lists are read.
  return std::strtoull(value.as_string().c_str(), nullptr, 16);
}

json::value fileAstrometryJson(const FrameAstrometry& astrometry) {
  const SkyFieldHint& hint = astrometry.hint;
  json::value object(json::type::object);
  // The hint is a positional array of ten entries that fileAstrometryFromJson reads back by index,
  // so the order here and there must stay the same.
  object("hint") = json::value{hint.raHours,   hint.decDeg,        hint.scaleDegPerPixel, hint.radiusDeg,
                               hint.focalLengthMm, hint.pixelSizeUm, hint.hasRaDec,       hint.hasScale,
                               hint.hasRadius, hint.hasOptics};
  const WCSModel& w = astrometry.wcs;
  json::value wcs(json::type::object);
  wcs("ok") = w.ok;
  wcs("width") = w.width;
  wcs("height") = w.height;
  // The linear terms and the SIP orders are positional too: eight and four entries, matched by
  // index in the reader.
  wcs("linear") = json::value{w.crval1, w.crval2, w.crpix1, w.crpix2, w.cd11, w.cd12, w.cd21, w.cd22};
  wcs("hasSip") = w.hasSip;
  wcs("sipOrders") = json::value{w.sipOrders[0], w.sipOrders[1], w.sipOrders[2], w.sipOrders[3]};
  wcs("sipA") = doublesJson(w.sipA);
  wcs("sipB") = doublesJson(w.sipB);
  wcs("sipAp") = doublesJson(w.sipAp);
  wcs("sipBp") = doublesJson(w.sipBp);
  object("wcs") = std::move(wcs);
  object("exposure") = astrometry.exposureSec;
  object("hasExposure") = astrometry.hasExposure;
  return object;
}

FrameAstrometry fileAstrometryFromJson(const json::value& value) {
  // The structure is checked strictly: an object, a ten-entry hint, eight linear terms, four SIP
  // orders and array-valued SIP lists. The numbers inside are read leniently and default to 0 or
  // false.
  if (value.get_type() != json::type::object) throw std::runtime_error("frame astrometry is invalid");
  const json::value& hint = value("hint");
  if (!isArray(hint, 10)) throw std::runtime_error("field hint is invalid");
  const json::value& wcs = value("wcs");
  if (wcs.get_type() != json::type::object || !isArray(wcs("linear"), 8) || !isArray(wcs("sipOrders"), 4))
    throw std::runtime_error("WCS is invalid");
  FrameAstrometry a;
  a.hint.raHours = jsonNumber(hint[0]);
  a.hint.decDeg = jsonNumber(hint[1]);
  a.hint.scaleDegPerPixel = jsonNumber(hint[2]);
  a.hint.radiusDeg = jsonNumber(hint[3]);
  a.hint.focalLengthMm = jsonNumber(hint[4]);
  a.hint.pixelSizeUm = jsonNumber(hint[5]);
  a.hint.hasRaDec = jsonBool(hint[6]);
  a.hint.hasScale = jsonBool(hint[7]);
  a.hint.hasRadius = jsonBool(hint[8]);
  a.hint.hasOptics = jsonBool(hint[9]);
  WCSModel& w = a.wcs;
  w.ok = jsonBool(wcs("ok"));
  w.width = jsonInt(wcs("width"));
  w.height = jsonInt(wcs("height"));
  const json::value& linear = wcs("linear");
  // Pointers to the eight linear fields let one loop fill them in the order fileAstrometryJson
  // wrote them.
  double* const fields[8] = {&w.crval1, &w.crval2, &w.crpix1, &w.crpix2, &w.cd11, &w.cd12, &w.cd21, &w.cd22};
  for (size_t i = 0; i < 8; ++i) *fields[i] = jsonNumber(linear[i]);
  w.hasSip = jsonBool(wcs("hasSip"));
  for (size_t i = 0; i < 4; ++i) w.sipOrders[i] = jsonInt(wcs("sipOrders")[i]);
  w.sipA = doublesFromJson(wcs("sipA"));
  w.sipB = doublesFromJson(wcs("sipB"));
  w.sipAp = doublesFromJson(wcs("sipAp"));
  w.sipBp = doublesFromJson(wcs("sipBp"));
  a.exposureSec = jsonNumber(value("exposure"));
  a.hasExposure = jsonBool(value("hasExposure"));
  return a;
}

json::value recordJson(const FrameRecord& r, const FrameAstrometry& astrometry) {
  const FrameStackingState& s = r.state;
  // Float measures are widened to double before being stored as JSON numbers.
  const auto d = [](float v) { return json::value(static_cast<double>(v)); };
  json::value o(json::type::object);
  o("index") = r.index;
  o("loadFailed") = r.loadFailed;
  o("loadError") = r.loadError;
  o("cfa") = r.cfa;
  o("cfaPhaseX") = r.cfaPhaseX;
  o("cfaPhaseY") = r.cfaPhaseY;
  o("fileAstrometry") = fileAstrometryJson(astrometry);
  o("detect") = r.detect;
  o("stars") = r.stars;
  o("preFilterStars") = r.preFilterStars;
  o("candidates") = r.candidates;
  o("roundness") = d(r.roundness);
  o("roundnessP50") = d(r.roundnessP50);
  o("fwhm") = d(r.fwhm);
  o("starScale") = d(r.starScale);
  o("detectSigma") = d(r.detectSigma);
  o("background") = d(s.background);
  o("bgMean") = json::value{d(s.bgMean.x), d(s.bgMean.y), d(s.bgMean.z)};
  o("bgRms") = d(s.bgRms);
  o("qualityOk") = s.qualityOk;
  o("weightedFwhm") = d(s.weightedFwhm);
  o("qualityScore") = d(s.qualityScore);
  o("qualityScore01") = d(s.qualityScore01);
  o("manualDiscard") = s.manualDiscard;
  o("rawComputed") = s.rawComputed;
  o("rawOk") = s.rawOk;
  o("rawRef") = s.rawRef;
  o("rawTransform") = matrixJson(s.rawTransform);
  o("rawMatches") = s.rawMatches;
  o("rawCandidatePairs") = s.rawCandidatePairs;
  o("rawInlierRatio") = d(s.rawInlierRatio);
  o("rawRms") = d(s.rawRms);
  o("rawMatchRadius") = d(s.rawMatchRadius);
  o("rawPhotoScale") = d(s.rawPhotoScale);
  o("rawPhotoPairs") = s.rawPhotoPairs;
  o("regOk") = s.regOk;
  o("transform") = matrixJson(s.transform);
  o("photoScale") = d(s.photoScale);
  o("photoMatchedScale") = d(s.photoMatchedScale);
  o("weight") = d(s.weight);
  return o;
}

FrameRecord recordFromJson(const json::value& o, int position, FrameAstrometry& astrometry) {
  // The index names the record's place; anything else would size lists from a damaged file.
  if (jsonInt(o("index")) != position) throw std::runtime_error("frame index is invalid");
  FrameRecord r;
  r.index = position;
  r.loadFailed = jsonBool(o("loadFailed"));
  if (o("loadError").get_type() == json::type::string) r.loadError = o("loadError").as_string();
  r.cfa = jsonBool(o("cfa"));
  r.cfaPhaseX = jsonInt(o("cfaPhaseX"));
  r.cfaPhaseY = jsonInt(o("cfaPhaseY"));
  // Only 0 and 1 pass for either phase; a missing phase reads as 0 and is accepted.
  if (r.cfaPhaseX < 0 || r.cfaPhaseX > 1 || r.cfaPhaseY < 0 || r.cfaPhaseY > 1)
    throw error_t("frame %d CFA phase is implausible", position);
  astrometry = fileAstrometryFromJson(o("fileAstrometry"));
  r.detect = jsonBool(o("detect"));
  // A frame cannot both have failed to load and have been measured, so this pair is taken as
  // damage.
  if (r.loadFailed && r.detect) throw error_t("frame %d was measured but failed to load", position);
  r.stars = countFromJson(o("stars"), "stars", position);
  r.preFilterStars = countFromJson(o("preFilterStars"), "preFilterStars", position);
  r.candidates = countFromJson(o("candidates"), "candidates", position);
  // Ratios of a star's minor to major axis.
  r.roundness = measureFromJson(o("roundness"), "roundness", kPositive, 1, position);
  r.roundnessP50 = measureFromJson(o("roundnessP50"), "roundnessP50", kPositive, 1, position);
  // Star sizes accept values from 0 up to kMaxPixels, so a missing size reads as 0 and passes.
  r.fwhm = measureFromJson(o("fwhm"), "fwhm", 0, kMaxPixels, position);
  r.starScale = measureFromJson(o("starScale"), "starScale", 0, kMaxPixels, position);
  // The detection sigma and the other diagnostic figures read by jsonFloat are clamped but not
  // range-checked, unlike the measures that grading rests on.
  r.detectSigma = jsonFloat(o("detectSigma"));
  FrameStackingState& s = r.state;
  s.background = measureFromJson(o("background"), "background", 0, kMaxFrameLevel, position);
  // bgMean is read only when it is a three-element array. Otherwise the state's own bgMean stays,
  // and checkBackground compares background against that.
  if (isArray(o("bgMean"), 3)) {
    const json::value& mean = o("bgMean");
    s.bgMean = {measureFromJson(mean[0], "bgMean", -kMaxFrameLevel, kMaxFrameLevel, position),
                measureFromJson(mean[1], "bgMean", -kMaxFrameLevel, kMaxFrameLevel, position),
                measureFromJson(mean[2], "bgMean", -kMaxFrameLevel, kMaxFrameLevel, position)};
  }
  // Runs after both background and bgMean are read, since it compares the two.
  checkBackground(r, position);
  s.bgRms = measureFromJson(o("bgRms"), "bgRms", 0, kMaxFrameLevel, position);
  s.qualityOk = jsonBool(o("qualityOk"));
  s.weightedFwhm = jsonFloat(o("weightedFwhm"));
  s.qualityScore = jsonFloat(o("qualityScore"));
  s.qualityScore01 = jsonFloat(o("qualityScore01"));
  s.manualDiscard = jsonBool(o("manualDiscard"));
  s.rawComputed = jsonBool(o("rawComputed"));
  s.rawOk = jsonBool(o("rawOk"));
  s.rawRef = jsonInt(o("rawRef"));
  // Both transforms go through the strict matrix reader, so one damaged transform refuses the
  // whole record.
  s.rawTransform = matrixFromJson(o("rawTransform"));
  s.rawMatches = countFromJson(o("rawMatches"), "rawMatches", position);
  s.rawCandidatePairs = countFromJson(o("rawCandidatePairs"), "rawCandidatePairs", position);
  s.rawInlierRatio = jsonFloat(o("rawInlierRatio"));
  s.rawRms = jsonFloat(o("rawRms"));
  s.rawMatchRadius = jsonFloat(o("rawMatchRadius"));
  // The raw photometric scale must be positive, while the matched scale below may be negative
  // within plus or minus kMaxScale.
  s.rawPhotoScale = measureFromJson(o("rawPhotoScale"), "rawPhotoScale", kPositive, kMaxScale, position);
  s.rawPhotoPairs = countFromJson(o("rawPhotoPairs"), "rawPhotoPairs", position);
  s.regOk = jsonBool(o("regOk"));
  s.transform = matrixFromJson(o("transform"));
  // photoScale and weight are kept as stored. The integration job replaces a non-finite or
  // non-positive value of either with 1.
  s.photoScale = jsonFloat(o("photoScale"));
  s.photoMatchedScale = measureFromJson(o("photoMatchedScale"), "photoMatchedScale", -kMaxScale, kMaxScale, position);
  s.weight = jsonFloat(o("weight"));
  return r;
}

namespace {

// The block's member for each input.
constexpr const char* kInputKeys[kStackerInputs] = {"lights", "flats", "darks"};

bool isHashText(const json::value& value) {
  if (value.get_type() != json::type::string) return false;
  const std::string& text = value.as_string();
  // Requires exactly 16 hex digits in either case, the width hashText writes.
  return text.size() == 16 &&
         std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

std::vector<uint64_t> hashesFromJson(const json::value& list, const char* invalid) {
  // Every element is checked before any is converted, so a list with one malformed hash throws
  // rather than reading that hash as 0.
  if (list.get_type() != json::type::array || !std::all_of(list.array().begin(), list.array().end(), isHashText))
    throw std::runtime_error(invalid);
  std::vector<uint64_t> hashes;
  for (const json::value& hash : list.array()) hashes.push_back(hashFromJson(hash));
  return hashes;
}

json::value hashesJson(const std::vector<uint64_t>& hashes) {
  json::value list(json::type::array);
  for (const uint64_t hash : hashes) list.append(json::value(hashText(hash)));
  return list;
}

std::vector<FileStamp> stampsFromJson(const json::value& list, const char* invalid) {
  if (list.get_type() != json::type::object) throw std::runtime_error(invalid);
  const std::vector<uint64_t> prints = hashesFromJson(list("prints"), invalid);
  const json::value& times = list("times");
  // Times pair with prints by position, so the two arrays must be equally long.
  if (times.get_type() != json::type::array || prints.size() != times.array().size())
    throw std::runtime_error(invalid);
  // Records written before the contents were taken compare by the fingerprints.
  std::vector<uint64_t> contents(prints.size());
  if (list.has_key("contents")) {
    contents = hashesFromJson(list("contents"), invalid);
    if (contents.size() != prints.size()) throw std::runtime_error(invalid);
  }
  std::vector<FileStamp> stamps;
  for (size_t i = 0; i < prints.size(); ++i) {
    const json::value& time = times[i];
    // Times must be stored as JSON integers; a float or string time refuses the whole block rather
    // than reading as 0.
    if (time.get_type() != json::type::int64 && time.get_type() != json::type::int32) throw std::runtime_error(invalid);
    stamps.push_back({time.as_int64(), prints[i], contents[i]});
  }
  return stamps;
}

}  // namespace

// Writes the stamp block. An unstamped result keeps its write time and any earlier light prints. A
// stamped one gets a prints, times and contents list for each input whose bit is set in inputs,
// bit i naming kInputKeys[i]. Example: inputs 0b101 writes lights and darks only.
json::value madeFromJson(const MadeFrom& made, unsigned inputs) {
  json::value block(json::type::object);
  if (!made.stamped) {
    block("since") = made.writtenNs;
    if (!made.earlierLightPrints.empty()) block("earlierLightPrints") = hashesJson(made.earlierLightPrints);
  } else {
    for (int input = 0; input < kStackerInputs; ++input) {
      if (!(inputs & (1u << input))) continue;
      std::vector<uint64_t> prints, contents;
      json::value times(json::type::array);
      for (const FileStamp& stamp : made.files[size_t(input)]) {
        prints.push_back(stamp.print);
        contents.push_back(stamp.content);
        times.append(json::value(stamp.modifiedNs));
      }
      json::value list(json::type::object);
      list("prints") = hashesJson(prints);
      list("times") = std::move(times);
      list("contents") = hashesJson(contents);
      block(kInputKeys[input]) = std::move(list);
    }
  }
  // The version mark is written in both cases, so resultAge can judge the block when it is read
  // back.
  writeResultVersion(block, kInputStamps);
  return block;
}

MadeFrom madeFromJson(const json::value& document, unsigned inputs, const char* invalid) {
  // A document without the block reads as unstamped with time 0.
  if (!document.has_key(kInputStampsKey)) return MadeFrom::unstamped(0);
  const json::value& block = document(kInputStampsKey);
  if (block.get_type() != json::type::object) throw std::runtime_error(invalid);
  // The block's version decides how it is read: an older block yields only the lights' prints, a
  // current one is read in full, and any other age reads as unstamped with time 0.
  const ResultAge age = resultAge(block, kInputStamps);
  if (age == ResultAge::older) {
    // The lights' prints alone: they compare, read as that version read them.
    MadeFrom made = MadeFrom::unstamped(0);
    if ((inputs & inputBit(lightsInput)) && block.has_key("files"))
      made.earlierLightPrints = hashesFromJson(block("files"), invalid);
    return made;
  }
  if (age != ResultAge::current) return MadeFrom::unstamped(0);
  // A current block with since is unstamped but keeps its write time, which must be a JSON
  // integer.
  if (block.has_key("since")) {
    const json::value& since = block("since");
    if (since.get_type() != json::type::int64 && since.get_type() != json::type::int32)
      throw std::runtime_error(invalid);
    MadeFrom made = MadeFrom::unstamped(since.as_int64());
    if (block.has_key("earlierLightPrints"))
      made.earlierLightPrints = hashesFromJson(block("earlierLightPrints"), invalid);
    return made;
  }
  MadeFrom made;
  // Only inputs whose bit is set are read; the others keep what a default MadeFrom holds.
  for (int input = 0; input < kStackerInputs; ++input) {
    if (inputs & (1u << input)) made.files[size_t(input)] = stampsFromJson(block(kInputKeys[input]), invalid);
  }
  return made;
}

RegistrationFile registrationFromJson(const json::value& root) {
  const json::value& recordList = root("records");
  const json::value& fileList = root("files");
  if (root.get_type() != json::type::object || recordList.get_type() != json::type::array ||
      fileList.get_type() != json::type::array)
    throw std::runtime_error("registration cache is invalid");
  RegistrationFile file;
  // Read leniently, so a missing referenceIndex reads as 0.
  file.reference = jsonInt(root("referenceIndex"));
  file.records.reserve(recordList.array().size());
  file.astrometry.reserve(recordList.array().size());
  for (const json::value& element : recordList.array()) {
    FrameAstrometry frame;
    // Each record is checked against its position in the list, and its astrometry goes to the
    // parallel list at the same place.
    file.records.push_back(recordFromJson(element, static_cast<int>(file.records.size()), frame));
    // A reference that matches no position leaves every record unmarked, since isReference is set
    // only on equality.
    file.records.back().state.isReference = file.records.back().index == file.reference;
    file.astrometry.push_back(std::move(frame));
  }
  for (const json::value& element : fileList.array()) {
    // Every path must be a string; one value of another type refuses the cache.
    if (element.get_type() != json::type::string) throw std::runtime_error("registration file path must be a string");
    file.files.push_back(element.as_string());
  }
  // frameCount is read leniently and is not compared with the records here.
  file.frameCount = jsonInt(root("frameCount"));
  file.made = madeFromJson(root, kAllInputs, "registration fingerprints are invalid");
  // When stamped, each light file needs exactly one stamp; a count mismatch means the two lists no
  // longer pair by position.
  if (file.made.stamped && file.made.files[lightsInput].size() != file.files.size())
    throw std::runtime_error("registration fingerprints are invalid");
  return file;
}

CalibrationFile calibrationFromJson(const json::value& root) {
  const json::value& mean = root("flatMean");
  if (root.get_type() != json::type::object || mean.get_type() != json::type::array || mean.array().size() != 3)
    throw error_t("calibration cache is invalid");
  CalibrationFile file;
  FrameCalibration::Layout& layout = file.cache.layout;
  layout.width = jsonInt(root("width"));
  layout.height = jsonInt(root("height"));
  layout.cfa = jsonBool(root("cfa"));
  layout.phaseX = jsonInt(root("phaseX"));
  layout.phaseY = jsonInt(root("phaseY"));
  // Missing from caches written before it was kept: not known, so not checked.
  layout.planes = jsonInt(root("planes"));
  // Besides 0, only 1 and 3 planes are accepted; 2 or more than 3 refuses the cache.
  if (layout.planes != 0 && layout.planes != 1 && layout.planes != 3) throw error_t("calibration cache is invalid");
  // Missing from older caches too: the darks' scale is then not checked.
  const int scale = jsonInt(root("scale"));
  // The stored integer must name a ValueScale from 0 through Camera before it is cast, so
  // layout.scale never holds a value outside the enum.
  if (scale < 0 || scale > static_cast<int>(ValueScale::Camera)) throw error_t("calibration cache is invalid");
  layout.scale = static_cast<ValueScale>(scale);
  // The lights are divided by the flat over these levels.
  float levels[3];
  for (size_t i = 0; i < 3; ++i) {
    double level = 0;
    // Each level must be a finite number within the float range. After narrowing it must still be
    // positive, so a positive double too small for a float, which narrows to 0, is refused.
    if (!readNumber(mean[i], level) || std::abs(level) > std::numeric_limits<float>::max())
      throw error_t("calibration flat levels are invalid");
    levels[i] = static_cast<float>(level);
    if (!(levels[i] > 0)) throw error_t("calibration flat levels are invalid");
  }
  file.cache.flatMean = {levels[0], levels[1], levels[2]};
  file.cache.hasDark = jsonBool(root("dark"));
  file.cache.hasFlat = jsonBool(root("flat"));
  // Missing or malformed hashes read as 0 through hashFromJson.
  file.flatHash = hashFromJson(root("flatHash"));
  file.darkHash = hashFromJson(root("darkHash"));
  file.darkDigest = root("darkDigest").as_string();
  file.flatDigest = root("flatDigest").as_string();
  // Only the masters' inputs are read from the stamp block here, unlike the registration cache,
  // which reads all inputs.
  file.made = madeFromJson(root, kMastersInputs, "calibration fingerprints are invalid");
  return file;
}

}  // namespace kelvo

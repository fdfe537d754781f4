/*
 * Turns SIMBAD's strings into names and object kinds. All text first goes through
 * normalize_simbad_text, which folds white space and non-ASCII into single spaces. Object types
 * and identifiers are then cleaned on top of that, and identifiers are ranked so that
 * choose_primary_name can pick the most familiar one. TSV replies are read by taking the first
 * non-empty line that is not a "#" comment as the lower-cased header, then keying each later
 * line's fields by it. SimbadReplyShape decides whether a reply can be used, first by its header
 * and then by its rows.
 */
#include "astrometry/simbadText.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstring>

#include "astrometry/catalogText.h"
#include "common/log.h"

namespace kelvo {

namespace {

// Compares ASCII letters without regard to case. The casts to unsigned char keep tolower defined
// for bytes of 0x80 and above.
bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i]))) {
      return false;
    }
  }
  return true;
}

std::string_view withoutBom(std::string_view text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  return text;
}

// A field wholly in double quotes, as SIMBAD's TAP service writes strings.
std::string unquoteField(std::string_view field) {
  // A field that is not wholly quoted is returned unchanged.
  if (field.size() < 2 || field.front() != '"' || field.back() != '"') return std::string(field);
  std::string text;
  text.reserve(field.size() - 2);
  for (size_t i = 1; i + 1 < field.size(); ++i) {
    text += field[i];
    // A doubled quote stands for one. For "a""b" (six bytes), i=2 sees the pair and skips to i=3,
    // so the result is a"b. The check i+2 < size keeps the closing quote from being read as half
    // of a pair.
    if (field[i] == '"' && i + 2 < field.size() && field[i + 1] == '"') ++i;
  }
  return text;
}

struct KindList {
  CatalogObjectKind kind;
  std::vector<std::string> codes;
};

// Built once, on first use. The lists are searched in order and codes must match exactly, case
// included.
const std::vector<KindList>& kindLists() {
  static const std::vector<KindList> lists = {
      {kCatalogStar, {"*",   "V*",  "**",  "PM*", "HB*", "Y*O", "TT*", "Or*", "Ae*", "Be*", "BS*", "RG*", "sg*",
                      "s*",  "s*r", "s*y", "s*b", "WR*", "Psr", "WD*", "C*",  "S*",  "Mi*", "LP*", "Pu*", "El*",
                      "EB*", "SB*", "BY*", "RS*", "Sy*", "XB*", "LXB", "HXB", "CV*", "No*", "SN*", "LM*", "BD*",
                      "HV*", "Em*", "OH*", "pA*", "RV*", "AB*", "a2*", "RC*", "Ce*", "cC*", "RR*", "WV*", "N*",
                      "out", "HH"}},
      {kCatalogQuasar, {"QSO", "Bla", "BLL"}},
      {kCatalogGalaxy, {"G", "LSB", "bCG", "SBG", "H2G", "EmG", "AGN", "SyG", "Sy1", "Sy2", "rG", "LIN", "GiP", "GiG",
                        "GiC", "BiC", "IG", "PaG"}},
      {kCatalogNebula, {"ISM", "SFR", "HII", "Cld", "GNe", "RNe", "MoC", "DNe", "glb", "CGb", "HVC", "cor", "bub",
                        "SNR", "sh", "flt", "PN"}},
      {kCatalogCluster, {"Cl*", "GlC", "OpC", "As*", "St*", "MGr", "GrG", "CGG", "ClG", "SCG", "vid"}},
  };
  return lists;
}

}  // namespace

std::string normalize_simbad_text(std::string_view text) {
  text = withoutBom(text);
  std::string out;
  out.reserve(text.size());
  bool pendingSpace = false;
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    size_t length = 1;
    bool space = c <= 32 || c == 127;
    if (c >= 0x80) {
      // The UTF-8 lead byte gives the sequence length. A stray continuation byte (0x80 to 0xBF)
      // counts as one byte.
      length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
      // Clamps a sequence that is cut off at the end of the text.
      length = std::min(length, text.size() - i);
      space = true;  // every other non-ASCII character counts as white space too
    }
    if (space) {
      // The space is only held until the next visible byte, so a leading or trailing run is never
      // written. For example, "  M<no-break space>31 " becomes "M 31".
      pendingSpace = !out.empty();
    } else {
      if (pendingSpace) out += ' ';
      pendingSpace = false;
      out += static_cast<char>(c);
    }
    i += length;
  }
  return out;
}

std::string simbad_normalize_otype(std::string_view text) {
  std::string t = normalize_simbad_text(text);
  // One matching pair of single or double quotes is stripped.
  if (t.size() >= 2 && ((t.front() == '"' && t.back() == '"') || (t.front() == '\'' && t.back() == '\''))) {
    t = t.substr(1, t.size() - 2);
  }
  while (!t.empty() && std::strchr(".:;?", t.back()) != nullptr) t.pop_back();
  // Trimming again removes spaces that were inside the stripped quotes.
  return trim_copy(t);
}

CatalogObjectKind simbad_otype_kind(const std::string& otype) {
  if (otype.empty()) return kCatalogOther;
  for (const KindList& list : kindLists()) {
    if (std::find(list.codes.begin(), list.codes.end(), otype) != list.codes.end()) return list.kind;
  }
  // An empty type returns Other silently, and only a non-empty unknown type is logged.
  log_file::global().message("[catalog] SIMBAD otype fallback: '%s'", otype.c_str());
  return kCatalogOther;
}

std::string normalize_identifier(std::string_view text) {
  std::string t = normalize_simbad_text(text);
  const std::string_view view(t);
  if (startsWithNoCase(view, "NAME ") || startsWithNoCase(view, "NAME_")) {
    // Both prefixes are five bytes long. Text normalised here has no double spaces, so "M  31"
    // arrives as "M 31" and becomes "M31".
    t = trim_copy(view.substr(5));
  } else if (startsWithNoCase(view, "M ")) {
    t = "M" + trim_copy(view.substr(2));
  } else if (startsWithNoCase(view, "NGC ")) {
    t = "NGC " + trim_copy(view.substr(4));
  } else if (startsWithNoCase(view, "IC ")) {
    t = "IC " + trim_copy(view.substr(3));
  }
  // Double quotes are stripped only after the prefix handling, so a quoted "NAME x" keeps its
  // prefix.
  if (t.size() >= 2 && t.front() == '"' && t.back() == '"') t = t.substr(1, t.size() - 2);
  return trim_copy(t);
}

int identifier_rank(std::string_view text) {
  const std::string t = normalize_identifier(text);
  int letters = 0, digits = 0;
  for (const char c : t) {
    if (std::isalpha(static_cast<unsigned char>(c))) ++letters;
    if (std::isdigit(static_cast<unsigned char>(c))) ++digits;
  }
  // Empty text, fewer than two letters and digits, or digits alone cannot be a name.
  if (t.empty() || letters + digits < 2 || (digits > 0 && letters == 0)) return 0;
  // Matches "M31" and "m101" once the identifier is normalised.
  if (t.size() >= 2 && (t[0] == 'M' || t[0] == 'm') && std::isdigit(static_cast<unsigned char>(t[1]))) return 100;
  static const std::array<std::pair<const char*, int>, 16> prefixes = {{{"NGC ", 90},
                                                                        {"IC ", 80},
                                                                        {"SH2-", 70},
                                                                        {"PGC ", 60},
                                                                        {"UGC ", 59},
                                                                        {"ARP ", 58},
                                                                        {"MRK ", 57},
                                                                        {"3C ", 56},
                                                                        {"PK ", 55},
                                                                        {"SDSS J", 54},
                                                                        {"WISEA J", 53},
                                                                        {"2MASS J", 52},
                                                                        {"GALEX ", 51},
                                                                        {"RX J", 50},
                                                                        {"QSO J", 49},
                                                                        {"NAME ", 10}}};
  // Prefixes are compared without regard to case, and the first in table order wins. For example,
  // "NGC 224" gives 90, while "HD 1234" matches none and gives 1.
  for (const auto& [prefix, rank] : prefixes) {
    if (startsWithNoCase(t, prefix)) return rank;
  }
  // Something with letters but no known prefix ranks 1 only when it is longer than three bytes.
  // "AB" gives 0.
  return t.size() > 3 ? 1 : 0;
}

std::string choose_primary_name(std::string_view main, const std::vector<std::string>& ids) {
  std::string best = normalize_identifier(main);
  int bestRank = identifier_rank(main);
  for (const std::string& id : ids) {
    std::string candidate = normalize_identifier(id);
    const int rank = identifier_rank(id);
    // A tie on rank prefers the shorter name and then the byte-wise smaller one, and any candidate
    // replaces an empty best. For example, main "NGC 224" (90) loses to the id "M 31", normalised
    // to "M31" (100).
    const bool better = rank > bestRank ||
                        (rank == bestRank && (best.empty() || candidate.size() < best.size() ||
                                              (candidate.size() == best.size() && candidate < best)));
    if (better) {
      best = std::move(candidate);
      bestRank = rank;
    }
  }
  // A best rank of 0 means no candidate looked like a name.
  return bestRank == 0 ? std::string() : best;
}

bool parse_simbad_oid(std::string_view text, long long& oid) {
  const std::string_view trimmed = trim_view(text);
  const char* first = trimmed.data();
  const char* last = first + trimmed.size();
  // Skips a leading '+' because from_chars does not accept one. A '-' is parsed, and the check oid
  // > 0 then refuses it.
  if (first != last && *first == '+') ++first;
  const auto [end, ec] = std::from_chars(first, last, oid);
  // The whole trimmed text must be consumed, and a value out of range fails through ec. With
  // "12x", oid is still set to 12 even though the result is false.
  return ec == std::errc() && end == last && end != first && oid > 0;
}

namespace {

std::vector<std::string> headerNames(std::string_view line) {
  std::vector<std::string> header;
  // Empty names are kept, so each header index lines up with its field index.
  for (const std::string_view field : split_tabs(line)) {
    std::string name = unquoteField(trim_view(field));
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    header.push_back(std::move(name));
  }
  return header;
}

}  // namespace

bool simbad_tap_tsv_has_columns(std::string_view body, const std::vector<std::string>& columns) {
  if (body.substr(0, 3) == "\xEF\xBB\xBF") body.remove_prefix(3);
  std::vector<std::string> header;
  bool headerSeen = false;
  for_each_line(body, [&](std::string_view raw) {
    const std::string_view line = trim_view(raw);
    // Only the first non-empty line that is not a comment is taken as the header. Without one, the
    // result is true only for an empty column list.
    if (headerSeen || line.empty() || line.front() == '#') return;
    headerSeen = true;
    header = headerNames(line);
  });
  return std::all_of(columns.begin(), columns.end(), [&](const std::string& column) {
    return std::find(header.begin(), header.end(), column) != header.end();
  });
}

std::vector<std::map<std::string, std::string>> parse_simbad_tap_tsv_rows(std::string_view body, size_t maxRows) {
  std::vector<std::map<std::string, std::string>> rows;
  std::vector<std::string> header;
  bool headerSeen = false;
  size_t lines = 0;
  for_each_line(body, [&](std::string_view raw) {
    // Stops once maxRows data lines have been counted. With a maxRows of 0, not even the header is
    // read, so no rows come back.
    if (lines == maxRows) return;
    const std::string_view line = trim_view(raw);
    if (line.empty() || line.front() == '#') return;
    if (headerSeen) ++lines;
    if (!headerSeen) {
      headerSeen = true;
      header = headerNames(line);
      return;
    }
    const std::vector<std::string_view> fields = split_tabs(line);
    std::map<std::string, std::string> row;
    // Fields past the header are dropped, and a short line just lacks keys. If a header name
    // repeats, the later field overwrites the earlier one.
    for (size_t i = 0; i < std::min(header.size(), fields.size()); ++i) {
      row[header[i]] = unquoteField(trim_view(fields[i]));
    }
    if (!row.empty()) rows.push_back(std::move(row));
  });
  return rows;
}

bool simbad_tap_rows_readable(std::string_view body, const SimbadReplyShape& shape) {
  const auto rows = parse_simbad_tap_tsv_rows(body, shape.maxRows);
  // No rows at all counts as readable: a field without objects.
  return rows.empty() || std::any_of(rows.begin(), rows.end(), shape.reads);
}

bool simbad_tap_reply_holds(std::string_view body, const SimbadReplyShape& shape) {
  // The header is checked first, so the rows are only parsed when every column is there.
  return simbad_tap_tsv_has_columns(body, shape.columns) && simbad_tap_rows_readable(body, shape);
}

}  // namespace kelvo

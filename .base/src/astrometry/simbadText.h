#pragma once
// SIMBAD's strings turned into names and kinds: white space, object types,
// identifiers and their ranks, and the reading of tab-separated TAP replies.
// Pure functions.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "astrometry/catalogObject.h"

namespace kelvo {

// Runs of white space (ASCII controls, no-break and typographic spaces, and any other
// non-ASCII character) become one space; no space at either end.
std::string normalize_simbad_text(std::string_view text);
// Normalised, without surrounding quotes and trailing ".", ":", ";" and "?".
std::string simbad_normalize_otype(std::string_view text);
// The kind of a normalised type; kind 5 (logged) for a type in no list.
CatalogObjectKind simbad_otype_kind(const std::string& otype);

// "NAME x" -> "x", "M  31" -> "M31", "NGC  224" -> "NGC 224", "IC  x" -> "IC x".
std::string normalize_identifier(std::string_view text);
// 100 for Messier down to 0 for what cannot be a name.
int identifier_rank(std::string_view text);
// The best-ranked of main and ids (shorter, then byte order, on a tie); empty when none ranks.
std::string choose_primary_name(std::string_view main, const std::vector<std::string>& ids);

// A SIMBAD object id: a whole base-10 integer above 0 (surrounding white space allowed).
bool parse_simbad_oid(std::string_view text, long long& oid);

// Whether the first line of a TSV reply (after a byte order mark, empty lines and "#"
// comments) names every one of columns (lower case).
bool simbad_tap_tsv_has_columns(std::string_view body, const std::vector<std::string>& columns);

// The rows of a TSV reply keyed by the lower-cased header names, of its first maxRows
// lines after the header. A field wholly inside double quotes loses them, and "" inside
// it stands for one quote.
std::vector<std::map<std::string, std::string>> parse_simbad_tap_tsv_rows(std::string_view body,
                                                                          size_t maxRows = SIZE_MAX);

// What a reply to one SIMBAD query must hold to be taken: every one of `columns` in
// its header and, when it has rows at all, at least one among its first maxRows that
// `reads`. A reply whose rows all fail is broken, unlike one without rows, which is a
// field without objects.
struct SimbadReplyShape {
  std::vector<std::string> columns;
  std::function<bool(const std::map<std::string, std::string>&)> reads;
  size_t maxRows = SIZE_MAX;
};

// Whether a reply's rows say anything: none at all, or one that reads.
bool simbad_tap_rows_readable(std::string_view body, const SimbadReplyShape& shape);
// Whether a reply (from the network or a cache file) holds the shape: the columns,
// and rows that say anything.
bool simbad_tap_reply_holds(std::string_view body, const SimbadReplyShape& shape);

}  // namespace kelvo

/*
 * Reads a document file whole under the 64 MiB limit and turns each refusal of readFileBytes into
 * an error_t. It parses the bytes as BSON, and it writes files by replacing them through
 * replaceFile.
 */
#include "project/documentFile.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/replacingFile.h"

namespace kelvo {

std::vector<uint8_t> readDocumentBytes(const std::string& path) {
  constexpr FileLimits kLimits = userFileLimits(kMaxDocumentBytes);
  std::vector<char> bytes;
  switch (const FileRead result = readFileBytes(path, bytes, kLimits)) {
    case FileRead::kRead: return std::vector<uint8_t>(bytes.begin(), bytes.end());
    case FileRead::kOpenFailed: throw error_t("failed to open %s", path.c_str());
    case FileRead::kTooLarge:
    case FileRead::kLink: throw error_t("%s", refusedReadMessage(result, path, kLimits).c_str());
    // A read failure leaves the switch and reaches the throw below.
    case FileRead::kReadFailed: break;
  }
  throw error_t("failed to read %s", path.c_str());
}

json::value readBsonFile(const std::string& path) {
  const std::vector<uint8_t> bytes = readDocumentBytes(path);
  // A 0-byte file is caught here, before the parser, so that it gets its own message.
  if (bytes.empty()) throw error_t("empty BSON document: %s", path.c_str());
  json::value document;
  std::string error;
  if (!json::value::bson_reader::parse_data(bytes.data(), bytes.size(), document, &error))
    throw error_t("%s", error.c_str());
  return document;
}

void writeFileAtomically(const std::string& path, const void* bytes, size_t size) {
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  // create_directories throws std::filesystem::filesystem_error when it fails.
  if (!parent.empty()) std::filesystem::create_directories(parent);

  switch (replaceFile(path, bytes, size)) {
    case ReplacingFile::kReplaced: return;
    case ReplacingFile::kWriteFailed: throw error_t("failed to write %s", path.c_str());
    case ReplacingFile::kRenameFailed: throw error_t("failed to replace %s", path.c_str());
  }
}

}  // namespace kelvo

/*
 * Reads a whole file within the caller's limits and hands its bytes to the BSON or JSON text
 * parser; a failed read empties the target value.
 */
#include "common/jsonFile.h"

#include <vector>

namespace kelvo {

bool readDocumentBytes(const std::string& path, const FileLimits& limits, std::vector<char>& bytes,
                       std::string* error) {
  const FileRead result = readFileBytes(path, bytes, limits);
  if (result == FileRead::kRead) return true;
  const std::string refused = refusedReadMessage(result, path, limits);
  // An empty refusal message means an open or read failure, which is reported with the generic
  // load message.
  if (error) *error = refused.empty() ? "failed to load file '" + path + "'" : refused;
  return false;
}

bool parseBsonFile(const std::string& path, const FileLimits& limits, json::value& target, std::string* error) {
  thread_local std::vector<char> bytes;
  if (!readDocumentBytes(path, limits, bytes, error)) {
    target = json::value();
    return false;
  }
  return json::value::bson_reader::parse_data(bytes.data(), bytes.size(), target, error);
}

bool parseJsonFile(const std::string& path, const FileLimits& limits, json::value& target, std::string* error) {
  std::vector<char> text;
  if (!readDocumentBytes(path, limits, text, error)) {
    target = json::value();
    return false;
  }
  // from_string reads up to a zero byte, so this byte marks where the file's text ends.
  text.push_back('\0');
  return target.from_string(text.data(), error);
}

}  // namespace kelvo

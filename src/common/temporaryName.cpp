/*
 * Builds temporary names from a file name's first 200 bytes, the marker, the writer's process id
 * and random letters, and parses such names back into that id. temporaryWriter undoes
 * temporaryName by peeling the pieces off from the end and returns 0 at the first piece that does
 * not match.
 */
#include "common/temporaryName.h"

#include <unistd.h>

#include <climits>
#include <random>

namespace kelvo {

namespace {

constexpr std::string_view kMarker = ".kelvo-";
constexpr std::string_view kExtension = ".tmp";

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetter(char c) { return isDigit(c) || (c >= 'a' && c <= 'z'); }

}  // namespace

std::string freshTemporaryName(std::string_view fileName) {
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  // Each thread seeds its own generator once, so concurrent calls share no generator state.
  thread_local std::mt19937_64 random{std::random_device{}()};
  std::string letters(kTemporaryLetters, '0');
  // sizeof counts the terminating null, so the modulus is 36 and each letter is one of 0-9 or a-z.
  for (char& c : letters) c = kDigits[random() % (sizeof kDigits - 1)];
  return temporaryName(fileName, ::getpid(), letters);
}

std::string temporaryName(std::string_view fileName, pid_t writer, std::string_view letters) {
  std::string name(fileName.substr(0, kTemporaryStemBytes));
  name += kMarker;
  name += std::to_string(writer);
  name += '-';
  name += letters;
  name += kExtension;
  return name;
}

pid_t temporaryWriter(std::string_view name) {
  // Read from the end: the stem may hold anything, the marker included.
  if (!name.ends_with(kExtension)) return 0;
  name.remove_suffix(kExtension.size());
  if (name.size() < kTemporaryLetters + 1) return 0;
  for (char c : name.substr(name.size() - kTemporaryLetters))
    if (!isLetter(c)) return 0;
  name.remove_suffix(kTemporaryLetters);
  if (name.back() != '-') return 0;
  name.remove_suffix(1);
  size_t digits = 0;
  while (digits < name.size() && isDigit(name[name.size() - 1 - digits])) ++digits;
  // Ten digits or fewer cannot overflow long long below. A leading zero is rejected so each id has
  // one spelling. For example, "a.kelvo-42-0123abcd.tmp" gives 42, and "a.kelvo-042-0123abcd.tmp"
  // gives 0.
  if (digits == 0 || digits > 10 || name[name.size() - digits] == '0') return 0;
  long long pid = 0;
  for (char c : name.substr(name.size() - digits)) pid = pid * 10 + (c - '0');
  if (pid > INT_MAX) return 0;
  name.remove_suffix(digits);
  if (!name.ends_with(kMarker)) return 0;
  name.remove_suffix(kMarker.size());
  if (name.empty() || name.size() > kTemporaryStemBytes) return 0;
  return static_cast<pid_t>(pid);
}

}  // namespace kelvo

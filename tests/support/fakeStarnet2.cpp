// A stand-in for the StarNet command-line tool, installed by the StarNet node's tests.
// It insists on the node's command line ("--input in --output starless --mask stars"
// and an optional "--linear"), records its working folder and arguments in
// "last-call.txt" (one per line), counts its runs in "runs.txt" and keeps a copy of
// its input as "last-input.fit", all in the working folder. A file "behaviour" there
// chooses what it does, by its first word:
//   (none)    prints a few lines among them "Backend: CPU" and copies the input to both outputs
//   exit N    exits with code N, printing nothing
//   noise     prints 300 'a' and 500 'b' and a line feed, exits with 1
//   size      writes two 2x2 outputs
//   omit      writes only the starless output
//   sleep     writes "started" and sleeps until killed
//   hold      writes "started", waits until the pipe "go" there is opened for writing,
//             then does as without a behaviour
//   written N copies the input to both outputs, then exits with code N
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "fitsFile.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const bool shaped = (args.size() == 6 || (args.size() == 7 && args[6] == "--linear")) && args[0] == "--input" &&
                      args[2] == "--output" && args[4] == "--mask";
  {
    std::ofstream call("last-call.txt");
    call << fs::current_path().string() << '\n';
    for (const std::string& arg : args) call << arg << '\n';
    std::ofstream("runs.txt", std::ios::app) << "run\n";
  }
  if (!shaped) {
    std::cout << "usage: starnet2 --input IN --output OUT --mask MASK [--linear]" << std::endl;
    return 2;
  }
  const fs::path in = args[1], starless = args[3], stars = args[5];
  std::error_code error;
  fs::copy_file(in, "last-input.fit", fs::copy_options::overwrite_existing, error);

  std::string word;
  int code = 0;
  std::ifstream("behaviour") >> word >> code;
  if (word == "exit") return code;
  if (word == "noise") {
    std::cout << std::string(300, 'a') << std::string(500, 'b') << '\n';
    return 1;
  }
  if (word == "sleep") {
    std::ofstream("started") << "started\n";
    for (;;) ::pause();
  }
  if (word == "hold") {
    std::ofstream("started") << "started\n";
    std::ifstream("go");  // opening a pipe waits for its writer
  }
  std::cout << "StarNet2 fake\r\nBackend: CPU\nloading weights\n" << std::flush;
  if (word == "size") {
    const std::vector<float> tiny(2 * 2 * 3, 0.25f);
    for (const fs::path& out : {starless, stars}) {
      kelvo::test::writeFitsFile(out, kelvo::test::imageCards(-32, 2, 2, 3), kelvo::test::bigEndian(tiny));
    }
    return 0;
  }
  fs::copy_file(in, starless, fs::copy_options::overwrite_existing, error);
  if (word != "omit") fs::copy_file(in, stars, fs::copy_options::overwrite_existing, error);
  if (word == "written") return code;
  return error ? 4 : 0;
}

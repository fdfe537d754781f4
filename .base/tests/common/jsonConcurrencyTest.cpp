#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "common/json.h"

namespace kelvo {
namespace {

using json::value;

// Writers and readers keep their buffers per thread; const lookups of one shared
// tree, including misses that return the shared null, need no lock.
TEST(JsonConcurrencyTest, ThreadsSerializeAndParseAtOnce) {
  value shared;
  for (int i = 0; i < 50; ++i) shared("k" + std::to_string(i))[1] = i * 0.5;
  const std::string expected = shared.to_string();
  const value& view = shared;
  std::vector<std::thread> threads;
  std::vector<int> failures(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 50; ++round) {
        value own;
        own("thread") = t;
        own("round") = round;
        const std::string text = own.to_string();
        value back;
        if (!back.from_string(text.c_str()) || !(back == own)) ++failures[t];
        const std::vector<uint8_t> bytes = own.to_bytes();
        if (!value::bson_reader::parse_data(bytes.data(), bytes.size(), back) || !(back == own))
          ++failures[t];
        if (view.to_string() != expected) ++failures[t];
        if (view("k7")[1].as_double() != 3.5 || !view("missing")[0].array().empty())
          ++failures[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(failures[t], 0) << t;
}

}  // namespace
}  // namespace kelvo

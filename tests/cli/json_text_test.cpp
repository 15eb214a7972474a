// Texts in the probe's JSON: whatever bytes a file's tags hold, the result stays valid
// JSON.
#include <gtest/gtest.h>

#include "media/ProbeReport.h"

namespace {

TEST(CliJson, StringsAreEscapedAndKeptValidUtf8) {
  const struct {
    std::string In, Out;
  } cases[] = {
      {"", "\"\""},
      {"eng", "\"eng\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"tab\there\nnew\x01", "\"tab\\u0009here\\u000anew\\u0001\""},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xac", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xac\""},
      {"bad\xff", "\"bad\\ufffd\""},
      {"cut\xe2\x82", "\"cut\\ufffd\\ufffd\""},
      {"over\xc0\xaf", "\"over\\ufffd\\ufffd\""},
      {"surrogate\xed\xa0\x80", "\"surrogate\\ufffd\\ufffd\\ufffd\""},
  };
  for (const auto& c : cases) EXPECT_EQ(media::JsonString(c.In), c.Out) << c.In;
}

}  // namespace

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/TextLayout.h"

namespace {

// The face's own figures, per 1000 units of the em (Helvetica's widths, which
// Nimbus Sans shares): at 48 points and 72 dpi a unit is 0.048 pixels.
constexpr double kPixelsPerUnit = 48.0 / 1000;
constexpr float kHeight = float(48.0 * (729 + 271) / 1000 + 4);  // ascender 729, descender 271

float Width(int units) { return float(units * kPixelsPerUnit) + 4; }

TEST(TextLayout, MeasuresWithTheFacesAdvanceWidths) {
  struct Case {
    const char* name;
    std::string text;
    int units;  // sum of the advances
  };
  const Case cases[] = {
      {"empty", "", 0},
      {"a word", "Hello", 722 + 556 + 222 + 222 + 556},
      {"with a space", "a b", 556 + 278 + 556},
      // Above 127 the bytes are Mac OS Roman: an A with diaeresis, not a
      // control character; an em dash, where Latin-1 has an N with tilde.
      {"Mac OS Roman A diaeresis", "\x80", 667},
      {"Mac OS Roman em dash", "\xD1", 1000},
      {"Mac OS Roman bullet and ellipsis", "\xA5\xC9", 350 + 1000},
      {"up to the first zero byte", std::string("ab\0cd", 5), 556 + 556},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TextLineSize size = MeasureTextLine(c.text);
    EXPECT_FLOAT_EQ(size.width, Width(c.units));
    EXPECT_FLOAT_EQ(size.height, kHeight);
  }
  EXPECT_EQ(MacRomanToUnicode('A'), 0x41u);
  EXPECT_EQ(MacRomanToUnicode(0xD1), 0x2014u);
  EXPECT_EQ(MacRomanToUnicode(0xF0), 0xF8FFu);
  EXPECT_EQ(MacRomanToUnicode(0xFF), 0x02C7u);
}

TEST(TextLayout, TwoThreadsMeasureAtOnce) {
  const std::vector<std::string> texts = {"Hello", "Velbrin", "\xD1\xD1 x", "", "Oscillator 12"};
  std::vector<TextLineSize> expected;
  for (const std::string& t : texts) expected.push_back(MeasureTextLine(t));
  auto work = [&](int* mismatches) {
    for (int round = 0; round < 200; ++round)
      for (size_t i = 0; i < texts.size(); ++i) {
        TextLineSize s = MeasureTextLine(texts[i]);
        if (s.width != expected[i].width || s.height != expected[i].height) ++*mismatches;
      }
  };
  int a = 0, b = 0;
  std::thread first(work, &a), second(work, &b);
  first.join();
  second.join();
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 0);
}

// With no font at all: one logged line, and every size is the padded
// minimum. Runs in a fresh process, where no face was opened yet.
TEST(TextLayoutDeathTest, NoFontGivesThePaddedMinimum) {
  EXPECT_EXIT(
      {
        char config[4096];
        if (!getcwd(config, sizeof config - 32)) _exit(3);
        strcat(config, "/fonts-XXXXXX.conf");
        int fd = mkstemps(config, 5);
        const char text[] = "<?xml version=\"1.0\"?>\n<fontconfig></fontconfig>\n";
        if (fd < 0 || write(fd, text, sizeof text - 1) < 0) _exit(3);
        close(fd);
        setenv("FONTCONFIG_FILE", config, 1);
        fflush(stdout);
        dup2(2, 1);  // the logged line, where the death test reads
        TextLineSize a = MeasureTextLine("Hello");
        TextLineSize b = MeasureTextLine("");
        unlink(config);
        bool minimum = a.width == 4 && a.height == 4 && b.width == 4 && b.height == 4;
        fflush(stdout);
        _exit(minimum ? 0 : 1);
      },
      testing::ExitedWithCode(0), "Text: no font to measure text with \\(");
}

}  // namespace

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "util/Resources.h"
#include "util/Transcript.h"

namespace {

std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

TEST(Transcript, NestingWritesOnlyInnermostRecords) {
  struct Step {
    char op;  // 'b' Begin, 'e' End
    const char* text;
  };
  struct Case {
    std::vector<Step> steps;
    std::string file;
  } cases[] = {
      {{{'b'}, {'e', "x = 1"}}, "x = 1\n"},
      {{{'b'}, {'b'}, {'e', "A"}, {'e', "B"}}, "A\n"},
      {{{'b'}, {'b'}, {'e', "A"}, {'b'}, {'e', "C"}, {'e', "B"}}, "A\nC\n"},
      {{{'b'}, {'e', "one"}, {'b'}, {'e', "two"}}, "one\ntwo\n"},
      {{{'b'}, {'e', "a\nb"}}, "a\nb\n"},  // written as given
      {{{'e', "stray"}, {'b'}, {'e', "x"}}, "x\n"},
  };
  for (const Case& c : cases) {
    RefPtr<Transcript> t = Transcript::New("tr.XXXXXX");
    ASSERT_TRUE(t->IsOpen());
    for (const Step& s : c.steps) {
      if (s.op == 'b') t->Begin();
      else t->End(s.text);
    }
    EXPECT_EQ(t->GetDepth(), 0);
    EXPECT_EQ(Contents(t->GetPath()), c.file);  // readable before the end
  }
}

TEST(Transcript, EndWithoutBeginDoesNothing) {
  RefPtr<Transcript> t = Transcript::New("tr.XXXXXX");
  EXPECT_FALSE(t->End("nothing"));
  t->Begin();
  EXPECT_TRUE(t->End("x"));
  EXPECT_FALSE(t->End("y"));
  EXPECT_EQ(Contents(t->GetPath()), "x\n");
}

TEST(Transcript, MakesAPrivateFreshFileAndRemovesIt) {
  std::string path;
  {
    RefPtr<Transcript> a = Transcript::New("Transcript.lua.XXXXXX");
    RefPtr<Transcript> b = Transcript::New("Transcript.lua.XXXXXX");
    path = a->GetPath();
    EXPECT_NE(path, b->GetPath());
    EXPECT_EQ(path.rfind("Transcript.lua.", 0), 0u);
    EXPECT_EQ(path.size(), std::string("Transcript.lua.XXXXXX").size());
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600);
  }
  EXPECT_FALSE(Exists(path));
}

TEST(Transcript, LogDirTranscript) {
  mkdir("logs", 0700);
  SetLogDir("logs");
  std::string path;
  {
    RefPtr<Transcript> t = Transcript::NewInLogDir();
    path = t->GetPath();
    EXPECT_EQ(path.rfind("logs/Transcript.lua.", 0), 0u);
    EXPECT_TRUE(Exists(path));
  }
  SetLogDir("/var/tmp");
  EXPECT_FALSE(Exists(path));
}

TEST(Transcript, NeverTouchesAFileItDidNotCreate) {
  {
    std::ofstream("existing.lua") << "keep me\n";
  }
  testing::internal::CaptureStdout();
  {
    RefPtr<Transcript> t = Transcript::New("existing.lua");
    EXPECT_FALSE(t->IsOpen());
    t->Begin();
    t->End("lost");
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Warning: unable to open transcript file: existing.lua\n");
  EXPECT_EQ(Contents("existing.lua"), "keep me\n");

  // A file put in place of ours after creation stays too.
  std::string path;
  {
    RefPtr<Transcript> t = Transcript::New("tr.XXXXXX");
    path = t->GetPath();
    ASSERT_EQ(unlink(path.c_str()), 0);
    std::ofstream(path) << "someone else's\n";
  }
  EXPECT_EQ(Contents(path), "someone else's\n");
}

TEST(Transcript, UnopenablePathWarnsOnceAndKeepsWorking) {
  testing::internal::CaptureStdout();
  {
    RefPtr<Transcript> t = Transcript::New("no/such/dir/Transcript.lua.XXXXXX");
    t->Begin();
    t->Begin();
    t->End("a");
    t->End("b");
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Warning: unable to open transcript file: no/such/dir/Transcript.lua.XXXXXX\n");
}

}  // namespace

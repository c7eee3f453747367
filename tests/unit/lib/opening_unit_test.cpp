// SPDX-License-Identifier: MIT
#include "lib/opening.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>

namespace {

// Checks what a program writes for a help or version request and the status it gets: first
// answer_about on a stream handed to it, then both forms of open_program with standard output
// captured. contents reads a stream back in either case; standard_output borrows the process's
// output descriptor around one call and passes the file to contents. The three small readers take
// the place of a program's own option reading, each leaving a different mark in example_options.
constexpr char kHelp[] = "Usage: example [OPTION]...\n\n  -h, --help  show this help and exit\n";
constexpr program_about kAbout{"example", kHelp};
const std::string kVersionLine = std::string("example ") + TAMBRISK_VERSION + "\n";

// What `out` holds from its start.
std::string contents(std::FILE* out) {
  std::string text;
  // Writing has left the position at the end, and a stream must be flushed or repositioned before
  // it goes from writing to reading; the rewind does both jobs.
  std::rewind(out);
  for (int c = std::fgetc(out); c != EOF; c = std::fgetc(out))
    text.push_back(static_cast<char>(c));
  return text;
}

TEST(AnswerAbout, SaysWhatWasAskedAndTheStatus) {
  const struct {
    const char* name;
    bool help;
    bool version;
    std::string written;
    std::optional<int> status;
  } cases[] = {
      {"help", true, false, kHelp, 0},
      {"version", false, true, kVersionLine, 0},
      // The options stop at the first; should both be set, help is said.
      {"both", true, true, kHelp, 0},
      {"neither", false, false, "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(answer_about(kAbout, c.help, c.version, out), c.status);
    EXPECT_EQ(contents(out), c.written);
    (void)std::fclose(out);
  }
}

// An answer the output did not take is a failure, not a success.
TEST(AnswerAbout, AFullOutputEndsWithTwo) {
  for (const bool help : {true, false}) {
    SCOPED_TRACE(help ? "help" : "version");
    // The device opens normally but fails writes for want of space; a short text may wait in the
    // stream's buffer, so the failure may first show at a flush.
    std::FILE* full = std::fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    EXPECT_EQ(answer_about(kAbout, help, !help, full), 2);
    (void)std::fclose(full);
  }
}

struct example_options {
  bool help = false;
  bool version = false;
  int words = 0;
};

// Changes the options before it fails, so words at -1 shows that the reader ran and its change
// stayed.
bool refuse(int, char*[], example_options& o) {
  o.words = -1;
  return false;
}
bool ask_version(int, char*[], example_options& o) {
  o.version = true;
  return true;
}
bool count_words(int argc, char*[], example_options& o) {
  o.words = argc;
  return true;
}

// Standard output during `run`, and what `run` returned.
template <typename Run>
std::string standard_output(Run run) {
  std::FILE* out = std::tmpfile();
  if (out == nullptr)
    return "(no file)";
  (void)std::fflush(stdout);
  // The flush before this sends earlier text to the old output; the one after run puts its text
  // into the file before the saved descriptor comes back.
  const int saved = dup(STDOUT_FILENO);
  (void)dup2(fileno(out), STDOUT_FILENO);
  run();
  (void)std::fflush(stdout);
  (void)dup2(saved, STDOUT_FILENO);
  (void)close(saved);
  // After dup2 both descriptors share one file offset, now past the text, so the rewind in
  // contents is needed though nothing was written through out itself.
  std::string text = contents(out);
  (void)std::fclose(out);
  return text;
}

TEST(OpenProgram, ReadsTheWordsThenAnswersOrGoesOn) {
  char word[] = "example";
  char* argv[] = {word, nullptr};
  const struct {
    const char* name;
    bool (*read)(int, char*[], example_options&);
    std::string written;
    std::optional<int> status;
    int words;
  } cases[] = {
      {"refused", refuse, "", 2, -1},
      {"version", ask_version, kVersionLine, 0, 0},
      {"goes on", count_words, "", std::nullopt, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    example_options o;
    // No row expects 99, so a status that was never assigned fails the comparison.
    std::optional<int> status = 99;
    EXPECT_EQ(standard_output([&] { status = open_program(1, argv, kAbout, o, c.read); }), c.written);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(o.words, c.words);
  }
}

// A program that takes neither: the words read, nothing answered.
TEST(OpenProgram, WithoutHelpOrVersionOnlyReads) {
  char word[] = "example";
  char* argv[] = {word, nullptr};
  const struct {
    const char* name;
    bool (*read)(int, char*[], example_options&);
    std::optional<int> status;
    int words;
  } cases[] = {
      {"refused", refuse, 2, -1},
      {"asked, not answered", ask_version, std::nullopt, 0},
      {"goes on", count_words, std::nullopt, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    example_options o;
    std::optional<int> status = 99;
    EXPECT_EQ(standard_output([&] { status = open_program(1, argv, o, c.read); }), "");
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(o.words, c.words);
  }
}

}  // namespace

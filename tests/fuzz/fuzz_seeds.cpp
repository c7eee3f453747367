// SPDX-License-Identifier: MIT
// Writes the address texts of the unit tests' table into a directory,
// one file each, as the fuzzer's first corpus.
#include <cstdio>
#include <string>

#include "mac_cases.hpp"

int main(int argc, char* argv[]) {
  if (argc != 2) {
    (void)fprintf(stderr, "usage: fuzz_seeds directory\n");
    return 2;
  }
  int n = 0;
  for (const mac_case& c : kMacCases) {
    const std::string path = std::string(argv[1]) + "/address-" + std::to_string(n++);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
      std::perror(path.c_str());
      return 1;
    }
    (void)std::fwrite(c.text.data(), 1, c.text.size(), f);
    if (std::fclose(f) != 0) {
      std::perror(path.c_str());
      return 1;
    }
  }
  return 0;
}

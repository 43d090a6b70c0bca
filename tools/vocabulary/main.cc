// Writes the pages' vocabulary module from the program's tables (see module.h). Run by the build
// before the web files are embedded:
//
//   write_vocabulary <out.js>
//
// <out.js> is rewritten only when its text changes, so an unchanged vocabulary does not re-embed
// the web files.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "module.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: write_vocabulary <out.js>\n");
    return 2;
  }
  const std::string text = emberslate::vocabulary::Module();
  {
    std::ifstream in(argv[1], std::ios::binary);
    const std::string old{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in && old == text) return 0;
  }
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) {
    std::fprintf(stderr, "write_vocabulary: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}

// Writes the C++ table of the web files the server embeds (server::EmbeddedWeb), each file with
// its gzip and Brotli forms where they are worth it (http::Precompress), so the program never
// compresses a file it serves. Run by cmake/embed_web.cmake at build time, which decides what is
// served (app.js and app.css are joined there):
//
//   embed_web <out.cc> <name> <file> [<name> <file>...]
//
// The bytes go into string literals, readable where the file is text, which compile much faster
// than one number per byte. <out.cc> is rewritten only when its text changes, so an unchanged web
// folder does not rebuild the server.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>

#include "http/compress.h"

namespace {

bool readFile(const char* path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// `bytes` as a C++ string literal, broken into lines after each line feed and every 100 bytes.
std::string literal(std::string_view bytes) {
  std::string out = "\"";
  size_t on_line = 0;
  char last = 0;
  for (const char c : bytes) {
    const auto u = static_cast<unsigned char>(c);
    // A "?" after a "?" is escaped too: compilers warn of the trigraph it would once have been.
    if (c == '"' || c == '\\' || (c == '?' && last == '?')) {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (u >= 0x20 && u < 0x7f) {
      out += c;
    } else {
      // Always three octal digits, so that a digit after it cannot extend the escape.
      char esc[5];
      std::snprintf(esc, sizeof(esc), "\\%03o", u);
      out += esc;
    }
    last = c;
    if (c == '\n' || ++on_line == 100) {
      out += "\"\n    \"";
      on_line = 0;
      last = 0;
    }
  }
  out += "\"";
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc % 2 != 0) {
    std::fprintf(stderr, "usage: embed_web <out.cc> <name> <file> [<name> <file>...]\n");
    return 2;
  }
  std::ostringstream arrays, table;
  for (int i = 2; i < argc; i += 2) {
    const std::string_view name = argv[i];
    std::string bytes;
    if (!readFile(argv[i + 1], bytes)) {
      std::fprintf(stderr, "embed_web: cannot read %s\n", argv[i + 1]);
      return 1;
    }
    const emberslate::http::Precompressed forms = emberslate::http::Precompress(name, bytes);
    const int n = i / 2 - 1;
    table << "      {" << literal(name);
    for (const auto& [suffix, form] : {std::pair<const char*, std::string_view>{"", bytes},
                                       {"Gzip", forms.gzip},
                                       {"Br", forms.br}}) {
      if (*suffix && form.empty()) {
        table << ", {}";
        continue;
      }
      arrays << "// " << name << (*suffix ? " in " : "") << suffix << ", " << form.size()
             << " bytes\n"
             << "constexpr char kFile" << n << suffix << "[] =\n    " << literal(form) << ";\n";
      table << ", bytes(kFile" << n << suffix << ")";
    }
    table << "},\n";
  }
  // The literals end in a NUL that is not the file's: views take sizeof - 1 bytes.
  std::ostringstream text;
  text << "// Generated at build time from the folder web/ by tools/embed_web; do not edit.\n"
          "#include <string_view>\n\n"
          "#include \"server/web_files.h\"\n\n"
          "namespace emberslate::server {\n"
          "namespace {\n\n"
          "template <size_t N>\n"
          "constexpr std::string_view bytes(const char (&literal)[N]) {\n"
          "  return std::string_view(literal, N - 1);\n"
          "}\n\n"
       << arrays.str()
       << "\n}  // namespace\n\n"
          "const WebFiles& EmbeddedWeb() {\n"
          "  static const WebFiles::Embedded kTable[] = {\n"
       << table.str()
       << "  };\n"
          "  static const WebFiles files = WebFiles::FromTable(kTable);\n"
          "  return files;\n"
          "}\n\n"
          "}  // namespace emberslate::server\n";

  std::string old;
  if (readFile(argv[1], old) && old == text.str()) return 0;
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << text.str();
  out.close();
  if (!out) {
    std::fprintf(stderr, "embed_web: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}

// kel_pack_articles: writes the issue's article data file from its sources.
//
//   kel_pack_articles [--report] -o build/issue/KEL2.DAT issue/articles/*.txt
//
// --report prints each record's size against its room, for writers who want
// to know how much more fits.
// Every problem is listed on stderr, one a line, and then nothing is written:
// an earlier KEL2.DAT is left as it was. A good file is written under a
// temporary name and renamed, so no reader ever sees half of one.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "issue/articles/article_pack.h"

namespace {

constexpr const char* kProgram = "kel_pack_articles";

void usage(std::FILE* to) {
  std::fprintf(to,
               "Usage: %s [--report] -o OUTPUT SOURCE...\n"
               "Packs the article sources (UTF-8, \"NN-name.txt\") into the article data file\n"
               "OUTPUT, each record at the offset the magazine reads it from.\n"
               "  --report   print each record's size and room\n",
               kProgram);
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path output;
  std::vector<std::filesystem::path> sources;
  bool report = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0) {
      usage(stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("%s (KELMARITH Magazine) 9\n", kProgram);
      return 0;
    }
    if (std::strcmp(argv[i], "--report") == 0) {
      report = true;
    } else if (std::strcmp(argv[i], "-o") == 0 && i + 1 < argc) {
      output = argv[++i];
    } else if (argv[i][0] == '-') {
      std::fprintf(stderr, "%s: unknown option '%s'\n", kProgram, argv[i]);
      usage(stderr);
      return 2;
    } else {
      sources.emplace_back(argv[i]);
    }
  }
  if (output.empty()) {
    usage(stderr);
    return 2;
  }

  article_pack::Packed packed;
  try {
    packed = article_pack::pack_issue(sources);
  } catch (const article_pack::PackError& e) {
    for (const std::string& problem : e.problems()) std::fprintf(stderr, "%s\n", problem.c_str());
    std::fprintf(stderr, "%s: %s not written\n", kProgram, output.string().c_str());
    return 1;
  }

  if (report) {
    std::printf("article  lead byte  bytes   room   free  source\n");
    for (const article_pack::Placement& r : packed.records) {
      if (r.room > 0)
        std::printf("%7d  %9zu  %5zu  %5zu  %5zu  %s\n", r.number, r.lead, r.size, r.room, r.room - r.size,
                    r.source.c_str());
      else
        std::printf("%7d  %9zu  %5zu    end      -  %s\n", r.number, r.lead, r.size, r.source.c_str());
    }
  }

  const std::string& bytes = packed.bytes;
  std::filesystem::path temporary = output;
  temporary += ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
      std::fprintf(stderr, "%s: cannot write %s: %s\n", kProgram, temporary.string().c_str(),
                   std::strerror(errno));
      std::error_code ignored;
      std::filesystem::remove(temporary, ignored);
      return 1;
    }
  }
  std::error_code error;
  std::filesystem::rename(temporary, output, error);
  if (error) {
    std::fprintf(stderr, "%s: cannot write %s: %s\n", kProgram, output.string().c_str(),
                 error.message().c_str());
    std::filesystem::remove(temporary, error);
    return 1;
  }
  return 0;
}

// Writes its argument list, one per line, to $KEL_ARGV_FILE and exits with
// status 3: the launcher tests check exactly what the child received.
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  const char* path = std::getenv("KEL_ARGV_FILE");
  if (path == nullptr) return 100;
  std::FILE* out = std::fopen(path, "w");
  if (out == nullptr) return 101;
  for (int i = 0; i < argc; ++i) std::fprintf(out, "%s\n", argv[i]);
  std::fclose(out);
  return 3;
}

/*
 * Picks the issue folder by trying candidates in a fixed order and returning the first that
 * qualifies, together with a phrase saying which rule chose it.
 */
#include "shell/issue_dir.h"

#include <cstdlib>
#include <system_error>

#ifndef KEL_INSTALLED_ISSUE_DIR
#define KEL_INSTALLED_ISSUE_DIR "../share/kelmarith"
#endif

namespace shell {
namespace fs = std::filesystem;

namespace {

fs::path absolute_or_as_is(const fs::path& dir) {
  std::error_code ec;
  fs::path full = fs::weakly_canonical(dir, ec);
  return ec ? dir : full;
}

}  // namespace

bool holds_issue(const fs::path& dir) {
  // With an error code, a missing or unreadable path counts as no issue instead of throwing.
  std::error_code ec;
  return fs::is_regular_file(dir / "KEL2.DAT", ec);
}

IssueFolder find_issue_folder(const fs::path& beside) {
  // An empty variable counts as unset; a set one wins without a check that it holds the issue.
  if (const char* chosen = std::getenv("KEL_ISSUE_DIR"); chosen != nullptr && *chosen != '\0')
    return {absolute_or_as_is(chosen), "from KEL_ISSUE_DIR"};
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    const fs::path own = self.parent_path();
    if (holds_issue(own / beside)) return {absolute_or_as_is(own / beside), "beside the program"};
    // Relative to the program, so an installed tree can be moved as a whole
    // (cmake --install --prefix anywhere).
    const fs::path installed = own / KEL_INSTALLED_ISSUE_DIR;
    if (holds_issue(installed)) return {absolute_or_as_is(installed), "the installed issue"};
  }
  // The last resort is not checked for an issue either, so callers get a folder even when none was
  // found.
  const fs::path here = fs::current_path(ec);
  return {ec ? fs::path(".") : here, "the current folder"};
}

}  // namespace shell

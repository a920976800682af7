// Which folder holds the issue the program presents. The magazine's file
// names (KEL0.DAT to KEL12.DAT) are relative: the program changes into this
// folder before the dialogue.
#pragma once

#include <filesystem>
#include <string>

namespace shell {

struct IssueFolder {
  std::filesystem::path path;  // absolute when the folder exists
  std::string source;          // why this folder, for --help
};

// A folder holds an issue when its articles, KEL2.DAT, are there.
bool holds_issue(const std::filesystem::path& dir);

// KEL_ISSUE_DIR when set; else `beside` (a folder relative to the running
// program's own, "" for that folder itself) when it holds the issue; else
// the installed issue folder (share/kelmarith beside the program's bin/);
// else the current folder.
IssueFolder find_issue_folder(const std::filesystem::path& beside = {});

}  // namespace shell

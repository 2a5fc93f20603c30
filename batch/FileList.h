#pragma once
// The JPEG file list's rules: which of a folder's files match the mask, and their order. The
// window's own list, which follows the working folder, is ui/FileList.h.

#include <string>
#include <vector>

// The pictures a run converts.
inline constexpr const char* kPictureMask = "*.jpg";

// The list's order: without regard to letter case in any alphabet (Unicode case folding), then
// by the bytes, so that it is total and never depends on the enumeration; a name that is not
// valid UTF-8 sorts by its bytes.
bool FileNameLess(const std::string& a, const std::string& b);

// The qualifying names of folder for mask (MaskPatterns), sorted; the current directory is not
// changed. EInOutError when folder cannot be entered (OpenFolderToList).
std::vector<std::string> ListJpegFiles(const std::string& folder, const std::string& mask);

// A mask's patterns, split at ";", empty ones left out.
std::vector<std::string> MaskPatterns(const std::string& mask);

// The platform's wildcard match for file names: "*" any run, "?" one character, letters
// without regard to case.
bool MatchesMask(const std::string& name, const std::string& pattern);

#pragma once
// The JPEG file list: the bare names of one folder's files that match the mask, sorted without
// regard to letter case. The list is built at the first count or item request, not before, and
// rebuilt whenever it is pointed at another folder after that.

#include <string>
#include <vector>

// The pictures a run converts.
inline constexpr const char* kPictureMask = "*.jpg";

class TFileList {
public:
    // folder: an absolute path, normally the current directory at start-up.
    explicit TFileList(std::string folder, std::string mask = kPictureMask);

    // Points the list at another folder (relative to the present one), making it the current
    // directory; rebuilds at once if the list was built. EInOutError leaves everything as it was.
    void SetDirectory(const std::string& folder);
    const std::string& Directory() const { return m_folder; }
    const std::string& Mask() const { return m_mask; }
    bool Built() const { return m_built; }

    int Count();
    // EStringListError "List index out of bounds (%d)" outside 0 .. Count() - 1.
    std::string Item(int index);

private:
    void Build();

    std::string m_folder;
    std::string m_mask;
    bool m_built = false;
    std::vector<std::string> m_entries;
};

// The list's order: without regard to letter case in any alphabet (Unicode case folding), then
// by the bytes, so that it is total and never depends on the enumeration; a name that is not
// valid UTF-8 sorts by its bytes.
bool FileNameLess(const std::string& a, const std::string& b);

// The qualifying names of folder for mask (patterns split at ";"), sorted; leaves folder as the
// current directory. EInOutError when folder cannot be entered.
std::vector<std::string> ListJpegFiles(const std::string& folder, const std::string& mask);

// The platform's wildcard match for file names: "*" any run, "?" one character, letters
// without regard to case.
bool MatchesMask(const std::string& name, const std::string& pattern);

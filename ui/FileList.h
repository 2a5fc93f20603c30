#pragma once
// The window's JPEG file list: the bare names of the working folder's files that match the mask,
// sorted without regard to letter case (batch/FileList.h's rules). The list is built at the first
// count or item request, not before, and rebuilt whenever it is pointed at another folder after
// that. It keeps the window's convention that names are relative to the current directory:
// pointing it at a folder and building it leave that folder as the current directory.

#include "batch/FileList.h"

#include <string>
#include <vector>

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

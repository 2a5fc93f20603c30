#include "ui/FileList.h"

#include "platform/Errors.h"
#include "platform/FileSystem.h"

TFileList::TFileList(std::string folder, std::string mask)
    : m_folder(std::move(folder)), m_mask(std::move(mask)) {}

void TFileList::SetDirectory(const std::string& folder) {
    if (SameFileName(folder, m_folder))
        return;
    // A relative argument is meant relative to the listed folder, so enter that one first.
    if (DirectoryExists(m_folder))
        SetCurrentDir(m_folder);
    SetCurrentDir(folder);
    m_folder = GetCurrentDir();
    if (m_built)
        Build();
}

int TFileList::Count() {
    if (!m_built)
        Build();
    return static_cast<int>(m_entries.size());
}

std::string TFileList::Item(int index) {
    if (!m_built)
        Build();
    if (index < 0 || static_cast<std::size_t>(index) >= m_entries.size())
        throw EStringListError("List index out of bounds (" + std::to_string(index) + ")");
    return m_entries[static_cast<std::size_t>(index)];
}

void TFileList::Build() {
    // Set first: a first build that fails still counts as done, with no entries.
    m_built = true;
    // The listed folder is the current directory once the list is built.
    SetCurrentDir(m_folder);
    m_entries = ListJpegFiles(m_folder, m_mask);
}

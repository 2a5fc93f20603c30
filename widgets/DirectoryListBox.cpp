/*
 * Shows a folder's path and its subfolders as one flat, indented list, and changes the process's
 * current directory when a row is opened. Opening a row, SetDirectory and SetDrive all end in
 * ChangeTo, which enters the folder, records the visit, rebuilds the rows, calls the follower and
 * emits the signal, in that order. Each row carries its path and depth as item data: the delegate
 * reads the depth to indent it, and OpenRow reads the path to know where to go.
 */
#include "widgets/DirectoryListBox.h"

#include "platform/FileSystem.h"
#include "widgets/AsEvent.h"

#include <QCollator>
#include <QFile>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyledItemDelegate>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace {

constexpr int kPathRole = Qt::UserRole;
constexpr int kDepthRole = Qt::UserRole + 1;
constexpr int kRowHeight = 16;
constexpr int kIndentPerDepth = 10;

// Draws each row shifted right by its depth, at the list's fixed row height.
class TIndentDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyleOptionViewItem shifted(option);
        // Only the left edge moves, so the row still ends at the same right edge; a row of depth 3
        // starts 30 pixels in.
        shifted.rect.setLeft(option.rect.left() + kIndentPerDepth * index.data(kDepthRole).toInt());
        QStyledItemDelegate::paint(painter, shifted, index);
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const QSize natural = QStyledItemDelegate::sizeHint(option, index);
        return {natural.width() + kIndentPerDepth * index.data(kDepthRole).toInt(), kRowHeight};
    }
};

// The visible subfolders of folder ("." names are hidden here), sorted by the user's locale
// without regard to case; names the collator finds equal keep their byte order.
std::vector<std::string> SubfolderNames(const std::string& folder) {
    namespace fs = std::filesystem;
    std::vector<std::string> names;
    // Errors are collected here instead of thrown: a folder that cannot be read gives an empty
    // list, and a failure partway keeps the names found so far.
    std::error_code ec;
    for (auto it =
             fs::directory_iterator(folder, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::error_code typeError;
        // is_directory follows symbolic links, so a link to a folder is listed too; an entry whose
        // type cannot be found out is left out.
        if (!name.empty() && name.front() != '.' && it->is_directory(typeError))
            names.push_back(name);
    }
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::sort(names.begin(), names.end(), [&](const std::string& a, const std::string& b) {
        const int order = collator.compare(QFile::decodeName(QByteArray::fromStdString(a)),
                                           QFile::decodeName(QByteArray::fromStdString(b)));
        // The tie-break keeps the order the same at each rebuild, since directory iteration
        // promises none: Foo and foo compare equal without case, and the bytes put Foo first.
        return order != 0 ? order < 0 : a < b;
    });
    return names;
}

QString DisplayName(const std::string& name) {
    return QFile::decodeName(QByteArray::fromStdString(name));
}

// The style has no picture of its own for the current folder: its open folder, drawn highlighted.
QIcon CurrentFolderIcon(const QStyle* style) {
    const QIcon open = style->standardIcon(QStyle::SP_DirOpenIcon);
    QStyleOption option;
    const QPixmap highlighted =
        style->generatedIconPixmap(QIcon::Selected, open.pixmap(kRowHeight, kRowHeight), &option);
    return highlighted.isNull() ? open : QIcon(highlighted);
}

} // namespace

TDirectoryListBox::TDirectoryListBox(QWidget* parent)
    : QListWidget(parent), m_directory(GetCurrentDir()) {
    setItemDelegate(new TIndentDelegate(this));
    setUniformItemSizes(true);
    setIconSize(QSize(kRowHeight, kRowHeight));
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_volumeFolders.Visited(m_directory);
}

std::string TDirectoryListBox::RowPath(int row) const {
    const QListWidgetItem* rowItem = item(row);
    // A row number outside the list gives an empty path, which OpenRow takes as nothing to open.
    return rowItem ? rowItem->data(kPathRole).toByteArray().toStdString() : std::string();
}

int TDirectoryListBox::RowDepth(int row) const {
    const QListWidgetItem* rowItem = item(row);
    return rowItem ? rowItem->data(kDepthRole).toInt() : 0;
}

void TDirectoryListBox::OpenRow(int row) {
    const std::string path = RowPath(row);
    if (path.empty() || SameFileName(path, m_directory))
        return;
    ChangeTo(path);
}

void TDirectoryListBox::SetDirectory(const std::string& path) {
    if (path.empty() || SameFileName(path, m_directory))
        return;
    ChangeTo(path);
}

void TDirectoryListBox::SetMountPoints(std::vector<std::string> mountPoints) {
    m_volumeFolders.SetMountPoints(std::move(mountPoints));
    // The working folder has not changed, but its visit has to be recorded again under the new set
    // of volumes.
    m_volumeFolders.Visited(m_directory);
}

void TDirectoryListBox::SetDrive(const std::string& mountPoint) {
    if (mountPoint == Drive())
        return;
    ChangeTo(m_volumeFolders.LastVisited(mountPoint));
}

std::string TDirectoryListBox::Drive() const {
    return VolumeOf(m_volumeFolders.MountPoints(), m_directory);
}

void TDirectoryListBox::ChangeTo(const std::string& path) {
    // Entering the folder is the step that can fail; everything else follows only after it.
    SetCurrentDir(path);
    // Read back from the process instead of copied from path, so that m_directory has the form the
    // system reports.
    m_directory = GetCurrentDir();
    m_volumeFolders.Visited(m_directory);
    BuildRows();
    if (m_follower)
        m_follower(m_directory);
    emit changed();
}

void TDirectoryListBox::AddRow(const QString& text, const std::string& path, int depth,
                               const QIcon& icon) {
    auto* row = new QListWidgetItem(icon, text, this);
    // Stored as raw bytes, so that a file name which does not survive decoding to QString still
    // leads to its folder.
    row->setData(kPathRole, QByteArray::fromStdString(path));
    row->setData(kDepthRole, depth);
}

void TDirectoryListBox::BuildRows() {
    clear();
    const QIcon openIcon = style()->standardIcon(QStyle::SP_DirOpenIcon);
    const QIcon closedIcon = style()->standardIcon(QStyle::SP_DirClosedIcon);
    const QIcon currentIcon = CurrentFolderIcon(style());

    // The root, then one row per component of the working folder, the last one current.
    std::vector<std::pair<std::string, std::string>> pathRows{{"/", "/"}};
    // For /home/pics, start 1 finds the slash at 5 and adds home with the path /home; start 6
    // finds none, so end is 10 and pics gets the whole path. Empty components are skipped, and for
    // / alone the loop does not run, leaving the root as the working row.
    for (size_t start = 1; start < m_directory.size();) {
        size_t end = m_directory.find('/', start);
        if (end == std::string::npos)
            end = m_directory.size();
        if (end > start)
            pathRows.emplace_back(m_directory.substr(start, end - start),
                                  m_directory.substr(0, end));
        start = end + 1;
    }
    // After the loop depth equals the number of path rows, which puts the subfolders one step
    // below the working folder: /home/pics uses depths 0 to 2, and its subfolders get 3.
    int depth = 0;
    for (size_t i = 0; i < pathRows.size(); ++i, ++depth) {
        const bool working = i + 1 == pathRows.size();
        AddRow(DisplayName(pathRows[i].first), pathRows[i].second, depth,
               working ? currentIcon : openIcon);
    }
    // Must be taken before the subfolders are added, while the working folder is still the last
    // row.
    m_workingRow = count() - 1;

    // The separator is added only where it is missing, so under the root a subfolder's path is
    // /etc and not //etc.
    const std::string prefix = IncludeTrailingPathDelimiter(m_directory);
    for (const std::string& name : SubfolderNames(m_directory))
        AddRow(DisplayName(name), prefix + name, depth, closedIcon);

    // clear() dropped the old selection, so the highlight is set again, on the working folder.
    setCurrentRow(m_workingRow);
    m_rowsMade = true;
}

void TDirectoryListBox::showEvent(QShowEvent* event) {
    // A change of folder before the first showing has already built the rows, and later showings
    // keep them.
    if (!m_rowsMade)
        BuildRows();
    QListWidget::showEvent(event);
}

void TDirectoryListBox::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        // With no current row this is -1, for which OpenRow does nothing.
        const int row = currentRow();
        RunAsEvent([&] { OpenRow(row); });
        return;
    }
    QListWidget::keyPressEvent(event);
}

void TDirectoryListBox::mouseDoubleClickEvent(QMouseEvent* event) {
    const QModelIndex index = indexAt(event->position().toPoint());
    // Other buttons and double-clicks on the empty area below the rows keep the list's standard
    // handling.
    if (event->button() != Qt::LeftButton || !index.isValid()) {
        QListWidget::mouseDoubleClickEvent(event);
        return;
    }
    // The rows are rebuilt by the opening, so the base handler must not see this click.
    setCurrentRow(index.row());
    event->accept();
    const int row = index.row();
    RunAsEvent([&] { OpenRow(row); });
}

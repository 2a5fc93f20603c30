#pragma once
// The main window: the settings of a batch (size, background colour, quality, the two options),
// start and cancel, the progress bar and the status bar that opens the working-directory window.

#include "widgets/ColorShape.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <string>

class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class TFileListBox;
class TSpinEdit;
class TStatusBar;

class TForm1 : public QWidget {
    Q_OBJECT
public:
    // setupPath: the settings file, loaded now and saved at every close.
    explicit TForm1(std::string setupPath, QWidget* parent = nullptr);
    // With the settings file beside the executable.
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    // The About and working-directory windows (shown by olabel and the status bar) and the
    // working folder's source. Until they are set, the folder is the one current at start-up.
    void SetCompanions(QWidget* aboutWindow, QWidget* directoryWindow,
                       std::function<std::string()> workingFolder);

    // What a folder dropped on the window is handed to, to become the working folder; until it
    // is set, nothing can be dropped.
    void SetFolderChooser(std::function<void(const std::string&)> chooseFolder);

    std::string WorkingFolder() const;
    const std::string& SetupPath() const { return m_setupPath; }
    bool Running() const { return m_running; }

    QPushButton* startb;
    QPushButton* zrusitb;
    QCheckBox* zrusitchb;
    QCheckBox* nevkladatchb;
    QCheckBox* otevritvexchb;
    QPushButton* closeb;
    QLabel* olabel;
    QFrame* Bevel1;
    QLineEdit* velikostedit;
    QLabel* velikosteditLabel;
    QLabel* Label1;
    TShape* Shape1;
    TFileListBox* flb1;
    QLabel* Label2;
    TSpinEdit* kompresespinedit;
    TColorDialog ColorDialog1;
    QProgressBar* pb1;
    TStatusBar* StatusBar1;

    void FormCreate();
    void FormActivate();
    // Saves the settings; EIniFileException leaves it and the close is then abandoned.
    void FormClose();
    void startbClick();
    void zrusitbClick();
    void closebClick();
    void Shape1MouseDown();
    // key: the typed character.
    void velikosteditKeyPress(QChar key);
    void olabelClick();
    void StatusBar1Click();

signals:
    // The close went through: the program ends.
    void closed();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    class Host;

    void CreateControls();
    void ConnectHandlers();
    void FinishRunClose();
    void TakeDeferredClose();

    std::string m_setupPath;
    std::string m_startFolder;
    QWidget* m_aboutWindow = nullptr;
    QWidget* m_directoryWindow = nullptr;
    std::function<std::string()> m_workingFolder;
    std::function<void(const std::string&)> m_chooseFolder;
    std::unique_ptr<Host> m_host;
    bool m_running = false;
    // A picture of the run is being converted: the window's events run, but not its input.
    bool m_converting = false;
    bool m_closeDuringPicture = false;
    bool m_endAfterRun = false;
    bool m_closing = false;
    bool m_centred = false;
};

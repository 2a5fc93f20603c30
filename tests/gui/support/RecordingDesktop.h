#pragma once
// A desktop for window tests: it records every box, colour request, beep and open request and
// answers at once, so that no test waits on a modal window. While it lives it is the desktop in
// use; its destruction restores the one in use before.

#include "widgets/Desktop.h"

#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <optional>
#include <vector>

class RecordingDesktop : public TDesktop {
public:
    RecordingDesktop();
    ~RecordingDesktop() override;
    RecordingDesktop(const RecordingDesktop&) = delete;
    RecordingDesktop& operator=(const RecordingDesktop&) = delete;

    using TDesktop::ErrorBox;
    void ErrorBox(const QString& text, const QString& informative) override;
    void InfoMessage(const QString& text) override;
    // Answers from colorAnswers, front first; an empty queue answers "cancelled".
    std::optional<TColor> PickColor(TColor initial) override;
    void Beep() override;
    void OpenFolder(const QString& path) override;
    void OpenUrl(const QString& url) override;

    // Forgets everything recorded (the queue of colour answers stays).
    void Clear();

    QStringList errorBoxes;
    QStringList errorBoxInformatives; // one for each box, empty where it had none
    QStringList infoMessages;
    std::vector<TColor> colorRequests; // the colour each dialog was opened on
    std::deque<std::optional<TColor>> colorAnswers;
    int beeps = 0;
    QStringList openedFolders;
    QStringList openedUrls;

    // Runs while a box is "open", for tests that act during a modal wait.
    std::function<void(const QString&)> onErrorBox;
    std::function<void(const QString&)> onInfoMessage;

private:
    TDesktop* m_previous;
};

/*
 * Stands in for the desktop by appending the arguments of each call to a public list or raising a
 * counter. The two box calls then run their callback, if set, before they return. Instances must
 * end in the reverse order of their creation, since each puts back the one it replaced.
 */
#include "RecordingDesktop.h"

RecordingDesktop::RecordingDesktop() : m_previous(SetDesktop(this)) {}

RecordingDesktop::~RecordingDesktop() {
    SetDesktop(m_previous);
}

void RecordingDesktop::ErrorBox(const QString& text, const QString& informative) {
    errorBoxes << text;
    // Both lists grow on each call, so one index names the same box in both, and the callback can
    // already read its own box there.
    errorBoxInformatives << informative;
    if (onErrorBox)
        onErrorBox(text);
}

void RecordingDesktop::InfoMessage(const QString& text) {
    infoMessages << text;
    if (onInfoMessage)
        onInfoMessage(text);
}

std::optional<TColor> RecordingDesktop::PickColor(TColor initial) {
    colorRequests.push_back(initial);
    if (colorAnswers.empty())
        return std::nullopt;
    const auto answer = colorAnswers.front();
    colorAnswers.pop_front();
    return answer;
}

void RecordingDesktop::Beep() {
    ++beeps;
}

void RecordingDesktop::OpenFolder(const QString& path) {
    openedFolders << path;
}

void RecordingDesktop::OpenUrl(const QString& url) {
    openedUrls << url;
}

// The callbacks stay set as well, so a test that replaces them must reset them itself.
void RecordingDesktop::Clear() {
    errorBoxes.clear();
    errorBoxInformatives.clear();
    infoMessages.clear();
    colorRequests.clear();
    beeps = 0;
    openedFolders.clear();
    openedUrls.clear();
}

#pragma once
// The About window: the maker's home page as a link, and the author credit on Ctrl+A.

#include <QWidget>

class QLabel;

class Toform : public QWidget {
    Q_OBJECT
public:
    explicit Toform(QWidget* parent = nullptr);

    QLabel* Label1;

    void Label1Click();
    // key: the key pressed (Qt::Key_Escape closes the window).
    void FormKeyDown(int key);
    // key: the character typed (1, Ctrl+A, shows the author credit).
    void FormKeyPress(QChar key);

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool m_labelPressed = false;
};

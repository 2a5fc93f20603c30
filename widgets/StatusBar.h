#pragma once
// A status bar with one simple panel: a sunken strip of text along the window's bottom edge that
// reports a click (left button pressed and released over it).

#include <QFrame>

class QLabel;

class TStatusBar : public QFrame {
    Q_OBJECT
public:
    explicit TStatusBar(QWidget* parent = nullptr);

    void SetSimpleText(const QString& text);
    QString SimpleText() const;

signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QLabel* m_panel;
    bool m_pressed = false;
};

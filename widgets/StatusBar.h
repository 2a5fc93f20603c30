#pragma once
// A status bar with one simple panel: a sunken strip of text along the window's bottom edge that
// reports a click (left button pressed and released over it). A text too long for the panel is
// cut in its middle so that both ends stay (of a path: where it starts and the folder's own
// name), and the panel's tooltip then holds the whole text. To assistive technology it is a status
// bar whose press action is a click.

#include <QFrame>

class QLabel;

class TStatusBar : public QFrame {
    Q_OBJECT
public:
    explicit TStatusBar(QWidget* parent = nullptr);

    void SetSimpleText(const QString& text);
    // The whole text, however much of it the panel shows.
    QString SimpleText() const;
    // What the panel shows of it.
    QString ShownText() const;

signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void ShowText();

    QLabel* m_panel;
    QString m_text;
    bool m_pressed = false;
};

#pragma once
// The background-colour swatch (a rectangle filled with its brush colour, black outline) and the
// colour dialog that sets it. The dialog keeps its own colour: it opens on the last confirmed
// colour, not on the swatch's. To assistive technology the swatch is a button whose press
// action is a left-button press on it.

#include "platform/Color.h"

#include <QWidget>

class TShape : public QWidget {
    Q_OBJECT
public:
    explicit TShape(QWidget* parent = nullptr);

    TColor BrushColor() const { return m_brushColor; }
    void SetBrushColor(TColor color);

signals:
    // Any mouse button.
    void mouseDown(Qt::MouseButton button);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    TColor m_brushColor = clWhite;
};

class TColorDialog {
public:
    TColor Color() const { return m_color; }
    void SetColor(TColor color) { m_color = color; }
    // Runs the dialog modally (through the desktop seam) on its own colour; true when confirmed,
    // the confirmed colour then being the dialog's colour.
    bool Execute();

private:
    TColor m_color = clWhite;
};

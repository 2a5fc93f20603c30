#pragma once
// The quality box: an edit with up and down buttons whose value is its text read by the integer
// text rule, or the minimum when the text is no number. A read value is not clamped (a typed 500
// reads 500 until the focus leaves); a value put in, the arrows and leaving the box clamp it.

#include <QWidget>

#include <cstdint>

class QLineEdit;
class QToolButton;

class TSpinEdit : public QWidget {
    Q_OBJECT
public:
    explicit TSpinEdit(QWidget* parent = nullptr);

    int32_t MinValue() const { return m_minValue; }
    int32_t MaxValue() const { return m_maxValue; }
    void SetRange(int32_t minValue, int32_t maxValue);

    int32_t Value() const;
    // Clamps to the range and shows the number.
    void SetValue(int32_t value);

    QString Text() const;
    void SetText(const QString& text);

    QLineEdit* Editor() const { return m_edit; }
    QToolButton* UpButton() const { return m_up; }
    QToolButton* DownButton() const { return m_down; }

    // Whether the key filter lets the typed character c through.
    static bool IsValidChar(QChar c);

    QSize sizeHint() const override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    int32_t Clamp(int64_t value) const;
    void Step(int delta);
    // Leaving the box: a number outside the range is rewritten clamped, other text stays.
    void EditExit();

    QLineEdit* m_edit;
    QToolButton* m_up;
    QToolButton* m_down;
    int32_t m_minValue = 0;
    int32_t m_maxValue = 100;
};

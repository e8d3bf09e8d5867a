#pragma once

#include <QFrame>

// A card that reacts as a whole: a left click inside it, Enter or Space while
// it has the focus emit `clicked`; while the pointer is over it, the style
// sheet sees the property hovered="true". Only while clickable.
class ClickableCard : public QFrame {
    Q_OBJECT
public:
    explicit ClickableCard(QWidget *parent = nullptr);

    void setClickable(bool clickable);
    bool isClickable() const { return clickable_; }

Q_SIGNALS:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    void setHovered(bool hovered);

    bool clickable_ = true;
};

#pragma once

#include <QWidget>

class QFrame;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

// A dialog drawn inside the window: a dimmed scrim over everything and a
// white card in the middle. A click on the scrim or Escape closes it with
// the result 0, unless turned off. It deletes itself once closed.
class OverlayDialog : public QWidget {
    Q_OBJECT
public:
    explicit OverlayDialog(QWidget *host, int cardWidth = 360);

    QFrame *card() const { return card_; }
    QVBoxLayout *cardLayout() const { return cardLayout_; }
    // A button in the row of actions under what the card holds so far,
    // right-aligned in the order added; `variant` names its look.
    QPushButton *addAction(const QString &text, const QString &name, const QString &variant);

    void open();
    // Closes with `result`; later calls do nothing.
    void done(int result);
    bool isOpen() const { return open_; }

    void setClosesOnScrimClick(bool closes) { closesOnScrimClick_ = closes; }
    void setClosesOnEscape(bool closes) { closesOnEscape_ = closes; }

Q_SIGNALS:
    void finished(int result);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void place();

    QFrame *card_;
    QVBoxLayout *cardLayout_;
    QHBoxLayout *actions_ = nullptr;
    int cardWidth_;
    bool open_ = false;
    bool closed_ = false;
    bool closesOnScrimClick_ = true;
    bool closesOnEscape_ = true;
};

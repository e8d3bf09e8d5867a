#pragma once

#include <QWidget>

class QFrame;
class QLabel;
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
    int cardWidth_;
    bool open_ = false;
    bool closed_ = false;
    bool closesOnScrimClick_ = true;
    bool closesOnEscape_ = true;
};

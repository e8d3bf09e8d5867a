#pragma once

#include <QImage>
#include <QString>
#include <QWidget>

// A QR code of a text (error-correction level L, the smallest version that
// holds it) in a white box with a light grey border. Modules are whole device
// pixels, so the code stays sharp for a camera, with a quiet zone of four
// modules around it.
class QrCodeView : public QWidget {
    Q_OBJECT
public:
    static constexpr int quietZone = 4;

    explicit QrCodeView(QWidget *parent = nullptr, int side = 220);

    void setText(const QString &text);
    QString text() const { return text_; }
    // Modules per side of the symbol; 0 when the text is too long for one.
    int symbolSize() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString text_;
    // One pixel per module, quiet zone included; null when nothing is shown.
    QImage modules_;
};

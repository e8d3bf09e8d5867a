#pragma once

#include "pages/widgets/badges.h"

#include <QWidget>

// A pill (a small rounded label) as a widget of its own.
class Pill : public QWidget {
    Q_OBJECT
public:
    explicit Pill(PillLook look, QWidget *parent = nullptr);

    const PillLook &look() const { return look_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    PillLook look_;
};

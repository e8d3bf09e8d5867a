#pragma once

#include <QFrame>

#include <initializer_list>

class QLabel;
class QString;

// A titled group of a settings-like screen: the bold title above the content,
// in a white rounded card with a light grey border.
class Section : public QFrame {
    Q_OBJECT
public:
    // Takes `content` over.
    Section(const QString &title, QWidget *content, QWidget *parent = nullptr);

    QString title() const;
    QWidget *content() const { return content_; }

private:
    QLabel *title_;
    QWidget *content_;
};

// One "label: value" line: the label grey in a fixed-width column, the value
// beside it (selectable). With `dashWhenEmpty` an empty value shows "—".
class InfoRow : public QWidget {
    Q_OBJECT
public:
    InfoRow(const QString &label, const QString &value, bool dashWhenEmpty, QWidget *parent = nullptr);

    QString label() const;
    QString value() const;

private:
    QLabel *label_;
    QLabel *value_;
};

// A thin line across, between rows of a card.
QFrame *divider(QWidget *parent);

// The widgets one under the other in a holder without margins.
QWidget *stackedRows(std::initializer_list<QWidget *> children, int spacing);

// The column every screen's content keeps to: at most `maxWidth` logical
// pixels wide, centred, scrolling vertically. Returns the column's layout;
// the scroll area is added to `parentLayout`.
class QVBoxLayout;
QVBoxLayout *addScrollingColumn(QVBoxLayout *parentLayout, int maxWidth = 560);

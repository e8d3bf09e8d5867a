#pragma once

#include <QColor>

class QPushButton;
class QVBoxLayout;
class QWidget;
class Spinner;
enum class Icon;

// Pieces the full login and registration screens share.
namespace form_column {

// A centred column at most 400 wide inside `page`'s content, scrolling when
// the window is short; gives the column's layout.
QVBoxLayout *make(QVBoxLayout *content, QWidget *owner);
// The round badge over the form.
QWidget *badge(Icon icon, QWidget *parent);
// A full-width green button with a white spinner that replaces its text.
QPushButton *primaryButton(const QString &text, const QString &name, QWidget *parent, Spinner **spinner);
// Shows the spinner instead of the button's text while busy.
void setBusy(QPushButton *button, Spinner *spinner, const QString &text, bool busy);

} // namespace form_column

#pragma once

class QLabel;
class QString;
class QWidget;

// Every label of the screens comes from here. It shows its text exactly as
// written: names, plan texts, account and device details come from outside,
// and a label left to guess the format would render one starting with a tag
// as markup (an <img> in it makes Qt read whatever file or share it names).
QLabel *plainLabel(QWidget *parent);
QLabel *plainLabel(const QString &text, QWidget *parent);
// The grey, wrapping explanation under a setting's title.
QLabel *explanationLabel(const QString &text, QWidget *parent);

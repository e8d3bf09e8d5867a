#pragma once

#include "pages/widgets/overlay_dialog.h"

class QPlainTextEdit;

// The user's rules in and out as plain text, one rule a line (see
// models/routing_rule_lines.h).

// Takes the text to import, typed or pasted or read from a file.
class RuleImportDialog : public OverlayDialog {
    Q_OBJECT
public:
    explicit RuleImportDialog(QWidget *host);

    // Puts the text of the file at `path` into the box; says in a toast why
    // when it cannot (missing, unreadable, too large, not text).
    void _readFile(const QString &path);

Q_SIGNALS:
    void importRequested(const QString &text);

private:
    void chooseFile();

    QPlainTextEdit *text_;
};

// Shows the rules as text, to copy or to save in a file.
class RuleExportDialog : public OverlayDialog {
    Q_OBJECT
public:
    RuleExportDialog(QWidget *host, const QString &text, int ruleCount);

    void _copy();
    // Writes the text to `path` whole or not at all; says how it went in a toast.
    bool _saveTo(const QString &path);

private:
    void chooseFile();

    QString text_;
    int ruleCount_;
};

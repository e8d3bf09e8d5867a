#pragma once

#include <QString>

// Stands in for a mail server: every mail the backend would send is written
// as an .eml file into a folder of the data folder. The log says only that a
// mail was recorded and where, never to whom or what it says.
class MailOutbox {
public:
    explicit MailOutbox(QString folder);

    // Gives the file written; raises BackendError when it cannot be written.
    QString record(const QString &to, const QString &subject, const QString &body);

private:
    QString folder_;
    int written_ = 0;
};

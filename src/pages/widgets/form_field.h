#pragma once

#include <QWidget>

class IconButton;
class QLabel;
class QLineEdit;

// A labelled text field with its check message under it. A password field
// hides its text and has an eye button at its end that shows it.
class FormField : public QWidget {
    Q_OBJECT
public:
    enum class Kind { text, email, password };

    // `name` gives the object names: name + "Input", name + "Error", and
    // name + "Visibility" for the eye button.
    FormField(const QString &name, const QString &label, Kind kind, QWidget *parent = nullptr);

    QLineEdit *input() const { return input_; }
    QString text() const;
    void setText(const QString &text);

    // Shows `message` under the field; an empty one hides it.
    void setError(const QString &message);
    QString error() const;

    bool isHidingText() const { return hidden_; }
    void setHidingText(bool hidden);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void placeEye();

    QLineEdit *input_;
    QLabel *error_;
    IconButton *eye_ = nullptr;
    bool hidden_ = false;
};

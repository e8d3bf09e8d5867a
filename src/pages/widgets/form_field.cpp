#include "pages/widgets/form_field.h"

#include "pages/widgets/icon_button.h"
#include "pages/widgets/plain_label.h"
#include "pages/widgets/style.h"

#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QVBoxLayout>

FormField::FormField(const QString &name, const QString &label, Kind kind, QWidget *parent) : QWidget(parent)
{
    setObjectName(name + QStringLiteral("Field"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);

    auto *caption = plainLabel(label, this);
    caption->setObjectName(name + QStringLiteral("Label"));
    caption->setFont(style::font(13, QFont::Medium));
    caption->setStyleSheet(style::labelSheet(style::captionText));
    layout->addWidget(caption);

    input_ = new QLineEdit(this);
    input_->setObjectName(name + QStringLiteral("Input"));
    input_->setFont(style::font(15));
    input_->setFixedHeight(44);
    input_->setAccessibleName(label);
    caption->setBuddy(input_);
    layout->addWidget(input_);

    error_ = plainLabel(this);
    error_->setObjectName(name + QStringLiteral("Error"));
    error_->setFont(style::font(12));
    error_->setStyleSheet(style::labelSheet(style::errorRed, 4));
    error_->hide();
    layout->addWidget(error_);

    if (kind == Kind::email)
        input_->setInputMethodHints(Qt::ImhEmailCharactersOnly);
    if (kind == Kind::password) {
        input_->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
        eye_ = new IconButton(Icon::eyeOff, tr("显示密码"), input_, 36, 20);
        eye_->setObjectName(name + QStringLiteral("Visibility"));
        eye_->setFocusPolicy(Qt::NoFocus);
        input_->setTextMargins(0, 0, 34, 0);
        connect(eye_, &IconButton::clicked, this, [this] { setHidingText(!hidden_); });
        // Keep the eye at the field's end whatever its width.
        input_->installEventFilter(this);
        setHidingText(true);
    }
}

QString FormField::text() const
{
    return input_->text();
}

void FormField::setText(const QString &text)
{
    input_->setText(text);
}

void FormField::setError(const QString &message)
{
    error_->setText(message);
    error_->setVisible(!message.isEmpty());
    input_->setProperty("invalid", !message.isEmpty());
    input_->style()->unpolish(input_);
    input_->style()->polish(input_);
}

QString FormField::error() const
{
    return error_->isHidden() ? QString() : error_->text();
}

void FormField::setHidingText(bool hidden)
{
    hidden_ = hidden;
    input_->setEchoMode(hidden ? QLineEdit::Password : QLineEdit::Normal);
    if (eye_) {
        // The crossed eye while the text is hidden.
        eye_->setIcon(hidden ? Icon::eyeOff : Icon::eye);
        eye_->setToolTip(hidden ? tr("显示密码") : tr("隐藏密码"));
        placeEye();
    }
}

bool FormField::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == input_ && event->type() == QEvent::Resize)
        placeEye();
    return QWidget::eventFilter(watched, event);
}

void FormField::placeEye()
{
    if (eye_)
        eye_->move(input_->width() - eye_->width() - 4, (input_->height() - eye_->height()) / 2);
}

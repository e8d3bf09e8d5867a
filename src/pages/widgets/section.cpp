/*
 * Builds the pieces the screens are made of: titled cards, label-value rows, dividers, stacks of
 * rows and the scrolling, width-limited column they sit in. Object names set here are what the
 * application style sheet's rules match (#section, QFrame#divider), so renaming one loses its
 * look. Each builder returns a widget or layout for the caller to place, and ownership follows Qt
 * parenting.
 */
#include "pages/widgets/section.h"

#include "pages/widgets/plain_label.h"
#include "pages/widgets/style.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

Section::Section(const QString &title, QWidget *content, QWidget *parent) : QFrame(parent), content_(content)
{
    setObjectName(QStringLiteral("section"));
    // Lets the sheet's #section rule paint the white card and its border.
    setAttribute(Qt::WA_StyledBackground);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 14, 16, 16);
    layout->setSpacing(10);
    title_ = plainLabel(title, this);
    title_->setObjectName(QStringLiteral("sectionTitle"));
    title_->setFont(style::font(15, QFont::Bold));
    layout->addWidget(title_);
    // The section becomes the content's parent and deletes it along with itself.
    content->setParent(this);
    layout->addWidget(content);
}

QString Section::title() const
{
    // Read back from the label, so it is the title exactly as given.
    return title_->text();
}

InfoRow::InfoRow(const QString &label, const QString &value, bool dashWhenEmpty, QWidget *parent) : QWidget(parent)
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 3, 0, 3);
    layout->setSpacing(8);
    label_ = plainLabel(label, this);
    label_->setObjectName(QStringLiteral("infoLabel"));
    label_->setFont(style::font(14));
    // The fixed width keeps the values of stacked rows aligned in one column; top alignment keeps
    // the label on the first line when the value wraps.
    label_->setFixedWidth(72);
    label_->setStyleSheet(style::labelSheet(style::secondaryText));
    label_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The dash is stored in the label, so value() then returns "—" rather than an empty string.
    value_ = plainLabel(dashWhenEmpty && value.isEmpty() ? QStringLiteral("—") : value, this);
    value_->setObjectName(QStringLiteral("infoValue"));
    value_->setFont(style::font(14));
    value_->setStyleSheet(style::labelSheet(style::text));
    value_->setWordWrap(true);
    value_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(label_);
    // Stretch 1 gives the value all the width left after the label.
    layout->addWidget(value_, 1);
}

QString InfoRow::label() const
{
    return label_->text();
}

QString InfoRow::value() const
{
    return value_->text();
}

QFrame *divider(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setObjectName(QStringLiteral("divider"));
    line->setFixedHeight(1);
    return line;
}

QWidget *stackedRows(std::initializer_list<QWidget *> children, int spacing)
{
    // Made without a parent; adding the children reparents them to it, and the caller must place
    // the holder, for instance as a Section's content. An empty list gives an empty holder.
    auto *holder = new QWidget;
    auto *layout = new QVBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    for (QWidget *child : children)
        layout->addWidget(child);
    return holder;
}

QVBoxLayout *addScrollingColumn(QVBoxLayout *parentLayout, int maxWidth)
{
    auto *scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("columnScroll"));
    // The viewport follows the scroll area's width, so only vertical scrolling is ever needed.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *viewport = new QWidget;
    viewport->setObjectName(QStringLiteral("columnViewport"));
    auto *centring = new QHBoxLayout(viewport);
    centring->setContentsMargins(16, 16, 16, 24);
    auto *column = new QWidget(viewport);
    // The column grows with the window up to maxWidth; AlignTop keeps short content at the top
    // instead of spreading it down.
    column->setMaximumWidth(maxWidth);
    auto *columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(0, 0, 0, 0);
    columnLayout->setSpacing(14);
    centring->addWidget(column, 1, Qt::AlignTop);
    scroll->setWidget(viewport);
    // Stretch 1 lets the scroll area take the page's spare height.
    parentLayout->addWidget(scroll, 1);
    // Widgets added to this layout end up 14 pixels apart, with no margins of their own.
    return columnLayout;
}

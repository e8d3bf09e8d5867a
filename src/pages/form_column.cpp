/*
 * Helpers for form pages: a scrolling column centred at up to 400 px wide, a large round icon
 * badge, and a full-width green button with a spinner for while it is busy.
 */
#include "pages/form_column.h"

#include "pages/widgets/icon_button.h"
#include "pages/widgets/spinner.h"
#include "pages/widgets/style.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace form_column {

QVBoxLayout *make(QVBoxLayout *content, QWidget *owner)
{
    auto *scroll = new QScrollArea(owner);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // widgetResizable keeps the area as wide as the viewport, so there is never anything to scroll
    // sideways.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *area = new QWidget(scroll);
    auto *row = new QHBoxLayout(area);
    row->setContentsMargins(24, 8, 24, 24);
    auto *columnWidget = new QWidget(area);
    columnWidget->setMaximumWidth(400);
    auto *column = new QVBoxLayout(columnWidget);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);
    // The equal stretches on both sides centre the column once the window is wider than its 400
    // px.
    row->addStretch();
    row->addWidget(columnWidget, 1);
    row->addStretch();
    scroll->setWidget(area);
    content->addWidget(scroll);
    return column;
}

QWidget *badge(Icon icon, QWidget *parent)
{
    auto *holder = new QWidget(parent);
    auto *layout = new QHBoxLayout(holder);
    layout->setContentsMargins(0, 8, 0, 8);
    layout->addStretch();
    layout->addWidget(new CircleBadge(icon, style::paleBlue, style::seed, 64, holder));
    layout->addStretch();
    return holder;
}

QPushButton *primaryButton(const QString &text, const QString &name, QWidget *parent, Spinner **spinner)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setProperty("variant", QStringLiteral("green"));
    button->setProperty("size", QStringLiteral("large"));
    button->setCursor(Qt::PointingHandCursor);
    button->setFixedHeight(48);
    // The layout on the button itself centres the spinner over it. The caller gets the spinner
    // through `spinner`, which must not be null.
    auto *layout = new QHBoxLayout(button);
    layout->setContentsMargins(0, 0, 0, 0);
    *spinner = new Spinner(22, Qt::white, button);
    (*spinner)->setObjectName(name + QStringLiteral("Spinner"));
    layout->addWidget(*spinner, 0, Qt::AlignCenter);
    (*spinner)->hide();
    return button;
}

void setBusy(QPushButton *button, Spinner *spinner, const QString &text, bool busy)
{
    button->setEnabled(!busy);
    // While busy the label is cleared, so the spinner is drawn alone. The caller passes the label
    // again so it can be put back afterwards.
    button->setText(busy ? QString() : text);
    spinner->setVisible(busy);
}

} // namespace form_column

#include "pages/page.h"

#include "pages/widgets/icon_button.h"
#include "pages/widgets/plain_label.h"
#include "pages/widgets/style.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QVBoxLayout>

Page::Page(const QString &title, QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_StyledBackground);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    titleBar_ = new QWidget(this);
    titleBar_->setObjectName(QStringLiteral("titleBar"));
    titleBar_->setAttribute(Qt::WA_StyledBackground);
    titleBar_->setFixedHeight(56);
    auto *bar = new QHBoxLayout(titleBar_);
    bar->setContentsMargins(8, 0, 12, 0);
    bar->setSpacing(4);
    auto *back = new IconButton(Icon::back, tr("返回"), titleBar_);
    back->setObjectName(QStringLiteral("backButton"));
    back->setColor(style::text);
    connect(back, &IconButton::clicked, this, [this] { finish(false); });
    auto *titleLabel = plainLabel(title, titleBar_);
    titleLabel->setObjectName(QStringLiteral("pageTitle"));
    titleLabel->setFont(style::font(18, QFont::DemiBold));
    bar->addWidget(back);
    bar->addWidget(titleLabel, 1);
    layout->addWidget(titleBar_);

    auto *body = new QWidget(this);
    content_ = new QVBoxLayout(body);
    content_->setContentsMargins(0, 0, 0, 0);
    content_->setSpacing(0);
    layout->addWidget(body, 1);
}

void Page::finish(bool result)
{
    if (finished_)
        return;
    finished_ = true;
    Q_EMIT finished(result);
}

void Page::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        finish(false);
        return;
    }
    QWidget::keyPressEvent(event);
}

Navigator::Navigator(QWidget *parent) : QStackedWidget(parent)
{
    setObjectName(QStringLiteral("navigator"));
    connect(this, &QStackedWidget::currentChanged, this, [this] { updateGeometry(); });
}

QSize Navigator::sizeHint() const
{
    return currentWidget() ? currentWidget()->sizeHint() : QStackedWidget::sizeHint();
}

QSize Navigator::minimumSizeHint() const
{
    return currentWidget() ? currentWidget()->minimumSizeHint() : QStackedWidget::minimumSizeHint();
}

void Navigator::push(Page *page)
{
    addWidget(page);
    follow(page);
    setCurrentWidget(page);
    page->setFocus();
}

void Navigator::replace(Page *current, Page *page)
{
    const int index = indexOf(current);
    if (index < 0) {
        push(page);
        return;
    }
    insertWidget(index, page);
    follow(page);
    setCurrentWidget(page);
    removeWidget(current);
    current->hide();
    current->deleteLater();
    page->setFocus();
}

void Navigator::follow(Page *page)
{
    connect(page, &Page::finished, this, [this, page] {
        const int at = indexOf(page);
        if (at < 0)
            return;
        removeWidget(page);
        page->hide();
        page->deleteLater();
        if (count() > 0)
            setCurrentIndex(std::max(0, at - 1));
    });
}

Page *Navigator::top() const
{
    return qobject_cast<Page *>(currentWidget());
}

Navigator *Navigator::of(QWidget *widget)
{
    for (QWidget *w = widget; w; w = w->parentWidget())
        if (auto *navigator = qobject_cast<Navigator *>(w))
            return navigator;
    return widget->window()->findChild<Navigator *>();
}

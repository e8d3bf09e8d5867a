/*
 * Shows short messages one at a time, as a rounded card floating above the bottom edge of a
 * window. Toaster::of finds or makes the window's single Toaster. show replaces the card on
 * display and starts a single-shot timer whose timeout calls hide, which removes the card and
 * shows the next waiting message. queue adds to that waiting list only while a card is up. An
 * event filter on the window re-centres the card on resize and raises it over children added
 * later.
 */
#include "pages/widgets/toast.h"


#include "pages/widgets/plain_label.h"
#include "pages/widgets/style.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPainter>
#include <QPropertyAnimation>
#include <QTimer>
#include <QVBoxLayout>

namespace {
constexpr int sideMargin = 16;
constexpr int bottomMargin = 24;
constexpr int maxWidth = 360;

// Info, and any kind not listed, falls through to the dark background.
QColor background(ToastKind kind)
{
    switch (kind) {
    case ToastKind::success:
        return style::toastSuccess;
    case ToastKind::error:
        return style::toastError;
    case ToastKind::info:
        break;
    }
    return style::toastDark;
}
} // namespace

// The floating card with the message.
class ToastView : public QWidget {
public:
    ToastView(QWidget *window, const QString &text, QColor color) : QWidget(window), color_(color)
    {
        setObjectName(QStringLiteral("toast"));
        // Clicks pass through to the window beneath, so the toast never blocks the page.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(18, 13, 18, 13);
        label_ = plainLabel(text, this);
        label_->setObjectName(QStringLiteral("toastText"));
        label_->setWordWrap(true);
        label_->setAlignment(Qt::AlignCenter);
        label_->setFont(style::font(14, QFont::Medium));
        label_->setStyleSheet(style::labelSheet(style::white) + QStringLiteral(" background: transparent;"));
        layout->addWidget(label_);
        auto *fade = new QGraphicsOpacityEffect(this);
        fade->setOpacity(0);
        setGraphicsEffect(fade);
        // The effect starts at 0, so the card fades in over 160 ms. The animation is parented to
        // the view and goes with it.
        auto *appear = new QPropertyAnimation(fade, "opacity", this);
        appear->setDuration(160);
        appear->setStartValue(0.0);
        appear->setEndValue(1.0);
        appear->start();
    }
    QString text() const { return label_->text(); }
    // The text's width plus the layout's two 18-pixel side margins and 2 pixels more.
    int naturalWidth() const { return label_->fontMetrics().horizontalAdvance(label_->text()) + 36 + 2; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(color_);
        painter.drawRoundedRect(QRectF(rect()), 10, 10);
    }

private:
    QColor color_;
    QLabel *label_;
};

Toaster::Toaster(QWidget *window) : QObject(window), window_(window), timer_(new QTimer(this))
{
    setObjectName(QStringLiteral("toaster"));
    timer_->setSingleShot(true);
    connect(timer_, &QTimer::timeout, this, &Toaster::hide);
    window->installEventFilter(this);
}

Toaster &Toaster::of(QWidget *widget)
{
    QWidget *window = widget->window();
    // The constructor names each Toaster "toaster" and parents it to the window, so through this
    // function a window gets only one.
    if (auto *existing = window->findChild<Toaster *>(QStringLiteral("toaster"), Qt::FindDirectChildrenOnly))
        return *existing;
    return *new Toaster(window);
}

void Toaster::show(const QString &text, ToastKind kind, std::chrono::milliseconds duration)
{
    // Any card on display goes at once, along with its timer; the waiting list is left as it is.
    takeDown();
    kind_ = kind;
    view_ = new ToastView(window_, text, background(kind));
    place();
    view_->show();
    view_->raise();
    timer_->start(duration);
    Q_EMIT shown(text, kind);
}

void Toaster::queue(const QString &text, ToastKind kind, std::chrono::milliseconds duration)
{
    if (isShowing())
        waiting_.append({text, kind, duration});
    else
        show(text, kind, duration);
}

void Toaster::hide()
{
    takeDown();
    // Whether reached from the timer or called directly, the oldest waiting message takes the
    // display next.
    if (!waiting_.isEmpty()) {
        const Waiting next = waiting_.takeFirst();
        show(next.text, next.kind, next.duration);
    }
}

void Toaster::takeDown()
{
    timer_->stop();
    if (view_) {
        view_->hide();
        view_->deleteLater();
    }
    // The QPointer is cleared at once, so isShowing reports false before the deferred deletion
    // happens.
    view_.clear();
}

bool Toaster::isShowing() const
{
    return view_ != nullptr;
}

QString Toaster::text() const
{
    return view_ ? view_->text() : QString();
}

bool Toaster::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == window_ && event->type() == QEvent::Resize)
        place();
    else if (watched == window_ && event->type() == QEvent::ChildAdded && view_)
        // Keep floating above whatever the window shows later (pages, dialogs).
        QTimer::singleShot(0, view_, [view = view_] { if (view) view->raise(); });
    return QObject::eventFilter(watched, event);
}

void Toaster::place()
{
    if (!view_)
        return;
    const int available = std::min(maxWidth, window_->width() - 2 * sideMargin);
    // Example: a 300-pixel window gives available 268, so a 100-pixel text is widened to 160 and a
    // 400-pixel one narrowed to 268, where it wraps. In a 150-pixel window available is 118, and
    // the lower bound drops to 118 as well.
    const int width = std::clamp(view_->naturalWidth(), std::min(160, available), available);
    view_->setFixedWidth(width);
    view_->adjustSize();
    const int height = view_->heightForWidth(width) > 0 ? view_->heightForWidth(width) : view_->sizeHint().height();
    // Centred horizontally, with its bottom edge 24 pixels above the window's bottom.
    view_->setGeometry((window_->width() - width) / 2, window_->height() - bottomMargin - height, width, height);
}

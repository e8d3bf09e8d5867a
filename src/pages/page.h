#pragma once

#include <QStackedWidget>
#include <QWidget>

class QLabel;
class QVBoxLayout;
class IconButton;

// A screen opened over another one: a title bar with a back arrow and the
// title, then the screen's own content. It ends with a result, true or
// false; the back arrow and Escape end it with false.
class Page : public QWidget {
    Q_OBJECT
public:
    explicit Page(const QString &title, QWidget *parent = nullptr);

    QVBoxLayout *content() const { return content_; }
    // Ends the page; later calls do nothing.
    void finish(bool result);
    bool isFinished() const { return finished_; }

Q_SIGNALS:
    void finished(bool result);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    QWidget *titleBar() const { return titleBar_; }

private:
    QWidget *titleBar_;
    QVBoxLayout *content_;
    bool finished_ = false;
};

// The window's screens as a stack: the home screen at the bottom, pages
// pushed over it. A finished page is removed and deleted.
class Navigator : public QStackedWidget {
    Q_OBJECT
public:
    explicit Navigator(QWidget *parent = nullptr);

    // Shows `page` on top; the navigator takes it over.
    void push(Page *page);
    // Puts `page` where `current` is, so that its back arrow leads where
    // `current`'s did.
    void replace(Page *current, Page *page);
    Page *top() const;

    // The navigator of the window that `widget` belongs to.
    static Navigator *of(QWidget *widget);

    // The room the page on top needs, not the largest of the pages under it:
    // a page that scrolls by itself must not make the window scroll too.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

private:
    // Removes the page from the stack once it has finished.
    void follow(Page *page);
};

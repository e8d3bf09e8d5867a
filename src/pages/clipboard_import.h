#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>

class AppController;
class QWidget;
struct ClipboardOffer;

// The home screen's import from the clipboard: share links join the
// hand-imported group, a subscription URL becomes the custom subscription
// once the user agrees. Every outcome is told in a toast on the window of
// `view`; no toast or log line shows a link or a URL beyond its host.
class ClipboardImporter : public QObject {
    Q_OBJECT
public:
    ClipboardImporter(QWidget *view, AppController &app);

    // Reads the clipboard now; ignored while an import is under way.
    void importClipboard();
    void removeImported(const QString &nodeId);

private:
    // Awaits the import under way and frees the importer for the next one;
    // a failure is toasted as `failureText`. Nothing after a failure or once
    // the importer is gone.
    template <typename Result>
    QCoro::Task<std::optional<Result>> finish(QCoro::Task<Result> import, QString failureText);
    QCoro::Task<void> addNodes(ClipboardOffer offer);
    void confirmSubscription(const QString &url);
    QCoro::Task<void> applySubscription(QString url);
    void toast(const QString &text, bool success);

    QPointer<QWidget> view_;
    AppController &app_;
    bool busy_ = false;
};

/*
 * Two overlay dialogs move the user's rules as plain text. The import dialog gathers text that is
 * typed, pasted or loaded from a file into one box. On 导入 it closes and hands the text on through
 * importRequested without parsing it. The export dialog gets the finished text and rule count when
 * it is built and shows them read-only. It then copies them to the clipboard or writes them to a
 * chosen file, reporting each outcome in a toast.
 */
#include "pages/rule_transfer_dialogs.h"

#include "pages/widgets/plain_label.h"
#include "pages/widgets/style.h"
#include "pages/widgets/toast.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QStringDecoder>
#include <QVBoxLayout>

namespace {

constexpr std::chrono::milliseconds toastDuration{4000};
// Far beyond any list of rules a person keeps; a larger file is not one.
constexpr qint64 largestRuleFile = 1024 * 1024;

void toast(QWidget *on, const QString &text, ToastKind kind)
{
    Toaster::of(on).show(text, kind, toastDuration);
}

QLabel *dialogTitle(const QString &text, QWidget *parent)
{
    auto *title = plainLabel(text, parent);
    title->setObjectName(QStringLiteral("dialogTitle"));
    title->setFont(style::font(18, QFont::Bold));
    return title;
}

QPlainTextEdit *ruleTextBox(const QString &name, QWidget *parent)
{
    auto *box = new QPlainTextEdit(parent);
    box->setObjectName(name);
    QFont mono = style::font(13);
    // Later families are used when earlier ones are not installed; the CJK entries can render
    // Chinese rule text.
    mono.setFamilies({QStringLiteral("Consolas"), QStringLiteral("DejaVu Sans Mono"),
                      QStringLiteral("Noto Sans Mono CJK SC"), QStringLiteral("Microsoft YaHei UI")});
    mono.setStyleHint(QFont::Monospace);
    box->setFont(mono);
    box->setTabChangesFocus(true);
    // A long line wraps where it must, rather than behind a scroll bar.
    box->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    box->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Room for eight lines plus 32 pixels for frame and margins; with a 20-pixel line spacing the
    // box is 192 pixels high whatever it holds.
    box->setFixedHeight(box->fontMetrics().lineSpacing() * 8 + 32);
    return box;
}

} // namespace

RuleImportDialog::RuleImportDialog(QWidget *host) : OverlayDialog(host, 400)
{
    setObjectName(QStringLiteral("ruleImportDialog"));
    QVBoxLayout *layout = cardLayout();
    layout->setSpacing(10);
    layout->addWidget(dialogTitle(tr("导入规则"), card()));
    layout->addWidget(explanationLabel(tr("一行一条：动作（direct、proxy、block）、空格、匹配内容。"
                                          "导入的规则排在已有规则之后。"),
                                       card()));
    text_ = ruleTextBox(QStringLiteral("importRulesInput"), card());
    text_->setAccessibleName(tr("导入规则"));
    text_->setPlaceholderText(QStringLiteral("direct domain:example.cn\nproxy full:www.example.com\n"
                                             "block keyword:adserver\ndirect 192.0.2.0/24\ndirect geoip:cn"));
    layout->addWidget(text_);

    QPushButton *fromFile = addAction(tr("从文件读取"), QStringLiteral("readFileButton"), QStringLiteral("neutral"));
    QPushButton *cancel = addAction(tr("取消"), QStringLiteral("cancelButton"), QStringLiteral("neutral"));
    QPushButton *import = addAction(tr("导入"), QStringLiteral("importRulesButton"), QStringLiteral("green"));
    connect(fromFile, &QPushButton::clicked, this, &RuleImportDialog::chooseFile);
    connect(cancel, &QPushButton::clicked, this, [this] { done(0); });
    // The text is taken before done(1), and the signal goes out only after the dialog has been
    // closed, so listeners get the text with the dialog already dismissed.
    connect(import, &QPushButton::clicked, this, [this] {
        const QString text = text_->toPlainText();
        done(1);
        Q_EMIT importRequested(text);
    });
}

void RuleImportDialog::chooseFile()
{
    const QString path =
        QFileDialog::getOpenFileName(this, tr("导入规则"), QDir::homePath(), tr("文本文件 (*.txt);;所有文件 (*)"));
    if (!path.isEmpty())
        _readFile(path);
}

void RuleImportDialog::_readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        toast(this, tr("无法读取文件: %1").arg(file.errorString()), ToastKind::error);
        return;
    }
    // Checked before reading, so an oversized file is refused without loading it.
    if (file.size() > largestRuleFile) {
        toast(this, tr("文件过大，不是规则列表"), ToastKind::error);
        return;
    }
    // Reading at most one byte past the limit catches a file that grew after the size check: if
    // 1,048,577 bytes come back, the test below refuses it.
    const QByteArray bytes = file.read(largestRuleFile + 1);
    QStringDecoder utf8(QStringDecoder::Utf8);
    // The decoder records invalid UTF-8 rather than stopping, and a NUL character is refused as
    // well; either case leaves the box unchanged.
    const QString text = utf8(bytes);
    if (bytes.size() > largestRuleFile || utf8.hasError() || text.contains(QChar(0))) {
        toast(this, tr("文件不是 UTF-8 文本，未读取"), ToastKind::error);
        return;
    }
    // Replaces whatever was in the box rather than appending to it.
    text_->setPlainText(text);
}

RuleExportDialog::RuleExportDialog(QWidget *host, const QString &text, int ruleCount)
    : OverlayDialog(host, 400), text_(text), ruleCount_(ruleCount)
{
    setObjectName(QStringLiteral("ruleExportDialog"));
    QVBoxLayout *layout = cardLayout();
    layout->setSpacing(10);
    layout->addWidget(dialogTitle(tr("导出规则"), card()));
    // %n with ruleCount selects the translation's plural form, e.g. 3 gives "3 条规则".
    layout->addWidget(explanationLabel(tr("%n 条规则，一行一条，可在另一台电脑上导入。", nullptr, ruleCount), card()));
    QPlainTextEdit *shown = ruleTextBox(QStringLiteral("exportedRulesText"), card());
    shown->setReadOnly(true);
    shown->setPlainText(text);
    layout->addWidget(shown);

    QPushButton *save = addAction(tr("保存为文件"), QStringLiteral("saveRulesFileButton"), QStringLiteral("neutral"));
    QPushButton *copy = addAction(tr("复制"), QStringLiteral("copyRulesButton"), QStringLiteral("neutral"));
    QPushButton *close = addAction(tr("关闭"), QStringLiteral("closeButton"), QStringLiteral("green"));
    connect(save, &QPushButton::clicked, this, &RuleExportDialog::chooseFile);
    connect(copy, &QPushButton::clicked, this, &RuleExportDialog::_copy);
    connect(close, &QPushButton::clicked, this, [this] { done(0); });
}

void RuleExportDialog::_copy()
{
    // The clipboard gets text_ exactly as passed to the constructor.
    QGuiApplication::clipboard()->setText(text_);
    toast(this, tr("已复制 %n 条规则", nullptr, ruleCount_), ToastKind::success);
}

void RuleExportDialog::chooseFile()
{
    // Proposes a file name in the home directory; the user can change both.
    const QString path = QFileDialog::getSaveFileName(this, tr("导出规则"),
                                                      QDir::home().filePath(QStringLiteral("tarvo-rules.txt")),
                                                      tr("文本文件 (*.txt)"));
    if (!path.isEmpty())
        _saveTo(path);
}

bool RuleExportDialog::_saveTo(const QString &path)
{
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // write leaves an existing file untouched.
    QSaveFile file(path);
    const QByteArray bytes = text_.toUtf8();
    // A short write counts as failure alongside an open or commit error; the message then carries
    // the error string of the step that failed.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        toast(this, tr("导出失败: %1").arg(file.errorString()), ToastKind::error);
        return false;
    }
    // The path is shown with the platform's separators, e.g. backslashes on Windows.
    toast(this, tr("已导出到 %1").arg(QDir::toNativeSeparators(path)), ToastKind::success);
    return true;
}

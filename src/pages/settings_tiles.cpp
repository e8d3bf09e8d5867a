/*
 * Tiles for the settings screen, each bound to a controller: the account entry, the subscription
 * URL, custom PAC domains, latency testing, the interface language and a compatibility notice.
 * Each tile reads its starting values from its controller and writes changes back through
 * coroutines, started without waiting on clicks or toggles. Around each await a tile holds a
 * QPointer to itself and touches its widgets afterwards only while it still exists, so the screen
 * can close mid-save. Save buttons are marked busy meanwhile, and results and failures are
 * reported with queued toasts.
 */
#include "pages/settings_tiles.h"

#include "common/async.h"
#include "common/text.h"
#include "controllers/preferences_controller.h"
#include "i18n/user_message.h"
#include "pages/guarded_action.h"
#include "pages/time_format.h"
#include "pages/traffic_format.h"
#include "pages/widgets/action_button.h"
#include "pages/widgets/drop_down_arrow.h"
#include "pages/widgets/icon_button.h"
#include "pages/widgets/plain_label.h"
#include "pages/widgets/style.h"
#include "pages/widgets/toast.h"
#include "pages/widgets/toggle_switch.h"
#include "pages/widgets/wheel_guard.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPointer>
#include <QRegularExpression>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr std::chrono::milliseconds toastDuration{4000};

void toast(QWidget *on, const QString &text, ToastKind kind)
{
    Toaster::of(on).queue(text, kind, toastDuration);
}


// A green save button at the right end of a row of its own under `layout`.
ActionButton *addSaveButtonRow(QVBoxLayout *layout, QWidget *tile, const QString &text, const QString &objectName)
{
    auto *row = new QHBoxLayout;
    row->addStretch();
    // Parented to the tile, which owns it; the row layout only places it.
    auto *save = new ActionButton(Icon::save, text, QStringLiteral("green"), tile);
    save->setObjectName(objectName);
    row->addWidget(save);
    layout->addLayout(row);
    return save;
}

// Moves the keyboard focus out of the controls a save is about to disable;
// Qt would otherwise hand it on to the next control as if by the Tab key.
void keepFocusWhileBusy(QWidget *tile)
{
    // Acts only when the focus is somewhere inside this tile; focus elsewhere on the screen is
    // left alone.
    if (tile->isAncestorOf(QApplication::focusWidget()))
        tile->setFocus(Qt::OtherFocusReason);
}

} // namespace

AccountTile::AccountTile(QWidget *parent) : ClickableCard(parent)
{
    setObjectName(QStringLiteral("accountTile"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(6, 6, 4, 6);
    layout->setSpacing(12);
    // A 44-pixel avatar, grey until setLook highlights it.
    avatar_ = new CircleBadge(Icon::person, style::lightGrey, style::secondaryText, 44, this);
    avatar_->setObjectName(QStringLiteral("accountAvatar"));
    layout->addWidget(avatar_);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    title_ = plainLabel(this);
    title_->setObjectName(QStringLiteral("accountTitle"));
    title_->setFont(style::font(15, QFont::Bold));
    subtitle_ = plainLabel(this);
    subtitle_->setObjectName(QStringLiteral("accountSubtitle"));
    subtitle_->setFont(style::font(13));
    subtitle_->setStyleSheet(style::labelSheet(style::secondaryText));
    // Stretches above and below centre the two lines vertically beside the avatar.
    texts->addStretch();
    texts->addWidget(title_);
    texts->addWidget(subtitle_);
    texts->addStretch();
    layout->addLayout(texts, 1);

    auto *chevron = plainLabel(this);
    chevron->setPixmap(iconPixmap(Icon::chevronRight, style::secondaryText, 20));
    chevron->setFixedSize(20, 20);
    layout->addWidget(chevron);
}

void AccountTile::setLook(const QString &title, const QString &subtitle, bool highlighted)
{
    title_->setText(title);
    subtitle_->setText(subtitle);
    // Stored so the highlight can be queried later; the avatar colours are switched here to match
    // it.
    highlighted_ = highlighted;
    if (highlighted)
        avatar_->setLook(Icon::person, style::green, Qt::white);
    else
        avatar_->setLook(Icon::person, style::lightGrey, style::secondaryText);
    // Assistive technology announces the tile by its title, e.g. the user's shown name.
    setAccessibleName(title);
}

QString AccountTile::title() const
{
    return title_->text();
}

QString AccountTile::subtitle() const
{
    return subtitle_->text();
}

SubscriptionUrlTile::SubscriptionUrlTile(AppController &app, QWidget *parent) : QWidget(parent), app_(app)
{
    setObjectName(QStringLiteral("subscriptionUrlTile"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    explanation_ = explanationLabel(QString(), this);
    layout->addWidget(explanation_);
    lastRefresh_ = explanationLabel(QString(), this);
    lastRefresh_->setObjectName(QStringLiteral("lastRefreshText"));
    layout->addWidget(lastRefresh_);
    usage_ = explanationLabel(QString(), this);
    usage_->setObjectName(QStringLiteral("subscriptionUsageText"));
    layout->addWidget(usage_);

    field_ = new QLineEdit(this);
    field_->setObjectName(QStringLiteral("subscriptionUrlInput"));
    field_->setPlaceholderText(QStringLiteral("https://example.com/subscription.txt"));
    field_->setFixedHeight(44);
    layout->addWidget(field_);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    buttons->addStretch();
    restore_ = new ActionButton(Icon::restore, tr("恢复默认"), QStringLiteral("outlined"), this);
    restore_->setObjectName(QStringLiteral("restoreDefaultButton"));
    save_ = new ActionButton(Icon::sync, tr("保存并解析"), QStringLiteral("blue"), this);
    save_->setObjectName(QStringLiteral("saveSubscriptionButton"));
    buttons->addWidget(restore_);
    buttons->addWidget(save_);
    layout->addLayout(buttons);

    connect(save_, &QPushButton::clicked, this,
            [this] { startWithoutWaiting(_saveAndRefresh(), QStringLiteral("保存订阅链接")); });
    connect(field_, &QLineEdit::returnPressed, this,
            [this] { startWithoutWaiting(_saveAndRefresh(), QStringLiteral("保存订阅链接")); });
    connect(restore_, &QPushButton::clicked, this,
            [this] { startWithoutWaiting(_restoreDefault(), QStringLiteral("恢复默认订阅")); });

    // Rendered once now, then again on every app state change.
    render(app_.state());
    subscription_ = app_.subscribe([this](const AppState &, const AppState &state) { render(state); });
}

void SubscriptionUrlTile::render(const AppState &state)
{
    // The field is filled from the controller only the first time, so later state updates do not
    // overwrite what the user is typing.
    _ensureInit();
    explanation_->setText(state.isDefaultSubscription
                              ? tr("当前使用内置默认订阅。也可以填入自己的v2ray订阅链接，保存后会立即解析到节点列表。")
                              : tr("当前使用自定义订阅，保存后会立即刷新节点列表。"));
    lastRefresh_->setText(tr("上次更新: %1").arg(lastRefreshText(app_.lastSuccessfulRefresh())));
    const SubscriptionUsage &usage = state.subscriptionUsage;
    // A default subscription shows no usage line at all; for a custom one, an empty usage text
    // hides the line too.
    QString text = state.isDefaultSubscription ? QString() : usageText(usage);
    // Only a non-empty usage can be flagged as low; the check uses the current time in epoch
    // seconds.
    const bool low = !text.isEmpty() && usage.runningLow(QDateTime::currentSecsSinceEpoch());
    if (low)
        text += QStringLiteral(" · ") + tr("流量或时间即将用尽");
    usage_->setText(text);
    usage_->setVisible(!text.isEmpty());
    usage_->setStyleSheet(style::labelSheet(low ? style::errorRed : style::secondaryText));
}

QString SubscriptionUrlTile::usageText(const SubscriptionUsage &usage)
{
    QStringList parts;
    const std::optional<qint64> used = usage.usedBytes();
    // Three cases. Used and total together give "已用 used / total", used alone gives "已用 used", and
    // total alone gives "共 total". With neither, only the expiry, if any, is shown.
    if (used && usage.totalBytes)
        parts.append(tr("已用 %1 / %2").arg(formatBytes(double(*used)), formatBytes(double(*usage.totalBytes))));
    else if (used)
        parts.append(tr("已用 %1").arg(formatBytes(double(*used))));
    else if (usage.totalBytes)
        parts.append(tr("共 %1").arg(formatBytes(double(*usage.totalBytes))));
    if (usage.expiresAt) {
        // The expiry is in epoch seconds and is shown as a local date in ISO form, yyyy-MM-dd.
        const QDate end = QDateTime::fromSecsSinceEpoch(*usage.expiresAt).toLocalTime().date();
        parts.append(tr("%1 到期").arg(end.toString(Qt::ISODate)));
    }
    // Parts are joined with " · ", so usage and expiry read as one line.
    return parts.join(QStringLiteral(" · "));
}

QString SubscriptionUrlTile::lastRefreshText(const std::optional<QDateTime> &at)
{
    // With no successful refresh yet, the text is "暂无".
    if (!at)
        return tr("暂无");
    const QDateTime local = at->toLocalTime();
    return formatDateTime(local.date(), local.time());
}

void SubscriptionUrlTile::_ensureInit()
{
    // A one-time fill: once filled_ is set, the field stays as the user left it.
    if (filled_)
        return;
    filled_ = true;
    field_->setText(app_.subscriptionUrlInForce());
}

void SubscriptionUrlTile::setBusy(bool busy)
{
    if (busy)
        keepFocusWhileBusy(this);
    // The field and restore button are disabled, and the save button shows "解析中..." instead of its
    // text.
    field_->setEnabled(!busy);
    restore_->setEnabled(!busy);
    save_->setBusy(busy, tr("解析中..."));
}

QCoro::Task<void> SubscriptionUrlTile::_saveAndRefresh()
{
    static const QRegularExpression httpLink(QStringLiteral("^https?://\\S+$"),
                                             QRegularExpression::UseUnicodePropertiesOption);
    const QString url = trimUnicode(field_->text());
    // An empty field skips the check and goes on to the controller; this is how the cleared field
    // from _restoreDefault reaches it.
    if (!url.isEmpty() && !httpLink.match(url).hasMatch()) {
        toast(this, tr("请输入 http:// 或 https:// 开头的订阅链接"), ToastKind::error);
        co_return;
    }
    setBusy(true);
    // The restoring goes on when the screen has been closed meanwhile: it
    // works on the controller alone and touches the tile only while it exists.
    AppController &app = app_;
    QPointer<SubscriptionUrlTile> self(this);
    // Taken before the change, so a failed change can put the old URL back into the field.
    const QString previous = app.subscriptionUrlInForce();
    AppController::SubscriptionChange change;
    // On an exception the tile is re-enabled if it still exists, and the exception travels on to
    // the caller.
    try {
        change = co_await app.changeSubscriptionUrl(url);
    } catch (...) {
        if (self)
            self->setBusy(false);
        throw;
    }
    // If the tile is gone, nothing is shown; the controller has already applied or refused the
    // change either way.
    if (self) {
        switch (change.outcome) {
        case AppController::SubscriptionChange::Outcome::applied:
            // Shows the URL the controller now reports as in force, not the typed text.
            self->field_->setText(app.subscriptionUrlInForce());
            toast(self, tr("订阅已保存并解析到节点列表"), ToastKind::success);
            break;
        case AppController::SubscriptionChange::Outcome::fetchFailed:
            self->field_->setText(previous);
            toast(self, tr("订阅解析失败，已恢复原订阅：%1").arg(change.error.text()), ToastKind::error);
            break;
        case AppController::SubscriptionChange::Outcome::saveFailed:
            self->field_->setText(previous);
            toast(self, tr("订阅保存失败，已恢复原订阅: %1").arg(change.error.text()), ToastKind::error);
            break;
        }
        self->setBusy(false);
    }
}

QCoro::Task<void> SubscriptionUrlTile::_restoreDefault()
{
    // Clearing first makes the following save send an empty URL.
    field_->clear();
    co_await _saveAndRefresh();
}

CustomProxyDomainsTile::CustomProxyDomainsTile(AppController &app, QWidget *parent) : QWidget(parent), app_(app)
{
    setObjectName(QStringLiteral("customProxyDomainsTile"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    layout->addWidget(explanationLabel(tr("选 PAC 模式时生效：列表内的域名及其子域名会走代理。\n"
                                                      "一行一个域名，不加 http(s):// 前缀。"),
                                       this));

    field_ = new QPlainTextEdit(this);
    field_->setObjectName(QStringLiteral("customDomainsInput"));
    field_->setPlaceholderText(QStringLiteral("google.com\ngithub.com\n..."));
    QFont mono = style::font(13);
    mono.setFamilies({QStringLiteral("Consolas"), QStringLiteral("DejaVu Sans Mono"),
                      QStringLiteral("Noto Sans Mono CJK SC"), QStringLiteral("Microsoft YaHei UI")});
    mono.setStyleHint(QFont::Monospace);
    field_->setFont(mono);
    field_->setTabChangesFocus(true);
    layout->addWidget(field_);
    // Re-fits the height whenever the text layout's size changes, so the box grows as lines are
    // typed.
    connect(field_->document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            &CustomProxyDomainsTile::fitHeight);

    save_ = addSaveButtonRow(layout, this, tr("保存"), QStringLiteral("saveDomainsButton"));
    connect(save_, &QPushButton::clicked, this,
            [this] { startWithoutWaiting(_save(), QStringLiteral("保存自定义代理域名")); });

    // Fills once from the controller, then fits the height to that content.
    _ensureInit();
    fitHeight();
}

void CustomProxyDomainsTile::_ensureInit()
{
    if (filled_)
        return;
    filled_ = true;
    field_->setPlainText(app_.customProxyDomains().join(u'\n'));
}

// Four lines at least, eight at most; beyond that the field scrolls.
void CustomProxyDomainsTile::fitHeight()
{
    // For a QPlainTextEdit the layout height is a count of lines; clamped to 4–8, so 2 lines give
    // 4 and 12 give 8.
    const qreal lines = std::clamp(field_->document()->documentLayout()->documentSize().height(), 4.0, 8.0);
    const int frame = field_->frameWidth() * 2 + field_->contentsMargins().top() + field_->contentsMargins().bottom();
    const int margin = int(field_->document()->documentMargin() * 2);
    // For example, 8 lines at an 18-pixel spacing give 144 pixels, plus the document margins, the
    // frame and 8 spare pixels.
    field_->setFixedHeight(int(lines * field_->fontMetrics().lineSpacing()) + margin + frame + 8);
}

void CustomProxyDomainsTile::setBusy(bool busy)
{
    if (busy)
        keepFocusWhileBusy(this);
    // Only the button is marked busy; the text box stays editable.
    save_->setBusy(busy, tr("保存中..."));
}

QCoro::Task<void> CustomProxyDomainsTile::_save()
{
    setBusy(true);
    // Splits on runs of newlines, commas, semicolons and whitespace. For example, "a.com,
    // b.com\n\nc.com" gives three pieces; pieces that are empty after trimming are dropped.
    static const QRegularExpression separators(QStringLiteral("[\\n,;\\s]+"),
                                               QRegularExpression::UseUnicodePropertiesOption);
    QStringList pieces;
    for (const QString &piece : field_->toPlainText().split(separators))
        if (!trimUnicode(piece).isEmpty())
            pieces.append(piece);
    // A local reference, so the controller is still reachable after the tile is gone.
    AppController &app = app_;
    QPointer<CustomProxyDomainsTile> self(this);
    QCoro::Task<void> saving = app.setCustomProxyDomains(pieces);
    const QString failureText = tr("保存失败: %1");
    const GuardedOutcome outcome = co_await runGuarded(this, std::move(saving), failureText);
    if (outcome == GuardedOutcome::screenGone)
        co_return;
    if (outcome == GuardedOutcome::succeeded) {
        const QStringList stored = app.customProxyDomains();
        // Replaces the typed text with the list as the controller stored it, one per line; the
        // toast counts the stored entries.
        self->field_->setPlainText(stored.join(u'\n'));
        toast(self, tr("已保存 %n 个自定义代理域名", nullptr, int(stored.size())), ToastKind::success);
    }
    // Reached after both success and failure, so the button is released either way.
    self->setBusy(false);
}

LatencyTile::LatencyTile(AppController &app, QWidget *parent) : QWidget(parent), app_(app)
{
    setObjectName(QStringLiteral("latencyTile"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);

    auto *switchRow = new QHBoxLayout;
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto *title = plainLabel(tr("自动选择"), this);
    title->setFont(style::font(14, QFont::Bold));
    texts->addWidget(title);
    texts->addWidget(explanationLabel(tr("测速后自动选用延迟最低的可用节点；连接时每 10 分钟测一次真实延迟。"), this));
    switchRow->addLayout(texts, 1);
    autoSelect_ = new ToggleSwitch(this);
    autoSelect_->setObjectName(QStringLiteral("autoSelectSwitch"));
    autoSelect_->setAccessibleName(tr("自动选择"));
    switchRow->addWidget(autoSelect_);
    layout->addLayout(switchRow);
    connect(autoSelect_, &ToggleSwitch::toggleRequested, this,
            [this](bool on) { startWithoutWaiting(_toggleAutoSelect(on), QStringLiteral("自动选择")); });

    auto *urlTitle = plainLabel(tr("测速地址"), this);
    urlTitle->setFont(style::font(14, QFont::Bold));
    layout->addWidget(urlTitle);
    probeUrl_ = new QLineEdit(this);
    probeUrl_->setObjectName(QStringLiteral("probeUrlInput"));
    probeUrl_->setAccessibleName(tr("测速地址"));
    probeUrl_->setFixedHeight(44);
    // Filled once at construction; this field does not follow later changes to the controller's
    // value.
    showProbeUrl(app_.probeUrl());
    layout->addWidget(probeUrl_);
    save_ = addSaveButtonRow(layout, this, tr("保存"), QStringLiteral("saveProbeUrlButton"));
    connect(save_, &QPushButton::clicked, this,
            [this] { startWithoutWaiting(_saveProbeUrl(), QStringLiteral("保存测速地址")); });
    // Sets the switch from the controller's current value.
    renderAutoSelect();
}

// From its start: the scheme and host are what tells one URL from another.
void LatencyTile::showProbeUrl(const QString &url)
{
    probeUrl_->setText(url);
    probeUrl_->setCursorPosition(0);
}

void LatencyTile::renderAutoSelect()
{
    // The switch reflects the controller's value, not the user's last tap.
    autoSelect_->setOn(app_.autoSelectNode());
}

QCoro::Task<void> LatencyTile::_toggleAutoSelect(bool on)
{
    QPointer<LatencyTile> self(this);
    QCoro::Task<void> switching = app_.setAutoSelectNode(on);
    const QString failureText = tr("设置失败: %1");
    const GuardedOutcome outcome = co_await runGuarded(this, std::move(switching), failureText);
    // Redrawn after success and after failure alike, so a refused change moves the switch back to
    // the stored value.
    if (outcome != GuardedOutcome::screenGone)
        self->renderAutoSelect();
}

QCoro::Task<void> LatencyTile::_saveProbeUrl()
{
    AppController &app = app_;
    QPointer<LatencyTile> self(this);
    // Only the button is made busy; the field stays editable.
    save_->setBusy(true, tr("保存中..."));
    QCoro::Task<void> saving = app.setProbeUrl(probeUrl_->text());
    // On a failure the field keeps what was typed, so it can be corrected.
    const QString failureText = tr("保存失败: %1");
    const GuardedOutcome outcome = co_await runGuarded(this, std::move(saving), failureText);
    if (outcome == GuardedOutcome::screenGone)
        co_return;
    if (outcome == GuardedOutcome::succeeded) {
        // On success the field shows the URL as the controller stored it, scrolled to its start.
        self->showProbeUrl(app.probeUrl());
        toast(self, tr("测速地址已保存"), ToastKind::success);
    }
    // The button is released after success or failure, unless the tile has gone.
    self->save_->setBusy(false, QString());
}

const QString CompatNotice::supportEmail = QStringLiteral("support@tarvo.app");

namespace {

// The options in the order shown. Each names itself in its own language, so
// they read the same whatever the interface's language is.
struct LanguageOption {
    QString text;
    UiLanguage language;
};

const QList<LanguageOption> &languageOptions()
{
    // Built once on first call; a position in this list is the combo box index that _choose
    // receives.
    static const QList<LanguageOption> options{
        {QStringLiteral("跟随系统"), UiLanguage::followSystem},
        {QStringLiteral("简体中文"), UiLanguage::chinese},
        {QStringLiteral("English"), UiLanguage::english},
    };
    return options;
}

} // namespace

LanguageTile::LanguageTile(PreferencesController &preferences, QWidget *parent)
    : QWidget(parent), preferences_(preferences)
{
    setObjectName(QStringLiteral("languageTile"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    choice_ = new QComboBox(this);
    choice_->setObjectName(QStringLiteral("languageChoice"));
    choice_->setAccessibleName(QStringLiteral("语言 / Language"));
    choice_->setFont(style::font(14));
    // The choice is saved at once: a wheel turned on the way down the
    // screen must not pick a language.
    takeWheelOnlyWithFocus(choice_);
    const UiLanguage stored = preferences_.uiLanguage();
    for (const LanguageOption &option : languageOptions()) {
        choice_->addItem(option.text);
        // The matching option becomes current; if the stored language matches none, Qt leaves the
        // first added item, 跟随系统, selected.
        if (option.language == stored)
            choice_->setCurrentIndex(choice_->count() - 1);
    }
    addDropDownArrow(choice_);
    layout->addWidget(choice_);
    restartNote_ = explanationLabel(tr("重新启动 Tarvo 后使用所选语言。"), this);
    restartNote_->setObjectName(QStringLiteral("languageRestartNote"));
    layout->addWidget(restartNote_);
    renderRestartNote();
    // activated fires only for choices made by the user, not for the setCurrentIndex above.
    connect(choice_, &QComboBox::activated, this,
            [this](int index) { startWithoutWaiting(_choose(index), QStringLiteral("界面语言")); });
}

QCoro::Task<void> LanguageTile::_choose(int index)
{
    // An index outside the list, e.g. -1, does nothing.
    if (index < 0 || index >= languageOptions().size())
        co_return;
    QPointer<LanguageTile> self(this);
    QCoro::Task<void> storing = preferences_.setUiLanguage(languageOptions().at(index).language);
    const QString failureText = tr("保存失败: %1");
    const GuardedOutcome outcome = co_await runGuarded(this, std::move(storing), failureText);
    // The note is redrawn after success and after failure, so it follows the stored preference.
    if (outcome != GuardedOutcome::screenGone)
        self->renderRestartNote();
}

void LanguageTile::renderRestartNote()
{
    // Shown only while the preferences report that the chosen language needs a restart.
    restartNote_->setVisible(preferences_.uiLanguageAwaitsRestart());
}

CompatNotice::CompatNotice(QWidget *parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("compatNotice"));
    // Lets the style sheet paint the frame's background.
    setAttribute(Qt::WA_StyledBackground);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 12, 14, 12);
    layout->setSpacing(10);
    auto *icon = plainLabel(this);
    icon->setPixmap(iconPixmap(Icon::warning, style::amber, 20));
    icon->setFixedSize(20, 20);
    layout->addWidget(icon, 0, Qt::AlignTop);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(4);
    auto *title = plainLabel(tr("兼容性提示"), this);
    title->setObjectName(QStringLiteral("compatTitle"));
    title->setFont(style::font(14, QFont::Bold));
    title->setStyleSheet(style::labelSheet(style::amber));
    // The support address is filled in for %1 after translation, so every language shows the same
    // address.
    auto *text = plainLabel(tr("请不要与 v2rayN、Clash、Shadowsocks 等其他代理软件同时运行。它们会争抢相同的本地端口"
                               "（20808 / 20809）和 Windows 系统代理设置，导致任一方连接失败或无法上网。\n"
                               "TUN 模式下，请先关闭其他代理软件的 TUN / 虚拟网卡。使用问题联系%1")
                                .arg(supportEmail),
                            this);
    text->setObjectName(QStringLiteral("compatText"));
    text->setWordWrap(true);
    text->setFont(style::font(13));
    text->setStyleSheet(style::labelSheet(style::text));
    // Selectable, so the address and port numbers can be copied.
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto *tunText = new QLabel(tr("TUN 模式可在 Windows 和 Linux 上使用（Linux 需要 nftables 和 polkit）。"
                                  "它会改动整台电脑的网络设置，这需要管理员权限，所以开启时系统会请求管理员密码。"),
                               this);
    tunText->setObjectName(QStringLiteral("compatTunText"));
    // Plain text, so nothing in the message is treated as rich-text markup.
    tunText->setTextFormat(Qt::PlainText);
    tunText->setWordWrap(true);
    tunText->setFont(style::font(13));
    tunText->setStyleSheet(style::labelSheet(style::text));
    texts->addWidget(title);
    texts->addWidget(text);
    texts->addWidget(tunText);
    layout->addLayout(texts, 1);
}

/*
 * Builds user-facing messages that are either literal text or a kind with argument messages.
 * messageForm gives each kind a source form with %N placeholders, and text() and sourceText() fill
 * those placeholders with the arguments, each rendered the same way, recursively down the argument
 * tree. text() looks each form up through Qt's translation system, while sourceText() keeps every
 * form as written, so the two renderings differ only in translation. Literal text is never
 * translated or filled in, and equality compares the kind, the text and the whole argument tree.
 */
#include "common/message.h"

#include <QCoreApplication>

namespace {

// `form` with each "%N" replaced by the Nth value, in one pass so that a
// value's own "%1" stays as it is.
QString filledIn(const QString &form, const QStringList &values)
{
    // Built in one left-to-right pass over the form; nothing already appended is scanned again.
    QString result;
    for (qsizetype i = 0; i < form.size(); ++i) {
        const QChar c = form.at(i);
        // Only one digit after "%" is read, so "%12" is placeholder 1 followed by a literal "2".
        if (c == u'%' && i + 1 < form.size() && form.at(i + 1).isDigit()) {
            // "%1" maps to index 0; "%0" gives -1 and stays in the output as written.
            const int index = form.at(i + 1).digitValue() - 1;
            // A placeholder without a value, such as "%3" with two values, is copied unchanged,
            // and a missing argument shows up as its raw placeholder.
            if (index >= 0 && index < values.size()) {
                // Values are inserted verbatim: form "a%2b%1" with values "x" and "%1" gives
                // "a%1bx", and the inserted "%1" is not filled again.
                result += values.at(index);
                // Skips the digit just used; continue skips the append below.
                ++i;
                continue;
            }
        }
        // Every other character, including a "%" at the end of the form or before a non-digit, is
        // copied as is.
        result += c;
    }
    return result;
}

} // namespace

Message::Message(QString text) : text_(std::move(text)) {}

// The first argument fills "%1", the second "%2", and so on; arguments beyond the form's
// placeholders are rendered but appear nowhere.
Message::Message(MessageKind kind, std::vector<Message> arguments) : kind_(kind), arguments_(std::move(arguments)) {}

// Renders the form as written in messageForm, with each argument's own sourceText(), so no level
// of the tree is translated.
QString Message::sourceText() const
{
    // Literal text returns before filledIn, so a "%1" inside it stays.
    if (kind_ == MessageKind::text)
        return text_;
    QStringList values;
    // Arguments are rendered first, depth first, and then placed into this level's form.
    for (const Message &argument : arguments_)
        values.append(argument.sourceText());
    // The forms are UTF-8 literals holding non-ASCII text, so they are decoded as UTF-8, not
    // Latin-1.
    return filledIn(QString::fromUtf8(messageForm(kind_)), values);
}

// The translated counterpart of sourceText(), built the same way level by level.
QString Message::text() const
{
    if (kind_ == MessageKind::text)
        return text_;
    QStringList values;
    for (const Message &argument : arguments_)
        values.append(argument.text());
    // When no translation is found, translate() returns the form itself decoded as UTF-8, so this
    // level then matches sourceText().
    return filledIn(QCoreApplication::translate(messageContext, messageForm(kind_)), values);
}

// text_ is compared for every kind and arguments are compared recursively, so two messages that
// render the same text but differ in kind or nesting are unequal.
bool operator==(const Message &a, const Message &b)
{
    return a.kind_ == b.kind_ && a.text_ == b.text_ && a.arguments_ == b.arguments_;
}

// Returns string literals with static lifetime; QT_TRANSLATE_NOOP marks each one for extraction
// under the "ServiceMessage" context and yields it unchanged, so text() finds translations only
// when messageContext names that same context.
const char *messageForm(MessageKind kind)
{
    switch (kind) {
    // text() and sourceText() return literal text before asking for a form, so they never reach
    // this one.
    case MessageKind::text:
        return "%1";
    case MessageKind::connectFailed:
        return QT_TRANSLATE_NOOP("ServiceMessage", "连接失败: %1");
    case MessageKind::subscriptionFailed:
        return QT_TRANSLATE_NOOP("ServiceMessage", "订阅失败: %1");
    case MessageKind::groupRefreshFailed:
        // Two arguments: the first fills "%1" ahead of the fixed words, the second "%2".
        return QT_TRANSLATE_NOOP("ServiceMessage", "%1更新失败: %2");
    case MessageKind::bothFailed:
        // Joins two argument messages, "%1" then "%2", with a fixed separator.
        return QT_TRANSLATE_NOOP("ServiceMessage", "%1；%2");
    case MessageKind::freeSubscription:
        return QT_TRANSLATE_NOOP("ServiceMessage", "免费订阅");
    case MessageKind::customSubscription:
        return QT_TRANSLATE_NOOP("ServiceMessage", "自定义订阅");
    case MessageKind::coreExitedDisconnected:
        // A form can mix fixed ASCII words such as "code" with its placeholders, and translators
        // see the whole form.
        return QT_TRANSLATE_NOOP("ServiceMessage", "核心已退出 (code %1)，已断开连接");
    case MessageKind::chooseNodeFirst:
        return QT_TRANSLATE_NOOP("ServiceMessage", "请先选择一个节点");
    case MessageKind::connectedTo:
        return QT_TRANSLATE_NOOP("ServiceMessage", "已连接 · %1");
    case MessageKind::disconnected:
        return QT_TRANSLATE_NOOP("ServiceMessage", "已断开");
    case MessageKind::subscriptionUpdated:
        return QT_TRANSLATE_NOOP("ServiceMessage", "订阅已更新，共 %1 个节点");
    case MessageKind::premiumLoaded:
        return QT_TRANSLATE_NOOP("ServiceMessage", "已加载 %1 个付费线路");
    case MessageKind::loggedOutDisconnected:
        return QT_TRANSLATE_NOOP("ServiceMessage", "已退出登录，连接已断开");
    case MessageKind::kickedOut:
        return QT_TRANSLATE_NOOP("ServiceMessage", "当前设备已被踢出，已断开连接");
    case MessageKind::proxyDomainsSaved:
        return QT_TRANSLATE_NOOP("ServiceMessage", "自定义代理域名已保存 (%1 个)");
    case MessageKind::latencyTestRunning:
        return QT_TRANSLATE_NOOP("ServiceMessage", "正在测速 %1 个节点…");
    case MessageKind::latencyResultsNotSaved:
        return QT_TRANSLATE_NOOP("ServiceMessage", "保存测速结果失败: %1");
    case MessageKind::latencyTestDone:
        return QT_TRANSLATE_NOOP("ServiceMessage", "测速完成");
    case MessageKind::automaticChoiceFailed:
        return QT_TRANSLATE_NOOP("ServiceMessage", "自动选择失败: %1");
    case MessageKind::latencyUrlNotWeb:
        return QT_TRANSLATE_NOOP("ServiceMessage", "测速地址须为 http:// 或 https:// 开头的网址");
    case MessageKind::notLoggedIn:
        return QT_TRANSLATE_NOOP("ServiceMessage", "未登录");
    case MessageKind::coreNotFound:
        // Three placeholders across embedded "\n" line breaks; with fewer than three arguments,
        // the unfilled ones stay literal.
        return QT_TRANSLATE_NOOP("ServiceMessage", "未找到核心可执行文件，请将 %1 放置到:\n  %2\n已尝试路径: %3 个");
    case MessageKind::portTaken:
        return QT_TRANSLATE_NOOP("ServiceMessage", "端口 %1 已被其他程序占用，无法连接");
    case MessageKind::portTakenBy:
        // Three arguments in order: port, program, then process id.
        return QT_TRANSLATE_NOOP("ServiceMessage", "端口 %1 已被其他程序 %2 (pid %3) 占用，无法连接");
    case MessageKind::leftoverCoreNotEnded:
        return QT_TRANSLATE_NOOP("ServiceMessage", "无法结束上次运行遗留的核心 (pid %1)");
    case MessageKind::coreExited:
        return QT_TRANSLATE_NOOP("ServiceMessage", "核心已退出 (code %1)");
    case MessageKind::coreStartTimedOut:
        return QT_TRANSLATE_NOOP("ServiceMessage", "核心启动超时");
    case MessageKind::realityKeyMissing:
        return QT_TRANSLATE_NOOP("ServiceMessage", "Reality 节点缺少 publicKey/pbk，节点链接不完整");
    case MessageKind::protocolUnsupported:
        return QT_TRANSLATE_NOOP("ServiceMessage", "不支持的协议: %1");
    case MessageKind::folderNotCreated:
        return QT_TRANSLATE_NOOP("ServiceMessage", "无法创建文件夹 %1");
    case MessageKind::noNodeAddressResolved:
        return QT_TRANSLATE_NOOP("ServiceMessage", "未能解析任何节点 IP，无法安全启用 TUN 模式");
    case MessageKind::tunAuthorisationRefused:
        return QT_TRANSLATE_NOOP("ServiceMessage", "TUN 模式需要管理员授权：授权已取消或被拒绝，TUN 模式未开启");
    case MessageKind::tunNoTransparentInbound:
        return QT_TRANSLATE_NOOP("ServiceMessage", "TUN 启动失败：核心未开启透明代理入口");
    case MessageKind::tunRelayFailed:
        return QT_TRANSLATE_NOOP("ServiceMessage", "TUN 启动失败：UDP 转发无法启动\n%1");
    case MessageKind::otherTunRunning:
        // The two adjacent literals join into one form at compile time, and that joined text is
        // the translation key.
        return QT_TRANSLATE_NOOP("ServiceMessage", "检测到系统中已有其他 TUN/虚拟网卡在运行：%1\n\n为避免与 v2rayN / Clash / sing-box "
                      "等代理软件互相抢占默认路由，请先关闭其它代理软件的 TUN 模式后再启用 Tarvo 的 TUN 模式。");
    case MessageKind::tunHelperMissing:
        // Four placeholders, the most in this table; filledIn reads at most "%9".
        return QT_TRANSLATE_NOOP("ServiceMessage", "未找到 %1，请从 %2\n下载 windows-amd64 版本，重命名为 %3 后放到:\n%4");
    case MessageKind::tunFailedWithOutput:
        return QT_TRANSLATE_NOOP("ServiceMessage", "TUN 启动失败 (exit=%1)\n%2");
    case MessageKind::tunFailed:
        return QT_TRANSLATE_NOOP("ServiceMessage", "TUN 启动失败 (exit=%1)");
    case MessageKind::tunNoLockWithLog:
        return QT_TRANSLATE_NOOP("ServiceMessage", "TUN 启动失败（脚本未生成锁文件）\n%1");
    case MessageKind::tunNoLock:
        return QT_TRANSLATE_NOOP("ServiceMessage", "TUN 启动失败（脚本未生成锁文件）");
    case MessageKind::tunNoLog:
        return QT_TRANSLATE_NOOP("ServiceMessage", "（无任何日志，可能 PowerShell 调用失败）\n目录: %1");
    case MessageKind::subscriptionHttpFailed:
        return QT_TRANSLATE_NOOP("ServiceMessage", "订阅请求失败: HTTP %1");
    case MessageKind::subscriptionEmpty:
        // A form without placeholders ignores any arguments; they are rendered but never shown.
        return QT_TRANSLATE_NOOP("ServiceMessage", "订阅内容为空");
    case MessageKind::subscriptionParsedEmpty:
        return QT_TRANSLATE_NOOP("ServiceMessage", "订阅解析为空，请检查订阅地址或格式");
    case MessageKind::premiumHttpFailed:
        return QT_TRANSLATE_NOOP("ServiceMessage", "拉取付费订阅失败: HTTP %1");
    case MessageKind::premiumAnswerUnknown:
        return QT_TRANSLATE_NOOP("ServiceMessage", "付费节点响应格式无法识别");
    case MessageKind::orderCreationAnswerBad:
        return QT_TRANSLATE_NOOP("ServiceMessage", "创建订单响应异常");
    case MessageKind::orderAnswerBad:
        return QT_TRANSLATE_NOOP("ServiceMessage", "订单响应异常");
    case MessageKind::paymentCodeMissing:
        return QT_TRANSLATE_NOOP("ServiceMessage", "未返回支付二维码");
    case MessageKind::unknownDevice:
        return QT_TRANSLATE_NOOP("ServiceMessage", "未知设备");
    case MessageKind::loginFailed:
        return QT_TRANSLATE_NOOP("ServiceMessage", "登录失败");
    case MessageKind::loginTokenEmpty:
        return QT_TRANSLATE_NOOP("ServiceMessage", "登录返回 token 为空");
    case MessageKind::registrationFailed:
        return QT_TRANSLATE_NOOP("ServiceMessage", "注册失败");
    case MessageKind::passwordResetFailed:
        return QT_TRANSLATE_NOOP("ServiceMessage", "找回密码失败");
    case MessageKind::answerNotUtf8:
        return QT_TRANSLATE_NOOP("ServiceMessage", "响应内容不是有效的 UTF-8 文本");
    case MessageKind::answerNotAscii:
        return QT_TRANSLATE_NOOP("ServiceMessage", "响应内容不是有效的 US-ASCII 文本");
    case MessageKind::idUnusable:
        // The escaped quotes belong to the form itself.
        return QT_TRANSLATE_NOOP("ServiceMessage", "编号不能为空、\".\" 或 \"..\"");
    case MessageKind::releaseInfoInvalid:
        return QT_TRANSLATE_NOOP("ServiceMessage", "更新信息无效: %1");
    case MessageKind::notJsonObject:
        return QT_TRANSLATE_NOOP("ServiceMessage", "不是 JSON 对象");
    case MessageKind::memberMissing:
        return QT_TRANSLATE_NOOP("ServiceMessage", "缺少 \"%1\"");
    case MessageKind::versionUnreadable:
        return QT_TRANSLATE_NOOP("ServiceMessage", "版本号 \"%1\" 无法识别");
    case MessageKind::installerNotWeb:
        return QT_TRANSLATE_NOOP("ServiceMessage", "安装程序的地址不是 http(s) 地址");
    case MessageKind::checksumMalformed:
        // The quoted name is fixed text, not a placeholder.
        return QT_TRANSLATE_NOOP("ServiceMessage", "\"sha256\" 应为 64 位十六进制数");
    case MessageKind::contentTooLarge:
        return QT_TRANSLATE_NOOP("ServiceMessage", "内容过大");
    case MessageKind::releaseInfoUnsigned:
        return QT_TRANSLATE_NOOP("ServiceMessage", "更新信息没有签名，已拒绝");
    case MessageKind::releaseSignatureInvalid:
        return QT_TRANSLATE_NOOP("ServiceMessage", "更新信息的签名无效，已拒绝");
    case MessageKind::releaseInfoHttpFailed:
        return QT_TRANSLATE_NOOP("ServiceMessage", "无法读取更新信息：服务器应答 HTTP %1");
    case MessageKind::releaseKeyInvalid:
        return QT_TRANSLATE_NOOP("ServiceMessage", "更新签名公钥无效 (应为 P-256 公钥)");
    case MessageKind::releaseSignatureUncheckable:
        return QT_TRANSLATE_NOOP("ServiceMessage", "无法检查更新签名");
    case MessageKind::downloadStalled:
        return QT_TRANSLATE_NOOP("ServiceMessage", "下载超时：%1 秒内没有收到数据");
    case MessageKind::downloadNetworkFailed:
        return QT_TRANSLATE_NOOP("ServiceMessage", "下载失败：网络错误");
    case MessageKind::downloadHttpFailed:
        return QT_TRANSLATE_NOOP("ServiceMessage", "下载失败：服务器应答 HTTP %1");
    case MessageKind::downloadIncomplete:
        return QT_TRANSLATE_NOOP("ServiceMessage", "下载不完整：收到 %1 / %2 字节");
    case MessageKind::installerNotWritten:
        return QT_TRANSLATE_NOOP("ServiceMessage", "无法写入安装程序: %1");
    case MessageKind::installerTooLarge:
        return QT_TRANSLATE_NOOP("ServiceMessage", "安装程序比更新信息所写的 %1 字节大，已停止下载");
    case MessageKind::installerChecksumWrong:
        return QT_TRANSLATE_NOOP("ServiceMessage", "安装程序的 SHA-256 校验值不符，已删除下载的文件");
    case MessageKind::downloadFileNotCreated:
        return QT_TRANSLATE_NOOP("ServiceMessage", "无法创建下载文件: %1");
    case MessageKind::installerNotStarted:
        return QT_TRANSLATE_NOOP("ServiceMessage", "无法启动安装程序");
    case MessageKind::updatedByPackageManager:
        return QT_TRANSLATE_NOOP("ServiceMessage", "此系统上的 Tarvo 由软件包管理器更新，请用它安装新版本");
    case MessageKind::connectionRefused:
        return QT_TRANSLATE_NOOP("ServiceMessage", "连接被拒绝");
    case MessageKind::serverNotFound:
        return QT_TRANSLATE_NOOP("ServiceMessage", "找不到服务器");
    case MessageKind::connectionTimedOut:
        return QT_TRANSLATE_NOOP("ServiceMessage", "连接超时");
    case MessageKind::connectionClosedEarly:
        return QT_TRANSLATE_NOOP("ServiceMessage", "连接被服务器中断");
    case MessageKind::tlsFailed:
        return QT_TRANSLATE_NOOP("ServiceMessage", "安全连接 (TLS) 失败");
    case MessageKind::requestCancelled:
        return QT_TRANSLATE_NOOP("ServiceMessage", "请求已取消");
    case MessageKind::networkUnavailable:
        return QT_TRANSLATE_NOOP("ServiceMessage", "网络不可用");
    case MessageKind::answerIncomplete:
        return QT_TRANSLATE_NOOP("ServiceMessage", "服务器的应答不完整");
    case MessageKind::proxyError:
        return QT_TRANSLATE_NOOP("ServiceMessage", "代理错误");
    case MessageKind::networkError:
        return QT_TRANSLATE_NOOP("ServiceMessage", "网络错误");
    case MessageKind::addressNotWeb:
        return QT_TRANSLATE_NOOP("ServiceMessage", "不支持的地址: 只能访问 http 或 https 地址");
    case MessageKind::headerHasControls:
        return QT_TRANSLATE_NOOP("ServiceMessage", "请求头 %1 含有换行等控制字符，未发送请求");
    case MessageKind::requestTimedOut:
        return QT_TRANSLATE_NOOP("ServiceMessage", "请求超时（%1 秒）");
    case MessageKind::answerTooLarge:
        return QT_TRANSLATE_NOOP("ServiceMessage", "服务器的应答超过 %1 的上限，已停止接收");
    case MessageKind::answerMalformed:
        return QT_TRANSLATE_NOOP("ServiceMessage", "服务器的应答格式错误");
    case MessageKind::byteCount:
        // Fills one number into a fixed unit word.
        return QT_TRANSLATE_NOOP("ServiceMessage", "%1 字节");
    case MessageKind::formatError:
        return QT_TRANSLATE_NOOP("ServiceMessage", "格式错误: %1");
    case MessageKind::unknownError:
        return QT_TRANSLATE_NOOP("ServiceMessage", "未知错误");
    case MessageKind::memberNotText:
        return QT_TRANSLATE_NOOP("ServiceMessage", "\"%1\" 应为文本");
    case MessageKind::memberNotInteger:
        return QT_TRANSLATE_NOOP("ServiceMessage", "\"%1\" 应为整数");
    case MessageKind::memberNotNumber:
        return QT_TRANSLATE_NOOP("ServiceMessage", "\"%1\" 应为数字");
    case MessageKind::memberNotObject:
        return QT_TRANSLATE_NOOP("ServiceMessage", "\"%1\" 应为对象");
    case MessageKind::memberNotArray:
        return QT_TRANSLATE_NOOP("ServiceMessage", "\"%1\" 应为数组");
    case MessageKind::memberNotBoolean:
        return QT_TRANSLATE_NOOP("ServiceMessage", "\"%1\" 应为布尔值");
    case MessageKind::memberOutOfRange:
        return QT_TRANSLATE_NOOP("ServiceMessage", "\"%1\" 超出范围");
    case MessageKind::memberMissingOrNotText:
        return QT_TRANSLATE_NOOP("ServiceMessage", "\"%1\" 缺失或不是文本");
    case MessageKind::memberMissingOrNotInteger:
        return QT_TRANSLATE_NOOP("ServiceMessage", "\"%1\" 缺失或不是整数");
    case MessageKind::userRecordNotObject:
        return QT_TRANSLATE_NOOP("ServiceMessage", "用户记录不是对象");
    case MessageKind::nodeRecordNotObject:
        return QT_TRANSLATE_NOOP("ServiceMessage", "节点记录不是对象");
    case MessageKind::accountInfoNotObject:
        return QT_TRANSLATE_NOOP("ServiceMessage", "账户信息应为对象");
    case MessageKind::membershipEndInvalid:
        return QT_TRANSLATE_NOOP("ServiceMessage", "会员到期时间无效");
    case MessageKind::hostNameUnreadable:
        return QT_TRANSLATE_NOOP("ServiceMessage", "无法读取本机的主机名");
    case MessageKind::sqliteMissing:
        return QT_TRANSLATE_NOOP("ServiceMessage", "SQLite 驱动 (QSQLITE) 不可用");
    case MessageKind::keychainTimedOut:
        return QT_TRANSLATE_NOOP("ServiceMessage", "系统钥匙串: %1 秒内没有响应");
    case MessageKind::keychainFailed:
        return QT_TRANSLATE_NOOP("ServiceMessage", "系统钥匙串: %1");
    case MessageKind::errorCode:
        return QT_TRANSLATE_NOOP("ServiceMessage", "错误 %1");
    case MessageKind::protectedValueNotDecrypted:
        return QT_TRANSLATE_NOOP("ServiceMessage", "无法解密受保护的值 %1");
    case MessageKind::protectedValueNotEncrypted:
        return QT_TRANSLATE_NOOP("ServiceMessage", "无法加密受保护的值 %1");
    }
    // Reached only for a value that matches no enumerator, since every listed kind returns above;
    // the empty form then renders as an empty string.
    return "";
}

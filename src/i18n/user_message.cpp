#include "i18n/user_message.h"

#include "common/errors.h"

#include <QCoreApplication>
#include <QList>
#include <QRegularExpression>

#include <algorithm>

namespace {

// What the services, models and controllers say, as they build it; "%1"…
// stand for the values put in.
constexpr const char *messageContext = "ServiceMessage";
constexpr const char *messageForms[] = {
    // Controllers
    QT_TRANSLATE_NOOP("ServiceMessage", "连接失败: %1"),
    QT_TRANSLATE_NOOP("ServiceMessage", "订阅失败: %1"),
    QT_TRANSLATE_NOOP("ServiceMessage", "%1更新失败: %2"),
    QT_TRANSLATE_NOOP("ServiceMessage", "免费订阅"),
    QT_TRANSLATE_NOOP("ServiceMessage", "自定义订阅"),
    QT_TRANSLATE_NOOP("ServiceMessage", "核心已退出 (code %1)，已断开连接"),
    QT_TRANSLATE_NOOP("ServiceMessage", "请先选择一个节点"),
    QT_TRANSLATE_NOOP("ServiceMessage", "已连接 · %1"),
    QT_TRANSLATE_NOOP("ServiceMessage", "已断开"),
    QT_TRANSLATE_NOOP("ServiceMessage", "订阅已更新，共 %1 个节点"),
    QT_TRANSLATE_NOOP("ServiceMessage", "已加载 %1 个付费线路"),
    QT_TRANSLATE_NOOP("ServiceMessage", "已退出登录，连接已断开"),
    QT_TRANSLATE_NOOP("ServiceMessage", "当前设备已被踢出，已断开连接"),
    QT_TRANSLATE_NOOP("ServiceMessage", "自定义代理域名已保存 (%1 个)"),
    QT_TRANSLATE_NOOP("ServiceMessage", "正在测速 %1 个节点…"),
    QT_TRANSLATE_NOOP("ServiceMessage", "保存测速结果失败: %1"),
    QT_TRANSLATE_NOOP("ServiceMessage", "测速完成"),
    QT_TRANSLATE_NOOP("ServiceMessage", "自动选择失败: %1"),
    QT_TRANSLATE_NOOP("ServiceMessage", "测速地址须为 http:// 或 https:// 开头的网址"),
    // Core and TUN
    QT_TRANSLATE_NOOP("ServiceMessage", "未找到核心可执行文件，请将 %1 放置到:\n  %2\n已尝试路径: %3 个"),
    QT_TRANSLATE_NOOP("ServiceMessage", "端口 %1 已被其他程序占用，无法连接"),
    QT_TRANSLATE_NOOP("ServiceMessage", "端口 %1 已被其他程序 %2 (pid %3) 占用，无法连接"),
    QT_TRANSLATE_NOOP("ServiceMessage", "无法结束上次运行遗留的核心 (pid %1)"),
    QT_TRANSLATE_NOOP("ServiceMessage", "核心已退出 (code %1)"),
    QT_TRANSLATE_NOOP("ServiceMessage", "核心启动超时"),
    QT_TRANSLATE_NOOP("ServiceMessage", "Reality 节点缺少 publicKey/pbk，节点链接不完整"),
    QT_TRANSLATE_NOOP("ServiceMessage", "不支持的协议: %1"),
    QT_TRANSLATE_NOOP("ServiceMessage", "无法创建文件夹 %1"),
    QT_TRANSLATE_NOOP("ServiceMessage", "未能解析任何节点 IP，无法安全启用 TUN 模式"),
    QT_TRANSLATE_NOOP("ServiceMessage", "TUN 模式需要管理员授权：授权已取消或被拒绝，TUN 模式未开启"),
    QT_TRANSLATE_NOOP("ServiceMessage", "TUN 启动失败：核心未开启透明代理入口"),
    QT_TRANSLATE_NOOP("ServiceMessage",
                      "检测到系统中已有其他 TUN/虚拟网卡在运行：%1\n\n为避免与 v2rayN / Clash / sing-box "
                      "等代理软件互相抢占默认路由，请先关闭其它代理软件的 TUN 模式后再启用 Tarvo 的 TUN 模式。"),
    QT_TRANSLATE_NOOP("ServiceMessage", "未找到 %1，请从 %2\n下载 windows-amd64 版本，重命名为 %3 后放到:\n%4"),
    QT_TRANSLATE_NOOP("ServiceMessage", "TUN 启动失败 (exit=%1)\n%2"),
    QT_TRANSLATE_NOOP("ServiceMessage", "TUN 启动失败 (exit=%1)"),
    QT_TRANSLATE_NOOP("ServiceMessage", "TUN 启动失败（脚本未生成锁文件）\n%1"),
    QT_TRANSLATE_NOOP("ServiceMessage", "TUN 启动失败（脚本未生成锁文件）"),
    QT_TRANSLATE_NOOP("ServiceMessage", "（无任何日志，可能 PowerShell 调用失败）\n目录: %1"),
    // Subscriptions and the account backend
    QT_TRANSLATE_NOOP("ServiceMessage", "订阅请求失败: HTTP %1"),
    QT_TRANSLATE_NOOP("ServiceMessage", "订阅内容为空"),
    QT_TRANSLATE_NOOP("ServiceMessage", "订阅解析为空，请检查订阅地址或格式"),
    QT_TRANSLATE_NOOP("ServiceMessage", "拉取付费订阅失败: HTTP %1"),
    QT_TRANSLATE_NOOP("ServiceMessage", "付费节点响应格式无法识别"),
    QT_TRANSLATE_NOOP("ServiceMessage", "创建订单响应异常"),
    QT_TRANSLATE_NOOP("ServiceMessage", "订单响应异常"),
    QT_TRANSLATE_NOOP("ServiceMessage", "未返回支付二维码"),
    QT_TRANSLATE_NOOP("ServiceMessage", "未知设备"),
    QT_TRANSLATE_NOOP("ServiceMessage", "登录失败"),
    QT_TRANSLATE_NOOP("ServiceMessage", "登录返回 token 为空"),
    QT_TRANSLATE_NOOP("ServiceMessage", "注册失败"),
    QT_TRANSLATE_NOOP("ServiceMessage", "找回密码失败"),
    QT_TRANSLATE_NOOP("ServiceMessage", "未登录"),
    QT_TRANSLATE_NOOP("ServiceMessage", "响应内容不是有效的 UTF-8 文本"),
    QT_TRANSLATE_NOOP("ServiceMessage", "响应内容不是有效的 US-ASCII 文本"),
    QT_TRANSLATE_NOOP("ServiceMessage", "编号不能为空、\".\" 或 \"..\""),
    // Updates
    QT_TRANSLATE_NOOP("ServiceMessage", "更新信息无效: %1"),
    QT_TRANSLATE_NOOP("ServiceMessage", "不是 JSON 对象"),
    QT_TRANSLATE_NOOP("ServiceMessage", "缺少 \"%1\""),
    QT_TRANSLATE_NOOP("ServiceMessage", "版本号 \"%1\" 无法识别"),
    QT_TRANSLATE_NOOP("ServiceMessage", "安装程序的地址不是 http(s) 地址"),
    QT_TRANSLATE_NOOP("ServiceMessage", "\"sha256\" 应为 64 位十六进制数"),
    QT_TRANSLATE_NOOP("ServiceMessage", "内容过大"),
    QT_TRANSLATE_NOOP("ServiceMessage", "更新信息没有签名，已拒绝"),
    QT_TRANSLATE_NOOP("ServiceMessage", "更新信息的签名无效，已拒绝"),
    QT_TRANSLATE_NOOP("ServiceMessage", "无法读取更新信息：服务器应答 HTTP %1"),
    QT_TRANSLATE_NOOP("ServiceMessage", "更新签名公钥无效 (应为 P-256 公钥)"),
    QT_TRANSLATE_NOOP("ServiceMessage", "下载超时：%1 秒内没有收到数据"),
    QT_TRANSLATE_NOOP("ServiceMessage", "下载失败：网络错误"),
    QT_TRANSLATE_NOOP("ServiceMessage", "下载失败：服务器应答 HTTP %1"),
    QT_TRANSLATE_NOOP("ServiceMessage", "下载不完整：收到 %1 / %2 字节"),
    QT_TRANSLATE_NOOP("ServiceMessage", "无法写入安装程序: %1"),
    QT_TRANSLATE_NOOP("ServiceMessage", "安装程序比更新信息所写的 %1 字节大，已停止下载"),
    QT_TRANSLATE_NOOP("ServiceMessage", "安装程序的 SHA-256 校验值不符，已删除下载的文件"),
    QT_TRANSLATE_NOOP("ServiceMessage", "无法创建下载文件: %1"),
    QT_TRANSLATE_NOOP("ServiceMessage", "无法启动安装程序"),
    QT_TRANSLATE_NOOP("ServiceMessage", "此系统上的 Tarvo 由软件包管理器更新，请用它安装新版本"),
    // The network
    QT_TRANSLATE_NOOP("ServiceMessage", "连接被拒绝"),
    QT_TRANSLATE_NOOP("ServiceMessage", "找不到服务器"),
    QT_TRANSLATE_NOOP("ServiceMessage", "连接超时"),
    QT_TRANSLATE_NOOP("ServiceMessage", "连接被服务器中断"),
    QT_TRANSLATE_NOOP("ServiceMessage", "安全连接 (TLS) 失败"),
    QT_TRANSLATE_NOOP("ServiceMessage", "请求已取消"),
    QT_TRANSLATE_NOOP("ServiceMessage", "网络不可用"),
    QT_TRANSLATE_NOOP("ServiceMessage", "服务器的应答不完整"),
    QT_TRANSLATE_NOOP("ServiceMessage", "代理错误"),
    QT_TRANSLATE_NOOP("ServiceMessage", "网络错误"),
    QT_TRANSLATE_NOOP("ServiceMessage", "不支持的地址: 只能访问 http 或 https 地址"),
    QT_TRANSLATE_NOOP("ServiceMessage", "请求头 %1 含有换行等控制字符，未发送请求"),
    QT_TRANSLATE_NOOP("ServiceMessage", "请求超时（%1 秒）"),
    QT_TRANSLATE_NOOP("ServiceMessage", "服务器的应答超过 %1 的上限，已停止接收"),
    QT_TRANSLATE_NOOP("ServiceMessage", "服务器的应答格式错误"),
    // Data of the wrong shape
    QT_TRANSLATE_NOOP("ServiceMessage", "格式错误: %1"),
    QT_TRANSLATE_NOOP("ServiceMessage", "未知错误"),
    QT_TRANSLATE_NOOP("ServiceMessage", "\"%1\" 应为文本"),
    QT_TRANSLATE_NOOP("ServiceMessage", "\"%1\" 应为整数"),
    QT_TRANSLATE_NOOP("ServiceMessage", "\"%1\" 应为数字"),
    QT_TRANSLATE_NOOP("ServiceMessage", "\"%1\" 应为对象"),
    QT_TRANSLATE_NOOP("ServiceMessage", "\"%1\" 应为数组"),
    QT_TRANSLATE_NOOP("ServiceMessage", "\"%1\" 应为布尔值"),
    QT_TRANSLATE_NOOP("ServiceMessage", "\"%1\" 超出范围"),
    QT_TRANSLATE_NOOP("ServiceMessage", "\"%1\" 缺失或不是文本"),
    QT_TRANSLATE_NOOP("ServiceMessage", "\"%1\" 缺失或不是整数"),
    QT_TRANSLATE_NOOP("ServiceMessage", "用户记录不是对象"),
    QT_TRANSLATE_NOOP("ServiceMessage", "节点记录不是对象"),
    QT_TRANSLATE_NOOP("ServiceMessage", "账户信息应为对象"),
    QT_TRANSLATE_NOOP("ServiceMessage", "会员到期时间无效"),
    // The machine
    QT_TRANSLATE_NOOP("ServiceMessage", "无法读取本机的主机名"),
    QT_TRANSLATE_NOOP("ServiceMessage", "SQLite 驱动 (QSQLITE) 不可用"),
    QT_TRANSLATE_NOOP("ServiceMessage", "系统钥匙串: %1 秒内没有响应"),
    QT_TRANSLATE_NOOP("ServiceMessage", "系统钥匙串: %1"),
    QT_TRANSLATE_NOOP("ServiceMessage", "错误 %1"),
    QT_TRANSLATE_NOOP("ServiceMessage", "无法解密受保护的值 %1"),
    QT_TRANSLATE_NOOP("ServiceMessage", "无法加密受保护的值 %1"),
};

const QString programmerPrefix = QStringLiteral("Exception: ");
// Several messages in one, as the subscription refresh reports them.
const QString listSeparator = QStringLiteral("；");

// One message form: its source text and the pattern that finds its values.
struct MessageForm {
    const char *source;
    QRegularExpression pattern;
    int fixedLength;
};

MessageForm compile(const char *source)
{
    static const QRegularExpression placeholder(QStringLiteral("%\\d"));
    const QString text = QString::fromUtf8(source);
    QString pattern = QStringLiteral("^");
    int fixedLength = 0;
    qsizetype at = 0;
    for (QRegularExpressionMatchIterator it = placeholder.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        const QString fixed = text.mid(at, match.capturedStart() - at);
        pattern += QRegularExpression::escape(fixed) + QStringLiteral("(.+?)");
        fixedLength += int(fixed.size());
        at = match.capturedEnd();
    }
    pattern += QRegularExpression::escape(text.mid(at)) + u'$';
    fixedLength += int(text.size() - at);
    return {source, QRegularExpression(pattern, QRegularExpression::DotMatchesEverythingOption), fixedLength};
}

// The forms with the most fixed text first, so that the most specific one
// wins where several fit.
const QList<MessageForm> &messageFormList()
{
    static const QList<MessageForm> forms = [] {
        QList<MessageForm> list;
        for (const char *source : messageForms)
            list.append(compile(source));
        std::stable_sort(list.begin(), list.end(),
                         [](const MessageForm &a, const MessageForm &b) { return a.fixedLength > b.fixedLength; });
        return list;
    }();
    return forms;
}

// `form` with each "%N" replaced by the Nth value, in one pass so that a
// value's own "%1" stays as it is.
QString filledIn(const QString &form, const QStringList &values)
{
    QString result;
    for (qsizetype i = 0; i < form.size(); ++i) {
        const QChar c = form.at(i);
        if (c == u'%' && i + 1 < form.size() && form.at(i + 1).isDigit()) {
            const int index = form.at(i + 1).digitValue() - 1;
            if (index >= 0 && index < values.size()) {
                result += values.at(index);
                ++i;
                continue;
            }
        }
        result += c;
    }
    return result;
}

} // namespace

QString userMessage(const QString &message)
{
    if (message.contains(listSeparator)) {
        QStringList parts = message.split(listSeparator);
        for (QString &part : parts)
            part = userMessage(part);
        return parts.join(QCoreApplication::translate("ServiceMessage", "；"));
    }
    const QString text = message.startsWith(programmerPrefix) ? message.mid(programmerPrefix.size()) : message;
    for (const MessageForm &form : messageFormList()) {
        const QRegularExpressionMatch match = form.pattern.match(text);
        if (!match.hasMatch())
            continue;
        QStringList values;
        for (int i = 1; i <= match.lastCapturedIndex(); ++i)
            values.append(userMessage(match.captured(i)));
        return filledIn(QCoreApplication::translate(messageContext, form.source), values);
    }
    return text;
}

QString userMessage(std::exception_ptr error)
{
    return userMessage(errorText(error));
}

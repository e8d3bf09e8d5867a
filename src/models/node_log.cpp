#include "models/node_log.h"

#include "common/credential_mask.h"
#include "common/json.h"
#include "models/node_fields.h"

#include <array>

namespace {

QString logText(const QString &text)
{
    return text;
}

QString logText(int number)
{
    return QString::number(number);
}

QString logText(const std::optional<QString> &text)
{
    return text ? *text : QStringLiteral("null");
}

QString logText(const std::optional<int> &number)
{
    return number ? QString::number(*number) : QStringLiteral("null");
}

QString logText(bool flag)
{
    return flag ? QStringLiteral("true") : QStringLiteral("false");
}

QString logText(const RawParams &raw)
{
    return dumpCompact(raw.document());
}

// A credential member as the log shows it.
QString maskedLogText(const std::optional<QString> &text, NodeCredentials credentials)
{
    return text || credentials == NodeCredentials::hidden ? maskedCredential() : QStringLiteral("null");
}

QString maskedLogText(const RawParams &raw, NodeCredentials credentials)
{
    return credentials == NodeCredentials::hidden ? maskedCredential() : maskedRawParams(raw);
}

template <typename Value>
QString maskedLogText(const Value &, NodeCredentials)
{
    return maskedCredential();
}

} // namespace

QString nodeLogLine(const QString &label, qsizetype index, const ProxyNode &node, NodeCredentials credentials)
{
    std::array<QString, nodeLogFieldCount> members;
    forEachNodeField([&](const auto &field) {
        if (field.logPosition < 0)
            return;
        const auto &value = node.*field.member;
        members[size_t(field.logPosition)] = QString::fromLatin1(field.key.data(), qsizetype(field.key.size()))
            + u'=' + (field.credential ? maskedLogText(value, credentials) : logText(value));
    });
    // Plain concatenation: a name holding "%1" must come out as it is.
    QString line = u'[' + label + QStringLiteral("][") + QString::number(index) + QStringLiteral("] ");
    for (size_t i = 0; i < members.size(); ++i) {
        if (i > 0)
            line += QStringLiteral(", ");
        line += members[i];
    }
    return line;
}

QStringList nodeLogLines(const QString &label, const QList<ProxyNode> &nodes, NodeCredentials credentials)
{
    QStringList lines;
    lines.reserve(nodes.size() + 2);
    lines.append(QStringLiteral("========== ") + label + QStringLiteral(" 解析结果: ") + QString::number(nodes.size())
                 + QStringLiteral(" 个 =========="));
    for (qsizetype i = 0; i < nodes.size(); ++i)
        lines.append(nodeLogLine(label, i, nodes[i], credentials));
    lines.append(QStringLiteral("========== ") + label + QStringLiteral(" 解析结果结束 =========="));
    return lines;
}

QString maskedRawParams(const RawParams &raw)
{
    // Parsed links keep their parameters as compact JSON text, which is
    // masked as it is.
    if (const std::string_view text = raw.compactJson(); !text.empty())
        if (const std::optional<std::string> masked = withCredentialsMaskedText(text, linkCredentials))
            return fromJsonString(*masked);
    return dumpCompact(withCredentialsMasked(raw.document(), linkCredentials));
}

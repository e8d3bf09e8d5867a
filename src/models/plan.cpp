#include "models/plan.h"

#include "common/json.h"
#include "common/json_members.h"
#include "common/text.h"

#include <QLocale>
#include <QRegularExpression>

#include <cmath>
#include <limits>

namespace {

int digitValue(QChar c, int base)
{
    const char16_t u = c.unicode();
    int value = -1;
    if (u >= u'0' && u <= u'9')
        value = u - u'0';
    else if (u >= u'a' && u <= u'f')
        value = u - u'a' + 10;
    else if (u >= u'A' && u <= u'F')
        value = u - u'A' + 10;
    return value < base ? value : -1;
}

std::optional<qint64> integerPart(double value)
{
    if (!std::isfinite(value))
        return std::nullopt;
    const double truncated = std::trunc(value);
    // 2^63 is exactly representable; anything at or beyond it does not fit.
    if (truncated >= 9223372036854775808.0 || truncated < -9223372036854775808.0)
        return std::nullopt;
    return qint64(truncated);
}

std::optional<double> parseDecimalText(const QString &text)
{
    static const QRegularExpression decimal(QStringLiteral(R"(^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$)"));
    const QString trimmed = trimUnicode(text);
    if (!decimal.match(trimmed).hasMatch())
        return std::nullopt;
    bool ok = false;
    const double value = QLocale::c().toDouble(trimmed, &ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<BackendNumber> jsonNumber(const Json &value)
{
    if (value.is_number_integer()) {
        if (value.is_number_unsigned() && value.get<quint64>() > quint64(std::numeric_limits<qint64>::max()))
            return BackendNumber(double(value.get<quint64>()));
        return BackendNumber(value.get<qint64>());
    }
    if (value.is_number_float())
        return BackendNumber(value.get<double>());
    return std::nullopt;
}

} // namespace

QString numberText(const BackendNumber &number)
{
    if (const auto *integer = std::get_if<qint64>(&number))
        return QString::number(*integer);
    const double value = std::get<double>(number);
    QString text = QString::number(value, 'g', QLocale::FloatingPointShortest);
    if (std::isfinite(value) && !text.contains(u'.') && !text.contains(u'e'))
        text += QStringLiteral(".0");
    return text;
}

std::optional<qint64> parseIntegerText(QStringView text)
{
    const QString trimmed = trimUnicode(text);
    QStringView rest(trimmed);
    bool negative = false;
    if (!rest.isEmpty() && (rest.front() == u'+' || rest.front() == u'-')) {
        negative = rest.front() == u'-';
        rest = rest.sliced(1);
    }
    int base = 10;
    if (rest.startsWith(QLatin1String("0x"))) {
        base = 16;
        rest = rest.sliced(2);
    }
    if (rest.isEmpty())
        return std::nullopt;
    // Accumulated as a magnitude, so the most negative value still fits.
    const quint64 limit = negative ? quint64(std::numeric_limits<qint64>::max()) + 1
                                   : quint64(std::numeric_limits<qint64>::max());
    quint64 magnitude = 0;
    for (QChar c : rest) {
        const int digit = digitValue(c, base);
        if (digit < 0)
            return std::nullopt;
        if (magnitude > (limit - quint64(digit)) / quint64(base))
            return std::nullopt;
        magnitude = magnitude * quint64(base) + quint64(digit);
    }
    if (negative)
        return magnitude == limit ? std::numeric_limits<qint64>::min() : -qint64(magnitude);
    return qint64(magnitude);
}

std::optional<qint64> lenientInteger(const Json &value)
{
    if (value.is_number_integer()) {
        if (value.is_number_unsigned() && value.get<quint64>() > quint64(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        return value.get<qint64>();
    }
    if (value.is_number_float())
        return integerPart(value.get<double>());
    if (value.is_string())
        return parseIntegerText(fromJsonString(value.get_ref<const std::string &>()));
    return std::nullopt;
}

BackendNumber lenientNumber(const Json &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return qint64(0);
    if (const std::optional<BackendNumber> number = jsonNumber(*it))
        return *number;
    if (it->is_string()) {
        const QString text = fromJsonString(it->get_ref<const std::string &>());
        if (const std::optional<qint64> integer = parseIntegerText(text))
            return *integer;
        if (const std::optional<double> decimal = parseDecimalText(text))
            return *decimal;
    }
    return qint64(0);
}

Plan Plan::fromJson(const Json &object)
{
    Plan plan;
    if (!object.is_object())
        return plan;
    plan.key = memberText(object, "key").value_or(memberText(object, "id").value_or(QString()));
    plan.label = memberText(object, "label").value_or(memberText(object, "name").value_or(QString()));
    plan.price = lenientNumber(object, "price");
    for (const char *key : {"duration", "days"}) {
        if (auto it = object.find(key); it != object.end())
            plan.days = lenientInteger(*it);
        if (plan.days)
            break;
    }
    plan.description = memberText(object, "description");
    return plan;
}

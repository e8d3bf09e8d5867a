#pragma once

#include <QString>

#include <exception>

// The form of a message a service or controller built that a person reads:
// without the "Exception: " of the text form, in the interface's language.
// Messages with values ("端口 %1 已被其他程序占用，无法连接") are recognised by
// their fixed parts; the values are kept, and messages nested in them
// ("连接失败: Exception: 核心启动超时") are treated the same way. A message
// nobody has written a translation for is shown as it is.
QString userMessage(const QString &message);
QString userMessage(std::exception_ptr error);

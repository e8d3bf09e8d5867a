#include "common/errors.h"

#include <gtest/gtest.h>

#include <stdexcept>

TEST(ErrorText, EachKindHasItsOwnTextForm)
{
    EXPECT_EQ(errorText(AppException(QStringLiteral("未找到节点"))), QStringLiteral("Exception: 未找到节点"));
    EXPECT_EQ(errorText(ApiException(401, QStringLiteral("登录已过期"))), QStringLiteral("登录已过期"));
    EXPECT_EQ(errorText(PlatformError(QStringLiteral("Connection refused"))), QStringLiteral("Connection refused"));
    EXPECT_EQ(errorText(std::runtime_error("boom")), QStringLiteral("boom"));
}

TEST(ErrorText, WorksThroughAnExceptionPointer)
{
    std::exception_ptr captured;
    try {
        throw AppException(QStringLiteral("端口被占用"));
    } catch (...) {
        captured = std::current_exception();
    }
    EXPECT_EQ(errorText(captured), QStringLiteral("Exception: 端口被占用"));
    EXPECT_EQ(errorText(std::exception_ptr()), QString());
    try {
        throw 42;
    } catch (...) {
        EXPECT_FALSE(errorText(std::current_exception()).isEmpty());
    }
}

TEST(ErrorText, ApiExceptionKeepsItsStatus)
{
    const ApiException error(403, QStringLiteral("无权限"));
    EXPECT_EQ(error.statusCode(), 403);
    EXPECT_STREQ(error.what(), "无权限");
}

#pragma once

#include <QString>

#include <cstdint>

// A small fixed-seed generator (xorshift), so every run of a benchmark works
// on the same generated input.
class FixedRandom {
public:
    std::uint32_t next()
    {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        return std::uint32_t(state_ >> 16);
    }
    int below(int bound) { return int(next() % std::uint32_t(bound)); }
    QString hex(int digits)
    {
        QString out;
        for (int i = 0; i < digits; ++i)
            out.append(QLatin1Char("0123456789abcdef"[below(16)]));
        return out;
    }
    QString uuid()
    {
        return hex(8) + u'-' + hex(4) + QStringLiteral("-4") + hex(3) + QStringLiteral("-a") + hex(3) + u'-'
            + hex(12);
    }
    // Characters of the URL-safe Base64 alphabet.
    QString token(int length)
    {
        static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
        QString out;
        for (int i = 0; i < length; ++i)
            out.append(QLatin1Char(alphabet[below(64)]));
        return out;
    }

private:
    std::uint64_t state_ = 0x9E3779B97F4A7C15ull;
};

#pragma once
#include <cstdint>

// Right and Bottom are exclusive: width = Right - Left, height = Bottom - Top.
struct TRect {
    int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
    int32_t Width() const { return Right - Left; }
    int32_t Height() const { return Bottom - Top; }
    friend bool operator==(const TRect&, const TRect&) = default;
};

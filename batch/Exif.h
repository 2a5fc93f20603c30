#pragma once
// The one EXIF field the conversion can use: the orientation tag, which says how the stored
// picture is to be turned or mirrored for viewing.

#include <cstdint>
#include <span>

// The orientation (1 to 8) of the first EXIF segment (APP1 "Exif") before the picture's first
// scan; 1, the picture as stored, where there is none or it holds no valid value.
//   1 as stored      2 mirrored left-right   3 turned 180°   4 mirrored top-bottom
//   5 mirrored about the main diagonal (transposed)          6 turned 90° clockwise
//   7 mirrored about the other diagonal                       8 turned 90° anticlockwise
int ExifOrientation(std::span<const uint8_t> jpeg);

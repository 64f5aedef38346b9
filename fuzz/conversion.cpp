// The coordinate conversion fed hostile calibrations: NaN, infinities,
// huge and tiny values, repeated and collinear points, skewed grids, any
// stored count and any screen size.
//
// Input (little endian, missing bytes read as zero):
//   bytes 0-3   screen width (int32)     bytes 4-7   screen height (int32)
//   byte  8     stored count (signed)
//   bytes 9-328 the 20 measured positions, x and y as doubles
//   then        device positions to convert, x and y as doubles (64 at most)
//
// Checked, beyond the sanitizers (UBSan's float-cast-overflow catches a
// double that does not fit the int it becomes):
// - The screen targets of the grid lie on the screen (for a size >= 0).
// - The cell that a position is placed in is a cell of the grid.
// - Every converted position lies within 0..width x 0..height (0 for a
//   negative size), and converting again gives the same pixel.
// - A sane calibration made from the same bytes (a grid of 4, 9, 12 or 20
//   points in straight, unevenly spaced columns and rows of board
//   positions, on a screen of 1 to 8192 pixels a side) converts each of its
//   own points onto its screen target.
#include "calib/Conversion.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

void Check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

struct Input
{
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    void Read(void* out, size_t n)
    {
        unsigned char* p = static_cast<unsigned char*>(out);
        for (size_t i = 0; i < n; ++i)
            p[i] = at < size ? data[at++] : 0;
    }
    int32_t Int32()
    {
        uint8_t b[4];
        Read(b, 4);
        return static_cast<int32_t>(static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                                    static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24);
    }
    double Double()
    {
        double v;
        Read(&v, sizeof v);
        return v;
    }
};

constexpr size_t HEADER = 9 + CONVERSION_DOT_MAX * 16;
constexpr int MAX_QUERIES = 64;

int Word(const uint8_t* data, size_t size, size_t at)
{
    return (at < size ? data[at] : 0) | (at + 1 < size ? data[at + 1] : 0) << 8;
}

void CheckSaneCalibration(const uint8_t* data, size_t size)
{
    static const int COUNTS[4] = {4, 9, 12, 20};
    const int count = COUNTS[(size > 8 ? data[8] : 0) & 3];
    CConversion conv("SkribWorkZIW");
    conv.ReadScreen(1 + Word(data, size, 0) % 8192, 1 + Word(data, size, 4) % 8192);
    conv.m_dotNum = count;
    int columns = 0, rows = 0;
    CConversionBase::GridSize(count, columns, rows);
    // Column and row positions increase by 1 to 8000 from 100: within 0..65535.
    double xs[5], ys[4];
    double x = 100, y = 100;
    for (int c = 0; c < columns; ++c)
        xs[c] = x += 1 + Word(data, size, 9 + 2 * c) % 8000;
    for (int r = 0; r < rows; ++r)
        ys[r] = y += 1 + Word(data, size, 19 + 2 * r) % 8000;
    for (int c = 0; c < columns; ++c)
        for (int r = 0; r < rows; ++r)
            conv.m_dot[c * rows + r] = wxRealPoint(xs[c], ys[r]);
    conv.ReadPosition();
    for (int k = 0; k < count; ++k) {
        const wxPoint p = conv.Conversion(conv.m_dot[k]);
        Check(p.x == static_cast<int>(conv.m_pos[k].x) && p.y == static_cast<int>(conv.m_pos[k].y));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Input in{data, size};
    const int width = in.Int32();
    const int height = in.Int32();
    int8_t count;
    in.Read(&count, 1);

    CConversion conv("SkribWorkZIW");
    conv.ReadScreen(width, height);
    conv.m_dotNum = count;
    for (int i = 0; i < CONVERSION_DOT_MAX; ++i) {
        conv.m_dot[i].x = in.Double();
        conv.m_dot[i].y = in.Double();
    }
    conv.ReadPosition();

    int columns = 0, rows = 0;
    CConversionBase::GridSize(count, columns, rows);
    Check(columns >= 2 && rows >= 2 && columns * rows <= CONVERSION_DOT_MAX);
    for (int k = 0; k < columns * rows; ++k) {
        if (width >= 0)
            Check(conv.m_pos[k].x >= 0 && conv.m_pos[k].x <= width);
        if (height >= 0)
            Check(conv.m_pos[k].y >= 0 && conv.m_pos[k].y <= height);
    }

    const int maxX = width > 0 ? width : 0;
    const int maxY = height > 0 ? height : 0;
    for (int q = 0; q < MAX_QUERIES && (q == 0 || in.at < size); ++q) {
        wxRealPoint dev;
        dev.x = in.Double();
        dev.y = in.Double();
        int c = -1, r = -1;
        conv.FindCell(dev, c, r);
        Check(c >= 0 && c <= columns - 2 && r >= 0 && r <= rows - 2);
        const wxPoint p = conv.Conversion(dev);
        Check(p.x >= 0 && p.x <= maxX && p.y >= 0 && p.y <= maxY);
        const wxPoint again = conv.Conversion(dev);
        Check(again.x == p.x && again.y == p.y);
    }
    static_assert(HEADER == 329, "the layout above");

    CheckSaneCalibration(data, size);
    return 0;
}

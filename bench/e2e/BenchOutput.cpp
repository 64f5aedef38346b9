/*
 * Builds printf-style text into strings, sends each progress line to standard error with a prefix
 * and, while g_details is set, to the details file, and renders the table's rows as Markdown in
 * the order they were added.
 */
#include "bench/e2e/BenchOutput.h"

#include <cstdarg>

FILE* g_details = nullptr;

namespace {

std::string FormatArgs(const char* format, va_list args)
{
    va_list copy;
    va_copy(copy, args);
    // The length is measured on a copy because a va_list can be used only once; an empty or failed
    // format gives an empty string.
    const int length = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (length <= 0)
        return std::string();
    std::string text(static_cast<size_t>(length) + 1, '\0');
    vsnprintf(&text[0], text.size(), format, args);
    text.resize(static_cast<size_t>(length));
    return text;
}

} // namespace

std::string Format(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text = FormatArgs(format, args);
    va_end(args);
    return text;
}

void Note(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const std::string line = FormatArgs(format, args);
    va_end(args);
    fprintf(stderr, "bench: %s\n", line.c_str());
    if (g_details) {
        fprintf(g_details, "%s\n", line.c_str());
        // Flushed per line so the file holds everything noted so far.
        fflush(g_details);
    }
}

std::string CTable::Markdown() const
{
    std::string text = "| Benchmark | Driver | Baseline / reference | Ratio | Target | Met |\n"
                       "| --- | --- | --- | --- | --- | --- |\n";
    for (const Row& r : m_rows)
        text += "| " + r.name + " | " + r.driver + " | " + r.baseline + " | " + r.ratio + " | " + r.target + " | " +
                r.verdict + " |\n";
    return text;
}

std::string YesNo(bool met)
{
    return met ? "yes" : "**no**";
}

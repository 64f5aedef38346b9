// The benchmark's output: printf-style text, the lines of progress (on
// standard error and in the details file) and the table of results that the
// run prints at the end.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

// The details file (--details), when open: every line of progress goes there too.
extern FILE* g_details;

std::string Format(const char* format, ...);

// A line of progress on standard error and in the details file, whole
// however long it is.
void Note(const char* format, ...);

// One row of the table of results.
struct Row
{
    std::string name, driver, baseline, ratio, target, verdict;
};

// The table of results, as Markdown.
class CTable
{
public:
    void Add(const Row& row) { m_rows.push_back(row); }
    std::string Markdown() const;

private:
    std::vector<Row> m_rows;
};

// The "Met" column: yes, or a bold no.
std::string YesNo(bool met);

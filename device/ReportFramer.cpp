/*
 * Cuts a byte stream into reports of m_size bytes each and hands every whole report to onReport. A
 * report split across calls is gathered in m_partial and finished by a later Feed. Whole reports
 * found at a report boundary are passed straight from the input.
 */
#include "device/ReportFramer.h"

#include <cstring>

void CReportFramer::Feed(const unsigned char* data, size_t len,
                         const std::function<void(const unsigned char*, int)>& onReport)
{
    // A size that is zero, negative or larger than the buffer makes Feed drop all input rather
    // than copy past m_partial.
    if (m_size <= 0 || m_size > static_cast<int>(sizeof m_partial))
        return;
    while (len > 0) {
        // Only at a report boundary (nothing held) can a report come straight from `data`.
        // Otherwise the held bytes must be completed first.
        if (m_have == 0 && len >= static_cast<size_t>(m_size)) {
            onReport(data, m_size); // whole reports straight from the input
            data += m_size;
            len -= static_cast<size_t>(m_size);
            continue;
        }
        // Takes what the held report still lacks, or all that is left. With m_size 8, 5 bytes held
        // and 10 new bytes, take is 3: the report completes, and 7 bytes remain for the next turn.
        size_t take = static_cast<size_t>(m_size - m_have);
        if (take > len)
            take = len;
        memcpy(m_partial + m_have, data, take);
        m_have += static_cast<int>(take);
        data += take;
        len -= take;
        if (m_have == m_size) {
            onReport(m_partial, m_size);
            m_have = 0;
        }
    }
}

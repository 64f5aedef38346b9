// The text of a report recording: what the driver's recorder writes reads
// back as it was, and what a hand-edited file gets wrong is named by line.
#include "protocol/ReportRecording.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Two headers, a comment line and three report lines are joined into one text, so the parse must
// step over the comment and the second header. The board stays the first header's, while the
// report after the second header still counts. The times 0, 8123 and 2000000 rise, since a time
// that goes back is an error.
TEST(ReportRecording, WrittenBoardsAndReportsReadBack)
{
    tagRecordingBoard board;
    // RecordingFamily(16) is "ZIW" by FamilyOfEachDriverType, the value the parsed header is
    // expected to give back below.
    board.family = RecordingFamily(16);
    board.driverType = 16;
    board.vendor = 0x1477;
    board.product = 0x1223;
    board.reportSize = 4;
    const std::vector<std::uint8_t> a = {0x01, 0x07, 0xa0, 0xff}, b = {0x01, 0x00, 0x0f, 0x10};
    tagRecordingBoard later = board;
    later.product = 0x1224;
    const std::string text = RecordingHeader(board) + RecordingLine(0, a.data(), 4) + RecordingLine(8123, b.data(), 4) +
                             "\n# a comment\n" + RecordingHeader(later) + RecordingLine(2000000, a.data(), 4);
    // A report line is its time in decimal, then each byte as two lowercase hex digits, one space
    // apart, ended by a newline.
    EXPECT_NE(std::string::npos, text.find("\n8123 01 00 0f 10\n")) << text;

    tagRecording recording;
    std::string error;
    ASSERT_TRUE(ParseRecording(text, recording, error)) << error;
    EXPECT_EQ("ZIW", recording.board.family);
    EXPECT_EQ(16, recording.board.driverType);
    EXPECT_EQ(0x1477, recording.board.vendor);
    EXPECT_EQ(0x1223, recording.board.product); // the first board's
    EXPECT_EQ(4, recording.board.reportSize);
    ASSERT_EQ(3u, recording.reports.size());
    EXPECT_EQ(0, recording.reports[0].atUs);
    EXPECT_EQ(a, recording.reports[0].bytes);
    EXPECT_EQ(8123, recording.reports[1].atUs);
    EXPECT_EQ(b, recording.reports[1].bytes);
    EXPECT_EQ(2000000, recording.reports[2].atUs);
}

TEST(ReportRecording, AFamilyOfAnyBytesButBlanksReadsBack)
{
    // A hand-edited file's family, written again, stays whole (a zero byte
    // included).
    tagRecordingBoard board;
    // The pointer-and-length constructor keeps all five bytes; built from the literal alone, the
    // string would end at the zero byte.
    board.family = std::string("KA\0x\xff", 5);
    tagRecording recording;
    std::string error;
    ASSERT_TRUE(ParseRecording(RecordingHeader(board), recording, error)) << error;
    EXPECT_EQ(board.family, recording.board.family);
}

TEST(ReportRecording, MistakesAreNamedByLine)
{
    const std::string HEAD = "# SkribZIW report recording\n";
    struct Case
    {
        const char* name;
        std::string text;
        const char* error;
    };
    const Case cases[] = {
        {"no header", "12 01 02\n", "line 1: a report before"},
        {"empty file", "", "no \"# SkribZIW report recording\" header"},
        {"no time", HEAD + "zz 01\n", "line 2: no time"},
        {"hex time", HEAD + "0x10 01\n", "line 2: no time"},
        {"negative time", HEAD + "-5 01\n", "line 2: no time"},
        {"odd byte", HEAD + "5 1\n", "line 2: \"1\" is not a byte"},
        {"not hex", HEAD + "5 0g\n", "line 2: \"0g\""},
        {"no bytes", HEAD + "5\n", "line 2: a report without bytes"},
        {"time back", HEAD + "9 01\n\n8 01\n", "line 4: the time goes back"},
    };
    for (const Case& c : cases) {
        tagRecording recording;
        std::string error;
        EXPECT_FALSE(ParseRecording(c.text, recording, error)) << c.name;
        EXPECT_NE(std::string::npos, error.find(c.error)) << c.name << ": " << error;
    }
    // Carriage returns of a file edited elsewhere, equal times, and a
    // header line the parser does not know are fine.
    tagRecording recording;
    std::string error;
    // Uppercase hex digits read too, "0A" giving 0x0a. The family stays empty because nothing in
    // this text sets it.
    ASSERT_TRUE(ParseRecording(HEAD + "# board-note hello\r\n7 0A\r\n7 0b\r\n", recording, error)) << error;
    ASSERT_EQ(2u, recording.reports.size());
    EXPECT_EQ(std::vector<std::uint8_t>{0x0a}, recording.reports[0].bytes);
    EXPECT_EQ("", recording.board.family);
}

TEST(ReportRecording, FamilyOfEachDriverType)
{
    // An unknown type, 21 or -1 here, gives an empty string rather than null, which EXPECT_STREQ
    // would not take as equal to "". Types 10 and 11 share a family.
    const struct
    {
        int type;
        const char* family;
    } cases[] = {{16, "ZIW"}, {10, "VUQ"}, {11, "VUQ"}, {0, "KA"}, {18, "KAPD"},
                 {2, "MO"},   {4, "MOD"},  {12, "NE"},  {21, ""},  {-1, ""}};
    for (const auto& c : cases)
        EXPECT_STREQ(c.family, RecordingFamily(c.type)) << c.type;
}

} // namespace

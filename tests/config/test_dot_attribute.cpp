// Point-valued attributes: text form and the query results.
#include "config/DotAttribute.h"

#include <climits>
#include <cstring>
#include <ostream>

#include <gtest/gtest.h>

namespace {

// Neither sentinel appears in any case text, so finding one in an output means the query did not
// write it.
constexpr int UNTOUCHED = -999;
constexpr double UNTOUCHED_REAL = -999.5;

struct IntCase
{
    const char* text;
    int result;
    // x and y hold the expected values; UNTOUCHED marks an output the query must leave unwritten.
    int x, y; // expected outputs (UNTOUCHED when the query must not write)
};

// gtest calls this overload to print a parameter, so failure messages show the text instead of raw
// bytes.
void PrintTo(const IntCase& c, std::ostream* os)
{
    *os << '"' << c.text << '"';
}

class QueryDotValueTest : public ::testing::TestWithParam<IntCase>
{};

TEST_P(QueryDotValueTest, ParsesLikeScanfOfTheFormat)
{
    const IntCase& c = GetParam();
    TiXmlElement e("e");
    e.SetAttribute("p", c.text);
    int x = UNTOUCHED, y = UNTOUCHED;
    // "p" is the element's only attribute, so FirstAttribute() returns it.
    EXPECT_EQ(c.result, QueryDotValue(e.FirstAttribute(), &x, &y)) << '"' << c.text << '"';
    EXPECT_EQ(c.x, x) << '"' << c.text << '"';
    EXPECT_EQ(c.y, y) << '"' << c.text << '"';

    // The element-level query gives the same for the same text.
    int ax = UNTOUCHED, ay = UNTOUCHED;
    EXPECT_EQ(c.result, QueryDotAttribute(&e, "p", &ax, &ay));
    EXPECT_EQ(x, ax);
    EXPECT_EQ(y, ay);
}

// Partial matches write what was converted, as scanf would. In "(5)", "(7 ,8)", "(5,x)" and
// "(1.5,2)", x is taken and the literal comma then fails. In " (5,6)" and "5,6" the literal '('
// fails first, since it skips no white space. 2147483648 is one past INT_MAX, so neither output is
// written.
INSTANTIATE_TEST_SUITE_P(
    Texts, QueryDotValueTest,
    ::testing::Values(IntCase{"(5,6)", TIXML_SUCCESS, 5, 6}, IntCase{"(5)", TIXML_WRONG_TYPE, 5, UNTOUCHED},
                      IntCase{"5,6", TIXML_WRONG_TYPE, UNTOUCHED, UNTOUCHED},
                      IntCase{"(-120,+340)", TIXML_SUCCESS, -120, 340},
                      IntCase{"( 7, 8)", TIXML_SUCCESS, 7, 8}, // %d skips white space
                      IntCase{"(7 ,8)", TIXML_WRONG_TYPE, 7, UNTOUCHED},
                      IntCase{"(5,6", TIXML_SUCCESS, 5, 6}, // the closing parenthesis is not checked
                      IntCase{"(5,x)", TIXML_WRONG_TYPE, 5, UNTOUCHED},
                      IntCase{"(1.5,2)", TIXML_WRONG_TYPE, 1, UNTOUCHED},
                      IntCase{"(2147483648,1)", TIXML_WRONG_TYPE, UNTOUCHED, UNTOUCHED},
                      IntCase{"(-2147483648,2147483647)", TIXML_SUCCESS, INT_MIN, INT_MAX},
                      IntCase{" (5,6)", TIXML_WRONG_TYPE, UNTOUCHED, UNTOUCHED},
                      IntCase{"", TIXML_WRONG_TYPE, UNTOUCHED, UNTOUCHED}));

struct RealCase
{
    const char* text;
    int result;
    // Expected outputs are compared with EXPECT_DOUBLE_EQ, so UNTOUCHED_REAL must be exactly
    // representable, as -999.5 is.
    double x, y;
};

void PrintTo(const RealCase& c, std::ostream* os)
{
    *os << '"' << c.text << '"';
}

class QueryRealDotValueTest : public ::testing::TestWithParam<RealCase>
{};

TEST_P(QueryRealDotValueTest, ParsesLikeScanfOfTheFormat)
{
    const RealCase& c = GetParam();
    TiXmlElement e("e");
    e.SetAttribute("p", c.text);
    double x = UNTOUCHED_REAL, y = UNTOUCHED_REAL;
    EXPECT_EQ(c.result, QueryRealDotValue(e.FirstAttribute(), &x, &y)) << '"' << c.text << '"';
    EXPECT_DOUBLE_EQ(c.x, x) << '"' << c.text << '"';
    EXPECT_DOUBLE_EQ(c.y, y) << '"' << c.text << '"';

    double ax = UNTOUCHED_REAL, ay = UNTOUCHED_REAL;
    EXPECT_EQ(c.result, QueryRealDotAttribute(&e, "p", &ax, &ay));
    EXPECT_DOUBLE_EQ(x, ax);
    EXPECT_DOUBLE_EQ(y, ay);
}

// Integer texts such as "(5,6)" are valid reals. In "(1;5,6)" x is 1 and ';' fails the comma.
// 1e-400 underflows to 0 and is taken, and the hex text 0x10 reads as 16. Overflowing exponents,
// nan and inf are refused at their position, leaving that output and any later one unwritten.
INSTANTIATE_TEST_SUITE_P(Texts, QueryRealDotValueTest,
                         ::testing::Values(RealCase{"(120.000000,340.500000)", TIXML_SUCCESS, 120.0, 340.5},
                                           RealCase{"(5,6)", TIXML_SUCCESS, 5.0, 6.0},
                                           RealCase{"(5.25)", TIXML_WRONG_TYPE, 5.25, UNTOUCHED_REAL},
                                           RealCase{"5.25,6", TIXML_WRONG_TYPE, UNTOUCHED_REAL, UNTOUCHED_REAL},
                                           RealCase{"(-1e3,2.5e-1)", TIXML_SUCCESS, -1000.0, 0.25},
                                           RealCase{"(1;5,6)", TIXML_WRONG_TYPE, 1.0, UNTOUCHED_REAL},
                                           RealCase{"(,6)", TIXML_WRONG_TYPE, UNTOUCHED_REAL, UNTOUCHED_REAL},
                                           RealCase{"", TIXML_WRONG_TYPE, UNTOUCHED_REAL, UNTOUCHED_REAL},
                                           // A point is two finite numbers: what scanf would also take as "not a
                                           // number", infinity or an overflowing exponent is not read.
                                           RealCase{"(nan,1)", TIXML_WRONG_TYPE, UNTOUCHED_REAL, UNTOUCHED_REAL},
                                           RealCase{"(1,inf)", TIXML_WRONG_TYPE, 1.0, UNTOUCHED_REAL},
                                           RealCase{"(-INFINITY,0)", TIXML_WRONG_TYPE, UNTOUCHED_REAL, UNTOUCHED_REAL},
                                           RealCase{"(1e999,2)", TIXML_WRONG_TYPE, UNTOUCHED_REAL, UNTOUCHED_REAL},
                                           RealCase{"(2,-1e400)", TIXML_WRONG_TYPE, 2.0, UNTOUCHED_REAL},
                                           RealCase{"(1e-400,0x10)", TIXML_SUCCESS, 0.0, 16.0}));

TEST(DotAttribute, MissingAttributeOrElementLeavesOutputs)
{
    TiXmlElement e("e");
    e.SetAttribute("other", "(1,2)");
    int x = UNTOUCHED, y = UNTOUCHED;
    double rx = UNTOUCHED_REAL, ry = UNTOUCHED_REAL;
    // A null element and a null attribute each give TIXML_NO_ATTRIBUTE, the same as an absent
    // name, and write nothing.
    EXPECT_EQ(TIXML_NO_ATTRIBUTE, QueryDotAttribute(&e, "p", &x, &y));
    EXPECT_EQ(TIXML_NO_ATTRIBUTE, QueryRealDotAttribute(&e, "p", &rx, &ry));
    EXPECT_EQ(TIXML_NO_ATTRIBUTE, QueryDotAttribute(nullptr, "p", &x, &y));
    EXPECT_EQ(TIXML_NO_ATTRIBUTE, QueryDotValue(nullptr, &x, &y));
    EXPECT_EQ(UNTOUCHED, x);
    EXPECT_EQ(UNTOUCHED, y);
    EXPECT_EQ(UNTOUCHED_REAL, rx);
    EXPECT_EQ(UNTOUCHED_REAL, ry);
}

TEST(DotAttribute, SetFormatsAndReplacesInPlace)
{
    struct
    {
        int x, y;
        const char* text;
    } ints[] = {
        {120, 340, "(120,340)"},
        {-5, 0, "(-5,0)"},
        {INT_MIN, INT_MAX, "(-2147483648,2147483647)"},
    };
    struct
    {
        double x, y;
        const char* text;
    } reals[] = {
        {12.5, 7.0, "(12.500000,7.000000)"},
        {120.0, 340.5, "(120.000000,340.500000)"},
        {-0.25, 1310.72, "(-0.250000,1310.720000)"},
        {1.0000004, 2.0000006, "(1.000000,2.000001)"},
    };

    TiXmlElement e("e");
    e.SetAttribute("before", "1");
    for (const auto& c : ints) {
        SetDotAttribute(&e, "p", c.x, c.y);
        EXPECT_STREQ(c.text, e.Attribute("p"));
        int x = 0, y = 0;
        EXPECT_EQ(TIXML_SUCCESS, QueryDotAttribute(&e, "p", &x, &y));
        EXPECT_EQ(c.x, x);
        EXPECT_EQ(c.y, y);
    }
    for (const auto& c : reals) {
        SetRealDotAttribute(&e, "r", c.x, c.y);
        EXPECT_STREQ(c.text, e.Attribute("r"));
    }

    // Setting again replaced the value; it did not add attributes.
    int count = 0;
    for (const TiXmlAttribute* a = e.FirstAttribute(); a; a = a->Next())
        ++count;
    // Three attributes remain, "before", "p" and "r", so repeated sets replaced values in place
    // instead of adding new attributes.
    EXPECT_EQ(3, count);
    EXPECT_STREQ("1", e.Attribute("before"));

    // The attribute-level setters format the same way.
    TiXmlAttribute* first = e.FirstAttribute();
    SetDotValue(first, 3, 4);
    EXPECT_STREQ("(3,4)", first->Value());
    // The same attribute switches from integer to real text, so the setters overwrite whatever
    // text is already there.
    SetRealDotValue(first, 3, 4);
    EXPECT_STREQ("(3.000000,4.000000)", first->Value());
}

} // namespace

/*
 * Checks the envelope, a curve of values over time with a start value, an end value and points
 * sorted by position between them. The tests cover interpolation, the order of points, index
 * checks, copying, and saving to and reading from XML under two decimal formats. Values are
 * compared with float tolerance, while positions are whole time units and must match exactly.
 */
#include "core/object/exceptions.h"
#include "core/text/range_errors.h"
#include "core/lists/xml.h"
#include "item_fixtures.h"
#include "playlist/items/envelope.h"

#include <gtest/gtest.h>

namespace ondavera::test {
namespace {

// The cast drops any fraction of a unit. There are ten million units in a second, so Seconds(1.5)
// is 15000000, the number the XML test looks for.
constexpr TTimeValue Seconds(double s) {
    return TTimeValue{static_cast<std::int64_t>(s * TimeValuesPerSecond)};
}

TEST(EnvelopeTest, InterpolatesBetweenStartPointsAndEnd) {
    auto envelope = MakeRef<TEnvelope>(0.0f, 0.0f);
    // Added in reverse order on purpose: the envelope has to sort by position for the results
    // below to come out.
    envelope->Add(Seconds(20), 0.0f);
    envelope->Add(Seconds(10), -6.0f);
    const TTimeValue duration = Seconds(30);
    // At 5 s the value is halfway from the start value 0 to -6, so -3; at 15 s it is halfway back.
    // From 20 s the line runs flat to the end value 0, which also holds at 40 s, beyond the
    // duration.
    const std::pair<double, float> cases[] = {
        {0, 0.0f}, {5, -3.0f}, {10, -6.0f}, {15, -3.0f}, {20, 0.0f}, {25, 0.0f}, {30, 0.0f}, {40, 0.0f},
    };
    for (auto [at, value] : cases) {
        EXPECT_FLOAT_EQ(envelope->GetValueAtPosition(Seconds(at), duration), value) << at;
    }

    // Without points: the line from the start value to the end value.
    auto ramp = MakeRef<TEnvelope>(-10.0f, 10.0f);
    EXPECT_FLOAT_EQ(ramp->GetValueAtPosition(Seconds(0), Seconds(20)), -10.0f);
    // A quarter of the way from -10 to 10: -10 + 20 * 5 / 20 = -5. At 99 s, past the duration, the
    // end value holds.
    EXPECT_FLOAT_EQ(ramp->GetValueAtPosition(Seconds(5), Seconds(20)), -5.0f);
    EXPECT_FLOAT_EQ(ramp->GetValueAtPosition(Seconds(99), Seconds(20)), 10.0f);
    // A zero duration divides by 1, not by 0.
    EXPECT_FLOAT_EQ(ramp->GetValueAtPosition(Seconds(5), TTimeValue{0}), -10.0f);
}

TEST(EnvelopeTest, EqualPositionsKeepInsertionOrderAndTheFirstAnswers) {
    auto envelope = MakeRef<TEnvelope>(0.0f, 0.0f);
    // Add returns the index the point received. An equal position goes behind the existing one,
    // hence 0 and then 1; the point at 5 s takes index 0 and moves both up, to 1 and 2.
    EXPECT_EQ(envelope->Add(Seconds(10), -6.0f), 0);
    EXPECT_EQ(envelope->Add(Seconds(10), -12.0f), 1);
    EXPECT_EQ(envelope->Add(Seconds(5), -1.0f), 0);
    EXPECT_FLOAT_EQ(envelope->GetValue(1), -6.0f);
    EXPECT_FLOAT_EQ(envelope->GetValue(2), -12.0f);
    EXPECT_FLOAT_EQ(envelope->GetValueAtPosition(Seconds(10), Seconds(30)), -6.0f);
}

TEST(EnvelopeTest, RangeErrorsChangeNothing) {
    auto envelope = MakeRef<TEnvelope>(0.0f, 0.0f);
    envelope->Add(Seconds(1), -1.0f);
    try {
        // The count is the first index past the end. With one point, 1 and -1 are both out of
        // range, and the point must survive the failed calls.
        envelope->Delete(envelope->GetCount());
        FAIL();
    } catch (const ERangeError& e) {
        EXPECT_STREQ(e.what(), "Range check error.");
    }
    EXPECT_THROW(envelope->Delete(-1), ERangeError);
    EXPECT_THROW(envelope->GetPosition(1), ERangeError);
    EXPECT_THROW(envelope->GetValue(-1), ERangeError);
    EXPECT_EQ(envelope->GetCount(), 1);
    envelope->Delete(0);
    EXPECT_EQ(envelope->GetCount(), 0);
}

TEST(EnvelopeTest, AssignCopiesPointsButNotStartAndEnd) {
    auto source = MakeRef<TEnvelope>(-20.0f, -20.0f);
    source->Add(Seconds(2), -3.0f);
    auto copy = MakeRef<TEnvelope>(0.0f, 0.0f);
    // This point must disappear: Assign replaces the points instead of adding to them.
    copy->Add(Seconds(9), -9.0f);
    copy->Assign(Ref<IEnvelope>(source));
    ASSERT_EQ(copy->GetCount(), 1);
    EXPECT_EQ(copy->GetPosition(0), Seconds(2));
    // At position 0 the start value answers. The copy still gives its own 0, not the source's -20.
    EXPECT_FLOAT_EQ(copy->GetValueAtPosition(TTimeValue{0}, Seconds(4)), 0.0f);
}

TEST(EnvelopeTest, XMLRoundTripsInEitherDecimalFormatAndSkipsIncompletePoints) {
    for (const auto& format : {CommaFormat(), DotFormat()}) {
        TRegionalFormatScope scope(format);
        auto envelope = MakeRef<TEnvelope>(0.0f, 0.0f);
        envelope->Add(Seconds(1.5), -3.5f);
        // 0.1 has no exact binary form, so the saved text must carry enough digits to read back as
        // practically the same float.
        envelope->Add(Seconds(4), 0.1f);
        Ref<IXMLNode> saved = envelope->SaveAsXML(CreateXMLDoc());
        const std::string xml = saved->GetXML();
        // Only the value follows the regional decimal separator. The position is written as a
        // whole number and looks the same in both formats.
        EXPECT_NE(xml.find(format.decimalSeparator == ',' ? "Value=\"-3,5\"" : "Value=\"-3.5\""),
                  std::string::npos)
            << xml;
        EXPECT_NE(xml.find("Position=\"15000000\""), std::string::npos) << xml;
        auto copy = MakeRef<TEnvelope>(0.0f, 0.0f);
        // Loading must replace this point; otherwise the count below would be 3.
        copy->Add(Seconds(9), 1.0f);
        copy->LoadFromXML(saved);
        ASSERT_EQ(copy->GetCount(), 2);
        EXPECT_EQ(copy->GetPosition(0), Seconds(1.5));
        EXPECT_FLOAT_EQ(copy->GetValue(0), -3.5f);
        EXPECT_FLOAT_EQ(copy->GetValue(1), 0.1f);
    }

    // A file of the other decimal format still reads; incomplete points and other
    // children are skipped; a non-numeric position is 0.
    auto envelope = MakeRef<TEnvelope>(0.0f, 0.0f);
    envelope->LoadFromXML(ParseElement("<VolumeEnvelope><EnvelopePoint Position=\"10\" Value=\"-1,5\"/>"
                                       "<EnvelopePoint Position=\"20\"/><Other Position=\"1\" Value=\"1\"/>"
                                       "<EnvelopePoint Position=\"x\" Value=\"2.5\"/></VolumeEnvelope>"));
    // Of the three EnvelopePoint elements the one without a Value is dropped. The point with
    // position "x" is read last but lands at 0, so it sorts ahead of the one at 10.
    ASSERT_EQ(envelope->GetCount(), 2);
    EXPECT_EQ(envelope->GetPosition(0), TTimeValue{0});
    EXPECT_FLOAT_EQ(envelope->GetValue(0), 2.5f);
    EXPECT_FLOAT_EQ(envelope->GetValue(1), -1.5f);

    // Unlike a position, a value that is not a number is an error and ends the load with an
    // exception.
    EXPECT_THROW(envelope->LoadFromXML(ParseElement(
                     "<VolumeEnvelope><EnvelopePoint Position=\"1\" Value=\"loud\"/></VolumeEnvelope>")),
                 EConvertError);
}

} // namespace
} // namespace ondavera::test

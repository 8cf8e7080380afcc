/*
 * Checks the rules behind the item editor as plain functions: feature sets, kind flags, strings or
 * times go in and the returned value is compared, with no dialog or item involved. The rules
 * decide which pages and exports are offered, how stored values become what the editor shows and
 * back, and where a pre-listen starts. The tests share only the default feature set, which stays
 * unchanged.
 */
#include "dialogs/itemeditor/item_editor_rules.h"

#include "core/text/datetime.h"

#include <gtest/gtest.h>

namespace ondavera {
namespace {

// Works on a copy of the defaults, so a case differs from them only by the features it lists.
TOndaveraFeatures Without(std::initializer_list<TOndaveraFeature> off) {
    TOndaveraFeatures features = DefaultOndaveraFeatures;
    for (TOndaveraFeature feature : off) {
        features.Exclude(feature);
    }
    return features;
}

TEST(ItemEditorRules, PagesFollowFeaturesAndKind) {
    // The flags are positional: regions differs from container only in the fourth one, and command
    // has none set.
    const TItemEditorKind container{true, false, true, false};
    const TItemEditorKind regions{true, false, true, true};
    const TItemEditorKind command{false, false, false, false};

    // A plain container keeps its page without the properties; the others go.
    auto pages = ItemEditorPages(Without({rfProperties}), container);
    EXPECT_TRUE(pages.container);
    EXPECT_FALSE(pages.general);
    EXPECT_FALSE(pages.attributes);
    EXPECT_FALSE(ItemEditorPages(Without({rfProperties}), regions).regionContainer);

    pages = ItemEditorPages(Without({rfAttributeEditing}), regions);
    EXPECT_TRUE(pages.general);
    EXPECT_TRUE(pages.regionContainer);
    EXPECT_FALSE(pages.container) << "a region container shows its regions instead";
    EXPECT_FALSE(pages.attributes);

    // Not playable: no pre-listen, no actions, no fade.
    pages = ItemEditorPages(DefaultOndaveraFeatures, command);
    EXPECT_FALSE(pages.pfl);
    EXPECT_FALSE(pages.actions);
    EXPECT_FALSE(pages.playback);
    EXPECT_FALSE(pages.cueData);
    EXPECT_TRUE(pages.attributes);

    struct TCase {
        TOndaveraFeatures features;
        bool group, tag, vqm, database;
    };
    // The targets are switched off one after another. The group stays as long as one is left, so
    // it goes only in the last row, where tag, metadata file and database are all off.
    const TCase cases[] = {
        {DefaultOndaveraFeatures, true, true, true, true},
        {Without({rfSaveToTag}), true, false, true, true},
        {Without({rfSaveToTag, rfSaveToVQM}), true, false, false, true},
        {Without({rfSaveToTag, rfSaveToVQM, rfSaveToDatabase}), false, false, false, false},
    };
    for (const TCase& c : cases) {
        const auto p = ItemEditorPages(c.features, container);
        EXPECT_EQ(p.exportGroup, c.group);
        EXPECT_EQ(p.fileTag, c.tag);
        EXPECT_EQ(p.metadataFile, c.vqm);
        EXPECT_EQ(p.database, c.database);
    }

    const auto file = ItemEditorExports(true, false, false);
    EXPECT_FALSE(file.fileTag) << "the file type cannot write tags";
    EXPECT_TRUE(file.metadataFile);
    EXPECT_FALSE(file.database);
    // The second argument is true here and the tag is still refused: with the first one false,
    // neither file export is offered.
    const auto url = ItemEditorExports(false, true, true);
    EXPECT_FALSE(url.fileTag);
    EXPECT_FALSE(url.metadataFile);
    EXPECT_TRUE(url.database);

    // All three inputs are needed; the next three lines take away one of them at a time.
    EXPECT_TRUE(ItemEditorWithPFL(true, DefaultOndaveraFeatures, true));
    EXPECT_FALSE(ItemEditorWithPFL(true, Without({rfExtraPFL}), true));
    EXPECT_FALSE(ItemEditorWithPFL(true, DefaultOndaveraFeatures, false));
    EXPECT_FALSE(ItemEditorWithPFL(false, DefaultOndaveraFeatures, true));
}

TEST(ItemEditorRules, RegionTabsAttributesAndStoredValues) {
    const std::vector<std::string> regions{"North", "South"};
    EXPECT_EQ(RegionTabCaption(regions, 0), "North");
    EXPECT_EQ(RegionTabCaption(regions, 1), "South");
    // Past the configured names the caption counts from one, so index 2 becomes "Region 3".
    EXPECT_EQ(RegionTabCaption(regions, 2), "Region 3");
    EXPECT_EQ(RegionTabCaption(regions, 3), "Region 4");

    const TAttributeRows choices{{"Mood", "calm ; upbeat;dark"}, {"Era", ""}};
    // The item's own rows come first, in their own order. Era is configured too but is not
    // repeated; Mood is missing from the item and follows with an empty value.
    const TAttributeRows rows = AttributeRowsOf({{"Era", "80s"}, {"Label", "x"}}, choices);
    EXPECT_EQ(rows, (TAttributeRows{{"Era", "80s"}, {"Label", "x"}, {"Mood", ""}}));
    // An empty configured row is dropped; an empty row of the user's own is kept.
    EXPECT_EQ(AttributesToStore({{"Era", "80s"}, {"Mood", ""}, {"Own", ""}}, choices),
              (TAttributeRows{{"Era", "80s"}, {"Own", ""}}));
    EXPECT_EQ(AttributesToStore({{"Mood", "dark"}}, choices), (TAttributeRows{{"Mood", "dark"}}));
    EXPECT_EQ(AttributePickList("calm ; upbeat;dark"), (std::vector<std::string>{"calm", "upbeat", "dark"}));
    EXPECT_TRUE(AttributePickList("").empty());

    EXPECT_EQ(FixedStartTimeToStore(false, 46000.5), -1.0);
    // Only the fraction of the day is kept: 46000.75 loses its 46000 days and leaves 0.75, which
    // is 18:00.
    EXPECT_DOUBLE_EQ(FixedStartTimeToStore(true, 46000.75), 0.75);

    EXPECT_EQ(FadeDurationMilliseconds(SecondsToTimeValue(2.5f)), 2500);
    EXPECT_EQ(FadeDurationMilliseconds(FadeDurationFromMilliseconds(100)), 100);
    EXPECT_EQ(FadeDurationFromMilliseconds(0), TTimeValue::zero());

    EXPECT_EQ(ParseEditorCommand("EXTRAPFL SAVE"), TEditorCommand::Save);
    EXPECT_EQ(ParseEditorCommand("EXTRAPFL CLOSE"), TEditorCommand::Close);
    EXPECT_EQ(ParseEditorCommand("EXTRAPFL SAVE TAG"), TEditorCommand::SaveTag);
    EXPECT_EQ(ParseEditorCommand("EXTRAPFL SAVE VQM"), TEditorCommand::SaveVQM);
    EXPECT_EQ(ParseEditorCommand("EXTRAPFL SAVE DATABASE"), TEditorCommand::SaveDatabase);
    // The match is exact: a trailing blank or lower case gives None, not the nearest command.
    EXPECT_EQ(ParseEditorCommand("EXTRAPFL SAVE "), TEditorCommand::None);
    EXPECT_EQ(ParseEditorCommand("extrapfl save"), TEditorCommand::None);
    EXPECT_EQ(ParseEditorCommand("EXTRAPFL ON"), TEditorCommand::None);
}

TEST(ItemEditorRules, StartTimesDurationsAndTheOnAirPreListen) {
    EXPECT_EQ(StartTimeText(-1.0, LastPlayedPattern), "-");
    EXPECT_EQ(StartTimeText(-1.0, PlannedPattern), "-");
    // 2024-03-05 14:30:15
    const double when = EncodeDateTime(2024, 3, 5, 14, 30, 15, 0).Value;
    EXPECT_EQ(StartTimeText(when, PlannedPattern), "14:30:15");
    EXPECT_EQ(StartTimeText(when, LastPlayedPattern), "Tuesday, 5 March 2024, 14:30:15");
    EXPECT_EQ(StartTimeText(0.0, PlannedPattern), "00:00:00") << "0 is a time, not a missing one";

    EXPECT_EQ(DurationText(ParseDuration("1:02:03")), "01:02:03");
    // A bare number counts as seconds, so 75 carries over into 1 minute 15. Text that is no
    // duration gives zero, not an error.
    EXPECT_EQ(DurationText(ParseDuration("75")), "00:01:15");
    EXPECT_EQ(DurationText(ParseDuration("abc")), "00:00:00");

    const TTimeValue second = SecondsToTimeValue(1.0f);
    // The start is the first time less the second, 12 - 10 = 2 seconds; 5 - 10 would be negative
    // and is raised to zero.
    EXPECT_EQ(PFLOnAirStart(12 * second, 10 * second), 2 * second);
    EXPECT_EQ(PFLOnAirStart(5 * second, 10 * second), TTimeValue::zero()) << "never before the start";
}

} // namespace
} // namespace ondavera
